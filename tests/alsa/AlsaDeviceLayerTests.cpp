// The system device layer on its own (AlsaMidiDevices), against a real ALSA sequencer: what an
// input delivers, what stop() ends, and how an output treats a receiving program whose queue is
// full. Receiving programs are sequencer clients made here on libasound.
#include "midi/MidiDevices.h"
#include "alsa/RawMidi.h"

#include <gtest/gtest.h>

#include <alsa/asoundlib.h>

#include <atomic>
#include <mutex>
#include <thread>

using namespace std::chrono_literals;

namespace
{
constexpr auto arrivalTimeout = 10s;

std::string hexOf (const juce::MidiMessage& message)
{
    return juce::String::toHexString (message.getRawData(), message.getRawDataSize()).toUpperCase().toStdString();
}

juce::String identifierNamed (const juce::Array<juce::MidiDeviceInfo>& devices, const juce::String& name)
{
    for (const auto& device : devices)
        if (device.name == name)
            return device.identifier;

    return {};
}

/** Records what an input delivers, from the MIDI thread. */
struct RecordingCallback final : public juce::MidiInputCallback
{
    void handleIncomingMidiMessage (juce::MidiInput*, const juce::MidiMessage& message) override
    {
        const std::lock_guard<std::mutex> lock (mutex);
        messages.push_back (hexOf (message));
    }

    std::vector<std::string> waitForAtLeast (size_t count, std::chrono::milliseconds timeout = arrivalTimeout)
    {
        const auto deadline = std::chrono::steady_clock::now() + timeout;

        for (;;)
        {
            {
                const std::lock_guard<std::mutex> lock (mutex);

                if (messages.size() >= count || std::chrono::steady_clock::now() > deadline)
                    return messages;
            }

            std::this_thread::sleep_for (1ms);
        }
    }

    std::mutex mutex;
    std::vector<std::string> messages;
};

/** A receiving program: a sequencer client with one port others can write to, and an input
    queue of the given size that is read only when asked. */
class ReceivingProgram
{
public:
    ReceivingProgram (const char* name, int queueSize)
    {
        if (snd_seq_open (&seq, "default", SND_SEQ_OPEN_DUPLEX, SND_SEQ_NONBLOCK) < 0)
        {
            seq = nullptr;
            return;
        }

        snd_seq_set_client_name (seq, name);
        snd_seq_set_client_pool_input (seq, (size_t) queueSize);
        snd_seq_create_simple_port (seq, name, SND_SEQ_PORT_CAP_WRITE | SND_SEQ_PORT_CAP_SUBS_WRITE,
                                    SND_SEQ_PORT_TYPE_MIDI_GENERIC | SND_SEQ_PORT_TYPE_APPLICATION);
    }

    ~ReceivingProgram()
    {
        if (seq != nullptr)
            snd_seq_close (seq);
    }

    bool isOpen() const { return seq != nullptr; }

    /** Reads what is queued; controllers are kept as (controller << 8 | value). */
    void readQueued()
    {
        for (;;)
        {
            snd_seq_event_t* event = nullptr;
            const auto result = snd_seq_event_input (seq, &event);

            if (result == -ENOSPC)
            {
                ++overflows;
                continue;
            }

            if (result < 0 || event == nullptr)
                return;

            if (event->type == SND_SEQ_EVENT_CONTROLLER)
                controllers.push_back ((int) (event->data.control.param << 8 | (unsigned int) event->data.control.value));
            else
                ++otherEvents; // the kernel's notice of our subscription takes a cell too
        }
    }

    std::vector<int> controllers;
    int overflows = 0, otherEvents = 0;

private:
    snd_seq_t* seq = nullptr;
};

std::vector<int> numberedControllers (int first, int count)
{
    std::vector<int> values;

    for (int i = first; i < first + count; ++i)
        values.push_back ((i % 128) << 8 | (i / 128) % 128);

    return values;
}

juce::MidiMessage numberedController (int i)
{
    return juce::MidiMessage::controllerEvent (1, i % 128, (i / 128) % 128);
}
} // namespace

//==============================================================================
TEST (AlsaInput, EveryKindOfMessageArrivesWholeAndInOrder)
{
    RawMidiPort keys { virtualRawDevice (0), RawMidiPort::Direction::write };
    ASSERT_TRUE (keys.isOpen()) << keys.getError();

    auto& devices = MidiDevices::system();
    RecordingCallback received;
    auto input = devices.openInput (identifierNamed (devices.getInputs(), virtualPortName (0)), received);
    ASSERT_NE (input, nullptr);
    input->start();

    // A system-exclusive message far longer than the sequencer's events carry comes in pieces.
    std::string sysex = "F0 7D";

    for (int i = 0; i < 600; ++i)
        sysex += " " + juce::String::toHexString (i % 128).paddedLeft ('0', 2).toUpperCase().toStdString();

    sysex += " F7";

    const std::vector<std::string> expected { "96 3C 64", "96 3E 00", "B6 07 64", "E6 00 40", "C6 05", "D6 30",
                                              "A6 3C 20", sysex, "F8", "86 3C 40" };
    ASSERT_TRUE (keys.write ("96 3C 64 3E 00 B6 07 64 E6 00 40 C6 05 D6 30 A6 3C 20 " + sysex + " F8 86 3C 40"));

    EXPECT_EQ (received.waitForAtLeast (expected.size()), expected)
        << "running status expanded, the long message whole, real-time bytes in place";
}

TEST (AlsaInput, AStoppedInputDeliversNothingWhileAnotherStartedOneDelivers)
{
    RawMidiPort keys { virtualRawDevice (0), RawMidiPort::Direction::write };
    ASSERT_TRUE (keys.isOpen()) << keys.getError();

    auto& devices = MidiDevices::system();
    const auto identifier = identifierNamed (devices.getInputs(), virtualPortName (0));
    RecordingCallback control, stopped;
    auto controlInput = devices.openInput (identifier, control);
    auto stoppedInput = devices.openInput (identifier, stopped);
    ASSERT_NE (controlInput, nullptr);
    ASSERT_NE (stoppedInput, nullptr);

    controlInput->start();
    stoppedInput->start();
    ASSERT_TRUE (keys.write ("96 3C 64"));
    ASSERT_EQ (stopped.waitForAtLeast (1).size(), 1u);

    stoppedInput->stop();
    ASSERT_TRUE (keys.write ("96 3E 64 96 40 64"));

    // Both ports are read by the one input thread in arrival order: once the control has the
    // last note, the stopped port has had its copy of every earlier one.
    ASSERT_EQ (control.waitForAtLeast (3).size(), 3u);
    EXPECT_EQ (stopped.waitForAtLeast (2, 200ms), (std::vector<std::string> { "96 3C 64" }));

    stoppedInput->start();
    ASSERT_TRUE (keys.write ("96 43 64"));
    EXPECT_EQ (stopped.waitForAtLeast (2), (std::vector<std::string> { "96 3C 64", "96 43 64" })) << "started again";
}

//==============================================================================
// A program that reads slower than controllers come: they wait for room in its queue, so every
// one arrives, in order, and its queue never overflows (an overflow would discard it all).
TEST (AlsaOutput, AProgramThatReadsSlowlyGetsEveryMessageInOrder)
{
    ReceivingProgram synth ("Slow synth", 16);
    ASSERT_TRUE (synth.isOpen());

    auto& devices = MidiDevices::system();
    auto output = devices.openOutput (identifierNamed (devices.getOutputs(), "Slow synth"));
    ASSERT_NE (output, nullptr);

    constexpr int count = 300;
    std::atomic<bool> sending { true };
    std::thread reader ([&]
    {
        const auto deadline = std::chrono::steady_clock::now() + arrivalTimeout;

        while ((sending || synth.controllers.size() < (size_t) count) && std::chrono::steady_clock::now() < deadline)
        {
            synth.readQueued();
            std::this_thread::sleep_for (2ms);
        }
    });

    for (int i = 0; i < count; ++i)
        output->sendMessageNow (numberedController (i));

    sending = false;
    reader.join();

    EXPECT_EQ (synth.controllers, numberedControllers (0, count));
    EXPECT_EQ (synth.overflows, 0) << "the program's queue never overflowed";
}

// A program that does not read at all: the sender waits for it only briefly, then drops what
// does not fit without touching the program's queue, and sends again once there is room.
TEST (AlsaOutput, AProgramThatNeverReadsHoldsTheSenderBrieflyAndKeepsWhatItQueued)
{
    constexpr int queueSize = 16;
    ReceivingProgram synth ("Stuck synth", queueSize);
    ASSERT_TRUE (synth.isOpen());

    auto& devices = MidiDevices::system();
    auto output = devices.openOutput (identifierNamed (devices.getOutputs(), "Stuck synth"));
    ASSERT_NE (output, nullptr);

    const auto start = std::chrono::steady_clock::now();

    for (int i = 0; i < 200; ++i)
        output->sendMessageNow (numberedController (i));

    // The bound is 100 ms of waiting, once; the rest is a few hundred system calls.
    EXPECT_LT (std::chrono::steady_clock::now() - start, 3s) << "a stuck reader does not hold the note path";

    synth.readQueued();
    const auto fitted = queueSize - synth.otherEvents;
    EXPECT_EQ (synth.controllers, numberedControllers (0, fitted)) << "every cell of its queue holds the first messages, in order";
    EXPECT_EQ (synth.overflows, 0) << "its queue never overflowed";

    for (int i = 200; i < 205; ++i)
        output->sendMessageNow (numberedController (i));

    synth.readQueued();
    auto expected = numberedControllers (0, fitted);
    const auto resumed = numberedControllers (200, 5);
    expected.insert (expected.end(), resumed.begin(), resumed.end());
    EXPECT_EQ (synth.controllers, expected) << "sending resumes once the program reads";
}
