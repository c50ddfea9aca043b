/*
 * Clears the tracker's held-note records and packs the playing modes into the word handle() reads
 * with each message. Switching counting or any-channel raises the count in the word's upper bits,
 * and handle() calls forgetHeldNotes() when that count differs.
 */
#include "engine/PitchClassTracker.h"

#include <algorithm>

void PitchClassTracker::forgetHeldNotes() noexcept
{
    std::fill (held.begin(), held.end(), std::uint64_t { 0 });
    // Must be cleared together with held: a count left above its set bits would keep a class lit
    // after its last release.
    std::fill (heldPerClass.begin(), heldPerClass.end(), std::uint16_t { 0 });
}

PitchClassTracker::Changes PitchClassTracker::turnEveryClassOff() noexcept
{
    forgetHeldNotes();
    // forgetHeldNotes() leaves this map alone, since classes stay lit across a mode switch and
    // lowestHeldNote() still needs their notes.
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

//==============================================================================
std::uint32_t PitchClassTracker::withModes (std::uint32_t modeWord, const PlayingModes& modes) noexcept
{
    const auto bits = (modes.countHeld ? countHeldBit : 0u) | (modes.anyChannel ? anyChannelBit : 0u)
                    | (modes.obeyAllNotesOff ? obeyAllNotesOffBit : 0u) | (modes.tapMapping ? tapMappingBit : 0u);

    // Switching counting or any-channel changes what a held note is: count the switch.
    const auto trackingBits = countHeldBit | anyChannelBit;
    auto switchCount = modeWord >> switchCountShift;

    // From 0x205, switching counting off gives bits 0x4, so the count goes from 2 to 3 and the
    // word becomes 0x304.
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
