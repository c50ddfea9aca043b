#include "app/ZentrelApplication.h"

#include "app/LoadedStateNotes.h"
#include "app/SettingsFile.h"
#include "app/StartReport.h"
#include "app/StoredState.h"
#include "midi/MidiDevices.h"
#include "PluginProcessor.h"
#include "SwitchPanel.h"

#include <cstdio>

namespace
{
    void print (std::FILE* stream, const juce::String& text)
    {
        std::fputs (text.toRawUTF8(), stream);
        std::fflush (stream);
    }

    // One line of the app's own on stderr: "zentrel: ...".
    void report (const juce::String& message)
    {
        print (stderr, juce::String (CommandLine::getProgramName()) + ": " + message + "\n");
    }

    juce::String quoted (const juce::String& text)
    {
        return "\"" + text + "\"";
    }

    /** Without a window: says on stderr, at most once a second, how many OSC messages a slow
        target has lost since it last said so. Message thread. */
    class OscLossReport final : public juce::Timer
    {
    public:
        explicit OscLossReport (std::function<ZentrelProcessor*()> processorNow) : currentProcessor (std::move (processorNow))
        {
            startTimer (1000);
        }

    private:
        void timerCallback() override
        {
            const auto* processor = currentProcessor();

            if (processor == nullptr)
                return;

            const auto lost = processor->getHeldSetOutputs().getOsc().getDroppedCount();

            if (lost > reported)
                report (juce::String ((juce::int64) (lost - reported)) + " OSC messages lost: the target "
                        + quoted (processor->getOscTarget()) + " takes them too slowly");

            reported = lost;
        }

        std::function<ZentrelProcessor*()> currentProcessor;
        std::uint64_t reported = 0;
    };

    // The same words wherever the devices come from: the command line, the stored settings, or none.
    const char* const noMidiSystem = "no MIDI system: the ALSA sequencer (/dev/snd/seq) cannot be opened";

    // The playing modes as the options that switch them on, or "none".
    juce::String describeModes (const PlayingModes& modes)
    {
        juce::StringArray names;

        if (modes.countHeld)        names.add ("count-held");
        if (modes.anyChannel)       names.add ("any-channel");
        if (modes.obeyAllNotesOff)  names.add ("obey-all-notes-off");
        if (modes.tapMapping)       names.add ("tap");

        return names.isEmpty() ? juce::String ("none") : names.joinIntoString (", ");
    }

    void showWarning (const juce::String& title, const juce::String& message)
    {
        juce::AlertWindow::showMessageBoxAsync (juce::MessageBoxIconType::WarningIcon, title, message);
    }
}

ZentrelApplication::ZentrelApplication (juce::StringArray arguments) :
    processArguments (std::move (arguments))
{
    juce::PropertiesFile::Options options;
    options.applicationName     = getApplicationName();
    options.filenameSuffix      = ".settings";
    options.osxLibrarySubFolder = "Application Support";
    // Every change is written at once (the framework's default waits three seconds, on a timer
    // that then keeps the framework's timer thread waking even in an idle app without a window).
    options.millisecondsBeforeSaving = 0;
   #if JUCE_LINUX || JUCE_BSD
    // Where the framework's standalone app keeps it too (~/.config/Zentrel.settings), so settings
    // written by earlier builds are still found, unless XDG_CONFIG_HOME names another folder.
    // An empty folder would mean ~/.Zentrel/ here.
    options.folderName          = SettingsFile::folderFor (juce::SystemStats::getEnvironmentVariable ("XDG_CONFIG_HOME", {}));
   #else
    options.folderName          = "";
   #endif

    appProperties.setStorageParameters (options);
}

const juce::String ZentrelApplication::getApplicationName()    { return juce::CharPointer_UTF8 (JucePlugin_Name); }
const juce::String ZentrelApplication::getApplicationVersion() { return JucePlugin_VersionString; }

juce::Array<juce::StandalonePluginHolder::PluginInOuts> ZentrelApplication::withoutAudioInput()
{
    // Zentrel does no audio. Without an audio input the holder opens none, and the window shows
    // no "input is muted to avoid a feedback loop" notice, which would mean nothing here. The
    // holder still mutes any input a user picks in the audio settings, as before.
    return { juce::StandalonePluginHolder::PluginInOuts { 0, 2 } };
}

bool ZentrelApplication::hasDisplay()
{
    // The framework finds no displays when it cannot reach an X server (no DISPLAY, or a dead one).
    return ! juce::Desktop::getInstance().getDisplays().displays.isEmpty();
}

juce::StandalonePluginHolder* ZentrelApplication::getPluginHolder() const
{
    if (mainWindow != nullptr)
        return mainWindow->getPluginHolder();

    return headlessHolder.get();
}

ZentrelProcessor* ZentrelApplication::getProcessor() const
{
    if (auto* holder = getPluginHolder())
        return dynamic_cast<ZentrelProcessor*> (holder->processor.get());

    return nullptr;
}

void ZentrelApplication::finishEarly (int exitStatus)
{
    setApplicationReturnValue (exitStatus);
    quit();
}

bool ZentrelApplication::runPrintOnlyCommand (const CommandLine::Arguments& arguments)
{
    if (arguments.has ("list-devices"))
    {
        auto& devices = MidiDevices::system();

        if (! devices.isAvailable())
        {
            report (noMidiSystem);
            finishEarly (CommandLine::exitFailure);
            return true;
        }

        print (stdout, CommandLine::listDevices (devices));
        finishEarly (CommandLine::exitSuccess);
        return true;
    }

    return false;
}

// What a user without a window needs to know: the bindings, each one that failed, and how to
// choose devices when none is bound.
void ZentrelApplication::reportBindings (const ZentrelSettings& stored, const CommandLine::Arguments& arguments) const
{
    const auto* processor = getProcessor();

    if (processor == nullptr)
        return;

    // The devices actually bound: the state remembers the names asked for, bound or not.
    const auto settings = processor->getSettings();
    // A device named on the command line and found absent in reconnect mode was said at start.
    const auto directionOf = [this, &arguments] (const juce::String& option, const juce::String& storedName,
                                                 const juce::String& bound, const juce::StringArray& listed)
    {
        const auto given = arguments.has (option);
        const auto wanted = given ? arguments.getText (option) : arguments.has ("no-" + option) ? juce::String() : storedName;
        return StartReport::Direction { wanted, bound, listed.contains (wanted), given && waitingForDevices };
    };

    StartReport::Situation situation;
    situation.midiSystemAvailable = midiSystemAvailable;
    situation.reconnecting = processor->isReconnectingDevices();
    situation.input = directionOf ("input", stored.midiInput, processor->midiInputName, processor->getAvailableMidiInputs());
    situation.output = directionOf ("output", stored.midiOutput, processor->midiOutputName, processor->getAvailableMidiOutputs());
    situation.inputChannel = settings.inputChannel;
    situation.outputChannel = settings.outputChannel;
    // As the controller messages are formed: the low 7 bits, whatever the stored number.
    situation.firstController = (int) ((std::uint32_t) settings.baseCC & 0x7fu);
    situation.lastController = (int) (((std::uint32_t) settings.baseCC + ZentrelProcessor::numPitchClasses - 1) & 0x7fu);
    situation.modes = describeModes (processor->getPlayingModes());

    for (const auto& line : StartReport::describe (situation))
        report (line);

    // The same words the window shows beside its Base CC box.
    if (const auto channelModes = SwitchPanel::describeChannelModeControllers (settings.baseCC); channelModes.isNotEmpty())
        report (channelModes);
}

void ZentrelApplication::initialise (const juce::String&)
{
    // Commands that only print, and wrong command lines, end here: no window, no device, and the
    // settings file untouched. The framework's own reading of the command line (the text passed
    // here, getCommandLineParameterArray) is given no arguments: see app/Main.cpp.
    const auto parsed = CommandLine::parse (processArguments);

    auto early = CommandLine::getEarlyExit (parsed);

    if (! early)
        early = CommandLine::findOscTarget (parsed.arguments);

    if (early)
    {
        print (stdout, early->standardOutput);
        print (stderr, early->standardError);
        finishEarly (early->status);
        return;
    }

    auto arguments = parsed.arguments;

    if (runPrintOnlyCommand (arguments))
        return;

    // Before the framework first reads the settings file.
    juce::File unreadableCopy;
    const auto unsafe = SettingsFile::setAsideIfUnsafeToRead (appProperties.getStorageParameters().getDefaultFile(), unreadableCopy);

    // Reconnect mode: asked for here either way, or the preference kept in the settings file.
    const auto reconnect = arguments.has ("reconnect")
                           || (! arguments.has ("no-reconnect") && ZentrelMainWindow::isReconnectPreferred (appProperties.getUserSettings()));
    midiSystemAvailable = MidiDevices::system().isAvailable();

    if (arguments.has ("input") || arguments.has ("output"))
    {
        auto& devices = MidiDevices::system();
        juce::StringArray absentDevices;
        const auto resolved = midiSystemAvailable ? CommandLine::resolveDeviceNames (arguments, devices, reconnect ? &absentDevices : nullptr)
                                                  : juce::Result::fail (noMidiSystem);

        if (resolved.failed())
        {
            report (resolved.getErrorMessage());
            finishEarly (CommandLine::exitFailure);
            return;
        }

        for (const auto& device : absentDevices)
            report ("MIDI " + device + " is not present; waiting for it");

        waitingForDevices = ! absentDevices.isEmpty();
    }

    // First, so that a signal arriving while the processor starts up waits in the pipe until the
    // message loop runs, and then quits in order.
    quitSignals = std::make_unique<QuitSignalWatcher> ([this] { systemRequestedQuit(); });

    auto& settings = *appProperties.getUserSettings();

    // Copies may run side by side, as ever; a later one is told what that means.
    sharedUse = std::make_unique<SettingsFile::SharedUse> (settings.getFile());

    if (sharedUse->isSharedWithAnotherCopy())
        report ("another copy of Zentrel is running; the copies share the settings file "
                + settings.getFile().getFullPathName() + ", and the last one to store its settings wins");

    auto reading = SettingsFile::read (settings);
    const auto& stored = reading.stored;
    const auto storedBlock = StoredState::readBlock (settings);

    if (reading.problem.isEmpty())
        reading.problem = unsafe;

    if (reading.problem.isNotEmpty())
        report (reading.problem);

    auto withWindow = ! arguments.has ("headless");

    if (withWindow)
    {
        // With no DISPLAY at all there is nothing to reach, and asking the framework would start
        // its desktop, which asks the desktop's settings service for a theme and can wait long
        // for it on a box without a session.
        const auto display = juce::SystemStats::getEnvironmentVariable ("DISPLAY", {});

        if (display.isEmpty())
        {
            withWindow = false;
        }
        else if (! hasDisplay())
        {
            withWindow = false;
            report ("cannot reach the display " + quoted (display) + "; running without a window");
        }
    }

    if (! midiSystemAvailable)
        report (noMidiSystem);

    // Without a window the devices are all there is to it: with none of the stored ones bindable,
    // the app ends with the status of a missing MIDI system, so that a service is started again.
    if (! withWindow && ! midiSystemAvailable)
    {
        const auto stoppedFor = StartReport::describeStoredDevicesWithoutMidiSystem (arguments.has ("no-input") ? juce::String() : stored.midiInput,
                                                                                     arguments.has ("no-output") ? juce::String() : stored.midiOutput);

        if (stoppedFor.isNotEmpty())
        {
            report (stoppedFor);
            finishEarly (CommandLine::exitFailure);
            return;
        }
    }

    // The command line's reconnect choice is kept like the menu's tick.
    if (arguments.has ("reconnect"))
        settings.setValue (ZentrelMainWindow::reconnectDevicesKey, true);
    else if (arguments.has ("no-reconnect"))
        settings.removeValue (ZentrelMainWindow::reconnectDevicesKey);

    if (withWindow)
    {
        // Every window's text drawn as before, its glyphs loaded faster (see KerningTableTypeface).
        juce::LookAndFeel::setDefaultLookAndFeel (&defaultLookAndFeel);
        const auto background = juce::LookAndFeel::getDefaultLookAndFeel().findColour (juce::ResizableWindow::backgroundColourId);
        mainWindow = std::make_unique<ZentrelMainWindow> (getApplicationName(), background, &settings, false,
                                                          juce::String(), nullptr, withoutAudioInput());
    }
    else
    {
        // Without a window, the terminal or the service log is where the user reads notices.
        MidiDevices::system().onNotice = [] (const juce::String& line) { report (line); };

        // Restores the state and starts playing, exactly as the window would, minus the window.
        headlessHolder = std::make_unique<juce::StandalonePluginHolder> (&settings, false, juce::String(), nullptr, withoutAudioInput());
        reportsOnStandardError = true;
    }

    // The stored state is restored now; the options come on top of it, and their changes are
    // stored at once, like any other change.
    autosave = std::make_unique<SettingsAutosave> (*getPluginHolder(), settings, mainWindow != nullptr);
    autosave->onStoreProblemChanged = [this] (const juce::String& problem)
    {
        if (problem.isEmpty())
        {
            report ("settings stored again in " + appProperties.getUserSettings()->getFile().getFullPathName());

            // The window said they were not stored; it says so when they are.
            if (mainWindow != nullptr)
                juce::AlertWindow::showMessageBoxAsync (juce::MessageBoxIconType::InfoIcon, TRANS ("Settings stored again"),
                                                        TRANS ("The settings are stored again in") + " "
                                                            + appProperties.getUserSettings()->getFile().getFullPathName() + ".");
            return;
        }

        report (problem);

        if (mainWindow != nullptr)
            showWarning (TRANS ("Settings not stored"),
                         problem + "\n" + TRANS ("The settings stay as chosen while Zentrel runs, and are stored as soon as the file can be written."));
    };

    if (arguments.has ("monitor"))
        monitorPrinter = std::make_unique<ControllerMonitorPrinter> ([this] { return getProcessor(); });

    // Notes on a channel not listened to are said where the user looks: in the window's status
    // line, or once on stderr without a window (--monitor says them itself).
    ignoredNotes = std::make_unique<IgnoredNoteWatch> (monitorPrinter != nullptr ? &monitorPrinter->getMonitor() : nullptr);

    if (monitorPrinter != nullptr)
        monitorPrinter->attachThrough (*ignoredNotes);

    if (auto* processor = getProcessor())
        processor->setControllerListener (ignoredNotes.get());

    if (mainWindow != nullptr)
    {
        mainWindow->showIgnoredNotesFrom (ignoredNotes.get());
    }
    else if (monitorPrinter == nullptr)
    {
        ignoredNoteNotice = std::make_unique<IgnoredNoteNotice> (*ignoredNotes,
                                                                 [this]
                                                                 {
                                                                     const auto* processor = getProcessor();
                                                                     return processor != nullptr ? (int) processor->inputChannel.load (std::memory_order_relaxed) : 0;
                                                                 },
                                                                 [] (const juce::String& line) { report (line); });
    }

    if (auto* processor = getProcessor())
        CommandLine::applySettings (arguments, *processor);

    // Once the devices asked for are bound or remembered: those that come later are bound then.
    applyReconnectPreference (reconnect);
    autosave->storeIfChanged();

    if (reportsOnStandardError)
        reportBindings (stored, arguments);

    if (auto* processor = getProcessor(); processor != nullptr && processor->getOscTarget().isNotEmpty() && reportsOnStandardError)
    {
        if (const auto problem = processor->getOscProblem(); problem.isNotEmpty())
            report ("OSC target " + quoted (processor->getOscTarget()) + " not used: " + problem);
        else
            report ("sending OSC to " + processor->getOscTarget() + " under " + quoted (processor->getOscPrefix()));

        oscLossReport = std::make_unique<OscLossReport> ([this] { return getProcessor(); });
    }

    // Values the pickers cannot show, or a state of another kind, are said once they are in effect.
    juce::StringArray unusual;

    if (auto* processor = getProcessor(); processor != nullptr && ! storedBlock.isEmpty())
        unusual = LoadedStateNotes::describe (storedBlock, processor->getSettings());

    if (reportsOnStandardError)
        for (const auto& line : unusual)
            report ("the stored settings: " + line);

    if (mainWindow != nullptr)
    {
        mainWindow->setVisible (true);

        if (reading.problem.isNotEmpty())
            showWarning (TRANS ("Settings not read"), reading.problem);

        if (! unusual.isEmpty())
            showWarning (TRANS ("Unusual settings loaded"),
                         TRANS ("The settings stored in") + " " + settings.getFile().getFullPathName() + ":\n- "
                             + unusual.joinIntoString ("\n- "));
    }
}

// Called on the message thread, once the state is restored.
void ZentrelApplication::applyReconnectPreference (bool shouldReconnect)
{
    if (auto* processor = getProcessor())
        processor->setReconnectDevices (shouldReconnect);
}

void ZentrelApplication::shutdown()
{
    const auto wasRunning = autosave != nullptr;
    autosave = nullptr;

    // The window stores its position and destroys the holder, which stores the audio setup.
    const auto hadWindow = mainWindow != nullptr;
    mainWindow = nullptr;
    headlessHolder = nullptr;

    // Only where it was set: asking for the default look-and-feel starts the framework's desktop,
    // which connects to an X server (display :0 when DISPLAY is not set) and exits the process
    // when that server goes away.
    if (hadWindow)
        juce::LookAndFeel::setDefaultLookAndFeel (nullptr);

    // After the processor, which it must outlive.
    if (monitorPrinter != nullptr)
        monitorPrinter->printPending (true);

    monitorPrinter = nullptr;
    ignoredNoteNotice = nullptr;
    oscLossReport = nullptr;
    ignoredNotes = nullptr;
    const auto saved = appProperties.saveIfNeeded();

    if (wasRunning && reportsOnStandardError)
        report (saved ? juce::String ("settings stored")
                      : SettingsFile::describeStoreFailure (appProperties.getUserSettings()->getFile()));

    // Last: until the settings are on disk, a signal must not end the process the default way.
    quitSignals = nullptr;
    sharedUse = nullptr;
}

// Called on the message thread: by the system, and for SIGINT, SIGTERM, SIGHUP and SIGQUIT.
void ZentrelApplication::systemRequestedQuit()
{
    if (auto* holder = getPluginHolder())
        holder->savePluginState();

    if (juce::ModalComponentManager::getInstance()->cancelAllModalComponents())
    {
        // Dismissed dialogs and menus finish on later messages: ask again once they are gone.
        juce::Timer::callAfterDelay (100, []
        {
            if (auto* app = juce::JUCEApplicationBase::getInstance())
                app->systemRequestedQuit();
        });
    }
    else
    {
        quit();
    }
}
