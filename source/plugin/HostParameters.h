#pragma once

#include "engine/SettingsEditing.h"
#include "engine/StateCodec.h"

#include <juce_audio_processors/juce_audio_processors.h>

#include <array>

/** The settings a DAW user sets, as the host's parameters: "Input channel", "Any input channel",
    "Output channel", "Base CC", "Count held notes", "Obey All Notes Off", "Tap".

    A parameter holds no value of its own: it reads and writes the settings' store, so the
    editor, the state block and the host see one set of values, and the note path reads the same
    atomics as before, without a lock, whichever thread the host sets a parameter on. Values
    from a host are limited to the parameter's range; a normalised value maps onto the range in
    equal steps. The parameters' IDs are what sessions store for automation: never change them.
*/
class HostParameters final : public SettingsEditing
{
public:
    static constexpr int numParameters = 7;

    /** Makes the parameters and hands them to the processor, which owns them. */
    HostParameters (juce::AudioProcessor&, SettingsStore, const ZentrelSettings& defaults);

    /** An editor's change: the parameter's gesture, so the host records it. Message thread. */
    void change (Setting, std::int32_t value) override;

    /** Tells the host every parameter's value (after a loaded state). */
    void replacedAsWhole() override;

    /** Settings limited to the parameters' ranges (a saved session may hold any number). */
    static ZentrelSettings limitedToRanges (ZentrelSettings);

    /** The parameter of a setting. */
    juce::AudioProcessorParameterWithID& parameterFor (Setting) const noexcept;

private:
    class Parameter;

    std::array<Parameter*, numParameters> parameters {}; // owned by the processor, indexed by Setting

    JUCE_DECLARE_NON_COPYABLE_WITH_LEAK_DETECTOR (HostParameters)
};
