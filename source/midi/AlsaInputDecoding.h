#pragma once

#include <juce_audio_devices/juce_audio_devices.h>

#include <cstdint>
#include <vector>

typedef struct snd_midi_event snd_midi_event_t;
typedef struct snd_seq_event snd_seq_event_t;

/** Turns the sequencer events of one input into MIDI messages, as the device sent them: one
    event is one message, except for the events that stand for several controllers (14-bit and
    parameter-number controllers), and a long system-exclusive message, which arrives in several
    events (the first starts with F0, the last ends with F7), is delivered whole. Events that are
    no MIDI message (port announcements, timer events) give nothing.

    Pure: no sequencer is needed, so it is tested and fuzzed on its own. Used on the input thread.
*/
class AlsaInputDecoder
{
public:
    /** A longer system-exclusive message is dropped whole, so a device that never ends one
        cannot make us hold more. */
    static constexpr size_t defaultMaxSysexSize = 1 << 20;

    explicit AlsaInputDecoder (size_t maxSysexBytes = defaultMaxSysexSize);
    ~AlsaInputDecoder();

    /** False when the library could not make its decoder; nothing is decoded then. */
    bool isReady() const noexcept { return decoder != nullptr; }

    /** Calls the callback (with no source) for every whole message this event completes. A
        system-exclusive event counts only with its data carried along (variable length). */
    void decode (const snd_seq_event_t& event, double timeStamp, juce::MidiInputCallback& callback);

    /** The bytes of a system-exclusive message still waiting for its end. */
    size_t getPendingSysexSize() const noexcept { return sysex.size(); }

private:
    void collectSystemExclusive (const snd_seq_event_t& event, double timeStamp, juce::MidiInputCallback& callback);

    static constexpr size_t decodeBufferSize = 32;

    snd_midi_event_t* decoder = nullptr;
    std::vector<std::uint8_t> sysex;
    const size_t maxSysexSize;

    JUCE_DECLARE_NON_COPYABLE (AlsaInputDecoder)
};

/** The events the input thread has read from the sequencer and not yet delivered, in arrival
    order, each followed by its variable-length data. It takes more only while it holds at most
    maxBytes, so that a burst waits here rather than in the kernel's queue (whose overflow
    discards all of it) and yet a device that floods us cannot take all memory.

    Pure, like the decoder. Used on the input thread only.
*/
class AlsaEventBacklog
{
public:
    static constexpr size_t defaultMaxBytes = 4 << 20; // about 150 000 events

    explicit AlsaEventBacklog (size_t maxBytes = defaultMaxBytes) : limit (maxBytes) {}

    /** False while more than maxBytes wait: the caller leaves new events in the kernel's queue. */
    bool hasRoom() const noexcept { return storage.size() - start <= limit; }

    /** Copies the event and, for a variable-length one, the data it points to. */
    void append (const snd_seq_event_t& event);

    bool isEmpty() const noexcept { return start == storage.size(); }

    /** Takes the oldest event; a variable-length one points into the backlog, valid until the
        next append or clear. False when empty. Delivered events are released as more come, so
        the backlog holds at most twice what waits, even if it never runs empty. */
    bool takeNext (snd_seq_event_t& event);

    /** Forgets everything, releasing nothing: call when empty, before reading more. */
    void clear() noexcept
    {
        storage.clear();
        start = 0;
    }

    size_t getStoredBytes() const noexcept { return storage.size(); }

private:
    std::vector<std::uint8_t> storage;
    size_t start = 0;
    const size_t limit;
};
