#pragma once

#include "engine/ControllerListener.h"

#include <atomic>
#include <cstdint>

/*  Notes that arrive on a channel the processor is not listening to, for the app to say so: the
    window's status line, or one line on standard error without a window. The processor records
    them on the MIDI input thread without locks (one bit per channel); the message thread takes
    them. Every call is passed on to the listener given, if any (the --monitor printer's), so
    both hear of everything while the processor has one listener.
*/
class IgnoredNoteWatch : public ControllerListener
{
public:
    /** alsoTell, if given, must outlive the watch. */
    explicit IgnoredNoteWatch (ControllerListener* alsoTell = nullptr) noexcept : next (alsoTell) {}

    /** Called on the sending thread, with the processor's output lock held. */
    void recordController (int pitchClass, const juce::MidiMessage& controller) noexcept override
    {
        if (next != nullptr)
            next->recordController (pitchClass, controller);
    }

    /** Called on the MIDI input thread for a note on a channel (1-16) not listened to. */
    void recordIgnoredNote (int channel) noexcept override
    {
        const auto bit = 1u << (std::uint32_t) ((channel - 1) & 15);

        // Loaded first: while the bit is set (a stream of notes on one channel) nothing is written.
        if ((heard.load (std::memory_order_relaxed) & bit) == 0)
            heard.fetch_or (bit, std::memory_order_relaxed);

        if (next != nullptr)
            next->recordIgnoredNote (channel);
    }

    /** Message thread: bit n set for each channel n + 1 with a note ignored since the last call. */
    std::uint32_t takeChannelsHeard() noexcept { return heard.exchange (0, std::memory_order_relaxed); }

    /** The lowest channel (1-16) of a set of bits from takeChannelsHeard, or 0 for none. */
    static int lowestChannel (std::uint32_t channels) noexcept
    {
        for (int i = 0; i < 16; ++i)
            if ((channels & (1u << (std::uint32_t) i)) != 0)
                return i + 1;

        return 0;
    }

private:
    ControllerListener* const next;
    std::atomic<std::uint32_t> heard { 0 };

    JUCE_DECLARE_NON_COPYABLE (IgnoredNoteWatch)
};
