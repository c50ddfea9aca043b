/*
 * Checks the settings in effect against fixed ranges and words one line for each value outside
 * them. The loaded block itself is used only for its root tag, so a value changed since loading is
 * judged as it now stands.
 */
#include "app/LoadedStateNotes.h"

#include "PluginProcessor.h"

namespace LoadedStateNotes
{
namespace
{
constexpr int numChannels = 16;
constexpr int highestListedBaseCC = 116; // the window's Base CC box and --base-cc

juce::String controllersSent (std::int32_t baseCC)
{
    const auto first = controllerFor (baseCC, 0);
    const auto last = controllerFor (baseCC, ZentrelProcessor::numPitchClasses - 1);

    // The range wraps past 127 when last is below first: with 12 pitch classes, base 120 gives "CC
    // 120-127 and then 0-3", and base 117 ends in a single "0".
    if (last > first)
        return "CC " + juce::String (first) + "-" + juce::String (last);

    return "CC " + juce::String (first) + "-127 and then " + juce::String (last == 0 ? "0" : "0-" + juce::String (last));
}
} // namespace

int controllerFor (std::int32_t baseCC, int pitchClass) noexcept
{
    // Adding as unsigned keeps extreme bases from overflowing a signed int; base -1 with class 0
    // gives 127.
    return (int) (((std::uint32_t) baseCC + (std::uint32_t) pitchClass) & 0x7fu);
}

juce::StringArray describe (const juce::MemoryBlock& block, const ZentrelSettings& inEffect)
{
    juce::StringArray lines;

    // A block that does not decode to XML gives null and adds no line here.
    if (const auto xml = juce::AudioProcessor::getXmlFromBinary (block.getData(), (int) block.getSize());
        xml != nullptr && ! xml->hasTagName ("ZentrelState"))
        lines.add ("it is the state of another kind (\"" + xml->getTagName() + "\"), not of Zentrel: what Zentrel does not "
                   "know was ignored, and every setting it lacks took its initial value");

    const auto inRange = [] (std::int32_t value, int lowest, int highest) { return value >= lowest && value <= highest; };

    if (! inRange (inEffect.inputChannel, 1, numChannels))
        lines.add ("input channel " + juce::String (inEffect.inputChannel) + " is outside 1-16: no note is followed"
                   + (inEffect.playingModes.anyChannel ? " once \"Any input channel\" is off" : ""));

    // The channel named is the nearest valid one: 0 is reported as 1, 20 as 16.
    if (! inRange (inEffect.outputChannel, 1, numChannels))
        lines.add ("output channel " + juce::String (inEffect.outputChannel) + " is outside 1-16: the controllers go out on channel "
                   + juce::String (juce::jlimit (1, numChannels, (int) inEffect.outputChannel)));

    if (! inRange (inEffect.baseCC, 0, highestListedBaseCC))
        lines.add ("base CC " + juce::String (inEffect.baseCC) + " is outside 0-116: the controllers sent are "
                   + controllersSent (inEffect.baseCC) + " (the number's low 7 bits)");

    return lines;
}
} // namespace LoadedStateNotes
