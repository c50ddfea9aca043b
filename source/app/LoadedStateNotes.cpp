#include "app/LoadedStateNotes.h"

#include "PluginProcessor.h"

namespace LoadedStateNotes
{
namespace
{
constexpr int numChannels = 16;
constexpr int highestListedBaseCC = 116; // the window's Base CC box and --base-cc

const char* channelModeName (int controller)
{
    switch (controller)
    {
        case 120: return "All Sound Off";
        case 121: return "Reset All Controllers";
        case 122: return "Local Control";
        case 123: return "All Notes Off";
        case 124: return "Omni Off";
        case 125: return "Omni On";
        case 126: return "Mono On";
        case 127: return "Poly On";
        default:  return "";
    }
}

juce::String controllersSent (std::int32_t baseCC)
{
    const auto first = controllerFor (baseCC, 0);
    const auto last = controllerFor (baseCC, ZentrelProcessor::numPitchClasses - 1);

    if (last > first)
        return "CC " + juce::String (first) + "-" + juce::String (last);

    return "CC " + juce::String (first) + "-127 and then " + juce::String (last == 0 ? "0" : "0-" + juce::String (last));
}
} // namespace

int controllerFor (std::int32_t baseCC, int pitchClass) noexcept
{
    return (int) (((std::uint32_t) baseCC + (std::uint32_t) pitchClass) & 0x7fu);
}

juce::String describeChannelModeControllers (std::int32_t baseCC)
{
    const auto& names = ZentrelProcessor::getPitchClassNames();
    juce::StringArray sends;

    for (int pitchClass = 0; pitchClass < ZentrelProcessor::numPitchClasses; ++pitchClass)
        if (const auto controller = controllerFor (baseCC, pitchClass); controller >= 120)
            sends.add (names[pitchClass] + " sends CC " + juce::String (controller) + " (" + channelModeName (controller) + ")");

    if (sends.isEmpty())
        return {};

    return sends.joinIntoString (", ") + ": channel-mode messages, not switches; they can silence or reset the receiver";
}

juce::StringArray describe (const juce::MemoryBlock& block, const ZentrelSettings& inEffect)
{
    juce::StringArray lines;

    if (const auto xml = juce::AudioProcessor::getXmlFromBinary (block.getData(), (int) block.getSize());
        xml != nullptr && ! xml->hasTagName ("ZentrelState"))
        lines.add ("it is the state of another kind (\"" + xml->getTagName() + "\"), not of Zentrel: what Zentrel does not "
                   "know was ignored, and every setting it lacks took its initial value");

    const auto inRange = [] (std::int32_t value, int lowest, int highest) { return value >= lowest && value <= highest; };

    if (! inRange (inEffect.inputChannel, 1, numChannels))
        lines.add ("input channel " + juce::String (inEffect.inputChannel) + " is outside 1-16: no note is followed"
                   + (inEffect.playingModes.anyChannel ? " once \"Any input channel\" is off" : ""));

    if (! inRange (inEffect.outputChannel, 1, numChannels))
        lines.add ("output channel " + juce::String (inEffect.outputChannel) + " is outside 1-16: the controllers go out on channel "
                   + juce::String (juce::jlimit (1, numChannels, (int) inEffect.outputChannel)));

    if (! inRange (inEffect.baseCC, 0, highestListedBaseCC))
        lines.add ("base CC " + juce::String (inEffect.baseCC) + " is outside 0-116: the controllers sent are "
                   + controllersSent (inEffect.baseCC) + " (the number's low 7 bits)");

    return lines;
}
} // namespace LoadedStateNotes
