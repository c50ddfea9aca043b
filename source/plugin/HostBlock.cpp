/*
 * Collects a block's events in a buffer of its own, so the host's buffer can still be read while
 * this one grows, until copyInto overwrites it.
 */
#include "plugin/HostBlock.h"

#include "engine/MidiBufferSplicing.h"

HostBlock::HostBlock()
{
    block.ensureSize ((size_t) capacityBytes);
}

void HostBlock::start (const juce::MidiBuffer& queued) noexcept
{
    // Clearing this way keeps the storage reserved by the constructor.
    block.data.clearQuick();
    block.data.addArray (queued.data.begin(), queued.data.size());
}

void HostBlock::append (int samplePosition, const juce::uint8* bytes, int numBytes) noexcept
{
    MidiBufferSplicing::appendEvent (block, samplePosition, bytes, numBytes);
}

void HostBlock::copyInto (juce::MidiBuffer& host) const noexcept
{
    host.data.clearQuick();
    host.data.addArray (block.data.begin(), block.data.size());
}
