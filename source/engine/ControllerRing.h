#pragma once

#include <array>
#include <atomic>
#include <cstdint>

/** A fixed ring of controllers on their way from the threads that change the switches to the
    one thread that sends them to the output device.

    Writers must take turns (the caller serialises them with a lock); there is one reader. It
    never allocates, never blocks and never loses order. A write into a full ring is refused and
    remembered as an overflow, so the reader can send the whole switch state once it catches up:
    the receiver then ends in the state the switches are in, even if single changes were lost.
*/
class ControllerRing
{
public:
    static constexpr std::uint32_t capacity = 4096; // a power of two

    struct Entry
    {
        std::uint8_t pitchClass, status, controller, value;
    };

    /** Appends one entry; false (and an overflow remembered) if the ring is full. Writer side. */
    bool push (Entry entry) noexcept
    {
        const auto write = writeIndex.load (std::memory_order_relaxed);

        if (write - readIndex.load (std::memory_order_acquire) >= capacity)
        {
            overflowed.store (true, std::memory_order_release);
            return false;
        }

        entries[write & (capacity - 1)] = entry;
        writeIndex.store (write + 1, std::memory_order_release);
        return true;
    }

    /** Hands every entry written so far to the function, oldest first, and frees their places.
        Returns how many there were. Reader side. */
    template <typename Function>
    std::uint32_t drain (Function&& function)
    {
        const auto read = readIndex.load (std::memory_order_relaxed);
        const auto write = writeIndex.load (std::memory_order_acquire);

        for (auto index = read; index != write; ++index)
            function (entries[index & (capacity - 1)]);

        readIndex.store (write, std::memory_order_release);
        return write - read;
    }

    /** Whether a write was refused since the last call. Reader side. */
    bool takeOverflow() noexcept { return overflowed.exchange (false, std::memory_order_acq_rel); }

private:
    std::array<Entry, capacity> entries {};
    std::atomic<std::uint32_t> writeIndex { 0 }, readIndex { 0 };
    std::atomic<bool> overflowed { false };
};
