/*
 * Runs a processor with a monitor attached as its controller listener and checks the lines of text
 * the monitor gives back. Controllers and ignored notes are recorded while MIDI is played or
 * buttons are pressed, and come out as text only when collect() is called. The tests pass the time
 * in themselves, so the one-second limit on notices is checked without waiting. What the monitor
 * shows is also compared with what the output device received.
 */
#include "app/ControllerMonitor.h"
#include "support/ProcessorFixture.h"

#include <gtest/gtest.h>

namespace
{
// Standard strings let a failed comparison print both lists in readable form.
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
        processor.reset(); // the monitor must outlive the processor
    }

    // The lists are emptied first, so after each call they hold only what that call delivered.
    void collect (juce::uint32 nowMs)
    {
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

    // The status byte 96 is a note-on for channel 7, the one listened on. The notes 3C and 3D are
    // pitch classes 0 and 1, giving controllers 40 + 0 and 40 + 1; the button for pitch class 11
    // gives 51, which is 33 in hex.
    ASSERT_TRUE (devices.playAndWait ("in-1", { midiFromHex ("96 3C 64"), midiFromHex ("96 3D 64"), midiFromHex ("86 3C 00") }));
    processor->sendPitchClassCC (11, true); // a mapping button, on this (the message) thread

    collect (0);
    EXPECT_EQ (toStrings (controllers), (std::vector<std::string> { "C on -> CC 40 = 127 (ch 12)", "C#/Db on -> CC 41 = 127 (ch 12)",
                                                                    "C off -> CC 40 = 0 (ch 12)", "B on -> CC 51 = 127 (ch 12)" }));
    EXPECT_EQ (hexesOf (devices.sentTo ("out-1")), (std::vector<std::string> { "BB 28 7F", "BB 29 7F", "BB 28 00", "BB 33 7F" }))
        << "the monitor shows what the output got";
    EXPECT_TRUE (notices.isEmpty());

    collect (0);
    EXPECT_TRUE (controllers.isEmpty()) << "each controller is shown once";
}

TEST_F (ControllerMonitorWithProcessor, NotesOnOtherChannelsAreSaidOncePerChannelPerSecond)
{
    // Status 90 and 80 are notes on channel 1 and 93 is one on channel 4. B0 is a controller on
    // channel 1 and must not cause a notice.
    ASSERT_TRUE (devices.playAndWait ("in-1", { midiFromHex ("90 3C 64"), midiFromHex ("80 3C 00"), midiFromHex ("93 3C 64"),
                                                midiFromHex ("90 3E 64"), midiFromHex ("B0 07 64") }));
    collect (10000);
    EXPECT_TRUE (controllers.isEmpty());
    EXPECT_EQ (toStrings (notices), (std::vector<std::string> { "notes on channel 1 ignored: listening on channel 7",
                                                                "notes on channel 4 ignored: listening on channel 7" }))
        << "one line per channel, in channel order; controllers on other channels are not notes";

    ASSERT_TRUE (devices.playAndWait ("in-1", { midiFromHex ("90 40 64") }));
    // This is 999 ms after the first notice; the next call, at exactly 1000 ms, may speak again.
    collect (10999);
    EXPECT_TRUE (notices.isEmpty()) << "again within a second: not said";

    ASSERT_TRUE (devices.playAndWait ("in-1", { midiFromHex ("90 40 64"), midiFromHex ("91 40 64") }));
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

    // The buttons go through all twelve pitch classes switching on, then all twelve switching off,
    // and so on.
    for (int i = 0; i < sends; ++i)
        processor->sendPitchClassCC (i % 12, (i / 12) % 2 == 0);

    collect (0);
    EXPECT_EQ (controllers.size(), ControllerMonitor::capacity - 1) << "the queue holds one less than its capacity, the oldest ones";
    EXPECT_EQ (controllers[0], "C on -> CC 20 = 127 (ch 8)");
    // Of capacity + 10 sends, capacity - 1 were kept, which leaves 11.
    EXPECT_EQ (toStrings (notices), (std::vector<std::string> { "11 controllers sent but not shown: the monitor fell behind" }));
    EXPECT_EQ ((int) devices.sentTo ("out-1").size(), sends);

    processor->sendPitchClassCC (0, true);
    collect (0);
    // The drop count was reset by the previous call, so the new controller comes without a notice.
    EXPECT_EQ (toStrings (controllers), (std::vector<std::string> { "C on -> CC 20 = 127 (ch 8)" })) << "room again after collecting";
    EXPECT_TRUE (notices.isEmpty());
}

TEST_F (ControllerMonitorWithProcessor, NothingIsRecordedWithoutAMonitor)
{
    processor->setControllerListener (nullptr);
    // One note is on the listening channel and one on another, so both kinds of record would show
    // up here if the monitor were still attached.
    ASSERT_TRUE (devices.playAndWait ("in-1", { midiFromHex ("96 3C 64"), midiFromHex ("90 3C 64") }));
    collect (0);
    EXPECT_TRUE (controllers.isEmpty());
    EXPECT_TRUE (notices.isEmpty());
    EXPECT_EQ (hexesOf (devices.sentTo ("out-1")), (std::vector<std::string> { "B7 14 7F" }));
}
