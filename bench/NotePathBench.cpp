#include "AllocationCounter.h"
#include "BenchDevices.h"
#include "app/ControllerMonitor.h"
#include "PluginProcessor.h"

#include <benchmark/benchmark.h>

#include <vector>

// One note event through the whole path: the note handler, the controller message on the output
// device and in the queue. Each event changes a flag, so each one sends; the queue is drained by
// a block every 16 events (a dense chord per 5 ms block), and that drain is part of the measured
// time. The queue's length matters: juce::MidiBuffer::addEvent scans the buffer from its start.
namespace
{
constexpr std::int64_t eventsPerBlock = 16;

std::vector<juce::MidiMessage> notesTurningEveryClassOnThenOff()
{
    std::vector<juce::MidiMessage> messages;

    for (int note = 60; note < 72; ++note)
        messages.push_back (juce::MidiMessage::noteOn (7, note, (juce::uint8) 100));

    for (int note = 60; note < 72; ++note)
        messages.push_back (juce::MidiMessage::noteOff (7, note, (juce::uint8) 64));

    return messages;
}

// With a monitor (--monitor), its queue is also drained into lines once per block, on this
// thread: that part runs on the message thread in the app.
void runNotePath (benchmark::State& state, ControllerMonitor* monitor, const PlayingModes& modes = {})
{
    BenchDevices devices;
    ZentrelProcessor processor (devices);
    processor.setMidiOutput ("Bench Out");
    processor.setControllerListener (monitor);
    processor.setPlayingModes (modes);
    BenchHost host;
    const auto messages = notesTurningEveryClassOnThenOff();
    std::int64_t event = 0;
    juce::StringArray controllerLines, noticeLines;

    const auto deliver = [&]
    {
        processor.handleIncomingMidiMessage (nullptr, messages[(size_t) (event % (std::int64_t) messages.size())]);

        if (++event % eventsPerBlock == 0)
        {
            host.runBlock (processor);

            if (monitor != nullptr)
            {
                monitor->collect (controllerLines, noticeLines, 7, 0);
                controllerLines.clearQuick();
                noticeLines.clearQuick();
            }
        }
    };

    // Warm-up: the queue and the host's buffer reach their working size.
    for (int i = 0; i < 64 * eventsPerBlock; ++i)
        deliver();

    const auto sendsBefore = devices.sends.load();
    const auto allocationsBefore = AllocationCount::now();

    for (auto _ : state)
        deliver();

    const auto allocations = AllocationCount::now() - allocationsBefore;
    const auto events = (double) state.iterations();

    if (devices.sends.load() - sendsBefore != (std::uint64_t) state.iterations())
        state.SkipWithError ("not every event reached the output device");

    state.counters["heap_allocs_per_event"] = (double) allocations.heap / events;
    state.counters["new_per_event"] = (double) allocations.operatorNew / events;
}

void NotePath (benchmark::State& state)
{
    runNotePath (state, nullptr);
}

void NotePathWithMonitor (benchmark::State& state)
{
    ControllerMonitor monitor;
    runNotePath (state, &monitor);
}

// The same events with every playing mode on: each note is counted as held and released, on
// any channel; the tracker also watches for All Notes Off.
void NotePathAllModes (benchmark::State& state)
{
    PlayingModes modes;
    modes.countHeld = true;
    modes.anyChannel = true;
    modes.obeyAllNotesOff = true;
    modes.tapMapping = true;
    runNotePath (state, nullptr, modes);
}

// The irreducible part of the same work: one 3-byte event appended to a buffer under a lock.
void LockedMidiBufferAppend (benchmark::State& state)
{
    juce::CriticalSection lock;
    juce::MidiBuffer buffer;
    const std::uint8_t bytes[] { 0xb7, 0x14, 0x7f };
    std::int64_t event = 0;

    const auto append = [&]
    {
        {
            const juce::ScopedLock sl (lock);
            buffer.addEvent (bytes, 3, 0);
        }

        if (++event % eventsPerBlock == 0)
            buffer.clear();
    };

    for (int i = 0; i < 64 * eventsPerBlock; ++i)
        append();

    const auto allocationsBefore = AllocationCount::now();

    for (auto _ : state)
        append();

    state.counters["heap_allocs_per_event"] = (double) (AllocationCount::now() - allocationsBefore).heap / (double) state.iterations();
}
} // namespace

BENCHMARK (NotePath);
BENCHMARK (NotePathWithMonitor)->Name ("NotePath/WithMonitor");
BENCHMARK (NotePathAllModes)->Name ("NotePath/AllModes");
BENCHMARK (LockedMidiBufferAppend)->Name ("Baseline/LockedMidiBufferAppend");
