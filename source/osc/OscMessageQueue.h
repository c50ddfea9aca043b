#pragma once

#include <array>
#include <atomic>
#include <cstdint>
#include <cstring>
#include <string_view>

/** One message on its way to the OSC target, without its address prefix. */
struct OscMessage
{
    enum class Kind : std::uint8_t
    {
        pitchClass, // <prefix>/pc/N i 1|0
        set,        // <prefix>/set i MASK
        chord       // <prefix>/chord s NAME
    };

    static constexpr std::size_t textCapacity = 48; // the longest chord or set-class name fits

    Kind kind = Kind::set;
    std::uint8_t pitchClass = 0; // pitchClass: 0..11
    std::int32_t value = 0;      // pitchClass: 1 or 0; set: bit N = class N
    std::uint8_t textLength = 0; // chord
    std::array<char, textCapacity> text {};

    std::string_view textView() const noexcept { return { text.data(), textLength }; }
};

/** A fixed ring of messages from the threads that change the switches to the one thread that
    sends them. When the sender falls behind by a whole ring, the oldest messages are
    overwritten: the newest state always gets through, and the reader counts what it lost.

    Writers take turns (the owner serialises them: one writer at a time, from any thread); one
    reader. A write is a fixed number of atomic stores into the next slot: it never allocates,
    never waits, takes no lock and makes no system call, so the audio thread may write. Each
    slot carries a sequence number, odd while it is being written, so the reader detects a slot
    that is overwritten while it reads it (a seqlock per slot).
*/
class OscMessageQueue
{
public:
    static constexpr std::uint64_t capacity = 1024; // a power of two

    /** Appends a message, overwriting the oldest if the ring is full. Writer side. */
    void write (const OscMessage& message) noexcept
    {
        const auto ticket = writeIndex.load (std::memory_order_relaxed);
        auto& slot = slots[ticket & (capacity - 1)];
        std::array<std::uint64_t, wordsPerMessage> words;
        pack (message, words);

        slot.sequence.store (2 * ticket + 1, std::memory_order_relaxed);
        std::atomic_thread_fence (std::memory_order_release);

        for (std::size_t i = 0; i < wordsPerMessage; ++i)
            slot.words[i].store (words[i], std::memory_order_relaxed);

        slot.sequence.store (2 * ticket + 2, std::memory_order_release);
        writeIndex.store (ticket + 1, std::memory_order_release);
    }

    /** Hands every message written since the last call to the function, oldest first, and
        returns how many were lost (overwritten before they were read). Reader side. */
    template <typename Function>
    std::uint64_t drain (Function&& function)
    {
        const auto end = writeIndex.load (std::memory_order_acquire);
        std::uint64_t lost = 0;

        // What lies more than a ring behind the writer is gone already.
        if (end - readIndex > capacity)
        {
            lost += end - capacity - readIndex;
            readIndex = end - capacity;
        }

        for (; readIndex != end; ++readIndex)
        {
            const auto& slot = slots[readIndex & (capacity - 1)];
            const auto expected = 2 * readIndex + 2;
            std::array<std::uint64_t, wordsPerMessage> words;

            const auto before = slot.sequence.load (std::memory_order_acquire);

            for (std::size_t i = 0; i < wordsPerMessage; ++i)
                words[i] = slot.words[i].load (std::memory_order_relaxed);

            std::atomic_thread_fence (std::memory_order_acquire);
            const auto after = slot.sequence.load (std::memory_order_relaxed);

            if (before != expected || after != expected)
            {
                ++lost; // the writer came round again and overwrote it
                continue;
            }

            function (unpack (words));
        }

        return lost;
    }

    /** Skips whatever was written so far, e.g. before a new target is sent to. Reader side. */
    void skipWritten() noexcept { readIndex = writeIndex.load (std::memory_order_acquire); }

private:
    static constexpr std::size_t wordsPerMessage = 1 + OscMessage::textCapacity / 8;

    static void pack (const OscMessage& message, std::array<std::uint64_t, wordsPerMessage>& words) noexcept
    {
        words[0] = (std::uint64_t) message.kind | (std::uint64_t) message.pitchClass << 8
                   | (std::uint64_t) message.textLength << 16 | (std::uint64_t) (std::uint32_t) message.value << 32;
        std::memcpy (&words[1], message.text.data(), OscMessage::textCapacity);
    }

    static OscMessage unpack (const std::array<std::uint64_t, wordsPerMessage>& words) noexcept
    {
        OscMessage message;
        message.kind = (OscMessage::Kind) (words[0] & 0xff);
        message.pitchClass = (std::uint8_t) (words[0] >> 8);
        message.textLength = (std::uint8_t) (words[0] >> 16);
        message.value = (std::int32_t) (std::uint32_t) (words[0] >> 32);
        std::memcpy (message.text.data(), &words[1], OscMessage::textCapacity);

        if (message.textLength > OscMessage::textCapacity)
            message.textLength = (std::uint8_t) OscMessage::textCapacity;

        return message;
    }

    static_assert (OscMessage::textCapacity % 8 == 0);

    struct Slot
    {
        std::atomic<std::uint64_t> sequence { 0 };
        std::array<std::atomic<std::uint64_t>, wordsPerMessage> words {};
    };

    std::array<Slot, capacity> slots {};
    std::atomic<std::uint64_t> writeIndex { 0 };
    std::uint64_t readIndex = 0; // the reader's
};
