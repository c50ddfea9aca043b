#pragma once

#include <algorithm>
#include <array>
#include <atomic>
#include <cstdint>

/** One message on its way to the OSC target, before the sender gives it its address. */
struct OscMessage
{
    enum class Kind : std::uint8_t
    {
        pitchClass, // one switch changed: <prefix>/pc/N i 1|0
        set,        // the twelve states: <prefix>/set i MASK, then <prefix>/chord s NAME if it changed
        change      // <prefix>/pc/N for each class in changedClasses, lowest first, then as set
    };

    Kind kind = Kind::set;
    std::uint8_t pitchClass = 0;       // pitchClass: 0..11
    bool isOn = false;                 // pitchClass
    std::uint16_t states = 0;          // set, change: bit N = class N
    std::int8_t lowestPitchClass = -1; // set, change: the lowest held note's class, -1 if not known
    bool resendChord = false;          // set, change: send the chord name even if it did not change
    std::uint16_t changedClasses = 0;  // change: bit N = class N changed, to its state in states

    /** The messages it stands for before the chord's (which the sender adds when the name
        changed): what a loss of it counts. */
    std::uint32_t messageCount() const noexcept
    {
        if (kind != Kind::change)
            return 1;

        std::uint32_t count = 1;

        for (auto changed = (std::uint32_t) changedClasses & 0xfffu; changed != 0; changed &= changed - 1)
            ++count;

        return count;
    }

    bool operator== (const OscMessage& other) const noexcept
    {
        return kind == other.kind && pitchClass == other.pitchClass && isOn == other.isOn && states == other.states
               && lowestPitchClass == other.lowestPitchClass && resendChord == other.resendChord
               && changedClasses == other.changedClasses;
    }
};

/** A fixed ring of messages from the threads that change the switches to the one thread that
    sends them. When the sender falls behind by more than a whole ring, the oldest writes are
    lost (counted in the messages they stood for) and it goes on with the newest half ring: the
    newest state always gets through.

    Writers take turns (the owner serialises them: one writer at a time, from any thread); one
    reader. Each slot is one 64-bit atomic word, the message packed with the number of its write,
    so a slot is never seen half written, and the reader knows from the number whether the writers
    came round again while it copied it. A change of the held set is one write, however many
    messages it becomes. A write is two atomic stores: no allocation, no wait, no lock, no system
    call, so the audio thread may write.

    The writers' count is one word: the writes and the messages they stand for, 32 bits each
    (both counted modulo 2^32; the reader is never 2^31 writes behind). So the reader, once it
    has been through every write of one reading of that word, knows exactly how many messages
    went missing on the way, whatever the lost writes held.

    The reader copies messages out in batches and handles them after the copy, away from the ring,
    and when more than a ring behind goes on half a ring away from the slots the writers write
    next: so that a slow target costs the writers few cache lines fetched back from the reader's
    core.
*/
class OscMessageQueue
{
public:
    static constexpr std::uint64_t capacity = 1024; // a power of two

    /** Appends a message, overwriting the oldest if the ring is full. Writer side. */
    void write (const OscMessage& message) noexcept
    {
        const auto before = written.load (std::memory_order_relaxed);
        const auto ticket = writesIn (before);
        slots[ticket & (capacity - 1)].store ((std::uint64_t) tagOf (ticket) << 32 | pack (message), std::memory_order_relaxed);
        written.store (countWord (ticket + 1, messagesIn (before) + message.messageCount()), std::memory_order_release);
    }

    /** Hands every message written since the last call to the function, oldest first, and
        returns how many messages were lost (overwritten before they were read). Reader side. */
    template <typename Function>
    std::uint64_t drain (Function&& function)
    {
        std::uint64_t lost = 0;

        while (! drain (function, [&lost] (std::uint64_t more) { lost += more; }))
        {
        }

        return lost;
    }

    /** The same, telling each loss to onLost as soon as it is found, and returning after it:
        against writers that never pause the reader may not catch up for as long as they write,
        and reading on at once would only take a core from them to send what is lost again. So
        it returns true once it has caught up, false after a loss (call again to go on with the
        newest). Reader side. */
    template <typename Function, typename OnLost>
    bool drain (Function&& function, OnLost&& onLost)
    {
        std::array<OscMessage, batchSize> batch;

        for (;;)
        {
            const auto upTo = written.load (std::memory_order_acquire);
            const auto end = writesIn (upTo);

            if (end == readCount)
                return true;

            if ((std::uint32_t) (end - readCount) > capacity)
                readCount = end - (std::uint32_t) (capacity / 2); // the rest are lost, counted below

            // The writes before end, in batches, until the writers come round again and
            // overwrite one: then the rest of them are lost too, and the next reading of the
            // count says where the newest are.
            std::uint32_t handedOut = 0;
            auto overtaken = false;

            while (readCount != end && ! overtaken)
            {
                const auto toCopy = std::min<std::uint32_t> (end - readCount, (std::uint32_t) batchSize);
                std::size_t copied = 0;

                for (std::uint32_t i = 0; i < toCopy; ++i)
                {
                    const auto ticket = readCount + i;
                    const auto word = slots[ticket & (capacity - 1)].load (std::memory_order_relaxed);

                    if ((std::uint32_t) (word >> 32) != tagOf (ticket))
                    {
                        overtaken = true;
                        continue;
                    }

                    batch[copied] = unpack ((std::uint32_t) word);
                    handedOut += batch[copied].messageCount();
                    ++copied;
                }

                readCount = overtaken ? end : readCount + toCopy;

                for (std::size_t i = 0; i < copied; ++i)
                    function (batch[i]);
            }

            // Each write up to end was handed out or lost: what was written and not handed out
            // is the loss, in messages.
            const auto lost = messagesIn (upTo) - accountedMessages - handedOut;
            accountedMessages = messagesIn (upTo);

            if (lost != 0)
            {
                onLost (lost);
                return false;
            }
        }
    }

    /** Skips whatever was written so far, e.g. before a new target is sent to. Reader side. */
    void skipWritten() noexcept
    {
        const auto upTo = written.load (std::memory_order_acquire);
        readCount = writesIn (upTo);
        accountedMessages = messagesIn (upTo);
    }

private:
    static constexpr std::size_t batchSize = 64;

    static constexpr std::uint32_t writesIn (std::uint64_t count) noexcept   { return (std::uint32_t) count; }
    static constexpr std::uint32_t messagesIn (std::uint64_t count) noexcept { return (std::uint32_t) (count >> 32); }
    static constexpr std::uint64_t countWord (std::uint32_t writes, std::uint32_t messages) noexcept
    {
        return (std::uint64_t) messages << 32 | writes;
    }

    // The tag of a write: its number plus one, so that a slot never written (0) is older than
    // the first write.
    static constexpr std::uint32_t tagOf (std::uint32_t ticket) noexcept { return ticket + 1; }

    // Bits 0-1: the kind. A switch or a set: the class 2-5, on 6, resend 7, the bass 8-11, the
    // states 12-23. A change: the changed classes 2-13, the states 14-25, the bass 26-29, resend 30.
    static std::uint32_t pack (const OscMessage& message) noexcept
    {
        if (message.kind == OscMessage::Kind::change)
            return (std::uint32_t) message.kind
                   | (std::uint32_t) (message.changedClasses & 0xfff) << 2
                   | (std::uint32_t) (message.states & 0xfff) << 14
                   | (std::uint32_t) (message.lowestPitchClass & 0xf) << 26
                   | (message.resendChord ? 1u : 0u) << 30;

        return (std::uint32_t) message.kind
               | (std::uint32_t) (message.pitchClass & 0xf) << 2
               | (message.isOn ? 1u : 0u) << 6
               | (message.resendChord ? 1u : 0u) << 7
               | (std::uint32_t) (message.lowestPitchClass & 0xf) << 8
               | (std::uint32_t) (message.states & 0xfff) << 12;
    }

    static OscMessage unpack (std::uint32_t bits) noexcept
    {
        const auto classOrNone = [] (std::uint32_t fourBits) { return (std::int8_t) (fourBits < 12 ? (int) fourBits : -1); };
        OscMessage message;

        if ((bits & 3u) == (std::uint32_t) OscMessage::Kind::change)
        {
            message.kind = OscMessage::Kind::change;
            message.changedClasses = (std::uint16_t) (bits >> 2 & 0xfffu);
            message.states = (std::uint16_t) (bits >> 14 & 0xfffu);
            message.lowestPitchClass = classOrNone (bits >> 26 & 0xfu);
            message.resendChord = (bits >> 30 & 1u) != 0;
            return message;
        }

        message.kind = (bits & 3u) == 0 ? OscMessage::Kind::pitchClass : OscMessage::Kind::set;
        message.pitchClass = (std::uint8_t) (bits >> 2 & 0xfu);
        message.isOn = (bits >> 6 & 1u) != 0;
        message.resendChord = (bits >> 7 & 1u) != 0;
        message.lowestPitchClass = classOrNone (bits >> 8 & 0xfu);
        message.states = (std::uint16_t) (bits >> 12 & 0xfffu);
        return message;
    }

    // The writers' count and the reader's on cache lines of their own: the reader moves its
    // count with every message, and sharing a line with the writers' would make each write wait
    // for that line to come back from the reader's core.
    static constexpr std::size_t cacheLine = 64;

    alignas (cacheLine) std::array<std::atomic<std::uint64_t>, capacity> slots {};
    alignas (cacheLine) std::atomic<std::uint64_t> written { 0 }; // the writers' (relaxed: they take turns under the owner's lock)
    alignas (cacheLine) std::uint32_t readCount = 0;              // the reader's: the next write to read
    std::uint32_t accountedMessages = 0;                          // the reader's: messages handed out or lost so far
    [[maybe_unused]] char paddingAfterReadCount[cacheLine - 2 * sizeof (std::uint32_t)] {}; // keeps the next member off the line
};
