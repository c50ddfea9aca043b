// Drives the note handler with arbitrary MIDI messages (any status byte, any length, system
// exclusive), mixed with setting changes, output rebinding, mapping-button sends and blocks, and
// checks every emitted byte against a small model of the twelve pitch-class flags.

#include "FuzzCheck.h"
#include "PluginProcessor.h"
#include "support/VirtualMidiDevices.h"

#include <fuzzer/FuzzedDataProvider.h>

#include <array>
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

/** What the processor should do, written from the message layout rather than from its code. */
struct Model
{
    std::array<bool, 12> flags {};
    std::int32_t inputChannel = 7, outputChannel = 8, baseCC = 20;
    bool outputBound = true;
    std::vector<std::string> toDevice, toQueue;

    void receive (const std::vector<std::uint8_t>& bytes)
    {
        if (bytes.size() < 3)
            return;

        const auto status = bytes[0];
        const auto isNoteOn = (status >> 4) == 0x9;

        if (! isNoteOn && (status >> 4) != 0x8)
            return;

        if ((status & 0x0f) + 1 != inputChannel)
            return;

        const auto pitchClass = bytes[1] % 12;
        const auto on = isNoteOn && bytes[2] != 0;

        if (flags[(size_t) pitchClass] != on)
        {
            flags[(size_t) pitchClass] = on;
            emit (pitchClass, on);
        }
    }

    void emit (int pitchClass, bool on)
    {
        const auto channel = outputChannel < 1 ? 1 : (outputChannel > 16 ? 16 : outputChannel);
        const std::uint8_t bytes[] { (std::uint8_t) (0xb0 + channel - 1),
                                     (std::uint8_t) (((std::uint32_t) baseCC + (std::uint32_t) pitchClass) % 128u),
                                     (std::uint8_t) (on ? 127 : 0) };
        const auto hex = hexOf (bytes, 3);

        if (outputBound)
            toDevice.push_back (hex);

        toQueue.push_back (hex);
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
    switch (input.ConsumeIntegralInRange (0, 3))
    {
        case 0:
        {
            // A note message, on the tracked channel or next to it.
            const auto kind = input.ConsumeBool() ? 0x90u : 0x80u;
            const auto channel = ((std::uint32_t) model.inputChannel + (std::uint32_t) input.ConsumeIntegralInRange (-2, 0)) & 0x0fu;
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
    static const juce::ScopedJuceInitialiser_GUI juceInitialiser;

    FuzzedDataProvider input (data, size);
    VirtualMidiDevices devices;
    devices.setOutputs ({ { "Synth", "out-1" } });

    {
        ZentrelProcessor processor (devices);
        processor.setMidiOutput ("Synth");
        Model model;

        while (input.remaining_bytes() > 0)
        {
            switch (input.ConsumeIntegralInRange (0, 9))
            {
                case 0: processor.inputChannel = model.inputChannel = someChannel (input); break;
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

            for (size_t i = 0; i < model.flags.size(); ++i)
                fuzzCheck (processor.pitchClassActive[i].load() == model.flags[i],
                           "flag of pitch class " + std::to_string (i) + " differs from the model");
        }

        const auto wrong = drain (processor, model.toQueue);
        fuzzCheck (wrong.empty(), "block held " + joined (wrong) + ", expected " + joined (model.toQueue));

        std::vector<std::string> sent;

        for (const auto& message : devices.sentTo ("out-1"))
            sent.push_back (hexOf (message.bytes.data(), (int) message.bytes.size()));

        fuzzCheck (sent == model.toDevice, "device got " + joined (sent) + ", expected " + joined (model.toDevice));
    }

    fuzzCheck (devices.problems().empty() && devices.livePorts() == 0, "device layer problem or port left open");
    return 0;
}
