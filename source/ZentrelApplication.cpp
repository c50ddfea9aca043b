#include "ZentrelApplication.h"

#include "PluginProcessor.h"

namespace
{
    // The framework sizes the state block from the count before the dot and allocates all of it
    // before decoding: a negative count throws (the app aborts at start-up, every time) and a huge
    // one takes that much memory. A count that the encoded characters cannot fill is damage either
    // way, so such a value is dropped before the processor holder reads it, and the processor
    // keeps its initial settings, as for any other unreadable block.
    void forgetImpossibleState (juce::PropertySet& settings)
    {
        const auto text = settings.getValue ("filterState");
        const auto dot = text.indexOfChar ('.');

        if (dot < 0)
            return; // the framework rejects this itself

        const auto count = (juce::int64) text.substring (0, dot).getIntValue();
        const auto capacity = ((juce::int64) (text.length() - dot - 1) * 6 + 7) / 8;

        if (count < 0 || count > capacity)
            settings.removeValue ("filterState");
    }
}

ZentrelApplication::ZentrelApplication()
{
    juce::PropertiesFile::Options options;
    options.applicationName     = getApplicationName();
    options.filenameSuffix      = ".settings";
    options.osxLibrarySubFolder = "Application Support";
   #if JUCE_LINUX || JUCE_BSD
    // Where the framework's standalone app keeps it too (~/.config/Zentrel.settings), so settings
    // written by earlier builds are still found. An empty folder would mean ~/.Zentrel/ here.
    options.folderName          = "~/.config";
   #else
    options.folderName          = "";
   #endif

    appProperties.setStorageParameters (options);
}

const juce::String ZentrelApplication::getApplicationName()    { return juce::CharPointer_UTF8 (JucePlugin_Name); }
const juce::String ZentrelApplication::getApplicationVersion() { return JucePlugin_VersionString; }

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

void ZentrelApplication::initialise (const juce::String&)
{
    // First, so that a signal arriving while the processor starts up waits in the pipe until the
    // message loop runs, and then quits in order.
    quitSignals = std::make_unique<QuitSignalWatcher> ([this] { systemRequestedQuit(); });

    auto& settings = *appProperties.getUserSettings();

    // The framework also opens an all-users settings file and makes it the fallback of the user
    // settings, but with the folder "~/.config" both resolve to this same file: a value removed
    // from the user settings (as "Reset to default state" removes the stored state) would read
    // back from the stale copy. One file, one set of values.
    settings.setFallbackPropertySet (nullptr);
    forgetImpossibleState (settings);

    if (! hasDisplay())
    {
        // Restores the state and starts playing, exactly as the window would, minus the window.
        headlessHolder = std::make_unique<juce::StandalonePluginHolder> (&settings, false);
    }
    else
    {
        const auto background = juce::LookAndFeel::getDefaultLookAndFeel().findColour (juce::ResizableWindow::backgroundColourId);
        mainWindow = std::make_unique<ZentrelMainWindow> (getApplicationName(), background, &settings, false);
        mainWindow->setVisible (true);
    }

    applyReconnectPreference (ZentrelMainWindow::isReconnectPreferred (&settings));
}

// Once the state is restored: devices that came meanwhile are bound at once.
void ZentrelApplication::applyReconnectPreference (bool shouldReconnect)
{
    if (auto* holder = getPluginHolder())
        if (auto* processor = dynamic_cast<ZentrelProcessor*> (holder->processor.get()))
            processor->setReconnectDevices (shouldReconnect);
}

void ZentrelApplication::shutdown()
{
    // The window stores its position and destroys the holder, which stores the audio setup.
    mainWindow = nullptr;
    headlessHolder = nullptr;
    appProperties.saveIfNeeded();

    // Last: until the settings are on disk, a signal must not end the process the default way.
    quitSignals = nullptr;
}

// Called on the message thread: by the system, and for SIGINT and SIGTERM.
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

JUCE_CREATE_APPLICATION_DEFINE (ZentrelApplication)
