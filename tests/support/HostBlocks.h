#pragma once

#include "engine/MidiBufferSplicing.h"

#include <algorithm>
#include <cstdint>
#include <vector>

/** A host event given by position and bytes, kept in the order given. */
struct HostEvent
{
    int position;
    std::vector<std::uint8_t> bytes;
};

/** The events into a buffer in exactly the given order (addEvent would sort them); the buffer
    is cleared first and keeps its storage. */
inline void fillBuffer (juce::MidiBuffer& buffer, const std::vector<HostEvent>& events)
{
    buffer.data.clearQuick();

    for (const auto& event : events)
        MidiBufferSplicing::appendEvent (buffer, event.position, event.bytes.data(), (int) event.bytes.size());
}

inline juce::MidiBuffer bufferOf (const std::vector<HostEvent>& events)
{
    juce::MidiBuffer buffer;
    fillBuffer (buffer, events);
    return buffer;
}

/** Where a plugin puts host events: inside a block of numSamples and in order, each one at the
    nearest such position to its own (a block of 0 samples takes them at 0). */
inline std::vector<HostEvent> placedInBlock (std::vector<HostEvent> events, int numSamples)
{
    int position = 0;

    for (auto& event : events)
        position = event.position = std::clamp (event.position, position, std::max (0, numSamples - 1));

    return events;
}
