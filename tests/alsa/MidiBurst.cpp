// Writes a burst of note messages into virtual raw port 0 as fast as the port takes them and
// reads what comes out of virtual raw port 1 (or the given ports), for a router running between
// the two.
//
//   ZentrelMidiBurst NOTES SEED OUT-PREFIX [--echo] [--ports IN OUT]
//
// The burst (chords of twelve, octave runs, single notes, velocity-0 note-ons as offs, a few
// notes on other channels) is made from the seed; it ends with every pitch class off, so bursts
// can follow each other. A router of the app's model (input channel 7, output channel 8, base
// controller 20) must answer with exactly the model's controllers, in order; with --echo (the
// sequencer alone joining the ports) the answer is every note itself.
//
// Leaves OUT-PREFIX.expected (the expected messages, one a line) and OUT-PREFIX.raw (every byte
// read) for an independent check, prints one line with the counts and the sustained rate, and
// exits with 0 only when the answer was exactly the expected one.
#include "RawMidi.h"

#include <alsa/asoundlib.h>

#include <algorithm>
#include <array>
#include <atomic>
#include <cstdio>
#include <cstdlib>
#include <cstring>
#include <fstream>
#include <random>
#include <thread>

namespace
{
using Clock = std::chrono::steady_clock;
using Note = std::array<std::uint8_t, 3>;

constexpr int inputChannel = 7, outputChannel = 8, baseController = 20;

/** The note messages of a burst, exactly count of them, every pitch class off at the end. */
std::vector<Note> makeBurst (size_t count, unsigned seed)
{
    std::mt19937 random (seed);
    const auto below = [&random] (int n) { return (int) (random() % (unsigned) n); };
    const std::uint8_t noteOn = 0x90 | (inputChannel - 1), noteOff = 0x80 | (inputChannel - 1);

    std::vector<Note> notes;
    std::array<bool, 12> held {};   // a note of the class is sounding, as the player sees it

    // Offs come as note-off or as a velocity-0 note-on, half and half.
    const auto off = [&] (int key) -> Note
    {
        return below (2) == 0 ? Note { noteOff, (std::uint8_t) key, 64 } : Note { noteOn, (std::uint8_t) key, 0 };
    };

    // Room is kept for the twelve offs that end the burst.
    while (notes.size() + 12 + 24 < count)
    {
        switch (below (4))
        {
            case 0: // a chord of all twelve classes, released in another order
            {
                const auto base = 36 + 12 * below (3);
                std::array<int, 12> keys {};

                for (int i = 0; i < 12; ++i)
                    keys[(size_t) i] = base + i;

                for (auto key : keys)
                    notes.push_back ({ noteOn, (std::uint8_t) key, (std::uint8_t) (1 + below (127)) });

                std::shuffle (keys.begin(), keys.end(), random);

                for (auto key : keys)
                    notes.push_back (off (key));

                break;
            }

            case 1: // an octave run up one pitch class, held, then released from the top
            {
                const auto pitchClass = below (12);

                for (int octave = 2; octave <= 7; ++octave)
                    notes.push_back ({ noteOn, (std::uint8_t) (12 * octave + pitchClass), 100 });

                for (int octave = 7; octave >= 2; --octave)
                    notes.push_back (off (12 * octave + pitchClass));

                break;
            }

            case 2: // single notes that may overlap whatever is still held
            {
                for (int i = 0; i < 8; ++i)
                {
                    const auto key = 24 + below (84);

                    if (held[(size_t) (key % 12)] && below (2) == 0)
                    {
                        notes.push_back (off (key));
                        held[(size_t) (key % 12)] = false;
                    }
                    else
                    {
                        notes.push_back ({ noteOn, (std::uint8_t) key, (std::uint8_t) (1 + below (127)) });
                        held[(size_t) (key % 12)] = true;
                    }
                }

                break;
            }

            default: // notes on other channels, to be ignored
            {
                for (int i = 0; i < 4; ++i)
                {
                    auto channel = below (16);

                    if (channel == inputChannel - 1)
                        channel = (channel + 1) % 16;

                    const auto key = (std::uint8_t) (24 + below (84));
                    notes.push_back ({ (std::uint8_t) (0x90 | channel), key, 90 });
                    notes.push_back ({ (std::uint8_t) (0x80 | channel), key, 0 });
                }

                break;
            }
        }
    }

    // Every class off (an off for a class that is off already gives nothing), then padding
    // with offs up to the exact count.
    for (int pitchClass = 0; notes.size() < count; pitchClass = (pitchClass + 1) % 12)
        notes.push_back ({ noteOff, (std::uint8_t) (60 + pitchClass), 0 });

    notes.resize (count);
    return notes;
}

std::string hexOf (const std::uint8_t* bytes, size_t size)
{
    std::string text;
    char item[4];

    for (size_t i = 0; i < size; ++i)
    {
        std::snprintf (item, sizeof (item), "%02X", bytes[i]);
        text += (i == 0 ? "" : " ") + std::string (item);
    }

    return text;
}

/** What a router of the app's model sends for these notes: a controller at every change of a
    pitch class's flag. */
std::vector<WireMessage> modelControllers (const std::vector<Note>& notes)
{
    std::vector<WireMessage> controllers;
    std::array<bool, 12> flags {};

    for (const auto& note : notes)
    {
        const auto kind = note[0] & 0xf0;

        if ((note[0] & 0x0f) != inputChannel - 1 || (kind != 0x80 && kind != 0x90))
            continue;

        const auto pitchClass = note[1] % 12;
        const auto on = kind == 0x90 && note[2] != 0;

        if (flags[(size_t) pitchClass] == on)
            continue;

        flags[(size_t) pitchClass] = on;
        const std::uint8_t controller[] { (std::uint8_t) (0xb0 | (outputChannel - 1)), (std::uint8_t) (baseController + pitchClass),
                                          (std::uint8_t) (on ? 127 : 0) };
        controllers.push_back (hexOf (controller, 3));
    }

    return controllers;
}

/** Reads a raw device on its own thread, from before the burst until told to stop. */
struct Reader
{
    explicit Reader (const std::string& device)
    {
        if (snd_rawmidi_open (&handle, nullptr, device.c_str(), SND_RAWMIDI_NONBLOCK) < 0)
        {
            handle = nullptr;
            return;
        }

        // A buffer far larger than any burst's answer: the virtual device drops what does not
        // fit, and the reader's own speed is not what is measured.
        snd_rawmidi_params_t* parameters = nullptr;
        snd_rawmidi_params_alloca (&parameters);
        snd_rawmidi_params_current (handle, parameters);
        snd_rawmidi_params_set_buffer_size (handle, parameters, 1 << 20);
        snd_rawmidi_params (handle, parameters);
        snd_rawmidi_read (handle, nullptr, 0); // starts the input now
    }

    ~Reader()
    {
        if (handle != nullptr)
            snd_rawmidi_close (handle);
    }

    /** Reads until `expected` messages arrived and then a quiet `grace`, or nothing came for
        `quiet` after `writingDone`, or `limit` passed. */
    void run (size_t expected, const std::atomic<bool>& writingDone, std::chrono::milliseconds grace,
              std::chrono::milliseconds quiet, Clock::time_point limit)
    {
        pollfd descriptors[4];
        const auto count = snd_rawmidi_poll_descriptors (handle, descriptors, 4);
        auto lastArrival = Clock::now();

        for (;;)
        {
            const auto now = Clock::now();

            if (now > limit)
                break;

            if (messages >= expected && now - lastArrival > grace)
                break;

            if (writingDone && now - lastArrival > quiet)
                break;

            if (poll (descriptors, (nfds_t) count, 10) <= 0)
                continue;

            std::uint8_t buffer[4096];
            ssize_t got = 0;

            while ((got = snd_rawmidi_read (handle, buffer, sizeof (buffer))) > 0)
            {
                lastArrival = Clock::now();
                bytes.insert (bytes.end(), buffer, buffer + got);
                messages += parser.feed (buffer, (size_t) got).size();

                if (messages >= expected && completedAt == Clock::time_point())
                    completedAt = lastArrival;
            }
        }

        lastAt = lastArrival;
    }

    snd_rawmidi_t* handle = nullptr;
    std::vector<std::uint8_t> bytes;
    WireParser parser;
    size_t messages = 0;
    Clock::time_point completedAt, lastAt;
};
} // namespace

int main (int argc, char** argv)
{
    if (argc < 4)
    {
        std::fprintf (stderr, "usage: %s NOTES SEED OUT-PREFIX [--echo] [--ports IN OUT]\n", argv[0]);
        return 2;
    }

    const auto count = (size_t) std::max (24, std::atoi (argv[1]));
    const auto seed = (unsigned) std::strtoul (argv[2], nullptr, 10);
    const std::string prefix = argv[3];
    bool echo = false;
    int in = 0, out = 1;

    for (int i = 4; i < argc; ++i)
    {
        if (std::strcmp (argv[i], "--echo") == 0)
            echo = true;
        else if (std::strcmp (argv[i], "--ports") == 0 && i + 2 < argc)
        {
            in = std::atoi (argv[i + 1]);
            out = std::atoi (argv[i + 2]);
            i += 2;
        }
    }

    const auto notes = makeBurst (count, seed);
    std::vector<WireMessage> expected;

    if (echo)
        for (const auto& note : notes)
            expected.push_back (hexOf (note.data(), 3));
    else
        expected = modelControllers (notes);

    std::vector<std::uint8_t> bytes;

    for (const auto& note : notes)
        bytes.insert (bytes.end(), note.begin(), note.end());

    Reader reader (virtualRawDevice (out));
    snd_rawmidi_t* writer = nullptr;

    if (reader.handle == nullptr || snd_rawmidi_open (nullptr, &writer, virtualRawDevice (in).c_str(), 0) < 0)
    {
        std::fprintf (stderr, "cannot open %s or %s\n", virtualRawDevice (out).c_str(), virtualRawDevice (in).c_str());
        return 2;
    }

    std::atomic<bool> writingDone { false };
    const auto start = Clock::now();
    std::thread reading ([&]
    {
        reader.run (expected.size(), writingDone, std::chrono::milliseconds (500), std::chrono::milliseconds (3000),
                    start + std::chrono::seconds (120));
    });

    // As fast as the port takes it: a blocking write returns once the last byte is in the
    // device's buffer, the drain once the device passed it on.
    const auto written = snd_rawmidi_write (writer, bytes.data(), bytes.size());
    snd_rawmidi_drain (writer);
    const auto writeEnd = Clock::now();
    writingDone = true;
    reading.join();
    snd_rawmidi_close (writer);

    std::ofstream (prefix + ".raw", std::ios::binary).write (reinterpret_cast<const char*> (reader.bytes.data()),
                                                              (std::streamsize) reader.bytes.size());
    {
        std::ofstream list (prefix + ".expected");

        for (const auto& message : expected)
            list << message << '\n';
    }

    const auto received = messagesFromHex (hexOf (reader.bytes.data(), reader.bytes.size()));
    const auto firstDifference = (size_t) (std::mismatch (received.begin(), received.end(), expected.begin(), expected.end()).first - received.begin());
    const auto exact = received == expected;

    const auto ms = [start] (Clock::time_point t) { return std::chrono::duration<double, std::milli> (t - start).count(); };
    const auto end = reader.completedAt != Clock::time_point() ? reader.completedAt : reader.lastAt;

    std::printf ("burst of %zu notes (seed %u, %s): %zu expected, %zu received, %s; written in %.1f ms%s, "
                 "last answer after %.1f ms: %.0f notes/s\n",
                 count, seed, echo ? "echo" : "controllers", expected.size(), received.size(),
                 exact ? "exactly as expected" : ("first difference at message " + std::to_string (firstDifference + 1)).c_str(),
                 ms (writeEnd), written == (ssize_t) bytes.size() ? "" : " (write failed)", ms (end),
                 (double) count / (ms (end) / 1000.0));

    return exact ? 0 : 1;
}
