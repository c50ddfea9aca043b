// Drives our ALSA layer's input path without a sequencer: batches of sequencer events of any
// kind (channel messages, the events that stand for several controllers, system messages,
// system exclusive whole, split, unterminated or oversized, events that are no MIDI at all,
// length flags that do not fit the type) go through the backlog and the decoder, both bounded
// here to a few events' worth so that the bounds are met all the time. Checks that the backlog gives back exactly what went in, in order, takes
// nothing while over its bound and stays within it, and that the messages delivered are exactly
// the ones the events carry, by a model written from the MIDI message layouts.

#include "FuzzCheck.h"
#include "midi/AlsaInputDecoding.h"

#include <alsa/asoundlib.h>
#include <fuzzer/FuzzedDataProvider.h>

#include <cstring>
#include <deque>
#include <iomanip>
#include <sstream>

namespace
{
using Bytes = std::vector<std::uint8_t>;

std::string hexOf (const Bytes& bytes)
{
    std::ostringstream out;

    for (size_t i = 0; i < bytes.size(); ++i)
        out << (i > 0 ? " " : "") << std::uppercase << std::hex << std::setw (2) << std::setfill ('0') << (int) bytes[i];

    return out.str();
}

std::string joined (const std::vector<Bytes>& messages)
{
    std::string all;

    for (const auto& message : messages)
        all += "[" + (message.size() > 24 ? hexOf ({ message.begin(), message.begin() + 24 }) + " ... ("
                                                + std::to_string (message.size()) + " bytes)"
                                          : hexOf (message)) + "]";

    return all;
}

struct Collector final : juce::MidiInputCallback
{
    void handleIncomingMidiMessage (juce::MidiInput* source, const juce::MidiMessage& message) override
    {
        fuzzCheck (source == nullptr, "a message came with a source");
        const auto* raw = message.getRawData();
        got.emplace_back (raw, raw + message.getRawDataSize());
    }

    std::vector<Bytes> got;
};

bool isVariable (const snd_seq_event_t& event)
{
    return (event.flags & SND_SEQ_EVENT_LENGTH_MASK) == SND_SEQ_EVENT_LENGTH_VARIABLE;
}

/** An event as the model keeps it: the event and, for a variable-length one, its data. */
struct Sent
{
    snd_seq_event_t event;
    Bytes data;
};

/** What a device meant by the events, from the MIDI message layouts: status byte with the
    channel, data bytes of 7 bits. */
struct Model
{
    size_t maxSysex = 0;
    Bytes pendingSysex;
    bool inSysex = false;

    std::vector<Bytes> messagesOf (const snd_seq_event_t& event, const Bytes& data)
    {
        const auto channel = (std::uint8_t) (event.data.note.channel & 0x0f);
        const auto& note = event.data.note;
        const auto& control = event.data.control;
        const auto low7 = [] (auto value) { return (std::uint8_t) ((unsigned int) value & 0x7fu); };
        const auto controller = [channel] (unsigned int number, unsigned int value)
        {
            return Bytes { (std::uint8_t) (0xb0 | channel), (std::uint8_t) (number & 0x7f), (std::uint8_t) (value & 0x7f) };
        };

        switch (event.type)
        {
            case SND_SEQ_EVENT_NOTEOFF:    return { { (std::uint8_t) (0x80 | channel), low7 (note.note), low7 (note.velocity) } };
            case SND_SEQ_EVENT_NOTEON:     return { { (std::uint8_t) (0x90 | channel), low7 (note.note), low7 (note.velocity) } };
            case SND_SEQ_EVENT_KEYPRESS:   return { { (std::uint8_t) (0xa0 | channel), low7 (note.note), low7 (note.velocity) } };
            case SND_SEQ_EVENT_CONTROLLER: return { controller (control.param, (unsigned int) control.value) };
            case SND_SEQ_EVENT_PGMCHANGE:  return { { (std::uint8_t) (0xc0 | channel), low7 (control.value) } };
            case SND_SEQ_EVENT_CHANPRESS:  return { { (std::uint8_t) (0xd0 | channel), low7 (control.value) } };

            case SND_SEQ_EVENT_PITCHBEND:
            {
                // -8192 to 8191 around the centre 0x2000, sent low 7 bits first.
                const auto value = (unsigned int) control.value + 8192u;
                return { { (std::uint8_t) (0xe0 | channel), low7 (value), low7 (value >> 7) } };
            }

            case SND_SEQ_EVENT_CONTROL14:
            {
                // A coarse controller 0-31 with its fine partner 32 higher; others are plain.
                const auto value = (unsigned int) control.value;

                if (control.param < 0x20)
                    return { controller (control.param, value >> 7), controller (control.param + 0x20, value) };

                return { controller (control.param, value) };
            }

            case SND_SEQ_EVENT_NONREGPARAM:
            case SND_SEQ_EVENT_REGPARAM:
            {
                // Parameter number (coarse, fine), then data entry (coarse, fine).
                const auto nrpn = event.type == SND_SEQ_EVENT_NONREGPARAM;
                const auto value = (unsigned int) control.value;
                return { controller (nrpn ? 0x63 : 0x65, control.param >> 7), controller (nrpn ? 0x62 : 0x64, control.param),
                         controller (0x06, value >> 7), controller (0x26, value) };
            }

            case SND_SEQ_EVENT_QFRAME:     return { { 0xf1, low7 (control.value) } };
            case SND_SEQ_EVENT_SONGPOS:    return { { 0xf2, low7 (control.value), low7 ((unsigned int) control.value >> 7) } };
            case SND_SEQ_EVENT_SONGSEL:    return { { 0xf3, low7 (control.value) } };
            case SND_SEQ_EVENT_TUNE_REQUEST: return { { 0xf6 } };
            case SND_SEQ_EVENT_CLOCK:      return { { 0xf8 } };
            case SND_SEQ_EVENT_START:      return { { 0xfa } };
            case SND_SEQ_EVENT_CONTINUE:   return { { 0xfb } };
            case SND_SEQ_EVENT_STOP:       return { { 0xfc } };
            case SND_SEQ_EVENT_SENSING:    return { { 0xfe } };
            case SND_SEQ_EVENT_RESET:      return { { 0xff } };

            case SND_SEQ_EVENT_SYSEX:
            {
                // Only data carried with the event counts; a message that outgrows the bound is
                // dropped whole, and a part without a start before it is no message.
                if (! isVariable (event) || data.empty())
                    return {};

                if (data.front() == 0xf0)
                {
                    pendingSysex.clear();
                    inSysex = true;
                }
                else if (! inSysex)
                {
                    return {};
                }

                if (pendingSysex.size() + data.size() > maxSysex)
                {
                    pendingSysex.clear();
                    inSysex = false;
                    return {};
                }

                pendingSysex.insert (pendingSysex.end(), data.begin(), data.end());

                if (pendingSysex.back() != 0xf7)
                    return {};

                inSysex = false;
                std::vector<Bytes> whole { std::move (pendingSysex) };
                pendingSysex.clear();
                return whole;
            }

            default:
                return {};
        }
    }
};

const snd_seq_event_type_t kinds[] {
    SND_SEQ_EVENT_NOTEON, SND_SEQ_EVENT_NOTEOFF, SND_SEQ_EVENT_KEYPRESS, SND_SEQ_EVENT_CONTROLLER,
    SND_SEQ_EVENT_PGMCHANGE, SND_SEQ_EVENT_CHANPRESS, SND_SEQ_EVENT_PITCHBEND, SND_SEQ_EVENT_CONTROL14,
    SND_SEQ_EVENT_NONREGPARAM, SND_SEQ_EVENT_REGPARAM, SND_SEQ_EVENT_QFRAME, SND_SEQ_EVENT_SONGPOS,
    SND_SEQ_EVENT_SONGSEL, SND_SEQ_EVENT_TUNE_REQUEST, SND_SEQ_EVENT_CLOCK, SND_SEQ_EVENT_START,
    SND_SEQ_EVENT_CONTINUE, SND_SEQ_EVENT_STOP, SND_SEQ_EVENT_SENSING, SND_SEQ_EVENT_RESET,
    SND_SEQ_EVENT_SYSEX, SND_SEQ_EVENT_NOTE, SND_SEQ_EVENT_TICK, SND_SEQ_EVENT_PORT_SUBSCRIBED,
    SND_SEQ_EVENT_NONE,
};

// The longest data of one event here: beyond every system-exclusive bound the fuzzer sets.
constexpr size_t maxChunk = 5000;

Sent someEvent (FuzzedDataProvider& input, std::vector<Bytes>& chunks)
{
    Sent sent;
    auto& event = sent.event;
    std::memset (&event, 0, sizeof (event));

    event.type = input.ConsumeIntegralInRange<int> (0, 9) == 0 ? input.ConsumeIntegral<std::uint8_t>()
                                                               : kinds[input.ConsumeIntegralInRange<size_t> (0, std::size (kinds) - 1)];

    // The flags the library sets for the type, or now and then any at all.
    const auto variableType = event.type == SND_SEQ_EVENT_SYSEX;
    event.flags = input.ConsumeIntegralInRange<int> (0, 15) == 0 ? input.ConsumeIntegral<std::uint8_t>()
                                                                 : (std::uint8_t) (variableType ? SND_SEQ_EVENT_LENGTH_VARIABLE : 0);
    event.source = { 20, 0 };
    event.dest = { 128, 0 };

    if (! isVariable (event))
    {
        // Anything at all in the fixed data, pointers included.
        const auto raw = input.ConsumeBytes<std::uint8_t> (sizeof (event.data));
        if (! raw.empty())
            std::memcpy (&event.data, raw.data(), raw.size());

        return sent;
    }

    switch (input.ConsumeIntegralInRange (0, 7))
    {
        case 0:
        {
            // A run of one byte, between a start and maybe an end: meets the bound quickly.
            const auto length = input.ConsumeIntegralInRange<size_t> (0, maxChunk);
            sent.data.assign (length, input.ConsumeIntegral<std::uint8_t>() & 0x7f);

            if (length > 0 && input.ConsumeBool())
                sent.data.front() = 0xf0;

            if (length > 0 && input.ConsumeBool())
                sent.data.back() = 0xf7;

            break;
        }

        case 1: sent.data = { 0xf0 }; break;
        case 2: sent.data = { 0xf7 }; break;
        default: sent.data = input.ConsumeBytes<std::uint8_t> (input.ConsumeIntegralInRange<size_t> (0, 48)); break;
    }

    chunks.push_back (sent.data);
    event.data.ext.len = (unsigned int) sent.data.size();
    event.data.ext.ptr = chunks.back().empty() ? nullptr : chunks.back().data();
    return sent;
}

bool sameEvent (const snd_seq_event_t& a, const snd_seq_event_t& b)
{
    // Everything but a variable-length event's data pointer, which moves with the data.
    if (std::memcmp (&a, &b, offsetof (snd_seq_event_t, data)) != 0)
        return false;

    if (isVariable (a))
        return a.data.ext.len == b.data.ext.len;

    return std::memcmp (&a.data, &b.data, sizeof (a.data)) == 0;
}
} // namespace

extern "C" int LLVMFuzzerTestOneInput (const std::uint8_t* data, size_t size)
{
    FuzzedDataProvider input (data, size);

    // A bound of a few events, so that batches meet it all the time.
    const auto bound = input.ConsumeIntegralInRange<size_t> (0, 16) * sizeof (snd_seq_event_t);
    AlsaEventBacklog backlog (bound);
    // The same for system exclusive: the bound is met often, at any length up to a few events'
    // worth, rather than after a megabyte.
    const auto maxSysex = input.ConsumeIntegralInRange<size_t> (1, 4096);
    AlsaInputDecoder decoder (maxSysex);
    fuzzCheck (decoder.isReady(), "no decoder");

    Collector collector;
    Model model;
    model.maxSysex = maxSysex;
    std::deque<Sent> waiting;
    size_t largestBatch = 0;

    while (input.remaining_bytes() > 0)
    {
        if (input.ConsumeBool())
        {
            // One read of the sequencer's queue: taken whole while there is room, else left there.
            std::vector<Bytes> chunks;
            chunks.reserve (16);
            std::vector<Sent> batch;
            const auto count = input.ConsumeIntegralInRange (1, 16);

            for (int i = 0; i < count && input.remaining_bytes() > 0; ++i)
                batch.push_back (someEvent (input, chunks));

            // While over its bound it takes nothing: the events stay in the sequencer's queue.
            if (! backlog.hasRoom())
                continue;

            size_t batchBytes = 0;

            for (const auto& sent : batch)
            {
                backlog.append (sent.event);
                waiting.push_back (sent);
                batchBytes += sizeof (snd_seq_event_t) + sent.data.size();
            }

            largestBatch = std::max (largestBatch, batchBytes);
        }
        else
        {
            // Deliver a few, as the input thread does between reads.
            const auto count = input.ConsumeIntegralInRange (1, 16);

            for (int i = 0; i < count; ++i)
            {
                snd_seq_event_t event;
                const auto took = backlog.takeNext (event);
                fuzzCheck (took == ! waiting.empty(), "the backlog gave an event it was not given, or lost one");

                if (! took)
                {
                    backlog.clear();
                    break;
                }

                const auto expectedEvent = waiting.front();
                waiting.pop_front();
                fuzzCheck (sameEvent (event, expectedEvent.event), "the backlog changed an event");

                if (isVariable (event))
                    fuzzCheck (Bytes (static_cast<const std::uint8_t*> (event.data.ext.ptr),
                                      static_cast<const std::uint8_t*> (event.data.ext.ptr) + event.data.ext.len)
                                   == expectedEvent.data,
                               "the backlog changed an event's data");

                collector.got.clear();
                decoder.decode (event, 1.0, collector);
                const auto expected = model.messagesOf (event, expectedEvent.data);
                fuzzCheck (collector.got == expected, "event of type " + std::to_string ((int) event.type)
                                                          + " gave " + joined (collector.got) + ", expected " + joined (expected));
                fuzzCheck (decoder.getPendingSysexSize() == model.pendingSysex.size(),
                           "the decoder holds a different part of a system-exclusive message");
                fuzzCheck (decoder.getPendingSysexSize() <= maxSysex,
                           "the decoder holds more than its bound");
            }
        }

        // Memory stays bounded, however long the backlog is never empty: it takes a batch only
        // while what waits is within its bound, and what was delivered does not pile up.
        fuzzCheck (backlog.getStoredBytes() <= 2 * (bound + largestBatch),
                   "the backlog holds " + std::to_string (backlog.getStoredBytes()) + " bytes, bound "
                       + std::to_string (bound) + ", largest read " + std::to_string (largestBatch));
    }

    return 0;
}
