#pragma once

#include "engine/SwitchBoard.h"

/** Told of the held set after each step that changed a switch, and when every state is sent
    again (see SwitchBoard::Outlets::heldSetWithTurnHeld): for the chord's name, the OSC output
    and the resend. Called during the switch board's turn, on whichever thread took it (the MIDI
    input thread, the message thread, a plugin's audio thread): it must not block, allocate or do
    I/O, and it has one caller at a time.

    The set comes by value: its eight bytes travel in a register, where a reference would first
    store them, and every store on the note path waits for the turn's lock to be let go.
*/
class HeldSetListener
{
public:
    virtual ~HeldSetListener() = default;

    virtual void heldSetChanged (SwitchBoard::HeldSet) noexcept = 0;
};
