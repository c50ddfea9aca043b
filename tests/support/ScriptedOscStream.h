#pragma once

#include "support/LoopbackOsc.h"

#include <chrono>
#include <cstdint>
#include <string>
#include <vector>

/** A host's note stream for a plugin with OSC on, and the messages a receiver must get from it:
    the same for every plugin format, so that each format's test plays it in its own host. No
    framework code, for the hosts that link none. */
namespace ScriptedOscStream
{
    struct HostNote
    {
        int block;   // which of the blocks, from 0
        int frame;   // within the block
        std::vector<std::uint8_t> bytes;
    };

    constexpr int numBlocks = 2;

    /** With every input channel followed: E, C below it on channel 2, G, then E released in the
        second block. */
    inline const std::vector<HostNote>& notes()
    {
        static const std::vector<HostNote> stream {
            { 0, 10, { 0x90, 64, 100 } },
            { 0, 20, { 0x91, 60, 100 } },
            { 0, 30, { 0x90, 67, 100 } },
            { 1, 5, { 0x80, 64, 0 } },
        };
        return stream;
    }

    /** Each switch change, the set after it and the held set's name (a set class while the set
        names no chord), in the order the notes give them, under the address prefix. */
    inline std::vector<std::string> expectedMessages (const std::string& prefix)
    {
        const std::vector<std::string> paths {
            "/pc/4 i 1", "/set i 16",  "/chord s [0] <0,0,0,0,0,0>",
            "/pc/0 i 1", "/set i 17",  "/chord s [0,4] <0,0,0,1,0,0>",
            "/pc/7 i 1", "/set i 145", "/chord s C",
            "/pc/4 i 0", "/set i 129", "/chord s C5",
        };
        std::vector<std::string> messages;

        for (const auto& path : paths)
            messages.push_back (prefix + path);

        return messages;
    }

    /** The messages that arrive: up to 'count', each waited for at most a few seconds, then any
        that come within a short while after them (which a test then sees as surplus). */
    inline std::vector<std::string> receive (const LoopbackSocket& receiver, std::size_t count)
    {
        std::vector<std::string> received;

        while (received.size() < count)
        {
            const auto datagram = receiver.receive (std::chrono::seconds (5));

            if (! datagram)
                return received;

            received.push_back (decode (*datagram));
        }

        while (const auto surplus = receiver.receive (std::chrono::milliseconds (150)))
            received.push_back (decode (*surplus));

        return received;
    }
}
