#pragma once

#include "engine/PlayingModes.h"

#include <juce_core/juce_core.h>

#include <cstddef>
#include <cstdint>
#include <optional>

/** The settings a state block carries. Names are device display names (empty = none); numbers are
    kept as read, whatever their range: every reader of them tolerates any value.
*/
struct ZentrelSettings
{
    juce::String midiInput;
    juce::String midiOutput;
    std::int32_t inputChannel = 7;
    std::int32_t outputChannel = 8;
    std::int32_t baseCC = 20;
    PlayingModes playingModes {};

    // Outputs beside the controllers, each off until chosen.
    juce::String oscTarget {};              // "HOST:PORT" of the OSC receiver; empty: no OSC
    juce::String oscPrefix { "/zentrel" };  // the address prefix of the OSC messages
    std::int32_t resendEveryMs = 0;         // the period of the twelve states sent again; 0: never
    bool showChord = false;                 // the held chord named in the window and the monitor

    bool operator== (const ZentrelSettings& other) const noexcept
    {
        return midiInput == other.midiInput && midiOutput == other.midiOutput
            && inputChannel == other.inputChannel && outputChannel == other.outputChannel
            && baseCC == other.baseCC && playingModes == other.playingModes
            && oscTarget == other.oscTarget && oscPrefix == other.oscPrefix
            && resendEveryMs == other.resendEveryMs && showChord == other.showChord;
    }

    bool operator!= (const ZentrelSettings& other) const noexcept { return ! operator== (other); }
};

/** Turns settings into the state block the host stores, and back.

    The block is the framework's XML-in-binary envelope (a magic number, the text's length, the
    text, a zero byte) around a one-line document with the root "ZentrelState" and one attribute
    per setting. Each playing mode that is on adds an attribute with the value 1 after those
    (countHeld, anyChannel, obeyAllNotesOff, tapMapping); a mode that is off adds nothing, so a
    block with every mode off is the block of a build without modes, and such builds read blocks
    with modes (ignoring the attributes). The outputs beside the controllers follow the same rule:
    oscTarget, oscPrefix, resendEveryMs and showChord are written only when they differ from
    their initial values.
*/
namespace StateCodec
{
    /** The block for these settings. */
    juce::MemoryBlock write (const ZentrelSettings&);

    /** The settings a block holds, or nothing when it cannot be read as a whole. A text that is
        not a complete document (see isCompleteDocument) is not read at all, even where the XML
        parser would make an element of it. The root's name is not checked and unknown attributes
        and children are ignored; a missing attribute gives that setting's initial value; integers
        are read leniently, as atoi does, saturating at the 32-bit limits. A mode attribute is read
        as such an integer: anything but 0 turns the mode on.
    */
    std::optional<ZentrelSettings> read (const void* data, int sizeInBytes);

    /** False for a text that was cut short; see StateText::isCompleteDocument. */
    bool isCompleteDocument (const char* text, std::size_t numBytes) noexcept;
}
