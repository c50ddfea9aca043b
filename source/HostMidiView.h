#pragma once

#include "EditorModel.h"

#include <juce_gui_basics/juce_gui_basics.h>

/** What the window shows in a plugin, where the host's MIDI is always an input and always gets
    the controllers: an entry for it at the top of the input list, and a status line that names
    it beside any bound device. The app's window uses none of this. Message thread.
*/
namespace HostMidiView
{
    /** The device lists' entry for the host's MIDI; far beyond any device's position. */
    constexpr int itemId = 0x7fff0000;

    /** "Host MIDI (Ardour)", or "Host MIDI" where the host is not known. */
    juce::String entryName (const juce::String& hostDescription);

    /** "IN: Host MIDI (Ardour) all Ch + Keys Ch7 | OUT: Host MIDI Ch8 + Synth": where the notes
        come from and where the controllers go, bound devices included (none where the model
        binds no devices). */
    juce::String statusText (const EditorModel&, const juce::String& entry);
}
