#pragma once

#include "engine/ControllerListener.h"
#include "engine/HeldSetListener.h"

#include <juce_audio_basics/juce_audio_basics.h>
#include <juce_events/juce_events.h>

#include <array>
#include <atomic>
#include <cstdint>
#include <functional>

class ZentrelProcessor;

/*  What --monitor shows: every controller the processor sends, and notes that arrive on a
    channel it is not listening to.

    The processor only records, without locks or allocation: controllers into a single-producer
    queue (the processor records them under its output lock, so one thread at a time writes),
    ignored notes as one bit per channel. The message thread takes them out and turns them into
    lines (collect); ControllerMonitorPrinter does that a few times a second and prints them.
*/
class ControllerMonitor : public ControllerListener,
                          public HeldSetListener
{
public:
    ControllerMonitor() = default;

    /** With "Show chord" on, each change's last controller line ends in the held set's name:
        " chord Am7", " set [0,1,4] <1,0,1,0,1,0>" or " nothing held". Called on the same thread
        and under the same lock as recordController, right after the change's controllers. */
    void heldSetChanged (SwitchBoard::HeldSet) noexcept override;

    /** Called on the thread that sends the controller (MIDI input or message thread), with the
        processor's output lock held. Drops it if the queue is full (counted, and said once the
        queue has room again). */
    void recordController (int pitchClass, const juce::MidiMessage& controller) noexcept override;

    /** Called on the MIDI input thread for a note on a channel (1-16) not listened to. */
    void recordIgnoredNote (int channel) noexcept override;

    /** Called on the message thread: the lines for what was recorded since the last call.
        Controllers, in order, go to controllerLines ("C on -> CC 20 = 127 (ch 8)"); notices go to
        noticeLines: ignored notes ("notes on channel 1 ignored: listening on channel 7") at most
        once per channel per second, and controllers dropped from a full queue.
    */
    void collect (juce::StringArray& controllerLines, juce::StringArray& noticeLines,
                  int listeningChannel, juce::uint32 nowMs, bool isLastCall = false);

    /** While on, the last controller line of a collect waits for the next one, to have its
        chord appended should the chord come in between (isLastCall lets it go). Message thread. */
    void setNamingChords (bool shouldName) noexcept { namingChords = shouldName; }

    static constexpr int capacity = 4096;
    static constexpr juce::uint32 noticeIntervalMs = 1000;

private:
    struct Record
    {
        std::uint8_t pitchClass = 0, channel = 0, controller = 0, value = 0;
        bool isHeldSet = false;  // a held set (states, lowestNote), not a controller
        std::uint16_t states = 0;
        std::int16_t lowestNote = -1;
    };

    void write (const Record&) noexcept;

    juce::AbstractFifo fifo { capacity };
    std::array<Record, capacity> records {};
    std::atomic<std::uint32_t> ignoredChannels { 0 }; // bit n: a note on channel n + 1
    std::atomic<std::uint32_t> dropped { 0 };

    // Message thread only.
    std::array<juce::uint32, 16> lastNoticeMs {};
    std::array<bool, 16> noticed {};
    bool namingChords = false;
    juce::String waitingLine;       // a controller line that may still get its chord
    bool waitedOnce = false;

    JUCE_DECLARE_NON_COPYABLE_WITH_LEAK_DETECTOR (ControllerMonitor)
};

/*  Attaches a monitor to the app's processor (again after a reset replaces it) and prints its
    lines, controllers on stdout and notices on stderr. The monitor must outlive every processor
    it was attached to. Message thread.
*/
class ControllerMonitorPrinter : private juce::Timer
{
public:
    explicit ControllerMonitorPrinter (std::function<ZentrelProcessor*()> currentProcessor);
    ~ControllerMonitorPrinter() override;

    /** Prints what is waiting now; at the last call, also a line still waiting for its chord. */
    void printPending (bool isLastCall = false);

    /** The monitor, for a listener placed in front of it (see attachThrough). */
    ControllerListener& getMonitor() noexcept { return monitor; }

    /** From the next tick on, attaches front to the processor instead of the monitor; front must
        pass every call on to the monitor and outlive every processor it was attached to. */
    void attachThrough (ControllerListener& front) noexcept { attached = &front; }

    static constexpr int intervalMs = 50;

private:
    void timerCallback() override;

    std::function<ZentrelProcessor*()> currentProcessor;
    ZentrelProcessor* attachedTo = nullptr;
    ControllerMonitor monitor;
    ControllerListener* attached = &monitor;

    JUCE_DECLARE_NON_COPYABLE_WITH_LEAK_DETECTOR (ControllerMonitorPrinter)
};
