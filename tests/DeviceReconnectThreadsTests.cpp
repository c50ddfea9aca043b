#include "support/ProcessorFixture.h"

#include <map>
#include <random>

namespace
{
/** Random note-ons and note-offs on channel 7 over a few pitch classes, so that flags flip often. */
std::vector<juce::MidiMessage> randomNotes (std::mt19937& random, int count)
{
    std::vector<juce::MidiMessage> notes;
    std::uniform_int_distribution<int> note (60, 65), kind (0, 1);

    for (int i = 0; i < count; ++i)
        notes.push_back (kind (random) == 0 ? juce::MidiMessage::noteOn (7, note (random), (juce::uint8) 100)
                                            : juce::MidiMessage::noteOff (7, note (random), (juce::uint8) 0));

    return notes;
}

/** The value of the last controller per controller number, from the bytes that were sent. */
std::map<int, int> lastValues (const std::vector<VirtualMidiDevices::SentMessage>& sent)
{
    std::map<int, int> last;

    for (const auto& message : sent)
        if (message.bytes.size() == 3)
            last[message.bytes[1]] = message.bytes[2];

    return last;
}

/** Fails the test where a pitch class's last controller does not match its flag. */
void expectReceiverMatchesFlags (const ZentrelProcessor& processor, const std::map<int, int>& last, const char* where)
{
    for (int p = 0; p < ZentrelProcessor::numPitchClasses; ++p)
    {
        const auto isLit = processor.pitchClassActive[(size_t) p].load();
        const auto it = last.find (20 + p);
        const auto received = it == last.end() ? 0 : it->second;
        EXPECT_EQ (received, isLit ? 127 : 0) << where << ": pitch class " << p;
    }
}
} // namespace

using DeviceReconnectThreads = ProcessorFixture;

// Turning everything off from the message thread while the input thread changes the same flags:
// whichever order they take, the receiver must end with exactly what the flags say.
TEST_F (DeviceReconnectThreads, TurnAllOffWhileNotesArriveLeavesTheReceiverMatchingTheFlags)
{
    const auto seed = std::random_device {}();
    SCOPED_TRACE ("seed " + std::to_string (seed));
    std::mt19937 random (seed);

    bindKeysAndSynth();
    devices.setSendDuration (std::chrono::microseconds (5));

    for (int round = 0; round < 20; ++round)
    {
        ASSERT_TRUE (devices.play ("in-1", randomNotes (random, 200)));

        for (int i = 0; i < 20; ++i)
        {
            processor->turnAllSwitchesOff();
            processor->sendAllSwitchStates();
        }

        ASSERT_TRUE (devices.playAndWait ("in-1", {}));
    }

    expectReceiverMatchesFlags (*processor, lastValues (devices.sentTo ("out-1")), "output device");

    // The block queue carries the same story in the same order.
    std::vector<VirtualMidiDevices::SentMessage> queued;

    for (const auto& event : runBlock())
    {
        juce::MemoryBlock bytes;
        bytes.loadFromHexString (juce::String (event.substr (3)));
        queued.push_back ({ { (const std::uint8_t*) bytes.getData(), (const std::uint8_t*) bytes.getData() + bytes.getSize() }, {}, 0, 0 });
    }

    EXPECT_EQ (hexesOf (queued), hexesOf (devices.sentTo ("out-1")));
}

// Devices unplugged and plugged in again, on the message thread, while notes keep arriving.
TEST_F (DeviceReconnectThreads, ReplugsWhileNotesArriveCloseSafelyAndLeaveNoSwitchStuck)
{
    const auto seed = std::random_device {}();
    SCOPED_TRACE ("seed " + std::to_string (seed));
    std::mt19937 random (seed);

    bindKeysAndSynth();
    processor->setReconnectDevices (true);
    devices.setSendDuration (std::chrono::microseconds (5));

    // The output comes and goes under a stream of notes: each returning port ends matching.
    for (int round = 0; round < 10; ++round)
    {
        const juce::String identifier = "out-" + juce::String (round + 2);
        ASSERT_TRUE (devices.play ("in-1", randomNotes (random, 300)));
        devices.unplugOutput (round == 0 ? "out-1" : "out-" + juce::String (round + 1));
        devices.plugInOutput ({ "Synth", identifier });
        ASSERT_TRUE (devices.playAndWait ("in-1", {}));

        EXPECT_EQ (processor->midiOutputName, "Synth");
        expectReceiverMatchesFlags (*processor, lastValues (devices.sentTo (identifier)), "returned output");
    }

    // The input goes while it delivers: once closed, every switch is off at the receiver.
    ASSERT_TRUE (devices.play ("in-1", randomNotes (random, 500)));
    devices.unplugInput ("in-1");

    EXPECT_TRUE (processor->midiInputName.isEmpty());

    for (int p = 0; p < ZentrelProcessor::numPitchClasses; ++p)
        EXPECT_FALSE (processor->pitchClassActive[(size_t) p].load()) << "pitch class " << p;

    expectReceiverMatchesFlags (*processor, lastValues (devices.sentTo ("out-11")), "after the input went");
    EXPECT_TRUE (devices.problems().empty());
}
