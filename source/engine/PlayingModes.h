#pragma once

#include <cstdint>

/** Opt-in ways of tracking and sending, for players who need more than the plain rule (a note-on
    turns its pitch class on, any note-off of the class turns it off, one input channel, a mapping
    button sends 127 only). Every mode is off by default; with all of them off nothing behaves
    differently from a build without them.
*/
struct PlayingModes
{
    /** A pitch class turns on with its first held note and off when the last held note of the
        class is released. */
    bool countHeld = false;

    /** Notes on all sixteen channels are tracked, not only those on the input channel. */
    bool anyChannel = false;

    /** All Notes Off (controller 123) and All Sound Off (controller 120) on a tracked channel turn
        every lit pitch class off. */
    bool obeyAllNotesOff = false;

    /** A mapping button sends 127 and, about 150 ms later, 0 for the same controller. */
    bool tapMapping = false;

    bool operator== (const PlayingModes& other) const noexcept
    {
        return countHeld == other.countHeld && anyChannel == other.anyChannel
            && obeyAllNotesOff == other.obeyAllNotesOff && tapMapping == other.tapMapping;
    }

    bool operator!= (const PlayingModes& other) const noexcept { return ! operator== (other); }

    bool anyOn() const noexcept { return countHeld || anyChannel || obeyAllNotesOff || tapMapping; }
};
