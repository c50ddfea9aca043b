#include "AllocationCounter.h"
#include "BenchDevices.h"
#include "PluginProcessor.h"

#include <benchmark/benchmark.h>

#include <memory>
#include <vector>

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

// Blocks that drain N queued messages each. A block with few messages takes tens of
// nanoseconds, too little to time alone, so one iteration runs one block on each of 64
// processors whose queues were filled (mapping-button sends, no output device) while the timer
// was paused. BenchMain reports the time per block.
constexpr int processorsPerIteration = 64;

void QueuedMessages (benchmark::State& state)
{
    BenchDevices devices;
    std::vector<std::unique_ptr<ZentrelProcessor>> processors;
    std::vector<BenchHost> hosts ((size_t) processorsPerIteration);
    const auto queued = (int) state.range (0);

    for (int i = 0; i < processorsPerIteration; ++i)
        processors.push_back (std::make_unique<ZentrelProcessor> (devices));

    const auto fill = [&]
    {
        for (auto& processor : processors)
            for (int i = 0; i < queued; ++i)
                processor->sendPitchClassCC (i % 12, (i / 12) % 2 == 0);

        for (auto& host : hosts)
            host.midi.clear();
    };

    const auto runBlocks = [&]
    {
        for (size_t i = 0; i < processors.size(); ++i)
            processors[i]->processBlock (hosts[i].audio, hosts[i].midi);
    };

    // Warm-up: the queues and the hosts' buffers reach the size this benchmark uses.
    for (int i = 0; i < 2; ++i)
    {
        fill();
        runBlocks();
    }

    std::uint64_t allocations = 0;

    for (auto _ : state)
    {
        state.PauseTiming();
        fill();
        const auto before = AllocationCount::now();
        state.ResumeTiming();

        runBlocks();

        state.PauseTiming();
        allocations += (AllocationCount::now() - before).heap;
        state.ResumeTiming();
    }

    for (const auto& host : hosts)
        if (host.midi.getNumEvents() != queued)
            state.SkipWithError ("a block did not receive every queued message");

    state.counters["heap_allocs_per_block"] = (double) allocations / (double) (state.iterations() * processorsPerIteration);
}
} // namespace

BENCHMARK (EmptyQueue)->Name ("ProcessBlock/EmptyQueue");
BENCHMARK (LockAndRelease)->Name ("Baseline/LockAndRelease");
BENCHMARK (QueuedMessages)->Name ("ProcessBlock/Queued/64blocks")->Arg (1)->Arg (16)->Arg (256)->Arg (1024);
