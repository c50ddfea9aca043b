/*
 * Converts between the settings' whole numbers and the 0..1 values a host works with. A host's
 * write passes through setValue and toSetting into the store, and getValue goes back from the
 * store through toNormalised. An editor's change takes the same path inside a gesture. Values put
 * into the store directly reach the listeners only when replacedAsWhole is called, because a
 * parameter does not watch the store.
 */
#include "plugin/HostParameters.h"

#include "engine/SettingRanges.h"

#include <cmath>

namespace
{
using SettingRanges::describe;
using SettingRanges::Description;
using SettingRanges::descriptions;
using SettingRanges::limited;

// The constructor fills one array slot per description, and the other methods dereference the
// slots without a null check.
static_assert (std::size (descriptions) == HostParameters::numParameters, "one description per parameter");

std::int32_t defaultOf (const ZentrelSettings& defaults, Setting setting) noexcept
{
    switch (setting)
    {
        case Setting::inputChannel:    return defaults.inputChannel;
        case Setting::outputChannel:   return defaults.outputChannel;
        case Setting::baseCC:          return defaults.baseCC;
        case Setting::anyChannel:      return defaults.playingModes.anyChannel ? 1 : 0;
        case Setting::countHeld:       return defaults.playingModes.countHeld ? 1 : 0;
        case Setting::obeyAllNotesOff: return defaults.playingModes.obeyAllNotesOff ? 1 : 0;
        case Setting::tapMapping:      return defaults.playingModes.tapMapping ? 1 : 0;
    }

    // Reached only by a value that is none of the enumerators above; without a default case,
    // compilers can warn when a new setting is not handled.
    return 0;
}
} // namespace

//==============================================================================
/** One setting as a host parameter: its value is the store's, read and written on any thread. */
class HostParameters::Parameter final : public juce::AudioProcessorParameterWithID
{
public:
    Parameter (const Description& d, SettingsStore storeToUse, std::int32_t defaultSetting)
        : AudioProcessorParameterWithID (juce::ParameterID { d.id, 1 }, d.name),
          description (d),
          store (storeToUse),
          defaultValue (toNormalised (limited (d, defaultSetting)))
    {
    }

    /** The setting for a normalised value: equal steps over the range, anything outside 0..1
        (or not a number) limited to the range's ends. */
    std::int32_t toSetting (float normalised) const noexcept
    {
        // NaN is tested first because it fails every comparison in jlimit and would reach lround
        // unchanged.
        const auto clamped = std::isnan (normalised) ? 0.0f : juce::jlimit (0.0f, 1.0f, normalised);
        const auto span = description.maximum - description.minimum;
        // For a range of 1 to 16 the span is 15: 0.5 gives 7.5, rounded to 8, so the setting is 9.
        return description.minimum + (std::int32_t) std::lround (clamped * (float) span);
    }

    // The inverse of toSetting: in a range of 1 to 16, 8 becomes 7/15, which toSetting turns back
    // into 8. The maximum must be above the minimum, or this divides by zero.
    float toNormalised (std::int32_t setting) const noexcept
    {
        return (float) (limited (description, setting) - description.minimum)
             / (float) (description.maximum - description.minimum);
    }

    // Any thread: the host's, the message thread, the audio thread.
    float getValue() const override                  { return toNormalised (store.read (description.setting)); }
    void setValue (float newValue) override          { store.write (description.setting, toSetting (newValue)); }

    float getDefaultValue() const override           { return defaultValue; }
    int getNumSteps() const override                 { return description.maximum - description.minimum + 1; }
    bool isDiscrete() const override                 { return true; }
    // A null valuePrefix marks an on/off setting; getText and getValueForText make the same test.
    bool isBoolean() const override                  { return description.valuePrefix == nullptr; }

    juce::String getText (float normalised, int) const override
    {
        const auto setting = toSetting (normalised);

        if (description.valuePrefix == nullptr)
            return setting != 0 ? "On" : "Off";

        return description.valuePrefix + juce::String (setting);
    }

    float getValueForText (const juce::String& text) const override
    {
        const auto trimmed = text.trim();

        // Text that is neither "on" nor starts with a nonzero number counts as off, empty text
        // included.
        if (description.valuePrefix == nullptr)
            return trimmed.equalsIgnoreCase ("on") || trimmed.getIntValue() != 0 ? 1.0f : 0.0f;

        // "Ch 8", "CC 20" or just the number.
        return toNormalised (trimmed.retainCharacters ("0123456789-").getIntValue());
    }

private:
    // Must stay declared before defaultValue, whose initialiser calls toNormalised, which reads
    // it.
    const Description& description;
    SettingsStore store;
    const float defaultValue;
};

//==============================================================================
HostParameters::HostParameters (juce::AudioProcessor& processor, SettingsStore store, const ZentrelSettings& defaults)
{
    // By reference, since each parameter keeps a reference to its description; a copy would dangle
    // after its iteration.
    for (const auto& description : descriptions)
    {
        auto parameter = std::make_unique<Parameter> (description, store, defaultOf (defaults, description.setting));
        parameters[(std::size_t) description.setting] = parameter.get();
        processor.addParameter (parameter.release());
    }
}

juce::AudioProcessorParameterWithID& HostParameters::parameterFor (Setting setting) const noexcept
{
    return *parameters[(std::size_t) setting];
}

void HostParameters::change (Setting setting, std::int32_t value)
{
    auto& parameter = *parameters[(std::size_t) setting];
    parameter.beginChangeGesture();
    // Limited before it is normalised; setValueNotifyingHost then calls setValue, which writes the
    // store.
    parameter.setValueNotifyingHost (parameter.toNormalised (limited (describe (setting), value)));
    parameter.endChangeGesture();
}

void HostParameters::replacedAsWhole()
{
    // Only notifies: the store already holds the new values, so nothing is written and no gesture
    // is made.
    for (auto* parameter : parameters)
        parameter->sendValueChangedMessageToListeners (parameter->getValue());
}

ZentrelSettings HostParameters::limitedToRanges (ZentrelSettings settings)
{
    // Only the numeric settings need limiting; the playing modes are plain switches and pass
    // through unchanged.
    settings.inputChannel = limited (describe (Setting::inputChannel), settings.inputChannel);
    settings.outputChannel = limited (describe (Setting::outputChannel), settings.outputChannel);
    settings.baseCC = limited (describe (Setting::baseCC), settings.baseCC);
    return settings;
}
