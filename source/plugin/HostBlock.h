#pragma once

#include "engine/SwitchBoard.h"

#include <juce_audio_basics/juce_audio_basics.h>

/** A plugin's MIDI output for one host block, built on the audio thread: first what was queued
    before the block, then each host event as it came, each directly followed by the controllers
    it caused, at its sample position.

    Its storage is reserved once, so a block allocates only when it holds more events than any
    block before it.
*/
class HostBlock
{
public:
    HostBlock();

    /** Starts a block with the given events (the queue for it). */
    void start (const juce::MidiBuffer& queued) noexcept;

    /** Appends one event; the board's controllers for the block land here. */
    void append (int samplePosition, const juce::uint8* bytes, int numBytes) noexcept;

    /** Each host event in order, each followed by what the board makes of it. A host can only
        place events inside the block and in order (some refuse others, some write past their
        buffer): an event outside the block, or ahead of the one before it, goes to the nearest
        position that keeps both, with its controllers. The caller holds the board's turn and
        passes the board's outlets, whose calls then compile inline. */
    template <typename OutletsClass>
    void placeHostEvents (const juce::MidiBuffer& host, int numSamples, SwitchBoard& board, OutletsClass& boardsOutlets) noexcept
    {
        const auto lastSample = juce::jmax (0, numSamples - 1);
        int position = 0;

        for (const auto metadata : host)
        {
            position = juce::jlimit (position, lastSample, metadata.samplePosition);
            append (position, metadata.data, metadata.numBytes);
            board.handleMessageWithTurnHeld (boardsOutlets, metadata.data, metadata.numBytes,
                                                    SwitchBoard::Placement::inBlock (position));
        }
    }

    /** Replaces the host's events with the block. The host's buffer keeps its storage: it grows
        only if the block is bigger than any before. */
    void copyInto (juce::MidiBuffer& host) const noexcept;

private:
    static constexpr int capacityBytes = 256 * 1024; // the block's events plus controllers

    juce::MidiBuffer block;
};
