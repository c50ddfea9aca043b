#pragma once

#include <juce_audio_utils/juce_audio_utils.h>
#include <juce_audio_plugin_client/Standalone/juce_StandaloneFilterWindow.h>

#include "QuitSignalWatcher.h"
#include "ZentrelMainWindow.h"

/*  The desktop application around the processor: the framework's processor holder and main
    window, with the framework's settings file, menu, dialogs and quit handling. Written for this
    project rather than taken from the framework for two reasons:
    - with no display it runs the processor holder alone, without a window (the framework's own
      application class in JUCE 7 builds the window regardless and crashes);
    - SIGINT and SIGTERM end the app like a quit request, storing the processor's state (the
      framework quits on SIGINT without storing it, and ignores SIGTERM).

    Everything here runs on the message thread.
*/
class ZentrelApplication : public juce::JUCEApplication
{
public:
    ZentrelApplication();

    const juce::String getApplicationName() override;
    const juce::String getApplicationVersion() override;
    bool moreThanOneInstanceAllowed() override                { return true; }
    void anotherInstanceStarted (const juce::String&) override {}

    void initialise (const juce::String& commandLine) override;
    void shutdown() override;
    void systemRequestedQuit() override;

private:
    static bool hasDisplay();
    juce::StandalonePluginHolder* getPluginHolder() const;
    void applyReconnectPreference (bool shouldReconnect);

    juce::ApplicationProperties appProperties;
    std::unique_ptr<QuitSignalWatcher> quitSignals;
    std::unique_ptr<ZentrelMainWindow> mainWindow;
    std::unique_ptr<juce::StandalonePluginHolder> headlessHolder; // only when there is no display

    JUCE_DECLARE_NON_COPYABLE_WITH_LEAK_DETECTOR (ZentrelApplication)
};
