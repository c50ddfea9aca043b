/*
 * Turns raw MIDI bytes into hex text messages and moves them to and from ALSA raw devices. Reads
 * go from the device through the port's parser into its message list, which the waiting methods
 * test again after each short poll. Parser state and list both outlive a call, so a message split
 * between two reads is still joined and earlier arrivals stay visible until cleared. Writes take
 * the opposite path, from hex text to bytes to a drained device.
 */
#include "RawMidi.h"

#include <alsa/asoundlib.h>

#include <cstdio>
#include <cstdlib>
#include <sstream>

namespace
{
// Two upper-case digits per byte with single spaces between, so messages can be compared as plain
// strings; no bytes give an empty string.
std::string hexOfBytes (const std::vector<std::uint8_t>& bytes)
{
    std::string text;
    char buffer[4];

    for (const auto byte : bytes)
    {
        std::snprintf (buffer, sizeof (buffer), "%02X", byte);
        text += (text.empty() ? "" : " ") + std::string (buffer);
    }

    return text;
}

// Data bytes after a channel status byte; 0 for anything that is not a channel message.
size_t dataBytesOf (std::uint8_t status)
{
    switch (status & 0xf0)
    {
        case 0x80: case 0x90: case 0xa0: case 0xb0: case 0xe0: return 2;
        case 0xc0: case 0xd0: return 1;
        default: return 0;
    }
}

// Here 0 means the status byte is a whole message by itself, as with F6, and feed() emits it at
// once.
size_t systemCommonDataBytes (std::uint8_t status)
{
    switch (status)
    {
        case 0xf1: case 0xf3: return 1;
        case 0xf2: return 2;
        default: return 0;
    }
}
} // namespace

//==============================================================================
std::vector<WireMessage> WireParser::feed (const std::uint8_t* data, size_t size)
{
    std::vector<WireMessage> complete;

    // Emptying pending also marks the gap between messages, which is how the next data byte is
    // known to need the running status.
    const auto emit = [&]
    {
        complete.push_back (hexOfBytes (pending));
        pending.clear();
    };

    for (size_t i = 0; i < size; ++i)
    {
        const auto byte = data[i];

        // Tested before anything else and without touching pending or runningStatus: 96 3C F8 64
        // gives "F8" and then "96 3C 64".
        if (byte >= 0xf8)
        {
            // Real-time bytes may appear anywhere, even inside another message.
            complete.push_back (hexOfBytes ({ byte }));
            continue;
        }

        if (inSysex)
        {
            pending.push_back (byte);

            if (byte == 0xf7)
            {
                inSysex = false;
                emit();
            }

            continue;
        }

        if (byte >= 0x80)
        {
            // A new status byte replaces whatever was pending, so a message cut short is dropped
            // without being reported.
            pending.assign (1, byte);

            if (byte == 0xf0)
            {
                inSysex = true;
                // Data bytes that follow the closing F7 without a new status byte are then
                // reported as stray.
                runningStatus = 0;
            }
            else if (byte >= 0xf0)
            {
                runningStatus = 0;

                if (systemCommonDataBytes (byte) == 0)
                    emit();
            }
            else
            {
                runningStatus = byte;
            }

            continue;
        }

        // A data byte: it continues the current message, or starts a new one in running status.
        if (pending.empty())
        {
            if (runningStatus == 0)
            {
                // With no status to attach it to, the byte is still reported, so unexpected data
                // shows up in a comparison.
                complete.push_back ("stray " + hexOfBytes ({ byte }));
                continue;
            }

            pending.push_back (runningStatus);
        }

        pending.push_back (byte);

        const auto status = pending.front();
        // For 96 3C 64 3E 64, status 96 needs 2 bytes, so the third byte completes "96 3C 64"; 3E
        // then finds pending empty, gets 96 put in front, and 64 completes "96 3E 64".
        const auto needed = status >= 0xf0 ? systemCommonDataBytes (status) : dataBytesOf (status);

        if (pending.size() == needed + 1)
            emit();
    }

    return complete;
}

//==============================================================================
RawMidiPort::RawMidiPort (const std::string& deviceName, Direction direction)
{
    // The reader is non-blocking because readAvailable() reads until nothing is left, which would
    // otherwise hang; the writer blocks until the device takes its bytes.
    const auto result = direction == Direction::read
                          ? snd_rawmidi_open (&handle, nullptr, deviceName.c_str(), SND_RAWMIDI_NONBLOCK)
                          : snd_rawmidi_open (nullptr, &handle, deviceName.c_str(), 0);

    if (result < 0)
    {
        handle = nullptr;
        error = "cannot open " + deviceName + ": " + snd_strerror (result);
        return;
    }

    // The kernel starts passing data to a raw input only at its first read: until then the
    // virtual device drops what it gets. An empty read starts it now.
    if (direction == Direction::read)
        snd_rawmidi_read (handle, nullptr, 0);
}

RawMidiPort::~RawMidiPort()
{
    if (handle != nullptr)
        snd_rawmidi_close (handle);
}

bool RawMidiPort::write (const std::string& hexBytes)
{
    return write (bytesFromHex (hexBytes));
}

bool RawMidiPort::write (const std::vector<std::uint8_t>& bytes)
{
    if (handle == nullptr)
        return false;

    const auto written = snd_rawmidi_write (handle, bytes.data(), bytes.size());

    // A partial write counts as failure, since the rest of the bytes would be missing from the
    // stream.
    if (written < 0 || (size_t) written != bytes.size())
        return false;

    // Draining waits until the buffered bytes have been passed on, so a true result means more
    // than queued.
    return snd_rawmidi_drain (handle) >= 0;
}

// Waits for input up to the given time, then takes all there is. False covers a closed port, a
// timeout and an error alike.
bool RawMidiPort::readAvailable (int pollTimeoutMs)
{
    if (handle == nullptr)
        return false;

    pollfd descriptors[4];
    const auto count = snd_rawmidi_poll_descriptors (handle, descriptors, 4);

    if (count <= 0 || poll (descriptors, (nfds_t) count, pollTimeoutMs) <= 0)
        return false;

    std::uint8_t buffer[256];
    bool gotAny = false;

    for (;;)
    {
        const auto got = snd_rawmidi_read (handle, buffer, sizeof (buffer));

        // Ends the loop when the device has no more data, which a non-blocking read reports as a
        // negative error code.
        if (got <= 0)
            break;

        gotAny = true;

        // A buffer may end in the middle of a message; the parser keeps that part for the next
        // read.
        for (auto& message : parser.feed (buffer, (size_t) got))
            messages.push_back (std::move (message));
    }

    return gotAny;
}

const std::vector<WireMessage>& RawMidiPort::readUntil (const std::function<bool (const std::vector<WireMessage>&)>& done,
                                                        std::chrono::milliseconds timeout)
{
    const auto deadline = std::chrono::steady_clock::now() + timeout;

    // The predicate is asked before any read, so messages already received can satisfy it at once,
    // even with a zero timeout.
    while (! done (messages))
    {
        const auto left = std::chrono::duration_cast<std::chrono::milliseconds> (deadline - std::chrono::steady_clock::now());

        // Also keeps a negative time from reaching poll(), where it would mean waiting forever.
        if (left.count() <= 0)
            break;

        readAvailable ((int) std::min<long long> (left.count(), 50));
    }

    return messages;
}

const std::vector<WireMessage>& RawMidiPort::readAtLeast (size_t count, std::chrono::milliseconds timeout)
{
    return readUntil ([count] (const auto& all) { return all.size() >= count; }, timeout);
}

bool RawMidiPort::waitFor (const WireMessage& message, std::chrono::milliseconds timeout,
                           std::chrono::steady_clock::time_point* arrival)
{
    // Messages from before this index stay in the list but cannot match, so waiting twice for the
    // same text needs two arrivals.
    const auto start = messages.size();
    bool found = false;

    readUntil ([&] (const auto& all)
               {
                   for (auto i = start; i < all.size(); ++i)
                       if (all[i] == message)
                           found = true;

                   return found;
               },
               timeout);

    if (found && arrival != nullptr)
        *arrival = std::chrono::steady_clock::now();

    return found;
}

//==============================================================================
std::vector<std::uint8_t> bytesFromHex (const std::string& hex)
{
    std::vector<std::uint8_t> bytes;
    std::istringstream in (hex);
    std::string item;

    // Items must be separated by whitespace: "963C" is one item and keeps only its low byte, 3C.
    while (in >> item)
        bytes.push_back ((std::uint8_t) std::strtoul (item.c_str(), nullptr, 16));

    return bytes;
}

std::vector<WireMessage> messagesFromHex (const std::string& hex)
{
    // A fresh parser has no running status, and an incomplete message at the end of the text is
    // not returned.
    WireParser parser;
    const auto bytes = bytesFromHex (hex);
    return parser.feed (bytes.data(), bytes.size());
}

static int virtualCard()
{
    const auto* card = std::getenv ("RIG_VIRMIDI_CARD");
    return card != nullptr && *card != 0 ? std::atoi (card) : 0;
}

std::string virtualRawDevice (int device)
{
    // Card 1 and device 2 give "hw:1,2" here and "VirMIDI 1-2" in virtualPortName(), so both ends
    // of one device share their numbers.
    return "hw:" + std::to_string (virtualCard()) + "," + std::to_string (device);
}

std::string virtualPortName (int device)
{
    return "VirMIDI " + std::to_string (virtualCard()) + "-" + std::to_string (device);
}
