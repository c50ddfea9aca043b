#include "app/SettingsAutosave.h"

#include "app/SettingsFile.h"
#include "PluginProcessor.h"

SettingsAutosave::SettingsAutosave (juce::StandalonePluginHolder& h, juce::PropertiesFile& f, bool keepWatching)
    : holder (h), file (f), stored (currentSettings())
{
    if (keepWatching)
        startTimer (intervalMs);
}

SettingsAutosave::~SettingsAutosave()
{
    stopTimer();
}

ZentrelSettings SettingsAutosave::currentSettings() const
{
    // A reset replaces the processor, so it is looked up every time.
    if (auto* processor = dynamic_cast<ZentrelProcessor*> (holder.processor.get()))
        return processor->getSettings();

    return stored;
}

bool SettingsAutosave::storeIfChanged()
{
    const auto now = currentSettings();

    if (now != stored)
    {
        holder.savePluginState();
        stored = now;
    }

    // The file also takes other values at once (the reconnect tick, the window's position): one
    // that could not be written then is still waiting.
    const auto pending = file.needsToBeSaved();
    const auto inFile = ! pending || file.saveIfNeeded();

    // Said once when it starts failing, and once when the file is written again.
    if (inFile == failing)
    {
        failing = ! inFile;

        if (onStoreProblemChanged != nullptr)
            onStoreProblemChanged (failing ? SettingsFile::describeStoreFailure (file.getFile()) : juce::String());
    }

    return pending && inFile;
}

void SettingsAutosave::timerCallback()
{
    storeIfChanged();
}
