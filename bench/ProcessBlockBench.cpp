#include "AllocationCounter.h"
#include "BenchDevices.h"
#include "PluginProcessor.h"

#include <benchmark/benchmark.h>

#include <chrono>

namespace
{
// A block with nothing queued: the audio thread's cost on almost every callback.
void EmptyQueue (benchmark::State& state)
{
    BenchDevices devices;
    ZentrelProcessor processor (devices);
    BenchHost host;
    host.runBlock (processor);

    const auto allocationsBefore = AllocationCount::now();

    for (auto _ : state)
        processor.processBlock (host.audio, host.midi);

    state.counters["heap_allocs_per_block"] = (double) (AllocationCount::now() - allocationsBefore).heap / (double) state.iterations();
}

// What an empty block is compared with: the queue's lock taken and released.
void LockAndRelease (benchmark::State& state)
{
    juce::CriticalSection lock;

    for (auto _ : state)
    {
        const juce::ScopedLock sl (lock);
        benchmark::ClobberMemory();
    }
}

// A block that drains N queued messages. The queue is filled (mapping-button sends, no output
// device) outside the measured time, which covers the processBlock call alone.
void QueuedMessages (benchmark::State& state)
{
    BenchDevices devices;
    ZentrelProcessor processor (devices);
    BenchHost host;
    const auto queued = (int) state.range (0);

    const auto fill = [&]
    {
        for (int i = 0; i < queued; ++i)
            processor.sendPitchClassCC (i % 12, (i / 12) % 2 == 0);

        host.midi.clear();
    };

    // Warm-up: the queue and the host's buffer reach the size this benchmark uses.
    for (int i = 0; i < 4; ++i)
    {
        fill();
        processor.processBlock (host.audio, host.midi);
    }

    AllocationCount allocations;

    for (auto _ : state)
    {
        fill();

        const auto allocationsBefore = AllocationCount::now();
        const auto start = std::chrono::steady_clock::now();
        processor.processBlock (host.audio, host.midi);
        const auto end = std::chrono::steady_clock::now();
        const auto during = AllocationCount::now() - allocationsBefore;

        allocations.heap += during.heap;
        allocations.operatorNew += during.operatorNew;
        state.SetIterationTime (std::chrono::duration<double> (end - start).count());
    }

    if (host.midi.getNumEvents() != queued)
        state.SkipWithError ("the block did not receive every queued message");

    state.counters["heap_allocs_per_block"] = (double) allocations.heap / (double) state.iterations();
}

// The cost of the two clock readings around each measured block in QueuedMessages.
void ClockReadings (benchmark::State& state)
{
    for (auto _ : state)
    {
        benchmark::DoNotOptimize (std::chrono::steady_clock::now());
        benchmark::DoNotOptimize (std::chrono::steady_clock::now());
    }
}
} // namespace

BENCHMARK (EmptyQueue)->Name ("ProcessBlock/EmptyQueue");
BENCHMARK (LockAndRelease)->Name ("Baseline/LockAndRelease");
BENCHMARK (QueuedMessages)->Name ("ProcessBlock/Queued")->Arg (1)->Arg (16)->Arg (256)->UseManualTime();
BENCHMARK (ClockReadings)->Name ("Baseline/ClockReadings");
