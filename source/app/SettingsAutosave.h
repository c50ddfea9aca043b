#pragma once

#include "engine/StateCodec.h"

#include <juce_audio_utils/juce_audio_utils.h>
#include <juce_audio_plugin_client/Standalone/juce_StandaloneFilterWindow.h>

/*  Keeps the settings file up to date with the processor's settings, so that pulling the plug
    loses nothing: twice a second it compares the processor's settings with the ones stored
    last, and when they differ (a change in the window, from the command line, by loading a state
    or by a reset) stores the state and writes the file at once. The framework writes the file
    whole into a temporary file and renames that over the old one. Nothing is written while
    nothing changes.

    Everything here runs on the message thread.
*/
class SettingsAutosave : private juce::Timer
{
public:
    /** Takes the processor's settings now as the ones stored, and starts watching if asked to.
        Without a window nothing changes the settings after start-up, and a timer would wake the
        framework's timer thread several times a second: there, storeIfChanged is called once.
    */
    SettingsAutosave (juce::StandalonePluginHolder& holder, juce::PropertiesFile& file, bool keepWatching);
    ~SettingsAutosave() override;

    /** Stores the settings now if they changed; true if the file was written. */
    bool storeIfChanged();

    static constexpr int intervalMs = 500;

private:
    void timerCallback() override;
    ZentrelSettings currentSettings() const;

    juce::StandalonePluginHolder& holder;
    juce::PropertiesFile& file;
    ZentrelSettings stored;

    JUCE_DECLARE_NON_COPYABLE_WITH_LEAK_DETECTOR (SettingsAutosave)
};
