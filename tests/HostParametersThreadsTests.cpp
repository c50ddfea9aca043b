#include "support/ProcessorFixture.h"

#include <atomic>
#include <random>
#include <set>
#include <thread>

namespace
{
juce::AudioProcessorParameter& parameterOf (ZentrelProcessor& processor, const juce::String& id)
{
    for (auto* p : processor.getParameters())
        if (auto* withId = dynamic_cast<juce::AudioProcessorParameterWithID*> (p); withId != nullptr && withId->getParameterID() == id)
            return *p;

    throw std::runtime_error ("no parameter " + id.toStdString());
}

/** Why a controller (three bytes as hex) is not one the two settings can give, or nothing. */
std::optional<std::string> problemWith (const std::string& hex, const std::set<int>& channels, const std::set<int>& bases)
{
    const auto status = std::stoi (hex.substr (0, 2), nullptr, 16);
    const auto number = std::stoi (hex.substr (3, 2), nullptr, 16);
    const auto value = std::stoi (hex.substr (6, 2), nullptr, 16);

    if (channels.count ((status & 0x0f) + 1) == 0)
        return "channel of " + hex;

    if (value != 0 && value != 127)
        return "value of " + hex;

    for (const auto base : bases)
        if (number >= base && number < base + 12)
            return std::nullopt;

    return "controller number of " + hex;
}
} // namespace

using HostParametersThreads = ProcessorFixture;

// A host sets the output channel and the base controller on its audio thread between blocks
// while the host's notes and a bound device's notes arrive: every controller, in the host's
// blocks and at the device, is made from the value before or after a change, never from
// anything in between.
TEST_F (HostParametersThreads, ControllersMatchOneValueOrTheOtherWhileTheHostMovesParameters)
{
    processor = std::make_unique<ZentrelProcessor> (devices, ZentrelProcessor::Hosting::plugin);
    bindKeysAndSynth();

    const auto seed = std::random_device{}();
    SCOPED_TRACE ("seed " + std::to_string (seed));

    auto& base = parameterOf (*processor, "baseCC");
    auto& channel = parameterOf (*processor, "outputChannel");
    const std::set<int> channels { 2, 15 }, bases { 20, 96 };

    // The first pair before any note, so that only the two pairs are ever in force.
    base.setValue (20.0f / 116.0f);
    channel.setValue (1.0f / 15.0f);

    // Fewer controllers in all (two a block, one a device note) than the outbox holds, so the
    // device gets each of them, however slowly its sender runs.
    constexpr int blocks = 1200, deviceNotes = 1200;
    std::vector<std::string> hostControllers;

    std::thread audio ([&]
    {
        std::mt19937 random (seed);
        juce::AudioBuffer<float> noAudio (0, 64);
        juce::MidiBuffer midi;

        for (int block = 0; block < blocks; ++block)
        {
            // As the wrappers do: the block's parameter changes first, then the block.
            const auto second = (block / 3) % 2 == 1;
            base.setValue ((second ? 96.0f : 20.0f) / 116.0f);
            channel.setValue ((second ? 14.0f : 1.0f) / 15.0f);

            midi.clear();
            const auto note = std::uniform_int_distribution<int> (48, 71) (random);
            midi.addEvent (juce::MidiMessage::noteOn (1, note, (juce::uint8) 90), 3);
            midi.addEvent (juce::MidiMessage::noteOff (1, note), 40);
            processor->processBlock (noAudio, midi);

            for (const auto metadata : midi)
                if ((metadata.data[0] & 0xf0) == 0xb0)
                    hostControllers.push_back (hexOf (metadata.data, metadata.numBytes));
        }
    });

    {
        std::mt19937 random (seed + 1);
        std::vector<juce::MidiMessage> notes;

        for (int i = 0; i < deviceNotes; ++i)
        {
            const auto note = std::uniform_int_distribution<int> (48, 71) (random);
            notes.push_back (i % 2 == 0 ? juce::MidiMessage::noteOn (5, note, (juce::uint8) 90) : juce::MidiMessage::noteOff (5, note));
        }

        EXPECT_TRUE (devices.playAndWait ("in-1", notes));
    }

    audio.join();

    ASSERT_GT (hostControllers.size(), (size_t) blocks);
    std::set<int> seenBases;

    for (const auto& hex : hostControllers)
    {
        const auto problem = problemWith (hex, channels, bases);
        ASSERT_FALSE (problem.has_value()) << "in the host's block: " << *problem;
        seenBases.insert (std::stoi (hex.substr (3, 2), nullptr, 16) >= 96 ? 96 : 20);
    }

    EXPECT_EQ (seenBases, bases) << "both values were in force while notes arrived";

    ASSERT_TRUE (waitUntil ([&] { return devices.sentTo ("out-1").size() >= hostControllers.size(); }, std::chrono::seconds (30)));

    for (const auto& hex : hexesOf (devices.sentTo ("out-1")))
    {
        const auto problem = problemWith (hex, channels, bases);
        ASSERT_FALSE (problem.has_value()) << "at the output device: " << *problem;
    }
}

// The host sets one playing mode on its thread while the window switches another on the message
// thread: all modes live in one word, and neither change may undo the other.
TEST_F (HostParametersThreads, ModesSetOnTwoThreadsAtOnceKeepEachOthersChanges)
{
    processor = std::make_unique<ZentrelProcessor> (devices, ZentrelProcessor::Hosting::plugin);
    auto& countHeld = parameterOf (*processor, "countHeld");
    constexpr int rounds = 200000;

    // Each thread watches its own mode for a while after setting it: nobody else sets it, so it
    // must keep its value until the thread sets it again.
    const auto keeps = [this] (bool PlayingModes::*mode, bool on)
    {
        for (int look = 0; look < 20; ++look)
            if (processor->getPlayingModes().*mode != on)
                return false;

        return true;
    };

    // Both start together, so that their changes overlap.
    std::atomic<int> ready { 0 };
    const auto startTogether = [&ready]
    {
        ready.fetch_add (1);

        while (ready.load() < 2)
            std::this_thread::yield();
    };

    std::atomic<int> hostLost { 0 };
    std::thread host ([&]
    {
        startTogether();

        for (int i = 0; i < rounds; ++i)
        {
            const auto on = i % 2 == 0;
            countHeld.setValue (on ? 1.0f : 0.0f);

            if (! keeps (&PlayingModes::countHeld, on))
                ++hostLost;
        }
    });

    int windowLost = 0;
    startTogether();

    for (int i = 0; i < rounds; ++i)
    {
        const auto on = i % 3 != 0;
        processor->changeSetting (Setting::tapMapping, on ? 1 : 0);

        if (! keeps (&PlayingModes::tapMapping, on))
            ++windowLost;
    }

    host.join();
    EXPECT_EQ (hostLost.load(), 0) << "the host's mode was undone by the window's change";
    EXPECT_EQ (windowLost, 0) << "the window's mode was undone by the host's change";
}
