#include "engine/ChordNames.h"
#include "osc/OscMessageQueue.h"

#include <benchmark/benchmark.h>

#include <memory>
#include <random>
#include <vector>

// The pieces of chord naming and OSC alone: the chord lookup (on the OSC sender thread and the
// message thread) and a write into the OSC queue (the note path's and the audio thread's part).
namespace
{
struct HeldSet
{
    std::uint16_t classes;
    int lowest;
};

/** Sets in an order the caches cannot guess, each with a held class as its lowest note. */
std::vector<HeldSet> scatteredSets()
{
    std::mt19937 random (12345);
    std::vector<HeldSet> sets;

    while (sets.size() < 4096)
    {
        const auto classes = (std::uint16_t) (random() & 0xfff);

        if (classes != 0)
        {
            int lowest;

            do
                lowest = (int) (random() % 12);
            while (((unsigned) classes >> lowest & 1u) == 0);

            sets.push_back ({ classes, lowest });
        }
    }

    return sets;
}

// The reading: root, quality and bass, or prime form and interval vector.
void ChordLookup (benchmark::State& state)
{
    const auto sets = scatteredSets();
    std::size_t index = 0;

    for (auto _ : state)
    {
        const auto& set = sets[index++ & 4095];
        benchmark::DoNotOptimize (ChordNames::read (set.classes, set.lowest));
    }
}

// The reading written out as text, as the OSC sender sends it and the window shows it.
void ChordLookupAndName (benchmark::State& state)
{
    const auto sets = scatteredSets();
    std::size_t index = 0;

    for (auto _ : state)
    {
        const auto& set = sets[index++ & 4095];
        benchmark::DoNotOptimize (ChordNames::name (set.classes, set.lowest));
    }
}

// One message into the OSC queue, with no reader: the audio thread's whole cost of a message.
void OscQueueWrite (benchmark::State& state)
{
    auto queue = std::make_unique<OscMessageQueue>();
    OscMessage message;
    message.kind = OscMessage::Kind::pitchClass;

    for (auto _ : state)
    {
        message.isOn = ! message.isOn;
        queue->write (message);
        benchmark::ClobberMemory();
    }
}
} // namespace

BENCHMARK (ChordLookup)->Name ("ChordNames/Lookup");
BENCHMARK (ChordLookupAndName)->Name ("ChordNames/LookupAndName");
BENCHMARK (OscQueueWrite)->Name ("OscQueue/Write");
