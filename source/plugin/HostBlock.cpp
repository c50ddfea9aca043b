#include "plugin/HostBlock.h"

#include "engine/MidiBufferSplicing.h"

HostBlock::HostBlock()
{
    block.ensureSize ((size_t) capacityBytes);
}

void HostBlock::start (const juce::MidiBuffer& queued) noexcept
{
    block.data.clearQuick();
    block.data.addArray (queued.data.begin(), queued.data.size());
}

void HostBlock::append (int samplePosition, const juce::uint8* bytes, int numBytes) noexcept
{
    MidiBufferSplicing::appendEvent (block, samplePosition, bytes, numBytes);
}

void HostBlock::placeHostEvents (const juce::MidiBuffer& host, int numSamples, SwitchBoard& board) noexcept
{
    const auto lastSample = juce::jmax (0, numSamples - 1);
    int position = 0;

    for (const auto metadata : host)
    {
        position = juce::jlimit (position, lastSample, metadata.samplePosition);
        append (position, metadata.data, metadata.numBytes);
        board.handleMessageWithTurnHeld (metadata.data, metadata.numBytes, SwitchBoard::Placement::inBlock (position));
    }
}

void HostBlock::copyInto (juce::MidiBuffer& host) const noexcept
{
    host.data.clearQuick();
    host.data.addArray (block.data.begin(), block.data.size());
}
