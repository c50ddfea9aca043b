#pragma once

#include <juce_audio_basics/juce_audio_basics.h>

#include <cstring>

/** Two juce::MidiBuffer placements in constant and linear time.

    juce::MidiBuffer::addEvent finds its place by walking the buffer from the start, so adding k
    messages at one sample position costs time in proportion to k squared. The controller queue
    can hold thousands of messages while no audio device runs, and the block that finally drains
    it runs on the audio thread. These functions place messages exactly where addEvent would, in
    time proportional to what they copy. They write the buffer's raw layout (per event: the sample
    position as int32, the byte count as uint16, then the bytes); the tests compare them with the
    framework's own placement, so a change of that layout shows there first.
*/
namespace MidiBufferSplicing
{
/** Appends one event at the end of the buffer, whatever the positions before it: unlike addEvent
    it keeps the order it is given, so a copy of another buffer's events stays as it was, events
    out of order included. Allocates only when the buffer's storage is full. */
inline void appendEvent (juce::MidiBuffer& buffer, int samplePosition, const juce::uint8* bytes, int numBytes)
{
    const auto position = (juce::int32) samplePosition;
    const auto size = (juce::uint16) numBytes;

    juce::uint8 header[sizeof (position) + sizeof (size)];
    std::memcpy (header, &position, sizeof (position));
    std::memcpy (header + sizeof (position), &size, sizeof (size));

    buffer.data.addArray (&header[0], (int) sizeof (header));
    buffer.data.addArray (bytes, numBytes);
}

/** The bytes an event takes in the buffer besides its own. */
constexpr int eventHeaderBytes = (int) (sizeof (juce::int32) + sizeof (juce::uint16));

/** Same result as buffer.addEvent (message, 0), for a buffer with no event after sample 0. */
inline void appendAtSampleZero (juce::MidiBuffer& buffer, const juce::MidiMessage& message)
{
    const juce::int32 position = 0;
    const auto size = (juce::uint16) message.getRawDataSize();

    juce::uint8 header[sizeof (position) + sizeof (size)];
    std::memcpy (header, &position, sizeof (position));
    std::memcpy (header + sizeof (position), &size, sizeof (size));

    buffer.data.addArray (&header[0], (int) sizeof (header));
    buffer.data.addArray (message.getRawData(), message.getRawDataSize());
}

/** Same result as buffer.addEvents (atSampleZero, 0, -1, 0), for a source whose events all lie
    at sample 0: they go after the buffer's events at sample 0 or earlier, before its later ones.
*/
inline void insertAfterSampleZero (juce::MidiBuffer& buffer, const juce::MidiBuffer& atSampleZero)
{
    const auto* bytes = buffer.data.begin();
    const auto total = buffer.data.size();
    int offset = 0;

    while (offset < total)
    {
        juce::int32 position;
        juce::uint16 size;
        std::memcpy (&position, bytes + offset, sizeof (position));
        std::memcpy (&size, bytes + offset + (int) sizeof (position), sizeof (size));

        if (position > 0)
            break;

        offset += (int) (sizeof (position) + sizeof (size)) + size;
    }

    buffer.data.insertArray (offset, atSampleZero.data.begin(), atSampleZero.data.size());
}
} // namespace MidiBufferSplicing
