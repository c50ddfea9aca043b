#pragma once

#include <array>
#include <cstdint>
#include <string_view>

/** Names what a set of held pitch classes is: a chord of a small vocabulary, or else its set
    class.

    The input is the held pitch-class set (bit N = pitch class N, C = 0) and the pitch class of
    the lowest held note (the bass).

    The vocabulary, in its order of preference (intervals in semitones above the root; the
    name is the root followed by the suffix):

        major                 0 4 7       C
        minor                 0 3 7       Cm
        diminished            0 3 6       Cdim
        augmented             0 4 8       Caug
        suspended 4th         0 5 7       Csus4
        suspended 2nd         0 2 7       Csus2
        power chord           0 7         C5
        7th (dominant)        0 4 7 10    C7
        major 7th             0 4 7 11    Cmaj7
        minor 7th             0 3 7 10    Cm7
        minor-major 7th       0 3 7 11    CmMaj7
        half-diminished 7th   0 3 6 10    Cm7b5
        diminished 7th        0 3 6 9     Cdim7
        7th suspended 4th     0 5 7 10    C7sus4
        major 6th             0 4 7 9     C6
        minor 6th             0 3 7 9     Cm6
        added 9th             0 2 4 7     Cadd9
        minor added 9th       0 2 3 7     Cmadd9
        9th                   0 2 4 7 10  C9
        major 9th             0 2 4 7 11  Cmaj9
        minor 9th             0 2 3 7 10  Cm9

    Roots are spelled C, C#, D, Eb, E, F, F#, G, Ab, A, Bb, B: one readable name per pitch class,
    the spelling keyboard players meet most often for each.

    Choosing among the readings of one set. A set may be read from more than one root: C6 and
    Am7 are the same four classes, Csus2 is Gsus4, Cm6 is Am7b5, and the augmented triad and the
    diminished 7th read the same from each of their notes. The rule:
    1. if the bass is the root of a reading, that reading is the name, in root position
       (C E G A over C is "C6", over A "Am7"; C E G# over E is "Eaug");
    2. otherwise the reading whose quality comes first in the order above, written over its bass
       after a slash (C E G over E is "C/E"; C E G A over E is "Am7/E"); among readings of one
       quality (only the symmetric chords have several) the root nearest above C wins.
    A bass outside 0..11 or not in the set counts as unknown: rule 2 then applies without the
    slash.

    Any other non-empty set is named by its set class: the prime form (Rahn's: of all
    transpositions and inversions, the one packed most to the left, compared from the right
    end) and the interval vector, e.g. "[0,1,4] <1,0,1,0,1,0>". A single note is "[0]
    <0,0,0,0,0,0>". The empty set has no name.

    Pure and allocation-free: every answer comes from a table of the 4096 sets built at compile
    time, in two table reads, so the note path may ask after each change. Any thread.
*/
namespace ChordNames
{
    static constexpr int numQualities = 21;

    struct Reading
    {
        enum class Kind : std::uint8_t
        {
            nothing,  // the empty set
            chord,    // a chord of the vocabulary: root, quality, bass
            setClass  // any other set: its prime form and interval vector
        };

        Kind kind = Kind::nothing;
        std::uint8_t root = 0;    // chord: the root's pitch class
        std::uint8_t quality = 0; // chord: the index of its quality in the vocabulary order
        std::int8_t bass = -1;    // chord: the pitch class written after a slash, or -1

        // For every non-empty set, chord or not.
        std::uint16_t primeForm = 0;                       // bit N = N is in the prime form
        std::array<std::uint8_t, 6> intervalVector {};     // classes 1 to 6

        bool operator== (const Reading& other) const noexcept
        {
            return kind == other.kind && root == other.root && quality == other.quality && bass == other.bass
                   && primeForm == other.primeForm && intervalVector == other.intervalVector;
        }
    };

    /** A name as text, held by value (no allocation). */
    struct Name
    {
        static constexpr std::size_t capacity = 48; // the longest is the aggregate's set class: 46

        std::array<char, capacity> characters {};
        std::uint8_t length = 0;

        std::string_view view() const noexcept { return { characters.data(), length }; }
    };

    /** What the set is. heldPitchClasses: bit N = class N (bits above 11 are ignored);
        lowestPitchClass: the bass's class, or anything outside 0..11 when not known. */
    Reading read (std::uint16_t heldPitchClasses, int lowestPitchClass) noexcept;

    /** The reading as text: "C", "Am7/E", "[0,1,4] <1,0,1,0,1,0>", or empty for nothing. */
    Name nameOf (const Reading&) noexcept;

    /** read() and nameOf() in one. */
    inline Name name (std::uint16_t heldPitchClasses, int lowestPitchClass) noexcept
    {
        return nameOf (read (heldPitchClasses, lowestPitchClass));
    }

    /** The spelling of a root (0..11): "C", "C#", "D", "Eb", ... */
    std::string_view rootName (int pitchClass) noexcept;

    /** The suffix of a quality (0..numQualities-1): "", "m", "dim", ... */
    std::string_view qualitySuffix (int quality) noexcept;
} // namespace ChordNames
