#include <benchmark/benchmark.h>
#include <juce_gui_basics/juce_gui_basics.h>

#include <cstdio>
#include <map>
#include <string>

// Runs the benchmarks like benchmark's own main, then prints the comparisons the goals are
// stated in: each figure next to the baseline measured in the same run.
namespace
{
class SummaryReporter final : public benchmark::ConsoleReporter
{
public:
    void ReportRuns (const std::vector<Run>& runs) override
    {
        ConsoleReporter::ReportRuns (runs);

        // CPU time: on a shared machine the wall-clock time also holds the time other
        // processes ran while the benchmark thread was waiting for a core.
        for (const auto& run : runs)
            if (run.run_type == Run::RT_Iteration && ! run.error_occurred)
                nanoseconds[run.benchmark_name()] = run.GetAdjustedCPUTime()
                                                    * benchmark::GetTimeUnitMultiplier (benchmark::kNanosecond)
                                                    / benchmark::GetTimeUnitMultiplier (run.time_unit);
    }

    void printSummary() const
    {
        std::printf ("\nSummary (CPU ns; goals in brackets)\n");
        ratio ("NotePath", "Baseline/LockedMidiBufferAppend", "note path / locked append   [<= 3x, ~100 ns/event]");
        ratio ("NotePath/AllModes", "NotePath", "all modes on / modes off    [<= 1.15x]");
        ratio ("NotePath/ChordAndOsc", "NotePath", "chord + OSC / note path     [<= 1.2x]");
        ratio ("ProcessBlock/EmptyQueue", "Baseline/LockAndRelease", "empty block / lock+release  [<= 1x]");

        // One iteration of the queued benchmarks runs 64 blocks.
        const auto perBlock = [this] (int queued)
        {
            const auto* time = find ("ProcessBlock/Queued/64blocks/" + std::to_string (queued));
            return time != nullptr ? *time / 64.0 : -1.0;
        };

        for (const auto queued : { 1, 16, 256, 1024 })
            std::printf ("  block with %4d queued: %10.1f ns, %6.1f ns per message\n",
                         queued, perBlock (queued), perBlock (queued) / queued);

        std::printf ("  per extra message: 1->16 %.1f ns, 16->256 %.1f ns, 256->1024 %.1f ns  [linear: about equal]\n",
                     (perBlock (16) - perBlock (1)) / 15.0, (perBlock (256) - perBlock (16)) / 240.0,
                     (perBlock (1024) - perBlock (256)) / 768.0);
    }

private:
    const double* find (const std::string& name) const
    {
        const auto it = nanoseconds.find (name);
        return it != nanoseconds.end() ? &it->second : nullptr;
    }

    void ratio (const std::string& name, const std::string& baseline, const char* label) const
    {
        const auto* value = find (name);
        const auto* reference = find (baseline);

        if (value != nullptr && reference != nullptr)
            std::printf ("  %s: %.1f / %.1f = %.2fx\n", label, *value, *reference, *value / *reference);
    }

    std::map<std::string, double> nanoseconds;
};
} // namespace

int main (int argc, char** argv)
{
    juce::ScopedJuceInitialiser_GUI juce;
    benchmark::Initialize (&argc, argv);

    if (benchmark::ReportUnrecognizedArguments (argc, argv))
        return 1;

    SummaryReporter reporter;
    benchmark::RunSpecifiedBenchmarks (&reporter);
    reporter.printSummary();
    benchmark::Shutdown();
    return 0;
}
