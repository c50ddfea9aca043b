#pragma once

#include "engine/StateCodec.h"

#include <functional>

#include <juce_audio_utils/juce_audio_utils.h>
#include <juce_audio_plugin_client/Standalone/juce_StandaloneFilterWindow.h>

/*  Keeps the settings file up to date with the processor's settings, so that pulling the plug
    loses nothing: twice a second it compares the processor's settings with the ones stored
    last, and when they differ (a change in the window, from the command line, by loading a state
    or by a reset) stores the state and writes the file at once. The framework writes the file
    whole into a temporary file and renames that over the old one. Nothing is written while
    nothing changes. A write that fails is said at once (onStoreProblemChanged) and tried again.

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

    /** Stores the settings now if they changed, and writes the file if anything in it is still
        unwritten (a store that failed is tried again on every tick); true if the file was written.
    */
    bool storeIfChanged();

    /** Called when writing the file fails after it worked (with the line that says where and
        why), and when it works again after failing (with an empty line). The settings in use stay
        as they are either way.
    */
    std::function<void (const juce::String& problem)> onStoreProblemChanged;

    /** True while the last attempt to write the file failed. */
    bool isFailing() const noexcept     { return failing; }

    static constexpr int intervalMs = 500;

private:
    void timerCallback() override;
    ZentrelSettings currentSettings() const;

    juce::StandalonePluginHolder& holder;
    juce::PropertiesFile& file;
    ZentrelSettings stored;
    bool failing = false;

    JUCE_DECLARE_NON_COPYABLE_WITH_LEAK_DETECTOR (SettingsAutosave)
};
