#pragma once

#include <juce_audio_utils/juce_audio_utils.h>
#include <juce_audio_plugin_client/Standalone/juce_StandaloneFilterWindow.h>

#include "app/CommandLine.h"
#include "app/ControllerMonitor.h"
#include "app/IgnoredNoteNotice.h"
#include "app/QuitSignalWatcher.h"
#include "app/SettingsAutosave.h"
#include "app/SettingsFile.h"
#include "app/ZentrelMainWindow.h"
#include "ui/KerningTableTypeface.h"

class ZentrelProcessor;

/*  The desktop application around the processor: the framework's processor holder and main
    window, with the framework's settings file, menu, dialogs and quit handling. Written for this
    project rather than taken from the framework for two reasons:
    - with no display it runs the processor holder alone, without a window (the framework's own
      application class in JUCE 7 builds the window regardless and crashes);
    - SIGINT, SIGTERM, SIGHUP and SIGQUIT end the app like a quit request, storing the processor's state (the
      framework quits on SIGINT without storing it, and ignores SIGTERM);
    - it has a command line (see CommandLine.h): commands that only print, settings applied over
      the stored ones, a mode without a window that reports on standard error what it does; its
      arguments come from our own main, read by our own reader (app/Main.cpp);
    - every change of a setting reaches the settings file at once (SettingsAutosave).

    Everything here runs on the message thread.
*/
class ZentrelApplication : public juce::JUCEApplication
{
public:
    /** The arguments after the program's name, as CommandLine::readArguments reads them: the
        app's main reads argv itself, and the framework is given none of them (app/Main.cpp). */
    explicit ZentrelApplication (juce::StringArray arguments);

    const juce::String getApplicationName() override;
    const juce::String getApplicationVersion() override;
    bool moreThanOneInstanceAllowed() override                { return true; }
    void anotherInstanceStarted (const juce::String&) override {}

    void initialise (const juce::String& commandLine) override;
    void shutdown() override;
    void systemRequestedQuit() override;

private:
    static bool hasDisplay();
    static juce::Array<juce::StandalonePluginHolder::PluginInOuts> withoutAudioInput();
    juce::StandalonePluginHolder* getPluginHolder() const;
    ZentrelProcessor* getProcessor() const;
    void applyReconnectPreference (bool shouldReconnect);

    /** Acts on --list-devices, the one printing command that needs the devices (--help and
        --version end earlier, see CommandLine::getEarlyExit); true if given (the app then quits). */
    bool runPrintOnlyCommand (const CommandLine::Arguments&);
    void finishEarly (int exitStatus);
    void reportBindings (const ZentrelSettings& stored, const CommandLine::Arguments&) const;

    const juce::StringArray processArguments;
    juce::ApplicationProperties appProperties;
    std::unique_ptr<SettingsAutosave> autosave;
    std::unique_ptr<ControllerMonitorPrinter> monitorPrinter; // with --monitor; outlives the processor
    std::unique_ptr<IgnoredNoteWatch> ignoredNotes;           // in front of the monitor; outlives the processor
    std::unique_ptr<IgnoredNoteNotice> ignoredNoteNotice;     // without a window or --monitor
    std::unique_ptr<juce::Timer> oscLossReport;               // without a window, once OSC is on
    bool reportsOnStandardError = false; // no window: say what happens on stderr
    bool waitingForDevices = false;      // reconnect mode with a device of the command line absent
    bool midiSystemAvailable = true;
    std::unique_ptr<SettingsFile::SharedUse> sharedUse;
    std::unique_ptr<QuitSignalWatcher> quitSignals;
    KerningTableTypeface::LookAndFeel defaultLookAndFeel; // the default while there is a window; outlives it
    std::unique_ptr<ZentrelMainWindow> mainWindow;
    std::unique_ptr<juce::StandalonePluginHolder> headlessHolder; // only when there is no display

    JUCE_DECLARE_NON_COPYABLE_WITH_LEAK_DETECTOR (ZentrelApplication)
};
