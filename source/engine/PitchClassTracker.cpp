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

int PitchClassTracker::lowestHeldNoteOfLitClasses (std::uint16_t litClasses) noexcept
{
    // A class may also be lit with none of its notes in the map (switched on by hand), or off
    // with some still there (switched off by hand): only notes of lit classes count.
    auto lowest = -1;
    std::uint64_t notesOfUnlitClasses = 0;

    for (std::size_t word = 0; word < heldNoteNumbers.size(); ++word)
    {
        for (auto bits = heldNoteNumbers[word]; bits != 0; bits &= bits - 1)
        {
            const auto note = (int) (word * 64) + __builtin_ctzll (bits);

            if (((litClasses >> PitchClassTrackerDetail::classOfNote[(std::size_t) note]) & 1) == 0)
                ++notesOfUnlitClasses;
            else if (lowest < 0)
                lowest = note;
        }
    }

    heldNotesAreOfLitClassesOnly = notesOfUnlitClasses == 0;
    return lowest;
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
