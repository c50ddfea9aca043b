#pragma once

#include "engine/PlayingModes.h"

#include <algorithm>
#include <array>
#include <cstddef>
#include <cstdint>
#include <set>
#include <utility>
#include <vector>

/** The twelve pitch-class switches as the tracking rules and playing modes describe them,
    written from the message layout and those rules rather than from PitchClassTracker's code, so
    that tests and fuzzers can check the processor against it. Knows nothing of where the
    controllers go: receive() says which switches a message changed, in the order the processor
    sends their controllers (lowest class first).
*/
struct SwitchModel
{
    std::array<bool, 12> flags {};
    std::int32_t inputChannel = 7; // the processor's field: set both together
    PlayingModes modes;

    // While counting: the notes held, as (channel, data byte). They are forgotten at the first
    // message after counting or any-channel was switched, or after the input channel changed
    // while any-channel is off.
    std::set<std::pair<int, int>> held;
    bool forgetAtNextMessage = false;
    std::int32_t inputChannelAtLastMessage = 0;

    struct Change
    {
        int pitchClass;
        bool isOn;
    };

    void setModes (const PlayingModes& newModes)
    {
        if (newModes.countHeld != modes.countHeld || newModes.anyChannel != modes.anyChannel)
            forgetAtNextMessage = true;

        modes = newModes;
    }

    /** One message of any bytes: the switches it changed, each changed in flags already. */
    std::vector<Change> receive (const std::uint8_t* bytes, std::size_t size)
    {
        std::vector<Change> changes;

        if (forgetAtNextMessage || (! modes.anyChannel && inputChannel != inputChannelAtLastMessage))
            held.clear();

        forgetAtNextMessage = false;
        inputChannelAtLastMessage = inputChannel;

        if (size < 3)
            return changes;

        const auto status = bytes[0];
        const auto channel = (status & 0x0f) + 1;
        const auto isTracked = modes.anyChannel || channel == inputChannel;

        if ((status >> 4) == 0xb && modes.obeyAllNotesOff && isTracked && (bytes[1] == 120 || bytes[1] == 123))
        {
            held.clear();

            for (int pitchClass = 0; pitchClass < 12; ++pitchClass)
                change (pitchClass, false, changes);

            return changes;
        }

        const auto isNoteOn = (status >> 4) == 0x9;

        if ((! isNoteOn && (status >> 4) != 0x8) || ! isTracked)
            return changes;

        const auto pitchClass = bytes[1] % 12;
        const auto on = isNoteOn && bytes[2] != 0;

        if (! modes.countHeld)
        {
            change (pitchClass, on, changes);
            return changes;
        }

        // A note-on holds its note and lights the class; a note-off releases its note, and the
        // class goes off once none of its notes is held.
        const std::pair<int, int> note { channel, bytes[1] };

        if (on)
        {
            if (held.insert (note).second)
                change (pitchClass, true, changes);

            return changes;
        }

        held.erase (note);

        if (std::none_of (held.begin(), held.end(), [pitchClass] (const auto& n) { return n.second % 12 == pitchClass; }))
            change (pitchClass, false, changes);

        return changes;
    }

    std::vector<Change> receive (const std::vector<std::uint8_t>& bytes) { return receive (bytes.data(), bytes.size()); }

    /** The controller of a switch: the channel clamped into 1..16, the number's low 7 bits. */
    static std::array<std::uint8_t, 3> controllerBytes (std::int32_t outputChannel, std::int32_t baseCC, int pitchClass, bool isOn)
    {
        const auto channel = outputChannel < 1 ? 1 : (outputChannel > 16 ? 16 : outputChannel);
        return { (std::uint8_t) (0xb0 + channel - 1),
                 (std::uint8_t) (((std::uint32_t) baseCC + (std::uint32_t) pitchClass) % 128u),
                 (std::uint8_t) (isOn ? 127 : 0) };
    }

private:
    void change (int pitchClass, bool on, std::vector<Change>& changes)
    {
        if (flags[(size_t) pitchClass] != on)
        {
            flags[(size_t) pitchClass] = on;
            changes.push_back ({ pitchClass, on });
        }
    }
};
