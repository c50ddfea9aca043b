#pragma once

#include "engine/PlayingModes.h"

#include <cstddef>
#include <cstdint>
#include <optional>
#include <string>

/** The state block without the framework: the same bytes StateCodec writes and the same
    settings it reads, for a plugin entry that links no framework code.

    The block is a magic number, the text's length, a one-line XML text, a zero byte. The text is
    what the framework's XML writer makes of the one element: its default header, then the root
    "ZentrelState" with midiInput, midiOutput, inputChannel, outputChannel and baseCC, then an
    attribute with the value 1 for each playing mode that is on, then oscTarget, oscPrefix,
    resendEveryMs and showChord, each only when it differs from its initial value.
*/
namespace StateText
{
    /** The settings as a block holds them: names as UTF-8 (empty = none), numbers as read. */
    struct Settings
    {
        std::string midiInput;
        std::string midiOutput;
        std::int32_t inputChannel = 7;
        std::int32_t outputChannel = 8;
        std::int32_t baseCC = 20;
        PlayingModes playingModes {};

        // Outputs beside the controllers, each written only when it differs from its initial value.
        std::string oscTarget;                 // "HOST:PORT" of the OSC receiver; empty: no OSC
        std::string oscPrefix { "/zentrel" }; // the address prefix of the OSC messages
        std::int32_t resendEveryMs = 0;        // the period of the twelve states sent again; 0: never
        bool showChord = false;                // the held chord named in the window and the monitor

        bool operator== (const Settings& other) const noexcept
        {
            return midiInput == other.midiInput && midiOutput == other.midiOutput
                && inputChannel == other.inputChannel && outputChannel == other.outputChannel
                && baseCC == other.baseCC && playingModes == other.playingModes
                && oscTarget == other.oscTarget && oscPrefix == other.oscPrefix
                && resendEveryMs == other.resendEveryMs && showChord == other.showChord;
        }
    };

    /** The block for these settings, byte for byte as StateCodec::write makes it. Names that are
        not valid UTF-8 are written up to their first invalid byte. */
    std::string write (const Settings&);

    /** The settings a block holds, or nothing when it cannot be read as a whole. Never a setting
        that StateCodec::read would read differently: a block it reads is read the same here, or
        not at all where its reading would depend on the framework parser's leniency (a root with
        content or comments in its tag, names that are not ASCII, attributes without quotes).
        Every block the plugin or the framework writes is read. */
    std::optional<Settings> read (const void* data, std::size_t sizeInBytes);

    /** False for a text that was cut short: its first element (the root) is never closed, or the
        text ends inside markup (a tag, a comment, a CDATA section or a processing instruction).
        What follows a closed root is not otherwise looked at, and nothing else about the text is
        judged: the parser decides whether the rest is readable.

        Tags are followed as the framework's parser follows them: quoted values and comments
        inside a start tag are skipped, a start tag ending in "/>" is closed at once, and an end
        tag closes the innermost open element whatever its name.

        @param text      the text, not necessarily zero-terminated
        @param numBytes  its length in bytes
    */
    bool isCompleteDocument (const char* text, std::size_t numBytes) noexcept;
}
