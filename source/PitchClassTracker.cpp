#include "PitchClassTracker.h"

#include <algorithm>

namespace
{
constexpr std::uint8_t allSoundOff = 120;
constexpr std::uint8_t allNotesOff = 123;

constexpr std::uint16_t bitOf (int pitchClass) noexcept { return (std::uint16_t) (1u << pitchClass); }
} // namespace

PitchClassTracker::Changes PitchClassTracker::handle (const std::uint8_t* bytes, int size, std::int32_t inputChannel, std::uint32_t modeWord) noexcept
{
    const auto anyChannel = (modeWord & anyChannelBit) != 0;

    // The held notes were counted for the modes and channel of the last message: forget them
    // when those changed since.
    const auto switchCount = modeWord >> switchCountShift;

    if (switchCount != lastSwitchCount || (! anyChannel && inputChannel != lastInputChannel))
    {
        forgetHeldNotes();
        lastSwitchCount = switchCount;
    }

    lastInputChannel = inputChannel;

    // Only note and controller messages matter, and they always carry their two data bytes.
    if (size < 3)
        return {};

    const auto status = bytes[0];
    const auto kind = status & 0xf0;
    const auto channel = (status & 0x0f) + 1;

    if (kind == 0xb0)
    {
        if ((modeWord & obeyAllNotesOffBit) != 0 && (bytes[1] == allNotesOff || bytes[1] == allSoundOff)
            && (anyChannel || channel == inputChannel))
            return turnEveryClassOff();

        return {};
    }

    if (kind != 0x80 && kind != 0x90)
        return {};

    if (! anyChannel && channel != inputChannel)
    {
        Changes ignored;
        ignored.ignoredNoteChannel = channel;
        return ignored;
    }

    const auto note = bytes[1];
    const auto pitchClass = note % numPitchClasses;
    const auto isOn = kind == 0x90 && bytes[2] != 0;
    const auto& flag = flags[(size_t) pitchClass];

    const auto isLit = flag.load (std::memory_order_relaxed);
    Changes changes;

    if ((modeWord & countHeldBit) == 0)
    {
        if (isLit == isOn)
            return {};

        (isOn ? changes.turnedOn : changes.turnedOff) = bitOf (pitchClass);
        return changes;
    }

    const auto index = (size_t) (((unsigned) channel - 1u) * 256u + note);
    auto& word = held[index / 64];
    const auto mask = std::uint64_t { 1 } << (index % 64);
    auto& count = heldPerClass[(size_t) pitchClass];

    if (isOn)
    {
        if ((word & mask) != 0)
            return {};

        word |= mask;
        ++count;

        if (isLit)
            return {};

        changes.turnedOn = bitOf (pitchClass);
        return changes;
    }

    if ((word & mask) != 0)
    {
        word &= ~mask;
        --count;
    }
    else if (count != 0)
    {
        return {}; // not held, and other notes of the class still are
    }

    // Here no note of the class is held: the last one was released, or the class was lit
    // while none was held (its notes were forgotten).
    if (count != 0 || ! isLit)
        return {};

    changes.turnedOff = bitOf (pitchClass);
    return changes;
}

void PitchClassTracker::forgetHeldNotes() noexcept
{
    std::fill (held.begin(), held.end(), std::uint64_t { 0 });
    std::fill (heldPerClass.begin(), heldPerClass.end(), std::uint16_t { 0 });
}

PitchClassTracker::Changes PitchClassTracker::turnEveryClassOff() noexcept
{
    forgetHeldNotes();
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
