#include "midi/AlsaInputDecoding.h"

#include <alsa/asoundlib.h>
#include <gtest/gtest.h>

#include <cstring>

namespace
{
using Bytes = std::vector<std::uint8_t>;

struct Collector final : juce::MidiInputCallback
{
    void handleIncomingMidiMessage (juce::MidiInput*, const juce::MidiMessage& message) override
    {
        got.emplace_back (message.getRawData(), message.getRawData() + message.getRawDataSize());
    }

    std::vector<Bytes> got;
};

snd_seq_event_t sysexEvent (Bytes& data)
{
    snd_seq_event_t event;
    std::memset (&event, 0, sizeof (event));
    event.type = SND_SEQ_EVENT_SYSEX;
    event.flags = SND_SEQ_EVENT_LENGTH_VARIABLE;
    event.data.ext.len = (unsigned int) data.size();
    event.data.ext.ptr = data.data();
    return event;
}
} // namespace

// Any client may send any event to our port: a system-exclusive event whose data does not come
// with it carries a pointer into the sender's memory. It is no message, and a message being
// assembled from proper parts is not disturbed by it.
TEST (AlsaInputDecoding, SystemExclusiveWithoutItsDataIsIgnored)
{
    AlsaInputDecoder decoder;
    ASSERT_TRUE (decoder.isReady());
    Collector collector;

    Bytes start { 0xf0, 0x7e, 0x01 }, end { 0x02, 0xf7 };
    decoder.decode (sysexEvent (start), 0.0, collector);

    for (const auto flags : { SND_SEQ_EVENT_LENGTH_FIXED, SND_SEQ_EVENT_LENGTH_VARUSR })
    {
        SCOPED_TRACE (flags);
        snd_seq_event_t stray;
        std::memset (&stray, 0, sizeof (stray));
        stray.type = SND_SEQ_EVENT_SYSEX;
        stray.flags = (unsigned char) flags;
        stray.data.ext.len = 3;
        stray.data.ext.ptr = reinterpret_cast<void*> (std::uintptr_t { 0x10 }); // not ours to read
        decoder.decode (stray, 0.0, collector);
    }

    decoder.decode (sysexEvent (end), 0.0, collector);
    EXPECT_EQ (collector.got, (std::vector<Bytes> { { 0xf0, 0x7e, 0x01, 0x02, 0xf7 } }));
}

// A device that sends as fast as we deliver keeps the backlog from ever running empty: what was
// delivered must not pile up meanwhile.
TEST (AlsaInputDecoding, BacklogThatNeverEmptiesStaysBounded)
{
    constexpr size_t bound = 8 * (sizeof (snd_seq_event_t) + 100);
    AlsaEventBacklog backlog (bound);
    Bytes data (100, 0x11);
    auto event = sysexEvent (data);

    for (int i = 0; i < 4; ++i)
        backlog.append (event);

    size_t largest = 0;

    for (int round = 0; round < 10000; ++round)
    {
        ASSERT_TRUE (backlog.hasRoom());
        backlog.append (event);

        snd_seq_event_t taken;
        ASSERT_TRUE (backlog.takeNext (taken));
        ASSERT_EQ (taken.data.ext.len, data.size());
        ASSERT_EQ (0, std::memcmp (taken.data.ext.ptr, data.data(), data.size()));
        largest = std::max (largest, backlog.getStoredBytes());
    }

    EXPECT_FALSE (backlog.isEmpty());
    EXPECT_LE (largest, 2 * (bound + sizeof (snd_seq_event_t) + data.size()));
}
