#include "PluginEditor.h"
#include "support/ProcessorFixture.h"

#include <atomic>
#include <random>
#include <thread>

// Validator-style stress: the MIDI input thread, an audio thread with random block sizes and the
// message thread all work on one processor at once, and every controller message that comes out
// is accounted for afterwards.
namespace
{
using Bytes = std::vector<std::uint8_t>;

std::uint32_t seedForThisRun()
{
    const auto seed = std::random_device{}();
    std::printf ("stress seed: %u\n", seed);
    return seed;
}

/** Runs blocks of random sizes, 1 to 1024 samples, on a thread of its own and keeps their MIDI. */
class AudioThread
{
public:
    AudioThread (ZentrelProcessor& p, std::uint32_t seed) : processor (p), random (seed)
    {
        thread = std::thread ([this]
        {
            juce::AudioBuffer<float> audio (2, 1024);
            juce::MidiBuffer midi;

            while (! stopping.load())
            {
                const auto size = random() % 4 == 0 ? 1 : 1 + (int) (random() % 1024);
                audio.setSize (2, size, false, false, true);
                runBlock (audio, midi);
            }
        });
    }

    ~AudioThread() { stop(); }

    /** Stops the thread, then drains what is still queued; gives every message of every block. */
    std::vector<Bytes> stop()
    {
        if (thread.joinable())
        {
            stopping = true;
            thread.join();

            juce::AudioBuffer<float> audio (2, 1);
            juce::MidiBuffer midi;
            runBlock (audio, midi);
        }

        return received;
    }

    int blocks = 0;

private:
    void runBlock (juce::AudioBuffer<float>& audio, juce::MidiBuffer& midi)
    {
        midi.clear();
        processor.processBlock (audio, midi);
        ++blocks;

        for (const auto metadata : midi)
        {
            EXPECT_EQ (metadata.samplePosition, 0) << "queued messages go to sample 0";
            received.emplace_back (metadata.data, metadata.data + metadata.numBytes);
        }
    }

    ZentrelProcessor& processor;
    std::minstd_rand random;
    std::atomic<bool> stopping { false };
    std::vector<Bytes> received;
    std::thread thread;
};

/** Plays random notes on channel 7 into an input until stopped; notes played into a closed input are lost. */
class NotePlayer
{
public:
    NotePlayer (VirtualMidiDevices& d, const juce::String& id, std::uint32_t seed)
        : devices (d), identifier (id)
    {
        thread = std::thread ([this, seed]
        {
            std::minstd_rand random (seed);

            for (int batch = 0; batch < 100000 && ! stopping.load(); ++batch)
            {
                std::vector<juce::MidiMessage> notes;

                for (int i = 0; i < 16; ++i)
                {
                    const auto note = 48 + (int) (random() % 36);
                    const auto velocity = (juce::uint8) (random() % 3 == 0 ? 0 : 1 + random() % 127);
                    notes.push_back (random() % 2 == 0 ? juce::MidiMessage::noteOn (7, note, velocity)
                                                       : juce::MidiMessage::noteOff (7, note));
                }

                // Not playAndWait: the input may be closed and destroyed at any moment here.
                devices.play (identifier, notes);
                std::this_thread::sleep_for (std::chrono::microseconds (200));
            }
        });
    }

    ~NotePlayer() { stop(); }

    /** Stops playing, then waits until the input has handled every note already played into it
        (the input must be open by then). */
    void stop()
    {
        stopping = true;

        if (thread.joinable())
        {
            thread.join();
            devices.playAndWait (identifier, {});
        }
    }

private:
    VirtualMidiDevices& devices;
    const juce::String identifier;
    std::atomic<bool> stopping { false };
    std::thread thread;
};

std::vector<Bytes> withControllers (const std::vector<Bytes>& messages, int first, int last)
{
    std::vector<Bytes> matching;

    for (const auto& m : messages)
        if (m.size() == 3 && m[1] >= first && m[1] <= last)
            matching.push_back (m);

    return matching;
}

std::vector<Bytes> bytesOf (const std::vector<VirtualMidiDevices::SentMessage>& sent)
{
    std::vector<Bytes> bytes;

    for (const auto& s : sent)
        bytes.push_back (s.bytes);

    return bytes;
}

bool isSubsequence (const std::vector<Bytes>& part, const std::vector<Bytes>& whole)
{
    size_t next = 0;

    for (const auto& m : whole)
        if (next < part.size() && part[next] == m)
            ++next;

    return next == part.size();
}

/** The note-driven messages (channel 8, controllers 20..31) must be exactly the flag changes:
    per pitch class on, off, on, ... and the last one must match the flag as it is now. */
void expectFlagChanges (const std::vector<Bytes>& noteMessages, const ZentrelProcessor& processor)
{
    std::array<bool, 12> on {};

    for (const auto& m : noteMessages)
    {
        ASSERT_EQ (m[0], 0xb7) << hexOf (m);
        const auto pitchClass = (size_t) (m[1] - 20);
        const auto turnsOn = m[2] == 127;
        ASSERT_NE (turnsOn, on[pitchClass]) << "a message that changes nothing: " << hexOf (m);
        on[pitchClass] = turnsOn;
    }

    for (size_t i = 0; i < on.size(); ++i)
        EXPECT_EQ (processor.pitchClassActive[i].load(), on[i]) << "pitch class " << i;
}
} // namespace

// Sanitizer builds run several times slower; they open the editor fewer times.
#if defined (__SANITIZE_ADDRESS__) || defined (__SANITIZE_THREAD__)
constexpr int editorOpenings = 100;
#else
constexpr int editorOpenings = 1000;
#endif

struct StressThreads : ProcessorFixture
{
    StressThreads()
    {
        devices.setInputs ({ { "Keys", "in-1" } });
        devices.setOutputs ({ { "Synth A", "out-1" }, { "Synth B", "out-2" } });
        processor->setMidiInput ("Keys");
        processor->setMidiOutput ("Synth A");
    }
};

TEST_F (StressThreads, StateSavedAndLoadedWhileNotesArriveAndBlocksRun)
{
    const auto seed = seedForThisRun();
    AudioThread audio (*processor, seed);
    NotePlayer player (devices, "in-1", seed + 1);

    // Saving gives both names; loading that block rebinds both devices while notes keep coming.
    // The other block names only the input, so the output is never rebound by it.
    juce::MemoryBlock bothDevices, inputOnly;
    processor->getStateInformation (bothDevices);
    const juce::String inputOnlyXml = "<ZentrelState midiInput=\"Keys\" midiOutput=\"\"/>";
    processor->copyXmlToBinary (*juce::parseXML (inputOnlyXml), inputOnly);

    for (int round = 0; round < 150; ++round)
    {
        juce::MemoryBlock saved;
        processor->getStateInformation (saved);
        EXPECT_EQ (saved, bothDevices) << "saving while notes arrive gives the same block";

        const auto& block = round % 3 == 0 ? bothDevices : inputOnly;
        processor->setStateInformation (block.getData(), (int) block.getSize());
        std::this_thread::yield();
    }

    player.stop();
    const auto fromBlocks = audio.stop();
    const auto fromDevice = bytesOf (devices.sentTo ("out-1"));

    EXPECT_GT (fromBlocks.size(), 0u) << "notes got through";
    EXPECT_GT (audio.blocks, 1);
    expectFlagChanges (fromBlocks, *processor);
    // The output was closed and reopened a third of the time: what the device got is the blocks'
    // messages with those sent during a swap left out, never anything else.
    EXPECT_TRUE (isSubsequence (fromDevice, fromBlocks));
    EXPECT_GE (devices.counters().outputOpens, 50);
    EXPECT_TRUE (devices.problems().empty());
}

namespace
{
/** The serial of the output port opened last, from the layer's event log ("open output id #n"). */
int latestOutputSerial (const VirtualMidiDevices& devices)
{
    const auto events = devices.events();

    for (auto it = events.rbegin(); it != events.rend(); ++it)
        if (it->rfind ("open output ", 0) == 0)
            return std::stoi (it->substr (it->rfind ('#') + 1));

    return 0;
}
} // namespace

TEST_F (StressThreads, DevicesReboundWhileMappingButtonsSendAndNotesArrive)
{
    const auto seed = seedForThisRun();
    AudioThread audio (*processor, seed);
    NotePlayer player (devices, "in-1", seed + 1);
    std::minstd_rand random (seed + 2);
    std::vector<Bytes> buttonMessages;
    std::vector<std::pair<int, Bytes>> buttonMessagesByPort; // serial of the bound output, message

    // On the message thread, like the editor: rebind a device, then press mapping buttons.
    // Button sends use controllers 32 and up (pitch classes 12 and up), above the notes' 20..31.
    for (int round = 0; round < 300; ++round)
    {
        switch (random() % 4)
        {
            case 0:  processor->setMidiOutput (random() % 2 == 0 ? "Synth A" : "Synth B"); break;
            case 1:  processor->setMidiOutput ("Unplugged"); break;
            case 2:  processor->setMidiInput ("Keys"); break;
            default: break;
        }

        const auto boundOutput = latestOutputSerial (devices);

        for (int press = 0; press < 4; ++press)
        {
            const auto pitchClass = 12 + (int) (random() % 80);
            processor->sendPitchClassCC (pitchClass, true);
            buttonMessages.push_back ({ 0xb7, (std::uint8_t) (20 + pitchClass), 0x7f });

            if (processor->midiOutputName.isNotEmpty())
                buttonMessagesByPort.emplace_back (boundOutput, buttonMessages.back());
        }
    }

    player.stop();
    const auto fromBlocks = audio.stop();
    const auto sent = devices.allSent();

    expectFlagChanges (withControllers (fromBlocks, 20, 31), *processor);
    EXPECT_EQ (withControllers (fromBlocks, 32, 127), buttonMessages) << "every button message in a block, once, in order";
    EXPECT_TRUE (isSubsequence (withControllers (bytesOf (sent), 20, 31), withControllers (fromBlocks, 20, 31)));

    // Button sends run on the thread that rebinds, so each one reaches the port bound at the time.
    std::vector<std::pair<int, Bytes>> buttonSendsByPort;

    for (const auto& s : sent)
        if (s.bytes[1] >= 32)
            buttonSendsByPort.emplace_back (s.portSerial, s.bytes);

    EXPECT_EQ (buttonSendsByPort, buttonMessagesByPort);
    EXPECT_TRUE (devices.problems().empty());
}

TEST_F (StressThreads, EditorOpenedAndClosedWhileNotesArriveAndBlocksRun)
{
    const auto seed = seedForThisRun();
    AudioThread audio (*processor, seed);
    NotePlayer player (devices, "in-1", seed + 1);

    // As the app's window does it: the processor's own editor, made, polled, sometimes painted,
    // then announced to the processor as going away and deleted. The announcement is what lets
    // the next opening make a fresh editor; the framework does not promise to notice a deletion.
    for (int opening = 0; opening < editorOpenings; ++opening)
    {
        std::unique_ptr<juce::AudioProcessorEditor> editor (processor->createEditorIfNeeded());
        ASSERT_NE (editor, nullptr);
        ASSERT_EQ (processor->getActiveEditor(), editor.get());

        auto& zentrelEditor = dynamic_cast<ZentrelEditor&> (*editor);
        zentrelEditor.getPanel().timerCallback();

        if (opening % 50 == 0)
            editor->createComponentSnapshot (editor->getLocalBounds());

        processor->editorBeingDeleted (editor.get());
        editor.reset();
        EXPECT_EQ (processor->getActiveEditor(), nullptr) << "no editor kept after it was let go";
    }

    player.stop();
    const auto fromBlocks = audio.stop();

    EXPECT_GT (fromBlocks.size(), 0u) << "notes got through";
    expectFlagChanges (fromBlocks, *processor);
    EXPECT_EQ (bytesOf (devices.sentTo ("out-1")), fromBlocks) << "the device and the blocks got the same messages";
    EXPECT_TRUE (devices.problems().empty());
}
