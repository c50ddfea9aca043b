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

        for (const auto& run : runs)
            if (run.run_type == Run::RT_Iteration && ! run.error_occurred)
                nanoseconds[run.benchmark_name()] = run.GetAdjustedRealTime()
                                                    * benchmark::GetTimeUnitMultiplier (benchmark::kNanosecond)
                                                    / benchmark::GetTimeUnitMultiplier (run.time_unit);
    }

    void printSummary() const
    {
        std::printf ("\nSummary (ns; goals in brackets)\n");
        ratio ("NotePath", "Baseline/LockedMidiBufferAppend", "note path / locked append   [<= 3x, ~100 ns/event]");
        ratio ("ProcessBlock/EmptyQueue", "Baseline/LockAndRelease", "empty block / lock+release  [<= 1x]");

        const auto* one = find ("ProcessBlock/Queued/1/manual_time");
        const auto* sixteen = find ("ProcessBlock/Queued/16/manual_time");
        const auto* many = find ("ProcessBlock/Queued/256/manual_time");

        if (one != nullptr && sixteen != nullptr && many != nullptr)
            std::printf ("  queued block, per extra message: 1->16 %.2f ns, 16->256 %.2f ns  [linear: about equal]\n",
                         (*sixteen - *one) / 15.0, (*many - *sixteen) / 240.0);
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
