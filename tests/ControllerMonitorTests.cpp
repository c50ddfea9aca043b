/*
 * Drives a processor with raw MIDI from a virtual input and with direct calls, then checks the
 * text lines its ControllerMonitor hands out. A controller goes two ways, to the virtual output
 * and into the monitor's queue, so several tests compare both. The text lists change only when a
 * test calls collect(), which takes the time as a number, so the one-second limit on notices is
 * tested without waiting. The expected lines rest on input channel 7, output channel 8 and base
 * controller 20, unless a test changes them.
 */
#include "app/ControllerMonitor.h"
#include "support/ProcessorFixture.h"

#include <gtest/gtest.h>

namespace
{
// Gives a type that EXPECT_EQ can compare with a literal list and print element by element when
// they differ.
std::vector<std::string> toStrings (const juce::StringArray& lines)
{
    std::vector<std::string> result;

    for (const auto& line : lines)
        result.push_back (line.toStdString());

    return result;
}
} // namespace

struct ControllerMonitorWithProcessor : ProcessorFixture
{
    ControllerMonitorWithProcessor()
    {
        bindKeysAndSynth();
        processor->setControllerListener (&monitor);
    }

    ~ControllerMonitorWithProcessor() override
    {
        // Derived members are destroyed before those of the base class, so without this reset
        // monitor would go first while the processor still held its address.
        processor.reset(); // the monitor must outlive the processor
    }

    void collect (juce::uint32 nowMs)
    {
        // Both lists are emptied first, so a test sees only the lines of its latest call.
        controllers.clear();
        notices.clear();
        monitor.collect (controllers, notices, processor->inputChannel.load(), nowMs);
    }

    ControllerMonitor monitor;
    juce::StringArray controllers, notices;
};

TEST_F (ControllerMonitorWithProcessor, ShowsEveryControllerSentInOrderFromBothThreads)
{
    processor->outputChannel = 12;
    processor->baseCC = 40;

    // 96 and 86 are note-on and note-off on channel 7. The wait puts all three notes ahead of the
    // button below, so the order of the four lines is fixed although two threads send them.
    ASSERT_TRUE (devices.playAndWait ("in-1", { midiFromHex ("96 3C 64"), midiFromHex ("96 3D 64"), midiFromHex ("86 3C 00") }));
    processor->sendPitchClassCC (11, true); // a mapping button, on this (the message) thread

    collect (0);
    EXPECT_EQ (toStrings (controllers), (std::vector<std::string> { "C on -> CC 40 = 127 (ch 12)", "C#/Db on -> CC 41 = 127 (ch 12)",
                                                                    "C off -> CC 40 = 0 (ch 12)", "B on -> CC 51 = 127 (ch 12)" }));
    // BB is a controller on channel 12, and its number is the base plus the pitch class: B is 11,
    // so 40 + 11 = 51, or 33 in hex.
    EXPECT_EQ (hexesOf (devices.sentTo ("out-1")), (std::vector<std::string> { "BB 28 7F", "BB 29 7F", "BB 28 00", "BB 33 7F" }))
        << "the monitor shows what the output got";
    EXPECT_TRUE (notices.isEmpty());

    collect (0);
    EXPECT_TRUE (controllers.isEmpty()) << "each controller is shown once";
}

TEST_F (ControllerMonitorWithProcessor, NotesOnOtherChannelsAreSaidOncePerChannelPerSecond)
{
    // Channel 1 (90 and 80) gets three note messages and channel 4 (93) gets one; the three must
    // shrink to a single line.
    ASSERT_TRUE (devices.playAndWait ("in-1", { midiFromHex ("90 3C 64"), midiFromHex ("80 3C 00"), midiFromHex ("93 3C 64"),
                                                midiFromHex ("90 3E 64"), midiFromHex ("B0 07 64") }));
    collect (10000);
    EXPECT_TRUE (controllers.isEmpty());
    EXPECT_EQ (toStrings (notices), (std::vector<std::string> { "notes on channel 1 ignored: listening on channel 7",
                                                                "notes on channel 4 ignored: listening on channel 7" }))
        << "one line per channel, in channel order; controllers on other channels are not notes";

    ASSERT_TRUE (devices.playAndWait ("in-1", { midiFromHex ("90 40 64") }));
    collect (10999);
    EXPECT_TRUE (notices.isEmpty()) << "again within a second: not said";

    ASSERT_TRUE (devices.playAndWait ("in-1", { midiFromHex ("90 40 64"), midiFromHex ("91 40 64") }));
    // The limit runs per channel from the last line that was shown: 11000 - 10000 is a full 1000
    // ms, so channel 1 is named again, and the unsaid attempt at 10999 did not restart the clock.
    // Channel 2 was not named before, so nothing holds it back.
    collect (11000);
    EXPECT_EQ (toStrings (notices), (std::vector<std::string> { "notes on channel 1 ignored: listening on channel 7",
                                                                "notes on channel 2 ignored: listening on channel 7" }));

    collect (13000);
    EXPECT_TRUE (notices.isEmpty()) << "no notes since: nothing to say";
}

TEST_F (ControllerMonitorWithProcessor, AFullQueueDropsAndSaysHowMany)
{
    // Nobody collects: the queue fills, the rest is counted, and the output still gets everything.
    const int sends = ControllerMonitor::capacity + 10;

    // Turns the twelve classes on, then off, and so on: i = 0 is C on, i = 12 is C off, i = 24 is
    // C on again.
    for (int i = 0; i < sends; ++i)
        processor->sendPitchClassCC (i % 12, (i / 12) % 2 == 0);

    collect (0);
    EXPECT_EQ (controllers.size(), ControllerMonitor::capacity - 1) << "the queue holds one less than its capacity, the oldest ones";
    EXPECT_EQ (controllers[0], "C on -> CC 20 = 127 (ch 8)");
    // Of capacity + 10 sends, capacity - 1 were kept, which leaves 11 dropped.
    EXPECT_EQ (toStrings (notices), (std::vector<std::string> { "11 controllers sent but not shown: the monitor fell behind" }));
    EXPECT_EQ ((int) devices.sentTo ("out-1").size(), sends);

    processor->sendPitchClassCC (0, true);
    collect (0);
    EXPECT_EQ (toStrings (controllers), (std::vector<std::string> { "C on -> CC 20 = 127 (ch 8)" })) << "room again after collecting";
    // The count of dropped controllers starts again once it has been reported.
    EXPECT_TRUE (notices.isEmpty());
}

TEST_F (ControllerMonitorWithProcessor, NothingIsRecordedWithoutAMonitor)
{
    // Without a listener neither the controller from channel 7 nor the stray note on channel 1 is
    // reported, but sending to the output goes on.
    processor->setControllerListener (nullptr);
    ASSERT_TRUE (devices.playAndWait ("in-1", { midiFromHex ("96 3C 64"), midiFromHex ("90 3C 64") }));
    collect (0);
    EXPECT_TRUE (controllers.isEmpty());
    EXPECT_TRUE (notices.isEmpty());
    EXPECT_EQ (hexesOf (devices.sentTo ("out-1")), (std::vector<std::string> { "B7 14 7F" }));
}

TEST_F (ControllerMonitorWithProcessor, NamesTheChordAtTheEndOfEachChangeOnlyWhileShowingChords)
{
    // Input channel 7: notes "96 ..". E, then C below (a dyad), G (C major), All Notes Off
    // with obey on (two controllers, one change), a resend (no chord), then chords off.
    auto modes = processor->getPlayingModes();
    modes.obeyAllNotesOff = true;
    processor->setPlayingModes (modes);
    processor->setShowingChord (true);
    monitor.setNamingChords (true);
    // The controller lines arrive through setControllerListener(), the held sets through this
    // second connection, which the end of the test takes away again.
    processor->getHeldSetOutputs().setAlsoTell (&monitor);

    // A line may wait one collect for its chord: two collects give every line.
    const auto collectTwice = [this]
    {
        collect (0);
        // Copied before the second call, because collect() empties the list.
        auto lines = toStrings (controllers);
        collect (0);
        const auto more = toStrings (controllers);
        lines.insert (lines.end(), more.begin(), more.end());
        return lines;
    };

    ASSERT_TRUE (devices.playAndWait ("in-1", { midiFromHex ("96 40 64"), midiFromHex ("96 3C 64"), midiFromHex ("96 43 64"),
                                                midiFromHex ("B6 7B 00") }));
    // A set is written as distances from 0, followed by how often interval classes 1 to 6 occur: C
    // and E are 4 apart, so [0,4] has a 1 in fourth place. All Notes Off (B6 7B 00) releases three
    // notes in one change, so three lines come and only the last, G off, says what is held.
    EXPECT_EQ (collectTwice(), (std::vector<std::string> {
                                            "E on -> CC 24 = 127 (ch 8) set [0] <0,0,0,0,0,0>",
                                            "C on -> CC 20 = 127 (ch 8) set [0,4] <0,0,0,1,0,0>",
                                            "G on -> CC 27 = 127 (ch 8) chord C",
                                            "C off -> CC 20 = 0 (ch 8)",
                                            "E off -> CC 24 = 0 (ch 8)",
                                            "G off -> CC 27 = 0 (ch 8) nothing held",
                                        }));

    ASSERT_TRUE (devices.playAndWait ("in-1", { midiFromHex ("96 39 64"), midiFromHex ("96 3C 64"), midiFromHex ("96 40 64") }));
    processor->sendAllSwitchStates();
    const auto lines = collectTwice();
    // Three lines for the notes plus twelve from sendAllSwitchStates().
    ASSERT_EQ (lines.size(), 15u);
    EXPECT_EQ (std::vector<std::string> (lines.begin(), lines.begin() + 3),
               (std::vector<std::string> { "A on -> CC 29 = 127 (ch 8) set [0] <0,0,0,0,0,0>",
                                           "C on -> CC 20 = 127 (ch 8) set [0,3] <0,0,1,0,0,0>",
                                           "E on -> CC 24 = 127 (ch 8) chord Am" }));

    // A plain line ends with "(ch 8)", so a closing bracket followed by a space can only mean that
    // something was added.
    for (size_t i = 3; i < lines.size(); ++i)
        EXPECT_EQ (lines[i].find (") "), std::string::npos) << "every state again names nothing: " << lines[i];

    processor->getHeldSetOutputs().setAlsoTell (nullptr);
    monitor.setNamingChords (false);
    ASSERT_TRUE (devices.playAndWait ("in-1", { midiFromHex ("96 43 64") }));
    // One collect is enough here: with naming off, the line does not wait for a chord.
    collect (0);
    EXPECT_EQ (toStrings (controllers), (std::vector<std::string> { "G on -> CC 27 = 127 (ch 8)" })) << "lines as before without chords";
}
