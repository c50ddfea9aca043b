#include "ZentrelApplication.h"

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

    if (! hasDisplay())
    {
        // Restores the state and starts playing, exactly as the window would, minus the window.
        headlessHolder = std::make_unique<juce::StandalonePluginHolder> (appProperties.getUserSettings(), false);
        return;
    }

    const auto background = juce::LookAndFeel::getDefaultLookAndFeel().findColour (juce::ResizableWindow::backgroundColourId);
    mainWindow = std::make_unique<juce::StandaloneFilterWindow> (getApplicationName(), background,
                                                                 appProperties.getUserSettings(), false);
    mainWindow->setVisible (true);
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
