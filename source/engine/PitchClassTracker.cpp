#include "engine/PitchClassTracker.h"

#include <algorithm>

void PitchClassTracker::forgetHeldNotes() noexcept
{
    std::fill (held.begin(), held.end(), std::uint64_t { 0 });
    std::fill (heldPerClass.begin(), heldPerClass.end(), std::uint16_t { 0 });
}

PitchClassTracker::Changes PitchClassTracker::turnEveryClassOff() noexcept
{
    forgetHeldNotes();
    std::fill (heldNoteNumbers.begin(), heldNoteNumbers.end(), std::uint64_t { 0 });
    Changes changes;

    for (int pitchClass = 0; pitchClass < numPitchClasses; ++pitchClass)
    {
        if (flags[(size_t) pitchClass].load (std::memory_order_relaxed))
        {
            changes.turnedOff = (std::uint16_t) (changes.turnedOff | bitOf (pitchClass));
        }
    }

    return changes;
}

namespace
{
// The note numbers (data bytes 0..255) of each pitch class, as the four words of a note map.
constexpr std::array<std::array<std::uint64_t, 4>, PitchClassTracker::numPitchClasses> notesOfClass = []
{
    std::array<std::array<std::uint64_t, 4>, PitchClassTracker::numPitchClasses> table {};

    for (unsigned note = 0; note < 256; ++note)
        table[note % 12][note / 64] |= std::uint64_t { 1 } << (note % 64);

    return table;
}();
} // namespace

int PitchClassTracker::lowestHeldNote (Changes changes, std::uint16_t litClasses) noexcept
{
    for (auto off = (std::uint32_t) changes.turnedOff; off != 0; off &= off - 1)
    {
        const auto& notes = notesOfClass[(std::size_t) __builtin_ctz (off)];

        for (std::size_t word = 0; word < heldNoteNumbers.size(); ++word)
            heldNoteNumbers[word] &= ~notes[word];
    }

    // A class may also be lit with none of its notes in the map (switched on by hand), or off
    // with some still there (switched off by hand): only notes of lit classes count.
    for (std::size_t word = 0; word < heldNoteNumbers.size(); ++word)
    {
        for (auto bits = heldNoteNumbers[word]; bits != 0; bits &= bits - 1)
        {
            const auto note = (int) (word * 64) + __builtin_ctzll (bits);

            if ((litClasses >> (note % numPitchClasses)) & 1)
                return note;
        }
    }

    return -1;
}

//==============================================================================
std::uint32_t PitchClassTracker::withModes (std::uint32_t modeWord, const PlayingModes& modes) noexcept
{
    const auto bits = (modes.countHeld ? countHeldBit : 0u) | (modes.anyChannel ? anyChannelBit : 0u)
                    | (modes.obeyAllNotesOff ? obeyAllNotesOffBit : 0u) | (modes.tapMapping ? tapMappingBit : 0u);

    // Switching counting or any-channel changes what a held note is: count the switch.
    const auto trackingBits = countHeldBit | anyChannelBit;
    auto switchCount = modeWord >> switchCountShift;

    if (((modeWord ^ bits) & trackingBits) != 0)
        ++switchCount;

    return (std::uint32_t) (switchCount << switchCountShift) | bits;
}

PlayingModes PitchClassTracker::modesOf (std::uint32_t modeWord) noexcept
{
    PlayingModes modes;
    modes.countHeld = (modeWord & countHeldBit) != 0;
    modes.anyChannel = (modeWord & anyChannelBit) != 0;
    modes.obeyAllNotesOff = (modeWord & obeyAllNotesOffBit) != 0;
    modes.tapMapping = (modeWord & tapMappingBit) != 0;
    return modes;
}
