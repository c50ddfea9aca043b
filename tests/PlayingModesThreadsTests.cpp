#include "support/ProcessorFixture.h"

#include <atomic>
#include <map>
#include <random>
#include <thread>

// Playing modes switched on the message thread while notes on every channel arrive on the MIDI
// input thread, and tapped mapping buttons send and release on the message thread.
using PlayingModesThreads = ProcessorFixture;

TEST_F (PlayingModesThreads, ModesSwitchedWhileNotesArriveNeverBreakTheOnOffAlternation)
{
    const auto seed = std::random_device{}();
    std::printf ("playing modes seed: %u\n", seed);
    bindKeysAndSynth();

    std::atomic<bool> stopping { false };
    std::thread player ([this, seed, &stopping]
    {
        std::minstd_rand random (seed);

        for (int batch = 0; batch < 2000 && ! stopping.load(); ++batch)
        {
            std::vector<juce::MidiMessage> notes;

            for (int i = 0; i < 16; ++i)
            {
                const auto channel = random() % 2 == 0 ? 7 : 1 + (int) (random() % 16);
                const auto note = 48 + (int) (random() % 24);

                if (random() % 40 == 0)
                    notes.push_back (juce::MidiMessage::allNotesOff (channel));
                else if (random() % 2 == 0)
                    notes.push_back (juce::MidiMessage::noteOn (channel, note, (juce::uint8) (1 + random() % 127)));
                else
                    notes.push_back (juce::MidiMessage::noteOff (channel, note));
            }

            devices.play ("in-1", notes);
            std::this_thread::sleep_for (std::chrono::microseconds (200));
        }
    });

    // The message thread: switch modes, change the input channel now and then, press tapped
    // mapping buttons (pitch classes 12 and up: controllers above the notes' 20..31) and send
    // their releases as the timer would.
    std::minstd_rand random (seed + 1);

    for (int round = 0; round < 400; ++round)
    {
        PlayingModes modes;
        modes.countHeld = random() % 2 == 0;
        modes.anyChannel = random() % 2 == 0;
        modes.obeyAllNotesOff = random() % 2 == 0;
        modes.tapMapping = random() % 2 == 0;
        processor->setPlayingModes (modes);

        if (random() % 10 == 0)
            processor->inputChannel = random() % 2 == 0 ? 7 : 1 + (int) (random() % 16);

        processor->sendMappingController (12 + (int) (random() % 20));
        processor->getMappingTaps().sendDue (juce::Time::getMillisecondCounter() + (random() % 2 == 0 ? 0u : MappingTaps::releaseDelayMs));
        std::this_thread::sleep_for (std::chrono::microseconds (300));
    }

    stopping = true;
    player.join();

    // With the final modes, note-offs of every note on every channel must end every class.
    std::vector<juce::MidiMessage> releases;

    for (int channel = 1; channel <= 16; ++channel)
        for (int note = 48; note < 72; ++note)
            releases.push_back (juce::MidiMessage::noteOff (channel, note));

    ASSERT_TRUE (devices.playAndWait ("in-1", releases, std::chrono::seconds (30)));
    processor->getMappingTaps().sendAll();

    for (size_t i = 0; i < processor->pitchClassActive.size(); ++i)
        EXPECT_FALSE (processor->pitchClassActive[i].load()) << "pitch class " << i;

    // Per class, the note-driven controllers alternate on and off, starting on and ending off;
    // every mapping controller's 127s and 0s pair up.
    std::map<int, std::vector<int>> valuesByController;

    for (const auto& sent : devices.sentTo ("out-1"))
    {
        ASSERT_EQ (sent.bytes.size(), 3u);
        valuesByController[sent.bytes[1]].push_back (sent.bytes[2]);
    }

    for (const auto& [controller, values] : valuesByController)
    {
        SCOPED_TRACE ("controller " + std::to_string (controller));

        if (controller < 32)
        {
            for (size_t i = 0; i < values.size(); ++i)
                ASSERT_EQ (values[i], i % 2 == 0 ? 127 : 0) << "message " << i;

            EXPECT_EQ (values.size() % 2, 0u) << "ends off";
        }
        else
        {
            // Presses without tap mode send 127 alone; every 0 answers an earlier 127.
            int unanswered = 0;

            for (const auto value : values)
            {
                unanswered += value == 127 ? 1 : 0;
                ASSERT_TRUE (value == 127 || unanswered > 0) << "a release without a press";
                unanswered -= value == 0 ? 1 : 0;
            }
        }
    }
}
