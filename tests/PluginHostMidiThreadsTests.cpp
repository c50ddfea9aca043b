#include "support/ProcessorFixture.h"

#include <array>
#include <atomic>
#include <random>
#include <thread>

namespace
{
/** Every controller the processor added to the host's blocks, in order, as hex. */
std::vector<std::string> controllersIn (const juce::MidiBuffer& midi)
{
    std::vector<std::string> controllers;

    for (const auto metadata : midi)
        if (metadata.numBytes == 3 && (metadata.data[0] & 0xf0) == 0xb0)
            controllers.push_back (hexOf (metadata.data, metadata.numBytes));

    return controllers;
}

juce::MidiMessage randomNote (std::mt19937& random)
{
    const auto channel = std::uniform_int_distribution<int> (1, 16) (random);
    const auto note = std::uniform_int_distribution<int> (40, 64) (random);

    if (std::uniform_int_distribution<int> (0, 1) (random) == 0)
        return juce::MidiMessage::noteOn (channel, note, (juce::uint8) 90);

    return juce::MidiMessage::noteOff (channel, note);
}
} // namespace

using PluginHostMidiThreads = ProcessorFixture;

// The audio thread (host notes), the MIDI input thread (a bound device's notes) and the message
// thread (menu items) change the switches together. Every controller must reach the host's
// MIDI output and the output device exactly once, in the same order, and both must end in the
// state the switches are in.
TEST_F (PluginHostMidiThreads, HostDeviceAndMessageThreadControllersArriveOnceInOneOrderEverywhere)
{
    processor = std::make_unique<ZentrelProcessor> (devices, ZentrelProcessor::Hosting::plugin);
    bindKeysAndSynth();

    const auto seed = std::random_device{}();
    SCOPED_TRACE ("seed " + std::to_string (seed));

    // Fewer controllers in all than the outbox holds, so none is ever refused.
    constexpr int hostNotes = 1500, deviceNotes = 1500, menuActions = 20;

    std::vector<std::string> hostControllers;
    std::atomic<bool> audioRunning { true };

    std::thread audio ([&]
    {
        std::mt19937 random (seed);
        juce::AudioBuffer<float> audioBuffer (2, 128);
        juce::MidiBuffer midi;
        int played = 0;

        while (audioRunning.load() || played < hostNotes)
        {
            midi.clear();

            for (int i = 0; i < 4 && played < hostNotes; ++i, ++played)
                midi.addEvent (randomNote (random), std::uniform_int_distribution<int> (0, 127) (random));

            processor->processBlock (audioBuffer, midi);
            const auto added = controllersIn (midi);
            hostControllers.insert (hostControllers.end(), added.begin(), added.end());
            std::this_thread::yield();
        }
    });

    {
        std::mt19937 random (seed + 1);
        std::vector<juce::MidiMessage> notes;

        for (int i = 0; i < deviceNotes; ++i)
            notes.push_back (randomNote (random));

        EXPECT_TRUE (devices.play ("in-1", notes));
    }

    for (int i = 0; i < menuActions; ++i)
    {
        if (i % 2 == 0)
            processor->turnAllSwitchesOff();
        else
            processor->sendAllSwitchStates();

        std::this_thread::sleep_for (std::chrono::milliseconds (1));
    }

    EXPECT_TRUE (devices.playAndWait ("in-1", {}));
    audioRunning = false;
    audio.join();

    // One more block takes what the device and the menu left in the queue.
    {
        juce::AudioBuffer<float> audioBuffer (2, 128);
        juce::MidiBuffer midi;
        processor->processBlock (audioBuffer, midi);
        const auto added = controllersIn (midi);
        hostControllers.insert (hostControllers.end(), added.begin(), added.end());
    }

    ASSERT_TRUE (waitUntil ([&] { return devices.sentTo ("out-1").size() >= hostControllers.size(); }, std::chrono::seconds (30)));
    std::this_thread::sleep_for (std::chrono::milliseconds (20));
    const auto deviceControllers = hexesOf (devices.sentTo ("out-1"));

    ASSERT_GT (hostControllers.size(), 100u);
    EXPECT_EQ (deviceControllers, hostControllers);

    // Replayed, the stream leaves every class as its switch is.
    std::array<int, 12> lastValue;
    lastValue.fill (0);

    for (const auto& hex : hostControllers)
    {
        const auto controller = std::stoi (hex.substr (3, 2), nullptr, 16);
        lastValue[(size_t) (controller - 20)] = std::stoi (hex.substr (6, 2), nullptr, 16);
    }

    for (int pitchClass = 0; pitchClass < 12; ++pitchClass)
        EXPECT_EQ (lastValue[(size_t) pitchClass] == 127, processor->pitchClassActive[(size_t) pitchClass].load())
            << "pitch class " << pitchClass;
}
