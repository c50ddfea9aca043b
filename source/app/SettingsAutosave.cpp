#include "app/SettingsAutosave.h"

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

    if (now == stored)
        return false;

    holder.savePluginState();
    stored = now;
    return file.saveIfNeeded();
}

void SettingsAutosave::timerCallback()
{
    storeIfChanged();
}
