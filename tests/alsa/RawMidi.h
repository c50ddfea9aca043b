#pragma once

#include <chrono>
#include <cstdint>
#include <functional>
#include <string>
#include <vector>

typedef struct _snd_rawmidi snd_rawmidi_t;

/** One MIDI message as it travelled on the wire, e.g. "B7 14 7F". */
using WireMessage = std::string;

/** Splits a raw MIDI byte stream into messages, expanding running status and keeping
    real-time bytes and system-exclusive messages whole. Bytes fed in several pieces give the
    same result as fed at once.
*/
class WireParser
{
public:
    /** Feeds bytes and returns the messages they completed. */
    std::vector<WireMessage> feed (const std::uint8_t* data, size_t size);

private:
    std::vector<std::uint8_t> pending;
    std::uint8_t runningStatus = 0;
    bool inSysex = false;
};

/** An ALSA raw MIDI device ("hw:0,1") opened directly, bypassing the sequencer: what a
    sequencer client sends to the matching "VirMIDI" port can be read here, and bytes written
    here come out of that port.
*/
class RawMidiPort
{
public:
    enum class Direction { read, write };

    /** Opens the device at once, and starts a reader's input: open readers before anything
        is sent, because the virtual device drops what arrives while nobody reads it. */
    RawMidiPort (const std::string& deviceName, Direction direction);
    ~RawMidiPort();

    RawMidiPort (const RawMidiPort&) = delete;
    RawMidiPort& operator= (const RawMidiPort&) = delete;

    bool isOpen() const noexcept     { return handle != nullptr; }
    const std::string& getError() const noexcept  { return error; }

    /** Writes and drains the bytes, e.g. "96 3C 64 86 3C 00". False on any failure. */
    bool write (const std::string& hexBytes);
    bool write (const std::vector<std::uint8_t>& bytes);

    /** Reads until the predicate accepts everything received so far, or the time is up.
        Returns every message received (also those received by earlier calls). */
    const std::vector<WireMessage>& readUntil (const std::function<bool (const std::vector<WireMessage>&)>& done,
                                               std::chrono::milliseconds timeout);

    /** Reads until at least count messages have arrived or the time is up. */
    const std::vector<WireMessage>& readAtLeast (size_t count, std::chrono::milliseconds timeout);

    /** Reads until this message has arrived (counting only arrivals after the call) or the
        time is up; true if it arrived, and then its arrival time if asked for. */
    bool waitFor (const WireMessage& message, std::chrono::milliseconds timeout,
                  std::chrono::steady_clock::time_point* arrival = nullptr);

    const std::vector<WireMessage>& received() const noexcept  { return messages; }
    void clearReceived()                                       { messages.clear(); }

private:
    bool readAvailable (int pollTimeoutMs);

    snd_rawmidi_t* handle = nullptr;
    std::string error;
    WireParser parser;
    std::vector<WireMessage> messages;
};

/** Bytes from hex text such as "96 3C 64". */
std::vector<std::uint8_t> bytesFromHex (const std::string& hex);

/** Messages of a hex byte stream as they would appear on the wire. */
std::vector<WireMessage> messagesFromHex (const std::string& hex);

/** "hw:CARD,DEVICE" of the virtual raw MIDI card the guest was booted with
    (RIG_VIRMIDI_CARD, else card 0). */
std::string virtualRawDevice (int device);

/** The sequencer port name of the same device, e.g. "VirMIDI 0-1". */
std::string virtualPortName (int device);
