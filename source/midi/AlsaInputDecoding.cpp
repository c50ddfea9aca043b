#include "midi/AlsaInputDecoding.h"
#include "midi/NotePathTrace.h"

#include <alsa/asoundlib.h>

#include <cstring>

AlsaInputDecoder::AlsaInputDecoder (size_t maxSysexBytes) : maxSysexSize (maxSysexBytes)
{
    if (snd_midi_event_new (decodeBufferSize, &decoder) < 0)
        decoder = nullptr;
    else
        snd_midi_event_no_status (decoder, 1); // every message with its status byte
}

AlsaInputDecoder::~AlsaInputDecoder()
{
    if (decoder != nullptr)
        snd_midi_event_free (decoder);
}

void AlsaInputDecoder::decode (const snd_seq_event_t& event, double timeStamp, juce::MidiInputCallback& callback)
{
    if (decoder == nullptr)
        return;

    if (event.type == SND_SEQ_EVENT_SYSEX)
    {
        collectSystemExclusive (event, timeStamp, callback);
        return;
    }

    unsigned char bytes[decodeBufferSize];
    const auto size = (int) snd_midi_event_decode (decoder, bytes, (long) sizeof (bytes), &event);

    for (int offset = 0; offset < size;)
    {
        const auto length = juce::MidiMessage::getMessageLengthFromFirstByte (bytes[offset]);

        if (length <= 0 || offset + length > size)
            break;

        NotePathTrace::stamp (NotePathTrace::decoded);
        callback.handleIncomingMidiMessage (nullptr, juce::MidiMessage (bytes + offset, length, timeStamp));
        NotePathTrace::stamp (NotePathTrace::handlerDone);
        offset += length;
    }
}

void AlsaInputDecoder::collectSystemExclusive (const snd_seq_event_t& event, double timeStamp, juce::MidiInputCallback& callback)
{
    // Only data that came with the event is ours to read: any client may send us a
    // system-exclusive event of fixed length, whose pointer belongs to the sender's memory.
    if (! snd_seq_ev_is_variable (&event))
        return;

    const auto* data = static_cast<const std::uint8_t*> (event.data.ext.ptr);
    const auto size = (size_t) event.data.ext.len;

    if (data == nullptr || size == 0)
        return;

    if (data[0] == 0xf0)
        sysex.clear();
    else if (sysex.empty())
        return; // the rest of a message whose start was not seen

    if (sysex.size() + size > maxSysexSize)
    {
        sysex.clear();
        return;
    }

    sysex.insert (sysex.end(), data, data + size);

    if (sysex.back() == 0xf7)
    {
        callback.handleIncomingMidiMessage (nullptr, juce::MidiMessage (sysex.data(), (int) sysex.size(), timeStamp));
        sysex.clear();
    }
}

//==============================================================================
void AlsaEventBacklog::append (const snd_seq_event_t& event)
{
    // What was delivered goes once it is as large as what waits, so a backlog that never runs
    // empty (a device sending as fast as we deliver) does not grow without end; moving what
    // waits costs no more, over time, than storing it did.
    if (start > 0 && start >= storage.size() - start)
    {
        storage.erase (storage.begin(), storage.begin() + (std::ptrdiff_t) start);
        start = 0;
    }

    const auto extra = snd_seq_ev_is_variable (&event) ? (size_t) event.data.ext.len : 0;
    const auto at = storage.size();
    storage.resize (at + sizeof (snd_seq_event_t) + extra);
    std::memcpy (storage.data() + at, &event, sizeof (snd_seq_event_t));

    if (extra > 0)
        std::memcpy (storage.data() + at + sizeof (snd_seq_event_t), event.data.ext.ptr, extra);
}

bool AlsaEventBacklog::takeNext (snd_seq_event_t& event)
{
    if (isEmpty())
        return false;

    // Events are stored unaligned; variable-length data follows its event.
    std::memcpy (&event, storage.data() + start, sizeof (event));
    start += sizeof (event);

    if (snd_seq_ev_is_variable (&event))
    {
        event.data.ext.ptr = storage.data() + start;
        start += event.data.ext.len;
    }

    return true;
}
