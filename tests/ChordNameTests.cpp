#include "engine/ChordNames.h"

#include <gtest/gtest.h>

#include <algorithm>
#include <map>
#include <sstream>
#include <string>
#include <vector>

// The unit's table is checked against a second computation written here in another way: set
// classes by listing members and comparing candidate orderings as Rahn describes them, interval
// vectors by counting pairs, chord names by transposing this file's own copy of the vocabulary.
namespace
{
using Members = std::vector<int>;

Members membersOf (unsigned set)
{
    Members members;

    for (int pitchClass = 0; pitchClass < 12; ++pitchClass)
        if ((set >> pitchClass & 1u) != 0)
            members.push_back (pitchClass);

    return members;
}

/** Rahn's comparison of two orderings (each read upward from its first member): the smaller
    span from first to last wins, then the smaller span from first to second-to-last, and so
    on towards the left. True if a is better packed than b. */
bool isPackedBetter (const Members& a, const Members& b)
{
    for (auto i = a.size(); i-- > 1;)
    {
        const auto spanA = (a[i] - a[0] + 12) % 12;
        const auto spanB = (b[i] - b[0] + 12) % 12;

        if (spanA != spanB)
            return spanA < spanB;
    }

    return false;
}

/** The normal order: of the rotations of the sorted members, the best packed one. */
Members normalOrder (Members sorted)
{
    auto best = sorted;

    for (size_t start = 1; start < sorted.size(); ++start)
    {
        Members rotation (sorted.begin() + (std::ptrdiff_t) start, sorted.end());
        rotation.insert (rotation.end(), sorted.begin(), sorted.begin() + (std::ptrdiff_t) start);

        if (isPackedBetter (rotation, best))
            best = rotation;
    }

    return best;
}

Members startingAtZero (const Members& ordering)
{
    Members result;

    for (const auto member : ordering)
        result.push_back ((member - ordering.front() + 12) % 12);

    return result;
}

/** The prime form: the normal orders of the set and of its inversion, moved to start at 0,
    and the better packed of the two. */
Members primeFormOf (unsigned set)
{
    const auto members = membersOf (set);
    Members inversion;

    for (const auto member : members)
        inversion.push_back ((12 - member) % 12);

    std::sort (inversion.begin(), inversion.end());

    const auto up = startingAtZero (normalOrder (members));
    const auto down = startingAtZero (normalOrder (inversion));
    return isPackedBetter (down, up) ? down : up;
}

std::vector<int> intervalVectorOf (unsigned set)
{
    std::vector<int> vector (6, 0);
    const auto members = membersOf (set);

    for (size_t i = 0; i < members.size(); ++i)
        for (size_t j = i + 1; j < members.size(); ++j)
        {
            const auto interval = members[j] - members[i];
            ++vector[(size_t) std::min (interval, 12 - interval) - 1];
        }

    return vector;
}

std::string setClassText (unsigned set)
{
    std::ostringstream text;
    text << "[";

    const auto prime = primeFormOf (set);

    for (size_t i = 0; i < prime.size(); ++i)
        text << (i != 0 ? "," : "") << prime[i];

    text << "] <";

    const auto vector = intervalVectorOf (set);

    for (size_t i = 0; i < vector.size(); ++i)
        text << (i != 0 ? "," : "") << vector[i];

    text << ">";
    return text.str();
}

// The vocabulary as the header documents it, in its order of preference.
struct Template
{
    const char* suffix;
    Members intervals;
};

const std::vector<Template>& vocabulary()
{
    static const std::vector<Template> templates {
        { "", { 0, 4, 7 } },         { "m", { 0, 3, 7 } },          { "dim", { 0, 3, 6 } },
        { "aug", { 0, 4, 8 } },      { "sus4", { 0, 5, 7 } },       { "sus2", { 0, 2, 7 } },
        { "5", { 0, 7 } },           { "7", { 0, 4, 7, 10 } },      { "maj7", { 0, 4, 7, 11 } },
        { "m7", { 0, 3, 7, 10 } },   { "mMaj7", { 0, 3, 7, 11 } },  { "m7b5", { 0, 3, 6, 10 } },
        { "dim7", { 0, 3, 6, 9 } },  { "7sus4", { 0, 5, 7, 10 } },  { "6", { 0, 4, 7, 9 } },
        { "m6", { 0, 3, 7, 9 } },    { "add9", { 0, 2, 4, 7 } },    { "madd9", { 0, 2, 3, 7 } },
        { "9", { 0, 2, 4, 7, 10 } }, { "maj9", { 0, 2, 4, 7, 11 } }, { "m9", { 0, 2, 3, 7, 10 } },
    };
    return templates;
}

const char* const spelling[] { "C", "C#", "D", "Eb", "E", "F", "F#", "G", "Ab", "A", "Bb", "B" };

struct Transposed
{
    size_t preference;
    int root;
};

/** Every template on every root: set -> its readings, in order of preference, then root. */
std::map<unsigned, std::vector<Transposed>> readingsBySet()
{
    std::map<unsigned, std::vector<Transposed>> readings;

    for (size_t preference = 0; preference < vocabulary().size(); ++preference)
        for (int root = 0; root < 12; ++root)
        {
            unsigned set = 0;

            for (const auto interval : vocabulary()[preference].intervals)
                set |= 1u << ((root + interval) % 12);

            readings[set].push_back ({ preference, root });
        }

    return readings;
}

std::string expectedName (unsigned set, int bass, const std::map<unsigned, std::vector<Transposed>>& readings)
{
    if (set == 0)
        return {};

    const auto found = readings.find (set);

    if (found == readings.end())
        return setClassText (set);

    const auto& candidates = found->second;
    const auto bassIsHeld = bass >= 0 && bass < 12 && (set >> bass & 1u) != 0;

    for (const auto& candidate : candidates)
        if (bassIsHeld && candidate.root == bass)
            return spelling[candidate.root] + std::string (vocabulary()[candidate.preference].suffix);

    const auto& preferred = candidates.front();
    auto name = spelling[preferred.root] + std::string (vocabulary()[preferred.preference].suffix);
    return bassIsHeld ? name + "/" + spelling[bass] : name;
}

unsigned setOf (std::initializer_list<int> pitchClasses)
{
    unsigned set = 0;

    for (const auto pitchClass : pitchClasses)
        set |= 1u << pitchClass;

    return set;
}
} // namespace

TEST (ChordNames, EverySetAndBassMatchesTheIndependentComputation)
{
    const auto readings = readingsBySet();
    int mismatches = 0;

    for (unsigned set = 0; set < 4096; ++set)
    {
        // Each held class as the bass, and an unknown bass (-1, a class not held, 12).
        std::vector<int> basses { -1, 12 };

        for (const auto member : membersOf (set))
            basses.push_back (member);

        if (set != 0xfff)
            basses.push_back (membersOf (~set & 0xfffu).front());

        for (const auto bass : basses)
        {
            const auto expected = expectedName (set, bass, readings);
            const auto actual = std::string (ChordNames::name ((std::uint16_t) set, bass).view());

            if (actual != expected && ++mismatches <= 20)
                ADD_FAILURE() << "set " << set << " (" << setClassText (set) << "), bass " << bass
                              << ": named \"" << actual << "\", expected \"" << expected << "\"";
        }
    }

    EXPECT_EQ (mismatches, 0) << "sets named differently from the independent computation";
}

TEST (ChordNames, PrimeFormsAndIntervalVectorsOfEverySetMatchTheIndependentComputation)
{
    for (unsigned set = 1; set < 4096; ++set)
    {
        const auto reading = ChordNames::read ((std::uint16_t) set, -1);
        const auto prime = primeFormOf (set);
        const auto vector = intervalVectorOf (set);

        ASSERT_EQ (membersOf (reading.primeForm), prime) << "prime form of set " << set;
        ASSERT_EQ (std::vector<int> (reading.intervalVector.begin(), reading.intervalVector.end()), vector)
            << "interval vector of set " << set;
    }
}

TEST (ChordNames, SetClassesPerCardinalityAreTheKnownCounts)
{
    // The numbers of set classes under transposition and inversion, by the number of members.
    const int known[] { 1, 1, 6, 12, 29, 38, 50, 38, 29, 12, 6, 1, 1 };
    std::vector<std::vector<std::uint16_t>> primes (13);

    for (unsigned set = 0; set < 4096; ++set)
    {
        const auto prime = ChordNames::read ((std::uint16_t) set, -1).primeForm;
        auto& ofSize = primes[membersOf (set).size()];

        if (std::find (ofSize.begin(), ofSize.end(), prime) == ofSize.end())
            ofSize.push_back (prime);
    }

    for (size_t size = 0; size < 13; ++size)
        EXPECT_EQ ((int) primes[size].size(), known[size]) << "set classes with " << size << " members";
}

TEST (ChordNames, FamiliarChordsInversionsAndSetClasses)
{
    struct Case
    {
        unsigned set;
        int bass;
        const char* name;
    };

    // Pitch classes: C 0, C# 1, D 2, Eb 3, E 4, F 5, F# 6, G 7, Ab 8, A 9, Bb 10, B 11.
    const Case cases[] {
        { setOf ({ 0, 4, 7 }), 0, "C" },
        { setOf ({ 9, 0, 4 }), 9, "Am" },
        { setOf ({ 7, 11, 2, 5 }), 7, "G7" },
        { setOf ({ 11, 2, 5 }), 11, "Bdim" },
        { setOf ({ 5, 9, 0, 4 }), 5, "Fmaj7" },
        { setOf ({ 2, 7, 9 }), 2, "Dsus4" },
        { setOf ({ 0, 4, 7 }), 4, "C/E" },           // first inversion
        { setOf ({ 0, 4, 7 }), 7, "C/G" },           // second inversion
        { setOf ({ 7, 11, 2, 5 }), 5, "G7/F" },      // third inversion
        { setOf ({ 0, 4, 7, 9 }), 0, "C6" },         // one set, two readings: the bass decides
        { setOf ({ 0, 4, 7, 9 }), 9, "Am7" },
        { setOf ({ 0, 4, 7, 9 }), 4, "Am7/E" },      // neither root in the bass: the 7th first
        { setOf ({ 0, 4, 7, 9 }), -1, "Am7" },       // bass unknown
        { setOf ({ 0, 2, 7 }), 0, "Csus2" },
        { setOf ({ 0, 2, 7 }), 7, "Gsus4" },
        { setOf ({ 0, 3, 7, 9 }), 0, "Cm6" },
        { setOf ({ 0, 3, 7, 9 }), 9, "Am7b5" },
        { setOf ({ 0, 4, 8 }), 4, "Eaug" },          // symmetric: every note is a root
        { setOf ({ 0, 4, 8 }), -1, "Caug" },
        { setOf ({ 0, 3, 6, 9 }), 6, "F#dim7" },
        { setOf ({ 1, 8 }), 1, "C#5" },
        { setOf ({ 1, 8 }), 8, "C#5/Ab" },
        { setOf ({ 3, 7, 10, 1 }), 3, "Eb7" },
        { setOf ({ 10, 2, 5, 9 }), 10, "Bbmaj7" },
        { setOf ({ 8, 11, 3, 7 }), 8, "AbmMaj7" },
        { setOf ({ 0, 2, 4, 7, 10 }), 0, "C9" },
        { setOf ({ 0, 2, 4, 7 }), 2, "Cadd9/D" },
        { setOf ({ 0, 4, 7 }), 2, "C" },             // a bass that is not held: no slash
        { setOf ({ 0, 1, 2 }), 0, "[0,1,2] <2,1,0,0,0,0>" },
        { setOf ({ 5 }), 5, "[0] <0,0,0,0,0,0>" },
        { setOf ({ 0, 6 }), 0, "[0,6] <0,0,0,0,0,1>" },
        // Forte's prime forms of 5-20 and 6-31, where Rahn's comparison from the right differs.
        { setOf ({ 0, 1, 3, 7, 8 }), 0, "[0,1,5,6,8] <2,1,1,2,3,1>" },
        { setOf ({ 0, 1, 3, 5, 8, 9 }), 0, "[0,1,4,5,7,9] <2,2,3,4,3,1>" },
        { 0xfff, 0, "[0,1,2,3,4,5,6,7,8,9,10,11] <12,12,12,12,12,6>" },
        { 0, -1, "" },
    };

    for (const auto& c : cases)
    {
        SCOPED_TRACE (c.name);
        EXPECT_EQ (ChordNames::name ((std::uint16_t) c.set, c.bass).view(), c.name);
    }
}

TEST (ChordNames, ReadingsCarryRootQualityAndBass)
{
    const auto inversion = ChordNames::read ((std::uint16_t) setOf ({ 9, 0, 4, 7 }), 4); // Am7 over E
    EXPECT_EQ (inversion.kind, ChordNames::Reading::Kind::chord);
    EXPECT_EQ (inversion.root, 9);
    EXPECT_EQ (ChordNames::qualitySuffix (inversion.quality), "m7");
    EXPECT_EQ (inversion.bass, 4);

    EXPECT_EQ (ChordNames::read ((std::uint16_t) setOf ({ 0, 1, 2 }), 0).kind, ChordNames::Reading::Kind::setClass);
    EXPECT_EQ (ChordNames::read (0, 0).kind, ChordNames::Reading::Kind::nothing);

    // Bits above the twelve classes are not classes.
    EXPECT_EQ (ChordNames::name ((std::uint16_t) (setOf ({ 0, 4, 7 }) | 0xf000u), 0).view(), "C");
}
