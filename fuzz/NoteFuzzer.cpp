// Drives the note handler with arbitrary MIDI messages (any status byte, any length, system
// exclusive), mixed with setting changes, playing-mode switches, output rebinding, mapping-button
// sends (tapped ones included) and blocks, and checks every emitted byte against a small model of
// the twelve pitch-class flags and the notes held.

#include "FuzzCheck.h"
#include "PluginProcessor.h"
#include "InlineMidiDevices.h"
#include "support/SwitchModel.h"

#include <fuzzer/FuzzedDataProvider.h>

#include <algorithm>
#include <iomanip>
#include <sstream>

namespace
{
std::string hexOf (const std::uint8_t* data, int size)
{
    std::ostringstream out;

    for (int i = 0; i < size; ++i)
        out << (i > 0 ? " " : "") << std::uppercase << std::hex << std::setw (2) << std::setfill ('0') << (int) data[i];

    return out.str();
}

/** What the processor should do: the switches as SwitchModel has them, and where each
    controller goes. */
struct Model
{
    SwitchModel switches;
    std::int32_t outputChannel = 8, baseCC = 20;
    bool outputBound = true;
    std::vector<std::string> toDevice, toQueue;

    // Tapped controllers whose 0 is still to be sent, oldest tap first; a controller appears once.
    std::vector<std::string> pendingReleases;

    void receive (const std::vector<std::uint8_t>& bytes)
    {
        for (const auto& change : switches.receive (bytes))
            emit (change.pitchClass, change.isOn);
    }

    void emit (int pitchClass, bool on) { emit (controllerHex (pitchClass, on)); }

    void emit (const std::string& hex)
    {
        if (outputBound)
            toDevice.push_back (hex);

        toQueue.push_back (hex);
    }

    void mappingButton (int pitchClass)
    {
        emit (pitchClass, true);

        if (switches.modes.tapMapping)
        {
            const auto release = controllerHex (pitchClass, false);
            pendingReleases.erase (std::remove (pendingReleases.begin(), pendingReleases.end(), release), pendingReleases.end());
            pendingReleases.push_back (release);
        }
    }

    void sendPendingReleases()
    {
        for (const auto& release : pendingReleases)
            emit (release);

        pendingReleases.clear();
    }

    std::string controllerHex (int pitchClass, bool on) const
    {
        const auto bytes = SwitchModel::controllerBytes (outputChannel, baseCC, pitchClass, on);
        return hexOf (bytes.data(), (int) bytes.size());
    }
};

std::int32_t someChannel (FuzzedDataProvider& input)
{
    // Mostly near the valid range, sometimes anything at all.
    return input.ConsumeBool() ? input.ConsumeIntegralInRange<std::int32_t> (-1, 18)
                               : input.ConsumeIntegral<std::int32_t>();
}

juce::MidiMessage someMessage (FuzzedDataProvider& input, const Model& model)
{
    switch (input.ConsumeIntegralInRange (0, 4))
    {
        case 0:
        {
            // A note message, on the tracked channel or next to it, or on any channel.
            const auto kind = input.ConsumeBool() ? 0x90u : 0x80u;
            const auto channel = input.ConsumeBool() ? ((std::uint32_t) model.switches.inputChannel + (std::uint32_t) input.ConsumeIntegralInRange (-2, 0)) & 0x0fu
                                                     : input.ConsumeIntegralInRange (0u, 15u);
            std::uint8_t bytes[3] { (std::uint8_t) (kind | channel), input.ConsumeIntegral<std::uint8_t>(),
                                    input.ConsumeIntegral<std::uint8_t>() };
            return juce::MidiMessage (bytes, 3);
        }

        case 1:
        {
            const auto payload = input.ConsumeBytes<std::uint8_t> (input.ConsumeIntegralInRange<std::size_t> (0, 40));
            const std::uint8_t none = 0;
            return juce::MidiMessage::createSysExMessage (payload.empty() ? &none : payload.data(), (int) payload.size());
        }

        case 2:
        {
            // A controller: mostly All Sound Off, All Notes Off or a neighbour, on or near the
            // tracked channel.
            const auto channel = ((std::uint32_t) model.switches.inputChannel + (std::uint32_t) input.ConsumeIntegralInRange (-2, 0)) & 0x0fu;
            const std::uint8_t controllers[] { 119, 120, 121, 122, 123, 124 };
            const auto controller = input.ConsumeBool() ? controllers[input.ConsumeIntegralInRange<std::size_t> (0, 5)]
                                                        : input.ConsumeIntegral<std::uint8_t>();
            std::uint8_t bytes[3] { (std::uint8_t) (0xb0u | channel), controller, input.ConsumeIntegral<std::uint8_t>() };
            return juce::MidiMessage (bytes, input.ConsumeBool() ? 3 : 2);
        }

        default:
        {
            // Raw bytes as the device layer would hand them over: any status, any length, even none.
            const auto bytes = input.ConsumeBytes<std::uint8_t> (input.ConsumeIntegralInRange<std::size_t> (0, 6));
            const std::uint8_t none = 0;
            return juce::MidiMessage (bytes.empty() ? &none : bytes.data(), (int) bytes.size());
        }
    }
}

std::vector<std::string> drain (ZentrelProcessor& processor, const std::vector<std::string>& queued)
{
    // Host messages at sample 0 stay before the queued ones; a later host message stays last.
    juce::MidiBuffer midi;
    midi.addEvent (juce::MidiMessage::midiClock(), 0);
    midi.addEvent (juce::MidiMessage::midiStop(), 9);

    juce::AudioBuffer<float> audio (2, 16);
    processor.processBlock (audio, midi);

    std::vector<std::string> got, expected { "F8" };

    for (const auto metadata : midi)
        got.push_back ((metadata.samplePosition == 0 ? "" : juce::String (metadata.samplePosition).toStdString() + ": ")
                       + hexOf (metadata.data, metadata.numBytes));

    expected.insert (expected.end(), queued.begin(), queued.end());
    expected.push_back ("9: FC");
    return got == expected ? std::vector<std::string>() : got;
}

std::string joined (const std::vector<std::string>& items)
{
    std::string all;

    for (const auto& item : items)
        all += "[" + item + "]";

    return all;
}
} // namespace

extern "C" int LLVMFuzzerTestOneInput (const std::uint8_t* data, size_t size)
{
    // Never destroyed: a static initialiser would shut the framework down from the exit handlers,
    // after the framework's own statics made later (the timer thread's registration, first used
    // by tapped mapping buttons) are already gone, and free them twice.
    static const auto* const juceInitialiser = new juce::ScopedJuceInitialiser_GUI();
    juce::ignoreUnused (juceInitialiser);

    FuzzedDataProvider input (data, size);
    InlineMidiDevices devices;
    devices.setOutputs ({ { "Synth", "out-1" } });

    {
        ZentrelProcessor processor (devices);
        processor.setMidiOutput ("Synth");
        Model model;

        while (input.remaining_bytes() > 0)
        {
            switch (input.ConsumeIntegralInRange (0, 12))
            {
                case 0: processor.inputChannel = model.switches.inputChannel = someChannel (input); break;
                case 1: processor.outputChannel = model.outputChannel = someChannel (input); break;
                case 2: processor.baseCC = model.baseCC = input.ConsumeIntegral<std::int32_t>(); break;

                case 3:
                {
                    const auto bind = input.ConsumeBool();
                    processor.setMidiOutput (bind ? "Synth" : "Gone");
                    model.outputBound = bind;
                    break;
                }

                case 4:
                {
                    const auto pitchClass = input.ConsumeBool() ? input.ConsumeIntegralInRange (0, 11)
                                                                : input.ConsumeIntegral<int>();
                    const auto on = input.ConsumeBool();
                    processor.sendPitchClassCC (pitchClass, on);
                    model.emit (pitchClass, on);
                    break;
                }

                case 6:
                {
                    PlayingModes modes;
                    modes.countHeld = input.ConsumeBool();
                    modes.anyChannel = input.ConsumeBool();
                    modes.obeyAllNotesOff = input.ConsumeBool();
                    modes.tapMapping = input.ConsumeBool();
                    processor.setPlayingModes (modes);
                    model.switches.setModes (modes);
                    break;
                }

                case 7:
                {
                    const auto pitchClass = input.ConsumeBool() ? input.ConsumeIntegralInRange (0, 11)
                                                                : input.ConsumeIntegral<int>();
                    processor.sendMappingController (pitchClass);
                    model.mappingButton (pitchClass);
                    break;
                }

                case 8:
                    // What the tap timer does when the releases fall due.
                    processor.getMappingTaps().sendAll();
                    model.sendPendingReleases();
                    break;

                case 5:
                {
                    const auto wrong = drain (processor, model.toQueue);
                    fuzzCheck (wrong.empty(), "block held " + joined (wrong) + ", expected " + joined (model.toQueue));
                    model.toQueue.clear();
                    break;
                }

                default:
                {
                    const auto message = someMessage (input, model);
                    const auto* raw = message.getRawData();
                    processor.handleIncomingMidiMessage (nullptr, message);
                    model.receive ({ raw, raw + message.getRawDataSize() });
                    break;
                }
            }

            for (size_t i = 0; i < model.switches.flags.size(); ++i)
                fuzzCheck (processor.pitchClassActive[i].load() == model.switches.flags[i],
                           [i] { return "flag of pitch class " + std::to_string (i) + " differs from the model"; });
        }

        fuzzCheck (processor.getPlayingModes() == model.switches.modes, "the processor's modes differ from the model's");
        fuzzCheck (processor.getMappingTaps().getNumPending() == (int) model.pendingReleases.size(),
                   "pending tap releases differ from the model's");
        processor.getMappingTaps().sendAll();
        model.sendPendingReleases();

        const auto wrong = drain (processor, model.toQueue);
        fuzzCheck (wrong.empty(), "block held " + joined (wrong) + ", expected " + joined (model.toQueue));

        std::vector<std::string> sent;

        for (const auto& bytes : devices.sentTo ("out-1"))
            sent.push_back (hexOf (bytes.data(), (int) bytes.size()));

        fuzzCheck (sent == model.toDevice, "device got " + joined (sent) + ", expected " + joined (model.toDevice));
    }

    fuzzCheck (devices.problems().empty() && devices.livePorts() == 0, "device layer problem or port left open");
    return 0;
}
