#include "AllocationCounter.h"
#include "BenchDevices.h"
#include "PluginProcessor.h"

#include <benchmark/benchmark.h>

#include <vector>

// A block of host notes through a plugin's processBlock, on the audio thread: each note is
// copied into the block's output with its controller right after it. Every note turns a pitch
// class on or off, so every note makes a controller (the same events as the note path's
// benchmark, which measures the app's device path). The host's refill of its buffer from a
// prepared block (one copy) is part of the time, as a host's own writing would be.
namespace
{
std::vector<juce::MidiBuffer> blocksOfNotes (int notesPerBlock, int blockSize)
{
    std::vector<juce::MidiMessage> cycle;

    for (int note = 60; note < 72; ++note)
        cycle.push_back (juce::MidiMessage::noteOn (1, note, (juce::uint8) 100));

    for (int note = 60; note < 72; ++note)
        cycle.push_back (juce::MidiMessage::noteOff (1, note, (juce::uint8) 64));

    // Enough blocks that the cycle of 24 notes starts a block again.
    std::vector<juce::MidiBuffer> blocks (24);
    int next = 0;

    for (auto& block : blocks)
        for (int i = 0; i < notesPerBlock; ++i, ++next)
            block.addEvent (cycle[(size_t) (next % 24)], (i * blockSize) / notesPerBlock);

    return blocks;
}

void runHostNotes (benchmark::State& state, bool withOutputDevice)
{
    const auto notesPerBlock = (int) state.range (0);
    constexpr int blockSize = 256;

    BenchDevices devices;
    ZentrelProcessor processor (devices, ZentrelProcessor::Hosting::plugin);
    processor.prepareToPlay (48000.0, blockSize);

    if (withOutputDevice)
        processor.setMidiOutput ("Bench Out");

    const auto blocks = blocksOfNotes (notesPerBlock, blockSize);
    juce::AudioBuffer<float> audio (2, blockSize);
    juce::MidiBuffer midi;
    midi.ensureSize (64 * 1024);
    size_t blockIndex = 0;
    std::int64_t controllers = 0;

    const auto runBlock = [&]
    {
        const auto& source = blocks[blockIndex++ % blocks.size()];
        midi.data.clearQuick();
        midi.data.addArray (source.data.begin(), source.data.size());
        processor.processBlock (audio, midi);
        controllers += midi.getNumEvents() - source.getNumEvents();
    };

    for (int i = 0; i < 256; ++i)
        runBlock();

    controllers = 0;
    const auto allocationsBefore = AllocationCount::now();

    for (auto _ : state)
        runBlock();

    const auto allocations = AllocationCount::now() - allocationsBefore;

    if (controllers != state.iterations() * notesPerBlock)
        state.SkipWithError ("not every note made its controller");

    state.counters["per_note"] = benchmark::Counter ((double) notesPerBlock,
                                                     benchmark::Counter::kIsIterationInvariantRate | benchmark::Counter::kInvert);
    state.counters["heap_allocs_per_block"] = (double) allocations.heap / (double) state.iterations();
}

void HostNotes (benchmark::State& state)                 { runHostNotes (state, false); }
void HostNotesWithOutputDevice (benchmark::State& state) { runHostNotes (state, true); }

// A bound input device's note in a plugin, on the MIDI input thread: tracked and queued under
// the switch lock, the longest the audio thread can wait for it (one controller per note; All
// Notes Off is up to twelve). A block drains the queue every 16 notes, as in the note path.
void PluginDeviceNote (benchmark::State& state)
{
    BenchDevices devices;
    ZentrelProcessor processor (devices, ZentrelProcessor::Hosting::plugin);
    juce::AudioBuffer<float> audio (2, 256);
    juce::MidiBuffer midi;
    midi.ensureSize (64 * 1024);
    std::vector<juce::MidiMessage> cycle;

    for (int note = 60; note < 72; ++note)
        cycle.push_back (juce::MidiMessage::noteOn (1, note, (juce::uint8) 100));

    for (int note = 60; note < 72; ++note)
        cycle.push_back (juce::MidiMessage::noteOff (1, note, (juce::uint8) 64));

    std::int64_t event = 0;

    const auto deliver = [&]
    {
        processor.handleIncomingMidiMessage (nullptr, cycle[(size_t) (event % 24)]);

        if (++event % 16 == 0)
        {
            midi.data.clearQuick();
            processor.processBlock (audio, midi);
        }
    };

    for (int i = 0; i < 1024; ++i)
        deliver();

    const auto allocationsBefore = AllocationCount::now();

    for (auto _ : state)
        deliver();

    state.counters["heap_allocs_per_event"] = (double) (AllocationCount::now() - allocationsBefore).heap / (double) state.iterations();
}

// The host's refill alone, to tell it apart from the processor's part.
void HostRefillOnly (benchmark::State& state)
{
    const auto blocks = blocksOfNotes ((int) state.range (0), 256);
    juce::MidiBuffer midi;
    midi.ensureSize (64 * 1024);
    size_t blockIndex = 0;

    for (auto _ : state)
    {
        const auto& source = blocks[blockIndex++ % blocks.size()];
        midi.data.clearQuick();
        midi.data.addArray (source.data.begin(), source.data.size());
        benchmark::DoNotOptimize (midi.data.begin());
    }
}

// A plugin instance's whole life with a bound output, on the message thread: made, the output
// bound (its sender thread started), one block, removed (the sender ended).
void InstanceWithBoundOutput (benchmark::State& state)
{
    BenchDevices devices;
    juce::AudioBuffer<float> audio (2, 64);
    juce::MidiBuffer midi;

    for (auto _ : state)
    {
        ZentrelProcessor processor (devices, ZentrelProcessor::Hosting::plugin);
        processor.setMidiOutput ("Bench Out");
        midi.data.clearQuick();
        processor.processBlock (audio, midi);
    }
}
} // namespace

BENCHMARK (HostNotes)->Name ("HostNotes/Block")->Arg (1)->Arg (16)->Arg (128);
BENCHMARK (HostNotesWithOutputDevice)->Name ("HostNotes/BlockWithOutputDevice")->Arg (16);
BENCHMARK (PluginDeviceNote)->Name ("NotePath/PluginDeviceNote");
BENCHMARK (HostRefillOnly)->Name ("Baseline/HostRefill")->Arg (16);
BENCHMARK (InstanceWithBoundOutput)->Name ("Plugin/InstanceWithBoundOutput")->Unit (benchmark::kMicrosecond);
