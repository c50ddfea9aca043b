/*
 * Turns a set of pitch classes into a chord name or a set class by table lookup. The table is
 * filled in passes that depend on their order: the vocabulary's sets are marked first, and the
 * last pass finds each set's roots by moving it down to C and looking for such a mark. At run time
 * read picks the root with the help of the bass, and nameOf writes the result into a fixed buffer.
 * A quality's index in the vocabulary is at once its number, its rank and the key to its suffix.
 */
#include "engine/ChordNames.h"

#include <initializer_list>

namespace
{
constexpr std::uint16_t allClasses = 0xfff;
// Larger than each vocabulary index, so it can mean no quality and also start the search for the
// smallest index.
constexpr std::uint8_t noQuality = 0xff;

struct Quality
{
    std::uint16_t intervals; // bit N = N semitones above the root
    std::string_view suffix;
};

constexpr std::uint16_t intervalSet (std::initializer_list<int> semitones)
{
    // Major, { 0, 4, 7 }, becomes 1 + 16 + 128 = 145.
    std::uint16_t set = 0;

    for (const auto semitone : semitones)
        set = (std::uint16_t) (set | (1u << semitone));

    return set;
}

// In the order of preference the header documents.
constexpr std::array<Quality, ChordNames::numQualities> vocabulary { {
    { intervalSet ({ 0, 4, 7 }), "" },
    { intervalSet ({ 0, 3, 7 }), "m" },
    { intervalSet ({ 0, 3, 6 }), "dim" },
    { intervalSet ({ 0, 4, 8 }), "aug" },
    { intervalSet ({ 0, 5, 7 }), "sus4" },
    { intervalSet ({ 0, 2, 7 }), "sus2" },
    { intervalSet ({ 0, 7 }), "5" },
    { intervalSet ({ 0, 4, 7, 10 }), "7" },
    { intervalSet ({ 0, 4, 7, 11 }), "maj7" },
    { intervalSet ({ 0, 3, 7, 10 }), "m7" },
    { intervalSet ({ 0, 3, 7, 11 }), "mMaj7" },
    { intervalSet ({ 0, 3, 6, 10 }), "m7b5" },
    { intervalSet ({ 0, 3, 6, 9 }), "dim7" },
    { intervalSet ({ 0, 5, 7, 10 }), "7sus4" },
    { intervalSet ({ 0, 4, 7, 9 }), "6" },
    { intervalSet ({ 0, 3, 7, 9 }), "m6" },
    { intervalSet ({ 0, 2, 4, 7 }), "add9" },
    { intervalSet ({ 0, 2, 3, 7 }), "madd9" },
    { intervalSet ({ 0, 2, 4, 7, 10 }), "9" },
    { intervalSet ({ 0, 2, 4, 7, 11 }), "maj9" },
    { intervalSet ({ 0, 2, 3, 7, 10 }), "m9" },
} };

constexpr std::array<std::string_view, 12> rootNames { "C", "C#", "D", "Eb", "E", "F", "F#", "G", "Ab", "A", "Bb", "B" };

/** The set moved down by the given number of semitones (0..11). */
constexpr std::uint16_t transposedDown (std::uint16_t set, int semitones)
{
    // A rotation within 12 bits: classes that fall off the bottom come back at the top. A minor is
    // bits 0, 4 and 9; moved down by 9, bit 9 becomes 0 while the left shift by 3 brings 0 and 4
    // back as 3 and 7, giving { 0, 3, 7 }.
    return (std::uint16_t) (((unsigned) set >> semitones | (unsigned) set << (12 - semitones)) & allClasses);
}

constexpr std::uint16_t inverted (std::uint16_t set)
{
    std::uint16_t result = 0;

    // Class N goes to 12 - N, so { 0, 4, 7 } becomes { 0, 5, 8 }; the remainder keeps class 0 at 0
    // instead of bit 12.
    for (int pitchClass = 0; pitchClass < 12; ++pitchClass)
        if (((unsigned) set >> pitchClass & 1u) != 0)
            result = (std::uint16_t) (result | 1u << ((12 - pitchClass) % 12));

    return result;
}

constexpr int countOf (unsigned set)
{
    int count = 0;

    // Each round clears the lowest set bit, so there is one round per member.
    for (; set != 0; set &= set - 1)
        ++count;

    return count;
}

struct SetEntry
{
    std::uint16_t primeForm = 0;
    std::uint16_t readingRoots = 0;          // bit R: the set has a reading with root R
    std::uint8_t rootPositionQuality = noQuality; // the set itself is this quality with root C
    std::uint8_t preferredRoot = 0;          // the root of the reading rule 2 chooses
    std::array<std::uint8_t, 6> intervalVector {};
};

constexpr std::array<SetEntry, 4096> buildTable()
{
    std::array<SetEntry, 4096> table {};

    for (std::size_t quality = 0; quality < vocabulary.size(); ++quality)
        table[vocabulary[quality].intervals].rootPositionQuality = (std::uint8_t) quality;

    for (unsigned set = 1; set < table.size(); ++set)
    {
        auto& entry = table[set];
        const auto classes = (std::uint16_t) set;

        // Rahn's prime form is the transposition or inversion whose highest member is lowest,
        // then whose next highest is, and so on: as a number, the smallest of the 24.
        std::uint16_t prime = allClasses;

        // C major, { 0, 4, 7 }, is 145. Its inversion { 0, 5, 8 } moved down by 5 is { 0, 3, 7 },
        // or 137, the smallest of all, so major and minor triads share this prime form.
        for (int semitones = 0; semitones < 12; ++semitones)
        {
            const auto up = transposedDown (classes, semitones);
            const auto down = transposedDown (inverted (classes), semitones);
            prime = up < prime ? up : prime;
            prime = down < prime ? down : prime;
        }

        entry.primeForm = prime;

        // A pair at interval class k (1..5) is one member with another k semitones above it;
        // a tritone pair is found from both of its members.
        for (int intervalClass = 1; intervalClass <= 6; ++intervalClass)
        {
            const auto pairs = countOf ((unsigned) (classes & transposedDown (classes, intervalClass)));
            // For { 0, 3, 6, 9 } at class 6 the moved set equals the set itself, so 4 members are
            // counted for 2 pairs.
            entry.intervalVector[(std::size_t) intervalClass - 1] = (std::uint8_t) (intervalClass == 6 ? pairs / 2 : pairs);
        }
    }

    // The readings: for each root, the set moved down to C is a quality of the vocabulary.
    for (unsigned set = 1; set < table.size(); ++set)
    {
        auto& entry = table[set];
        std::uint8_t bestQuality = noQuality;

        // The set { 0, 4, 7, 9 } is a "6" (index 14) from root 0 and an "m7" (index 9) from root
        // 9. Both bits go into readingRoots, and 9 becomes the preferred root because its index is
        // lower.
        for (int root = 0; root < 12; ++root)
        {
            if ((set >> root & 1u) == 0)
                continue;

            const auto quality = table[transposedDown ((std::uint16_t) set, root)].rootPositionQuality;

            if (quality == noQuality)
                continue;

            entry.readingRoots = (std::uint16_t) (entry.readingRoots | 1u << root);

            if (quality < bestQuality) // strictly: the lowest root of the best quality stays
            {
                bestQuality = quality;
                entry.preferredRoot = (std::uint8_t) root;
            }
        }
    }

    return table;
}

constexpr auto table = buildTable();

void append (ChordNames::Name& name, std::string_view text) noexcept
{
    // Characters beyond the capacity are dropped without notice.
    for (const auto character : text)
        if (name.length < ChordNames::Name::capacity)
            name.characters[name.length++] = character;
}

void appendNumber (ChordNames::Name& name, int number) noexcept
{
    // Handles numbers below 100, which is enough here: classes reach 11 and pair counts 12.
    if (number >= 10)
        append (name, std::string_view (&"0123456789"[number / 10], 1));

    append (name, std::string_view (&"0123456789"[number % 10], 1));
}
} // namespace

namespace ChordNames
{
Reading read (std::uint16_t heldPitchClasses, int lowestPitchClass) noexcept
{
    const auto set = (std::uint16_t) (heldPitchClasses & allClasses);
    Reading reading;

    if (set == 0)
        return reading;

    const auto& entry = table[set];
    reading.primeForm = entry.primeForm;
    reading.intervalVector = entry.intervalVector;

    if (entry.readingRoots == 0)
    {
        reading.kind = Reading::Kind::setClass;
        return reading;
    }

    // The range is tested before the shift, because shifting by a negative or too large count is
    // undefined.
    const auto bassIsKnown = lowestPitchClass >= 0 && lowestPitchClass < 12 && ((unsigned) set >> lowestPitchClass & 1u) != 0;
    const auto bassIsRoot = bassIsKnown && ((unsigned) entry.readingRoots >> lowestPitchClass & 1u) != 0;
    const auto root = bassIsRoot ? lowestPitchClass : (int) entry.preferredRoot;

    reading.kind = Reading::Kind::chord;
    reading.root = (std::uint8_t) root;
    // Either choice of root is in readingRoots, so this lookup finds a quality and not noQuality.
    reading.quality = table[transposedDown (set, root)].rootPositionQuality;
    reading.bass = (std::int8_t) (bassIsKnown && ! bassIsRoot ? lowestPitchClass : -1);
    return reading;
}

Name nameOf (const Reading& reading) noexcept
{
    Name name;

    switch (reading.kind)
    {
        case Reading::Kind::nothing:
            break;

        case Reading::Kind::chord:
            append (name, rootName (reading.root));
            append (name, qualitySuffix (reading.quality));

            if (reading.bass >= 0)
            {
                append (name, "/");
                append (name, rootName (reading.bass));
            }
            break;

        case Reading::Kind::setClass:
        {
            append (name, "[");
            auto first = true;

            for (int pitchClass = 0; pitchClass < 12; ++pitchClass)
            {
                if (((unsigned) reading.primeForm >> pitchClass & 1u) == 0)
                    continue;

                if (! first)
                    append (name, ",");

                appendNumber (name, pitchClass);
                first = false;
            }

            append (name, "] <");

            for (std::size_t intervalClass = 0; intervalClass < reading.intervalVector.size(); ++intervalClass)
            {
                if (intervalClass != 0)
                    append (name, ",");

                appendNumber (name, reading.intervalVector[intervalClass]);
            }

            append (name, ">");
            break;
        }
    }

    return name;
}

std::string_view rootName (int pitchClass) noexcept
{
    return pitchClass >= 0 && pitchClass < 12 ? rootNames[(std::size_t) pitchClass] : std::string_view();
}

std::string_view qualitySuffix (int quality) noexcept
{
    // The index is tested against both ends, so noQuality (255) also yields an empty suffix.
    return quality >= 0 && quality < numQualities ? vocabulary[(std::size_t) quality].suffix : std::string_view();
}
} // namespace ChordNames
