#include "AllocationCounter.h"
#include "BenchDevices.h"
#include "PluginEditor.h"

#include <benchmark/benchmark.h>

// The editor's costs on the message thread: opening it (construction, which also lays it out),
// one timer tick when nothing changed, and a font request once the faces exist.
namespace
{
void OpenEditor (benchmark::State& state)
{
    BenchDevices devices;
    ZentrelProcessor processor (devices);
    SwitchPanel::getInterFont (12.0f, 0); // the faces are parsed once per process, not per editor
    std::uint64_t allocations = 0;

    for (auto _ : state)
    {
        const auto before = AllocationCount::now();
        auto editor = std::make_unique<ZentrelEditor> (processor);
        benchmark::DoNotOptimize (editor.get());
        allocations += (AllocationCount::now() - before).heap;

        state.PauseTiming();
        editor.reset();
        state.ResumeTiming();
    }

    state.counters["heap_allocs_per_open"] = (double) allocations / (double) state.iterations();
}

void TimerTickNothingChanged (benchmark::State& state)
{
    BenchDevices devices;
    ZentrelProcessor processor (devices);
    ZentrelEditor editor (processor);
    editor.getPanel().timerCallback();

    const auto before = AllocationCount::now();

    for (auto _ : state)
        editor.getPanel().timerCallback();

    state.counters["heap_allocs_per_tick"] = (double) (AllocationCount::now() - before).heap / (double) state.iterations();
}

void InterFontAfterFirstCall (benchmark::State& state)
{
    SwitchPanel::getInterFont (20.0f, juce::Font::bold);
    const auto before = AllocationCount::now();

    for (auto _ : state)
        benchmark::DoNotOptimize (SwitchPanel::getInterFont (20.0f, juce::Font::bold));

    state.counters["heap_allocs_per_call"] = (double) (AllocationCount::now() - before).heap / (double) state.iterations();
}
} // namespace

BENCHMARK (OpenEditor)->Name ("Editor/ConstructAndLayout")->Unit (benchmark::kMicrosecond);
BENCHMARK (TimerTickNothingChanged)->Name ("Editor/TimerTickNothingChanged");
BENCHMARK (InterFontAfterFirstCall)->Name ("Editor/GetInterFontAfterFirstCall");
