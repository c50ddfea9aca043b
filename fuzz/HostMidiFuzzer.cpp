// Drives a plugin-hosted processor's processBlock with blocks of host MIDI: any block length
// (none, one sample, up to 32768), any event bytes (notes, velocity-0 offs, every channel, All
// Notes Off and All Sound Off, other messages, system exclusive, junk, empty events), any sample
// positions (inside, before 0, at or past the block's end, out of order), mixed with setting
// changes, playing modes, host parameters set to any value, state loads (whole and cut short),
// prepareToPlay with other sizes and an output device bound, rebound and unbound. Each block
// must come back as the model says: every host event unchanged and in order at the nearest
// position inside the block that keeps the order, each directly followed by the controllers it
// caused; the twelve flags as the model has them. The output device must get exactly those controllers, in order: a port gets one run of
// them, none emitted after it was closed, and the port bound at the end everything from the
// moment it was bound (the output sender thread has ended by then, after sending what was left).

#include "FuzzCheck.h"
#include "InlineMidiDevices.h"
#include "PluginProcessor.h"
#include "engine/StateCodec.h"
#include "support/HostBlocks.h"
#include "support/SwitchModel.h"

#include <fuzzer/FuzzedDataProvider.h>

#include <algorithm>
#include <cmath>
#include <iomanip>
#include <limits>
#include <sstream>

namespace
{
using Controller = std::array<std::uint8_t, 3>;

std::string hexOf (const std::uint8_t* data, size_t size)
{
    std::ostringstream out;

    for (size_t i = 0; i < size; ++i)
        out << (i > 0 ? " " : "") << std::uppercase << std::hex << std::setw (2) << std::setfill ('0') << (int) data[i];

    return out.str();
}

std::string describe (const std::vector<HostEvent>& events)
{
    std::string text;

    for (const auto& event : events)
        text += "[" + std::to_string (event.position) + ": " + hexOf (event.bytes.data(), event.bytes.size()) + "]";

    return text;
}

/** The processor as the host and the output device see it. */
struct Model
{
    SwitchModel switches;
    std::int32_t outputChannel = 8, baseCC = 20;

    // Every controller since the output sender started (with the first bound output): what goes
    // into its outbox, whether a device is bound or not.
    bool senderRunning = false;
    std::vector<Controller> controllers;

    /** A bound output port: its number in the device layer's opens, and how many controllers
        there were when it was bound and when it was closed. */
    struct Port
    {
        int number;
        size_t boundAt, closedAt = std::numeric_limits<size_t>::max();
    };

    std::vector<Port> ports;
    bool portOpen = false;
    int opens = 0;

    Model() { switches.modes.anyChannel = true; }

    /** setMidiOutput with a name: the port bound closes; "Synth" opens a new one. */
    void bindOutput (const juce::String& name)
    {
        if (portOpen)
            ports.back().closedAt = controllers.size();

        portOpen = name == "Synth";

        if (portOpen)
        {
            ports.push_back ({ ++opens, controllers.size() });
            senderRunning = true;
        }
    }

    /** The block a plugin makes of these host events. */
    std::vector<HostEvent> block (const std::vector<HostEvent>& events, int numSamples)
    {
        std::vector<HostEvent> out;

        for (auto& event : placedInBlock (events, numSamples))
        {
            out.push_back (event);

            for (const auto& change : switches.receive (event.bytes))
            {
                const auto controller = SwitchModel::controllerBytes (outputChannel, baseCC, change.pitchClass, change.isOn);
                out.push_back ({ event.position, { controller.begin(), controller.end() } });

                if (senderRunning)
                    controllers.push_back (controller);
            }
        }

        return out;
    }
};

std::int32_t someChannel (FuzzedDataProvider& input)
{
    // Mostly near the valid range, sometimes anything at all.
    return input.ConsumeBool() ? input.ConsumeIntegralInRange<std::int32_t> (-1, 18)
                               : input.ConsumeIntegral<std::int32_t>();
}

PlayingModes someModes (FuzzedDataProvider& input)
{
    PlayingModes modes;
    modes.countHeld = input.ConsumeBool();
    modes.anyChannel = input.ConsumeBool();
    modes.obeyAllNotesOff = input.ConsumeBool();
    modes.tapMapping = input.ConsumeBool();
    return modes;
}

juce::String someOutputName (FuzzedDataProvider& input)
{
    // Listed and opening, not listed, listed but failing to open.
    const char* const names[] { "Synth", "Gone", "Broken" };
    return names[input.ConsumeIntegralInRange (0, 2)];
}

int someBlockLength (FuzzedDataProvider& input, int longest)
{
    switch (input.ConsumeIntegralInRange (0, 7))
    {
        case 0:  return 0;
        case 1:
        case 2:
        case 3:  return input.ConsumeIntegralInRange (1, 64);
        case 7:  return input.ConsumeIntegralInRange (2049, longest);
        default: return input.ConsumeIntegralInRange (65, 2048);
    }
}

int somePosition (FuzzedDataProvider& input, int numSamples, int previous)
{
    switch (input.ConsumeIntegralInRange (0, 7))
    {
        case 4:  return input.ConsumeBool() ? -input.ConsumeIntegralInRange (1, 1000) : std::numeric_limits<int>::min();
        case 5:  return input.ConsumeBool() ? numSamples + input.ConsumeIntegralInRange (0, 1000) : std::numeric_limits<int>::max();
        case 6:  return previous;
        case 7:  return input.ConsumeIntegral<int>();
        default: return input.ConsumeIntegralInRange (0, std::max (0, numSamples - 1));
    }
}

std::vector<std::uint8_t> someEventBytes (FuzzedDataProvider& input, const Model& model)
{
    // Channels: mostly the tracked one or its neighbours, sometimes any.
    const auto channel = input.ConsumeBool() ? ((std::uint32_t) model.switches.inputChannel + (std::uint32_t) input.ConsumeIntegralInRange (-2, 0)) & 0x0fu
                                             : input.ConsumeIntegralInRange (0u, 15u);

    switch (input.ConsumeIntegralInRange (0, 7))
    {
        case 0:
        case 1:
            return { (std::uint8_t) (0x90u | channel), input.ConsumeIntegralInRange<std::uint8_t> (36, 84),
                     input.ConsumeBool() ? (std::uint8_t) 0 : input.ConsumeIntegral<std::uint8_t>() };
        case 2:
            return { (std::uint8_t) (0x80u | channel), input.ConsumeIntegralInRange<std::uint8_t> (36, 84), input.ConsumeIntegral<std::uint8_t>() };
        case 3:
        {
            const std::uint8_t controllers[] { 119, 120, 121, 122, 123, 124 };
            const auto controller = input.ConsumeBool() ? controllers[input.ConsumeIntegralInRange<std::size_t> (0, 5)]
                                                        : input.ConsumeIntegral<std::uint8_t>();
            return { (std::uint8_t) (0xb0u | channel), controller, input.ConsumeIntegral<std::uint8_t>() };
        }
        case 4:
        {
            // System exclusive, terminated or not, sometimes long.
            auto bytes = input.ConsumeBytes<std::uint8_t> (input.ConsumeIntegralInRange<std::size_t> (0, input.ConsumeBool() ? 8 : 300));
            bytes.insert (bytes.begin(), 0xf0);

            if (input.ConsumeBool())
                bytes.push_back (0xf7);

            return bytes;
        }
        case 5:
            return { (std::uint8_t) (input.ConsumeBool() ? 0xc0u | channel : 0xe0u | channel), input.ConsumeIntegral<std::uint8_t>(),
                     input.ConsumeIntegral<std::uint8_t>() };
        default:
            // Anything, of any length up to a few bytes, none included.
            return input.ConsumeBytes<std::uint8_t> (input.ConsumeIntegralInRange<std::size_t> (0, 6));
    }
}

/** Checks the output sender's sends against the model's controllers and ports. */
void checkDevice (const std::vector<InlineMidiDevices::Sent>& sent, const Model& model)
{
    const auto& all = model.controllers;
    size_t from = 0, next = 0;

    for (size_t p = 0; p < model.ports.size(); ++p)
    {
        const auto& port = model.ports[p];
        std::vector<Controller> run;

        for (; next < sent.size() && sent[next].port == port.number; ++next)
        {
            fuzzCheck (sent[next].bytes.size() == 3, "the device got a message that is not a controller");
            run.push_back ({ sent[next].bytes[0], sent[next].bytes[1], sent[next].bytes[2] });
        }

        const auto isLast = p + 1 == model.ports.size() && model.portOpen;

        if (isLast)
        {
            // Everything since it was bound, and maybe some before that no port took.
            fuzzCheck (run.size() >= all.size() - port.boundAt && run.size() <= all.size() - from,
                       "the port bound at the end got " + std::to_string (run.size()) + " controllers of "
                           + std::to_string (all.size()) + " (bound at " + std::to_string (port.boundAt) + ")");
            fuzzCheck (std::equal (run.begin(), run.end(), all.end() - (std::ptrdiff_t) run.size()),
                       "the port bound at the end got other controllers than the blocks had");
            from = all.size();
            continue;
        }

        if (run.empty())
            continue;

        // One run of the controllers, the earliest that fits after the previous port's, none
        // emitted after the port was closed.
        auto found = all.end();

        for (auto start = all.begin() + (std::ptrdiff_t) from; all.end() - start >= (std::ptrdiff_t) run.size(); ++start)
            if (std::equal (run.begin(), run.end(), start))
            {
                found = start;
                break;
            }

        fuzzCheck (found != all.end(), "port " + std::to_string (port.number) + " got controllers that are not a run of the blocks'");
        from = (size_t) (found - all.begin()) + run.size();
        fuzzCheck (from <= port.closedAt, "port " + std::to_string (port.number) + " got a controller emitted after it was closed");
    }

    fuzzCheck (next == sent.size(), "a port got controllers out of the order of the opens, or one never bound");
}
} // namespace

extern "C" int LLVMFuzzerTestOneInput (const std::uint8_t* data, size_t size)
{
    // Never destroyed, as in the notes target: the framework's statics must outlive it.
    static const auto* const juceInitialiser = new juce::ScopedJuceInitialiser_GUI();
    juce::ignoreUnused (juceInitialiser);

    // The audio is untouched in a MIDI plugin: one buffer of the longest block serves every block.
    constexpr int longestBlock = 32768;
    static std::vector<float> samples ((size_t) longestBlock * 2);
    float* channels[] { samples.data(), samples.data() + longestBlock };

    // The outbox holds 4096 controllers; past that the sender sends the twelve states instead
    // (ProcessorTests and the threaded suites cover it). An input stops well before the sender,
    // waking every millisecond, could fall that far behind.
    constexpr size_t mostControllers = 3000;
    constexpr int mostEventsInABlock = 64;

    FuzzedDataProvider input (data, size);
    InlineMidiDevices devices;
    devices.setOutputs ({ { "Synth", "out-1" }, { "Broken", "out-2" } });
    devices.setFailingOpens ({ "out-2" });

    Model model;
    juce::MidiBuffer midi;
    std::vector<HostEvent> events;

    {
        ZentrelProcessor processor (devices, ZentrelProcessor::Hosting::plugin);

        while (input.remaining_bytes() > 0 && model.controllers.size() < mostControllers)
        {
            switch (input.ConsumeIntegralInRange (0, 19))
            {
                case 6: processor.inputChannel = model.switches.inputChannel = someChannel (input); break;
                case 7: processor.outputChannel = model.outputChannel = someChannel (input); break;
                case 8: processor.baseCC = model.baseCC = input.ConsumeIntegral<std::int32_t>(); break;

                case 9:
                {
                    const auto modes = someModes (input);
                    processor.setPlayingModes (modes);
                    model.switches.setModes (modes);
                    break;
                }

                case 10:
                {
                    const auto name = someOutputName (input);
                    processor.setMidiOutput (name);
                    model.bindOutput (name);
                    break;
                }

                case 11:
                {
                    // A state block as a host hands it back, whole or cut short.
                    ZentrelSettings settings;
                    settings.inputChannel = someChannel (input);
                    settings.outputChannel = someChannel (input);
                    settings.baseCC = input.ConsumeIntegral<std::int32_t>();
                    settings.playingModes = someModes (input);
                    settings.midiInput = input.ConsumeBool() ? "Keys" : "";
                    settings.midiOutput = input.ConsumeBool() ? someOutputName (input) : juce::String();
                    const auto block = StateCodec::write (settings);
                    const auto whole = input.ConsumeBool();

                    // Cut before its last two bytes (the zero after the text and the '>'), a
                    // block is never whole.
                    const auto length = whole ? (int) block.getSize() : input.ConsumeIntegralInRange (0, (int) block.getSize() - 2);
                    const auto applied = processor.applyState (block.getData(), length);
                    fuzzCheck (applied == whole, whole ? "a whole state block was refused" : "a state block cut short was applied");

                    if (whole)
                    {
                        // A plugin takes the block's numbers into its parameters' ranges.
                        model.switches.inputChannel = std::clamp (settings.inputChannel, 1, 16);
                        model.outputChannel = std::clamp (settings.outputChannel, 1, 16);
                        model.baseCC = std::clamp (settings.baseCC, 0, 116);
                        model.switches.setModes (settings.playingModes);

                        if (settings.midiOutput.isNotEmpty())
                            model.bindOutput (settings.midiOutput);
                    }

                    break;
                }

                case 13:
                {
                    // A host parameter set to any value, as a host or an automation lane may: the
                    // setting is the step of its range nearest to it, an end of the range for a
                    // value beyond it or not a number. In the order the plugin lists them.
                    const auto index = input.ConsumeIntegralInRange (0, 6);
                    const float specials[] { std::numeric_limits<float>::quiet_NaN(), std::numeric_limits<float>::infinity(),
                                             -std::numeric_limits<float>::infinity(), -0.25f, 1.75f };
                    const auto value = input.ConsumeBool() ? specials[input.ConsumeIntegralInRange (0, 4)]
                                                           : input.ConsumeFloatingPoint<float>();
                    processor.getParameters()[index]->setValue (value);

                    const auto step = [value] (int lowest, int highest)
                    {
                        const auto within = std::isnan (value) ? 0.0f : std::clamp (value, 0.0f, 1.0f);
                        return lowest + (int) std::lround (within * (float) (highest - lowest));
                    };

                    auto modes = model.switches.modes;

                    switch (index)
                    {
                        case 0:  model.switches.inputChannel = step (1, 16); break;
                        case 1:  modes.anyChannel = step (0, 1) != 0; break;
                        case 2:  model.outputChannel = step (1, 16); break;
                        case 3:  model.baseCC = step (0, 116); break;
                        case 4:  modes.countHeld = step (0, 1) != 0; break;
                        case 5:  modes.obeyAllNotesOff = step (0, 1) != 0; break;
                        default: modes.tapMapping = step (0, 1) != 0; break;
                    }

                    model.switches.setModes (modes);
                    break;
                }

                case 12:
                {
                    const double rates[] { 44100.0, 48000.0, 96000.0, 8000.0, 0.0 };
                    processor.prepareToPlay (rates[input.ConsumeIntegralInRange (0, 4)], input.ConsumeIntegralInRange (0, longestBlock));
                    break;
                }

                default:
                {
                    const auto numSamples = someBlockLength (input, longestBlock);
                    events.resize ((size_t) input.ConsumeIntegralInRange (0, mostEventsInABlock));
                    int previous = 0;

                    for (auto& event : events)
                    {
                        event.position = previous = somePosition (input, numSamples, previous);
                        event.bytes = someEventBytes (input, model);
                    }

                    fillBuffer (midi, events);
                    juce::AudioBuffer<float> audio (channels, 2, numSamples);
                    processor.processBlock (audio, midi);

                    const auto expected = model.block (events, numSamples);
                    std::vector<HostEvent> got;

                    for (const auto metadata : midi)
                    {
                        got.push_back ({ metadata.samplePosition, { metadata.data, metadata.data + metadata.numBytes } });
                        fuzzCheck (numSamples == 0 || (metadata.samplePosition >= 0 && metadata.samplePosition < numSamples),
                                   [&] { return "an event at " + std::to_string (metadata.samplePosition) + " in a block of " + std::to_string (numSamples); });
                    }

                    const auto same = got.size() == expected.size()
                                   && std::equal (got.begin(), got.end(), expected.begin(),
                                                  [] (const HostEvent& a, const HostEvent& b) { return a.position == b.position && a.bytes == b.bytes; });
                    fuzzCheck (same, [&] { return "block of " + std::to_string (numSamples) + " from " + describe (events) + " gave "
                                                  + describe (got) + ", expected " + describe (expected); });

                    for (size_t i = 0; i < model.switches.flags.size(); ++i)
                        fuzzCheck (processor.pitchClassActive[i].load() == model.switches.flags[i],
                                   [i] { return "flag of pitch class " + std::to_string (i) + " differs from the model"; });
                    break;
                }
            }
        }

        fuzzCheck (processor.getPlayingModes() == model.switches.modes, "the processor's modes differ from the model's");
        fuzzCheck (processor.midiOutputName == (model.portOpen ? "Synth" : ""), "the bound output differs from the model's");
    }

    // The processor is gone: its output sender sent what the outbox held and ended.
    checkDevice (devices.allSent(), model);
    fuzzCheck (devices.problems().empty() && devices.livePorts() == 0, "device layer problem or port left open");
    return 0;
}
