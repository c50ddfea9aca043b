#pragma once

#include "engine/ControllerRing.h"
#include "midi/SwitchSending.h"
#include "plugin/HostBlock.h"

#include <memory>

/** A plugin's way: three threads change the switches, the audio thread (host notes), the MIDI
    input thread (a bound device's notes) and the message thread (mapping buttons, menu items),
    and none of them sends to the output device itself, since the audio thread must not wait
    for a device.

    A turn is switchLock, a short spin lock, which also guards the tracker, the queue for the
    next block, the block being built and the writing side of the outbox. Every turn is a few
    dozen instructions per controller, allocates nothing and does no I/O, so the audio thread
    never waits long for it. An output sender thread, started with the first bound output
    device, takes the controllers from the outbox in the order the flags changed and sends them
    under the output lock.
*/
class OutboxSending final : public SwitchSending
{
public:
    /** The flags and settings must outlive this; they give the twelve states after an overflow. */
    OutboxSending (BoundDevices&, const SwitchBoard::Flags&, SwitchBoard::Settings);
    ~OutboxSending() override;

    void beginTurn() noexcept override;

    /** Also tells the output sender, if one runs, that the outbox has news. Not the audio
        thread, which never signals (see processBlock). */
    void endTurn() noexcept override;

    void emitWithTurnHeld (int pitchClass, SwitchBoard::Controller, SwitchBoard::Placement) noexcept override;
    void handleMessage (SwitchBoard&, const std::uint8_t* bytes, int size) noexcept override;

    /** Rebuilds the block (HostBlock) as one turn, so no other thread's flag change falls
        between its notes: such a change is queued either before the block (and goes at its
        start) or after. */
    void processBlock (juce::MidiBuffer&, int numSamples, SwitchBoard&) noexcept override;

    /** Starts the output sender with the first bound output. */
    void outputBound() override;

    /** Ends the output sender after it sent what the outbox holds. */
    void finish() override;

private:
    class OutputSender;

    /** Sends what the outbox holds (and, after an overflow, the twelve states). Output sender thread. */
    void sendOutbox();

    const SwitchBoard::Flags& flags;
    const SwitchBoard::Settings settings;

    juce::SpinLock switchLock;
    ControllerRing outbox;
    juce::MidiBuffer queue;      // under switchLock: controllers waiting for the next block
    bool queueOverflowed = false; // under switchLock: the queue refused a controller
    HostBlock block;             // audio thread only, under switchLock while placing

    static constexpr int queueCapacityBytes = 64 * 1024; // ~7000 controllers waiting for a block

    std::unique_ptr<OutputSender> outputSender;           // from the first bound output on
    std::atomic<OutputSender*> runningSender { nullptr }; // set once it runs: write into the outbox

    JUCE_DECLARE_NON_COPYABLE_WITH_LEAK_DETECTOR (OutboxSending)
};
