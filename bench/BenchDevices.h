#pragma once

#include "midi/MidiDevices.h"
#include "PluginProcessor.h"

#include <atomic>
#include <cstring>
#include <cstdint>

/** One output device, "Bench Out", whose port only counts its sends and keeps the last message's
    bytes: the benchmarks measure the processor's own cost, not a device's. No inputs: the
    benchmarks call the note handler directly on their own thread. */
class BenchDevices final : public MidiDevices
{
public:
    std::atomic<std::uint64_t> sends { 0 };
    std::uint8_t lastSent[3] {};

    juce::Array<juce::MidiDeviceInfo> getInputs() override  { return {}; }
    juce::Array<juce::MidiDeviceInfo> getOutputs() override { return { juce::MidiDeviceInfo ("Bench Out", "bench-out") }; }

    std::unique_ptr<MidiInputPort> openInput (const juce::String&, juce::MidiInputCallback&) override { return {}; }

    std::unique_ptr<MidiOutputPort> openOutput (const juce::String& identifier) override
    {
        return identifier == "bench-out" ? std::make_unique<CountingOutput> (*this) : nullptr;
    }

private:
    struct CountingOutput final : public MidiOutputPort
    {
        explicit CountingOutput (BenchDevices& d) : owner (d) {}

        void sendMessageNow (const juce::MidiMessage& message) override
        {
            std::memcpy (owner.lastSent, message.getRawData(), sizeof (owner.lastSent));
            owner.sends.fetch_add (1, std::memory_order_relaxed);
        }

        BenchDevices& owner;
    };
};

/** The audio side of a host: one block's buffers, reused like a host reuses them. */
struct BenchHost
{
    juce::AudioBuffer<float> audio { 2, 256 };
    juce::MidiBuffer midi;

    BenchHost() { midi.ensureSize (8192); }

    void runBlock (juce::AudioProcessor& processor)
    {
        midi.clear();
        processor.processBlock (audio, midi);
    }
};
