#pragma once

#include "midi/SwitchSending.h"

#include <array>

/** The standalone app's way: a controller is sent to the output device at once, on the thread
    that changed the switch (the MIDI input thread for a note), for the shortest path from a
    note to its controller; its copy for the processor's MIDI output waits in a queue for the
    next block.

    A turn is the output lock (BoundDevices::getOutputLock): a flag change, its send and its
    place in the queue happen under it. It is held by the MIDI input thread and the message
    thread only, never by the audio thread, which takes only the queue's own lock.
*/
class DirectSending final : public SwitchSending
{
public:
    using SwitchSending::SwitchSending;

    void beginTurn() noexcept override;
    void endTurn() noexcept override;
    void emitWithTurnHeld (int pitchClass, SwitchBoard::Controller, SwitchBoard::Placement) noexcept override;
    void handleMessage (SwitchBoard&, const std::uint8_t* bytes, int size) noexcept override;

    /** The queue goes after the host's own messages at sample 0; the audio passes untouched. */
    void processBlock (juce::MidiBuffer&, int numSamples, SwitchBoard&) noexcept override;

private:
    /** The message for a controller, made once for each class and state and again only when
        the settings changed what it holds: sending a message made long before is quicker than
        one whose bytes were only just written. During a turn only. */
    const juce::MidiMessage& messageFor (int pitchClass, SwitchBoard::Controller) noexcept;

    std::array<juce::MidiMessage, 2 * SwitchBoard::numPitchClasses> messages; // under the output lock

    juce::CriticalSection queueLock; // guards queue and nothing else; nests inside the output lock
    juce::MidiBuffer queue;

    JUCE_DECLARE_NON_COPYABLE_WITH_LEAK_DETECTOR (DirectSending)
};
