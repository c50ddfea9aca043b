#pragma once

#include "engine/PlayingModes.h"

#include <array>
#include <atomic>
#include <cstddef>
#include <cstdint>

/** Turns incoming MIDI messages into changes of the twelve pitch-class flags, following the
    playing modes.

    With every mode off: a note-on (velocity above 0) on the input channel turns its class on, a
    note-off or velocity-0 note-on of the class turns it off, and nothing else matters. The modes:
    - count held notes: the tracker keeps which notes are held, identified by channel and note
      number; a class turns on with its first held note and off when its last held note is
      released. A repeated note-on of a held note adds nothing; a note-off of a note that is not
      held changes nothing, except for a class that is lit while none of its notes is held (see
      below), which it turns off;
    - any channel: notes on all sixteen channels are tracked;
    - obey All Notes Off: controller 123 or 120 on a tracked channel turns every lit class off and
      forgets every held note.

    Switching modes while notes are held: whenever counting or any-channel is switched, or the
    input channel changes while any-channel is off, the tracker forgets which notes are held, at
    the first message it handles afterwards. Lit classes stay lit; such a class, lit while none of
    its notes is held, goes off at the next note-off of that class on a tracked channel (as without
    counting), or with All Notes Off. So no class is left lit without a way to turn it off.

    Pure and allocation-free: fixed arrays, no locks. One instance belongs to one processor; its
    handle() runs on the MIDI input thread, one message at a time. It reads the processor's flags
    and reports which of them should change; the processor changes them (with their controllers).
*/
class PitchClassTracker
{
public:
    static constexpr int numPitchClasses = 12;
    using Flags = std::array<std::atomic<bool>, numPitchClasses>;

    /** The classes one message turned on and off, one bit per class (bit 0 = C), or the channel
        of a note message that was not tracked for its channel. */
    struct Changes
    {
        std::uint16_t turnedOn = 0, turnedOff = 0;
        int ignoredNoteChannel = 0; // 1..16 for a note on a channel not tracked, else 0

        bool isEmpty() const noexcept { return (turnedOn | turnedOff) == 0; }
    };

    /** Reads the given flags, which must outlive the tracker. */
    explicit PitchClassTracker (const Flags& flagsToRead) noexcept : flags (flagsToRead) {}

    /** Handles one message: returns which flags it changes (the caller changes them). Messages of any length
        and content are safe. Called on the MIDI input thread.

        @param inputChannel  the channel tracked while any-channel is off (1..16; any other value
                             tracks nothing)
        @param modeWord      the modes in force, as made by withModes()
    */
    Changes handle (const std::uint8_t* bytes, int size, std::int32_t inputChannel, std::uint32_t modeWord) noexcept;

    //==============================================================================
    /** The modes packed into one word that the MIDI thread can read atomically with each
        message. The word also counts the switches of counting and any-channel, so that the
        tracker notices every such switch, even one that is switched back before the next message.
    */
    static std::uint32_t withModes (std::uint32_t modeWord, const PlayingModes&) noexcept;
    static PlayingModes modesOf (std::uint32_t modeWord) noexcept;

    //==============================================================================
    /** The lowest held note (its data byte, 0..255) after a message's changes are applied, or
        -1 when no note of a lit class is held. Forgets the notes of the classes the changes turn
        off first, since a class that goes off has no held note left however it went off.
        litClasses: the classes lit once the changes are applied. Same thread as handle(). */
    int lowestHeldNote (Changes, std::uint16_t litClasses) noexcept;

private:
    enum ModeBits : std::uint32_t
    {
        countHeldBit       = 1u << 0,
        anyChannelBit      = 1u << 1,
        obeyAllNotesOffBit = 1u << 2,
        tapMappingBit      = 1u << 3,
        modeBitsMask       = 0xffu,
        switchCountShift   = 8
    };

    static constexpr std::uint8_t allSoundOff = 120;
    static constexpr std::uint8_t allNotesOff = 123;

    static constexpr std::uint16_t bitOf (int pitchClass) noexcept { return (std::uint16_t) (1u << pitchClass); }

    void forgetHeldNotes() noexcept;
    Changes turnEveryClassOff() noexcept;

    const Flags& flags;

    // Which notes are held, one bit per channel and data byte (a byte above 127 is not a valid
    // note number, but it is tracked as it comes, with its pitch class), and how many notes of
    // each class are held. Used only while counting.
    std::array<std::uint64_t, 16 * 256 / 64> held {};
    std::array<std::uint16_t, numPitchClasses> heldPerClass {};

    // Which note numbers a tracked note-on left held, whatever the channel and the modes: for
    // the lowest held note only (the chord's bass). A bit per data byte.
    std::array<std::uint64_t, 256 / 64> heldNoteNumbers {};

    // What the bookkeeping above was kept for: the switch count of the mode word and the input
    // channel at the last message.
    std::uint32_t lastSwitchCount = 0;
    std::int32_t lastInputChannel = 0;
};

//==============================================================================
// Defined here so that the note handler, its one caller on the note path, compiles it inline:
// a call and the packing of its result cost as much as the tracking itself.
inline PitchClassTracker::Changes PitchClassTracker::handle (const std::uint8_t* bytes, int size, std::int32_t inputChannel, std::uint32_t modeWord) noexcept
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

    auto& noteWord = heldNoteNumbers[note / 64u];
    const auto noteBit = std::uint64_t { 1 } << (note % 64u);
    noteWord = isOn ? (noteWord | noteBit) : (noteWord & ~noteBit);

    const auto& flag = flags[(std::size_t) pitchClass];

    const auto isLit = flag.load (std::memory_order_relaxed);
    Changes changes;

    if ((modeWord & countHeldBit) == 0)
    {
        if (isLit == isOn)
            return {};

        (isOn ? changes.turnedOn : changes.turnedOff) = bitOf (pitchClass);
        return changes;
    }

    const auto index = (std::size_t) (((unsigned) channel - 1u) * 256u + note);
    auto& word = held[index / 64];
    const auto mask = std::uint64_t { 1 } << (index % 64);
    auto& count = heldPerClass[(std::size_t) pitchClass];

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

//==============================================================================
namespace PitchClassTrackerDetail
{
// The pitch class of each data byte 0..255: a load where the note path would divide.
inline constexpr std::array<std::uint8_t, 256> classOfNote = []
{
    std::array<std::uint8_t, 256> table {};

    for (unsigned note = 0; note < 256; ++note)
        table[note] = (std::uint8_t) (note % 12);

    return table;
}();

// The note numbers (data bytes 0..255) of each pitch class, as the four words of a note map.
inline constexpr std::array<std::array<std::uint64_t, 4>, PitchClassTracker::numPitchClasses> notesOfClass = []
{
    std::array<std::array<std::uint64_t, 4>, PitchClassTracker::numPitchClasses> table {};

    for (unsigned note = 0; note < 256; ++note)
        table[note % 12][note / 64] |= std::uint64_t { 1 } << (note % 64);

    return table;
}();
} // namespace PitchClassTrackerDetail

inline int PitchClassTracker::lowestHeldNote (Changes changes, std::uint16_t litClasses) noexcept
{
    for (auto off = (std::uint32_t) changes.turnedOff; off != 0; off &= off - 1)
    {
        const auto& notes = PitchClassTrackerDetail::notesOfClass[(std::size_t) __builtin_ctz (off)];

        // Mostly the note just released was the class's only one: no word is written then.
        for (std::size_t word = 0; word < heldNoteNumbers.size(); ++word)
            if ((heldNoteNumbers[word] & notes[word]) != 0)
                heldNoteNumbers[word] &= ~notes[word];
    }

    // A class may also be lit with none of its notes in the map (switched on by hand), or off
    // with some still there (switched off by hand): only notes of lit classes count.
    for (std::size_t word = 0; word < heldNoteNumbers.size(); ++word)
    {
        for (auto bits = heldNoteNumbers[word]; bits != 0; bits &= bits - 1)
        {
            const auto note = (int) (word * 64) + __builtin_ctzll (bits);

            if ((litClasses >> PitchClassTrackerDetail::classOfNote[(std::size_t) note]) & 1)
                return note;
        }
    }

    return -1;
}
