/*
 * Plays notes into the fixture's processor and checks what is reported about channels it does not
 * listen to. An IgnoredNoteWatch, set as the processor's controller listener, takes note of the
 * channels. An IgnoredNoteNotice then turns them into lines when sayWhatIsNew is called, or a
 * ControllerMonitor behind the watch collects them along with the controllers. Both tests expect
 * input channel 7 to be the one in force.
 */
#include "app/ControllerMonitor.h"
#include "app/IgnoredNoteNotice.h"
#include "support/ProcessorFixture.h"

#include <gtest/gtest.h>

using IgnoredNotes = ProcessorFixture;

// Without a window the channel trap is said once per channel, with what to do; notes on the
// channel listened to say nothing.
TEST_F (IgnoredNotes, SaidOnceOnStandardErrorForEachChannel)
{
    IgnoredNoteWatch watch;
    processor->setControllerListener (&watch);
    juce::StringArray said;
    // The notice asks for the input channel through a callback and hands its lines to another, so
    // the test can gather them in said instead of reading standard error.
    IgnoredNoteNotice notice (watch, [this] { return (int) processor->inputChannel.load(); }, [&said] (const juce::String& line) { said.add (line); });

    const auto play = [this] (int channel)
    {
        processor->handleIncomingMidiMessage (nullptr, juce::MidiMessage::noteOn (channel, 60, (juce::uint8) 90));
        processor->handleIncomingMidiMessage (nullptr, juce::MidiMessage::noteOff (channel, 60));
    };

    play (7);
    notice.sayWhatIsNew();
    EXPECT_TRUE (said.isEmpty()) << said.joinIntoString ("\n");

    // Two notes on channel 1 before a single call must still give one line, and the later notes on
    // that channel none.
    play (1);
    play (1);
    notice.sayWhatIsNew();
    play (1);
    play (2);
    notice.sayWhatIsNew();
    play (1);
    notice.sayWhatIsNew();

    EXPECT_EQ (said, juce::StringArray ("notes on channel 1 ignored: listening on channel 7; choose the channel with "
                                        "--input-channel 1, or follow every channel with --any-channel",
                                        "notes on channel 2 ignored: listening on channel 7; choose the channel with "
                                        "--input-channel 2, or follow every channel with --any-channel"));
    // The watch is local to this test while the processor belongs to the fixture, so the listener
    // is taken back before the watch is destroyed.
    processor->setControllerListener (nullptr);
}

// Placed in front of the --monitor's listener, the watch passes everything on: the monitor still
// shows every controller and every ignored channel.
TEST_F (IgnoredNotes, TheWatchPassesEverythingOnToTheMonitor)
{
    ControllerMonitor monitor;
    IgnoredNoteWatch watch (&monitor);
    processor->setControllerListener (&watch);

    processor->handleIncomingMidiMessage (nullptr, juce::MidiMessage::noteOn (7, 60, (juce::uint8) 90));
    processor->handleIncomingMidiMessage (nullptr, juce::MidiMessage::noteOn (3, 61, (juce::uint8) 90));

    juce::StringArray controllers, notices;
    monitor.collect (controllers, notices, 7, 1000);
    // Note 60 is a C, the first of the twelve pitch classes, so it gives the base controller
    // itself, 20 + 0.
    EXPECT_EQ (controllers, juce::StringArray ("C on -> CC 20 = 127 (ch 8)"));
    EXPECT_EQ (notices, juce::StringArray ("notes on channel 3 ignored: listening on channel 7"));
    EXPECT_EQ (IgnoredNoteWatch::lowestChannel (watch.takeChannelsHeard()), 3) << "and the watch heard it too";
    processor->setControllerListener (nullptr);
}
