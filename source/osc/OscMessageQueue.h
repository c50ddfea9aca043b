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
        set         // the twelve states: <prefix>/set i MASK, then <prefix>/chord s NAME if it changed
    };

    Kind kind = Kind::set;
    std::uint8_t pitchClass = 0;    // pitchClass: 0..11
    bool isOn = false;              // pitchClass
    std::uint16_t states = 0;       // set: bit N = class N
    std::int8_t lowestPitchClass = -1; // set: the lowest held note's class, -1 if not known
    bool resendChord = false;       // set: send the chord name even if it did not change

    bool operator== (const OscMessage& other) const noexcept
    {
        return kind == other.kind && pitchClass == other.pitchClass && isOn == other.isOn && states == other.states
               && lowestPitchClass == other.lowestPitchClass && resendChord == other.resendChord;
    }
};

/** A fixed ring of messages from the threads that change the switches to the one thread that
    sends them. When the sender falls behind by more than a whole ring, the oldest messages are
    lost (counted) and it goes on with the newest half ring: the newest state always gets through.

    Writers take turns (the owner serialises them: one writer at a time, from any thread); one
    reader. Each slot is one 64-bit atomic word, the message packed with the number of its write,
    so a slot is never seen half written, and the reader knows from the number whether the writers
    came round again while it copied it. A write is two atomic stores: no allocation, no wait, no
    lock, no system call, so the audio thread may write.

    The reader copies messages out in batches and handles them after the copy, away from the ring,
    and keeps half a ring away from the slots the writers write next: so that a slow target costs
    the writers few cache lines fetched back from the reader's core.
*/
class OscMessageQueue
{
public:
    static constexpr std::uint64_t capacity = 1024; // a power of two

    /** Appends a message, overwriting the oldest if the ring is full. Writer side. */
    void write (const OscMessage& message) noexcept
    {
        const auto ticket = writeCount.load (std::memory_order_relaxed);
        slots[ticket & (capacity - 1)].store ((std::uint64_t) tagOf (ticket) << 32 | pack (message), std::memory_order_relaxed);
        writeCount.store (ticket + 1, std::memory_order_release);
    }

    /** Hands every message written since the last call to the function, oldest first, and
        returns how many were lost (overwritten before they were read). Reader side. */
    template <typename Function>
    std::uint64_t drain (Function&& function)
    {
        std::uint64_t lost = 0;
        drain (function, [&lost] (std::uint64_t more) { lost += more; });
        return lost;
    }

    /** The same, telling each loss to onLost as soon as it is found: against writers that never
        pause, the reader may not catch up for as long as they write. Reader side. */
    template <typename Function, typename OnLost>
    void drain (Function&& function, OnLost&& onLost)
    {
        std::array<OscMessage, batchSize> batch;

        for (;;)
        {
            const auto end = writeCount.load (std::memory_order_acquire);

            if (end == readCount)
                return;

            std::uint64_t lost = 0;

            if (end - readCount > capacity)
            {
                lost += end - capacity / 2 - readCount;
                readCount = end - capacity / 2;
            }

            const auto toCopy = std::min<std::uint64_t> (end - readCount, batchSize);
            std::size_t copied = 0;

            for (std::uint64_t i = 0; i < toCopy; ++i)
            {
                const auto ticket = readCount + i;
                const auto word = slots[ticket & (capacity - 1)].load (std::memory_order_relaxed);

                if ((std::uint32_t) (word >> 32) == tagOf (ticket))
                    batch[copied++] = unpack ((std::uint32_t) word);
                else
                    ++lost; // the writers came round again and overwrote it
            }

            readCount += toCopy;

            if (lost != 0)
                onLost (lost);

            for (std::size_t i = 0; i < copied; ++i)
                function (batch[i]);
        }
    }

    /** Skips whatever was written so far, e.g. before a new target is sent to. Reader side. */
    void skipWritten() noexcept { readCount = writeCount.load (std::memory_order_acquire); }

private:
    static constexpr std::size_t batchSize = 64;

    // The tag of a write: its number plus one, so that a slot never written (0) is older than
    // the first write.
    static constexpr std::uint32_t tagOf (std::uint64_t ticket) noexcept { return (std::uint32_t) (ticket + 1); }

    static std::uint32_t pack (const OscMessage& message) noexcept
    {
        return (std::uint32_t) message.kind
               | (std::uint32_t) (message.pitchClass & 0xf) << 2
               | (message.isOn ? 1u : 0u) << 6
               | (message.resendChord ? 1u : 0u) << 7
               | (std::uint32_t) (message.lowestPitchClass & 0xf) << 8
               | (std::uint32_t) (message.states & 0xfff) << 12;
    }

    static OscMessage unpack (std::uint32_t bits) noexcept
    {
        OscMessage message;
        message.kind = (bits & 3u) == 0 ? OscMessage::Kind::pitchClass : OscMessage::Kind::set;
        message.pitchClass = (std::uint8_t) (bits >> 2 & 0xfu);
        message.isOn = (bits >> 6 & 1u) != 0;
        message.resendChord = (bits >> 7 & 1u) != 0;
        const auto lowest = (int) (bits >> 8 & 0xfu);
        message.lowestPitchClass = (std::int8_t) (lowest < 12 ? lowest : -1);
        message.states = (std::uint16_t) (bits >> 12 & 0xfffu);
        return message;
    }

    // The writers' count and the reader's on cache lines of their own: the reader moves its
    // count with every message, and sharing a line with the writers' would make each write wait
    // for that line to come back from the reader's core.
    static constexpr std::size_t cacheLine = 64;

    alignas (cacheLine) std::array<std::atomic<std::uint64_t>, capacity> slots {};
    alignas (cacheLine) std::atomic<std::uint64_t> writeCount { 0 }; // the writers' (relaxed: they take turns under the owner's lock)
    alignas (cacheLine) std::uint64_t readCount = 0;                 // the reader's
    [[maybe_unused]] char paddingAfterReadCount[cacheLine - sizeof (std::uint64_t)] {}; // keeps the next member off the line
};
