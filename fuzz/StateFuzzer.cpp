// Feeds arbitrary bytes to ZentrelProcessor::setStateInformation and checks the outcome against a
// reading of the block written here from the block's layout: the envelope, the attributes by exact
// name, the integer conversion and the binding by name. A block that is not valid must leave the
// processor exactly as it was; a valid one must give exactly the settings and bindings it names.

#include "FuzzCheck.h"
#include "PluginProcessor.h"
#include "support/VirtualMidiDevices.h"

#include <algorithm>
#include <cstring>
#include <cwctype>
#include <optional>

namespace
{
constexpr std::uint32_t stateMagic = 0x21324356;

std::uint32_t littleEndian32 (const std::uint8_t* bytes)
{
    return (std::uint32_t) bytes[0] | ((std::uint32_t) bytes[1] << 8)
         | ((std::uint32_t) bytes[2] << 16) | ((std::uint32_t) bytes[3] << 24);
}

/** The XML text a block carries, or nothing if its envelope is not one of ours. */
std::optional<std::string> textOfBlock (const std::uint8_t* data, size_t size)
{
    if (size <= 8 || littleEndian32 (data) != stateMagic)
        return std::nullopt;

    const auto length = (std::int32_t) littleEndian32 (data + 4);

    if (length <= 0)
        return std::nullopt;

    const auto available = std::min ((size_t) length, size - 8);
    const auto* text = reinterpret_cast<const char*> (data + 8);
    return std::string (text, strnlen (text, available)); // a zero byte ends the text
}

/** Leading white space, an optional minus sign, then decimal digits up to the first other
    character; wraps like 32-bit unsigned arithmetic; no digits give 0. */
std::int32_t integerOf (const juce::String& text)
{
    auto p = text.getCharPointer();

    while (std::iswspace ((std::wint_t) *p))
        ++p;

    const auto negative = *p == '-';

    if (negative)
        ++p;

    std::uint32_t value = 0;

    for (; *p >= '0' && *p <= '9'; ++p)
        value = value * 10u + (std::uint32_t) (*p - '0');

    return (std::int32_t) (negative ? 0u - value : value);
}

struct Settings
{
    juce::String inputName, outputName;
    std::int32_t inputChannel = 0, outputChannel = 0, baseCC = 0;

    static Settings of (const ZentrelProcessor& p)
    {
        return { p.midiInputName, p.midiOutputName,
                 p.inputChannel.load(), p.outputChannel.load(), p.baseCC.load() };
    }

    bool operator== (const Settings& o) const
    {
        return inputName == o.inputName && outputName == o.outputName && inputChannel == o.inputChannel
            && outputChannel == o.outputChannel && baseCC == o.baseCC;
    }

    std::string describe() const
    {
        return ("in '" + inputName + "' out '" + outputName + "' channels " + juce::String (inputChannel)
                + "/" + juce::String (outputChannel) + " base " + juce::String (baseCC)).toStdString();
    }
};

// Device rows: names that need escaping, a duplicate name, and devices whose open fails.
const std::vector<VirtualMidiDevices::Row> inputRows  { { "Keys", "in-1" }, { "Pad & <Co> \"x\"", "in-2" },
                                                        { "Bus \xc3\xa4^`", "in-3" }, { "Keys", "in-4" },
                                                        { "Broken", "in-5" } };
const std::vector<VirtualMidiDevices::Row> outputRows { { "Synth", "out-1" }, { "Pad & <Co> \"x\"", "out-2" },
                                                        { "Broken", "out-3" } };
const std::vector<juce::String> failingOpens { "in-5", "out-3" };

juce::String bindingAfter (const juce::String& requested, const juce::String& current,
                           const std::vector<VirtualMidiDevices::Row>& rows)
{
    if (requested.isEmpty())
        return current;

    for (const auto& row : rows)
        if (row.name == requested)
            return std::find (failingOpens.begin(), failingOpens.end(), row.identifier) != failingOpens.end()
                       ? juce::String() : requested;

    return {};
}

/** The settings a block gives a processor that had the given ones; nothing if the block is not valid. */
std::optional<Settings> expectedAfterLoading (const std::uint8_t* data, size_t size, const Settings& before)
{
    const auto text = textOfBlock (data, size);

    if (! text)
        return std::nullopt;

    // Parsing XML is the framework's job; the rules checked here are the ones around it.
    const auto xml = juce::parseXML (juce::String::fromUTF8 (text->data(), (int) text->size()));

    if (xml == nullptr)
        return std::nullopt;

    const auto intOr = [&xml] (const char* name, std::int32_t fallback)
    {
        return xml->hasAttribute (name) ? integerOf (xml->getStringAttribute (name)) : fallback;
    };

    return Settings { bindingAfter (xml->getStringAttribute ("midiInput"), before.inputName, inputRows),
             bindingAfter (xml->getStringAttribute ("midiOutput"), before.outputName, outputRows),
             intOr ("inputChannel", 7), intOr ("outputChannel", 8), intOr ("baseCC", 20) };
}
} // namespace

extern "C" int LLVMFuzzerTestOneInput (const std::uint8_t* data, size_t size)
{
    static const juce::ScopedJuceInitialiser_GUI juceInitialiser;

    if (size > (size_t) std::numeric_limits<int>::max())
        return 0;

    VirtualMidiDevices devices;
    devices.setInputs (inputRows);
    devices.setOutputs (outputRows);
    devices.setFailingOpens (failingOpens);

    {
        ZentrelProcessor processor (devices);
        processor.setMidiInput ("Keys");
        processor.setMidiOutput ("Synth");
        processor.inputChannel = 3;
        processor.outputChannel = -40;
        processor.baseCC = 1000;
        processor.pitchClassActive[4] = true;

        const auto before = Settings::of (processor);
        const auto opensBefore = devices.counters();
        const auto expected = expectedAfterLoading (data, size, before);

        processor.setStateInformation (data, (int) size);

        const auto after = Settings::of (processor);

        if (expected)
        {
            fuzzCheck (after == *expected, "settings after loading: " + after.describe() + ", expected " + expected->describe());
        }
        else
        {
            const auto opensAfter = devices.counters();
            fuzzCheck (after == before, "a rejected block changed the settings: " + after.describe());
            fuzzCheck (opensAfter.inputOpens == opensBefore.inputOpens && opensAfter.outputOpens == opensBefore.outputOpens
                           && opensAfter.inputDestructions == opensBefore.inputDestructions
                           && opensAfter.outputDestructions == opensBefore.outputDestructions,
                       "a rejected block opened or closed a device");
        }

        // Loading never touches the flags or the queue.
        for (size_t i = 0; i < processor.pitchClassActive.size(); ++i)
            fuzzCheck (processor.pitchClassActive[i].load() == (i == 4), "loading changed a pitch-class flag");

        juce::AudioBuffer<float> audio (2, 16);
        juce::MidiBuffer midi;
        processor.processBlock (audio, midi);
        fuzzCheck (midi.isEmpty(), "loading queued a message");
        fuzzCheck (devices.allSent().empty(), "loading sent a message");
    }

    fuzzCheck (devices.problems().empty() && devices.livePorts() == 0, "device layer problem or port left open");
    return 0;
}
