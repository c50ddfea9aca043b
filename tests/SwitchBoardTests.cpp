#include "engine/SwitchBoard.h"

#include <gtest/gtest.h>

#include <cstdio>
#include <string>
#include <vector>

// The board driven as a plugin entry without the framework would drive it: plain bytes in,
// plain outlets out.
namespace
{
/** Writes down what the board asks of its outlets, and checks that every controller comes
    during a turn and that turns do not nest. */
class RecordingOutlets final : public SwitchBoard::Outlets
{
public:
    void beginTurn() noexcept override
    {
        EXPECT_FALSE (inTurn) << "a turn begun inside a turn";
        inTurn = true;
        log.push_back ("begin");
    }

    void endTurn() noexcept override
    {
        EXPECT_TRUE (inTurn) << "a turn ended that was not begun";
        inTurn = false;
        log.push_back ("end");
    }

    void emitWithTurnHeld (int pitchClass, SwitchBoard::Controller c, SwitchBoard::Placement placement) noexcept override
    {
        EXPECT_TRUE (inTurn) << "a controller outside a turn";
        char text[64];
        std::snprintf (text, sizeof (text), "%d: %02X %02X %02X %s", pitchClass, c.status, c.number, c.value,
                       placement.into == SwitchBoard::Placement::Into::nextBlock ? "next"
                       : placement.into == SwitchBoard::Placement::Into::nowhere ? "nowhere"
                                                                                  : ("at " + std::to_string (placement.samplePosition)).c_str());
        log.push_back (text);
    }

    void noteIgnored (int channel) noexcept override
    {
        EXPECT_FALSE (inTurn) << "an ignored note reported during a turn";
        log.push_back ("ignored " + std::to_string (channel));
    }

    std::vector<std::string> log;
    bool inTurn = false;
};

struct BoardFixture
{
    SwitchBoard::Flags flags {};
    std::atomic<std::int32_t> inputChannel { 7 }, outputChannel { 8 }, firstController { 20 };
    RecordingOutlets outlets;
    SwitchBoard board { flags, { inputChannel, outputChannel, firstController }, outlets };

    std::vector<std::string> litClasses() const
    {
        std::vector<std::string> lit;

        for (int p = 0; p < SwitchBoard::numPitchClasses; ++p)
            if (flags[(size_t) p].load())
                lit.push_back (std::to_string (p));

        return lit;
    }
};

enum class Way
{
    turnForEachMessage, // handleMessage: tracked during the turn
    onlyTrackingThread, // handleMessageFromOnlyTrackingThread: tracked before it
    hostBlock           // handleMessageWithTurnHeld, inside a turn of the caller's, at sample 5
};

void handle (BoardFixture& f, Way way, std::vector<std::uint8_t> bytes)
{
    switch (way)
    {
        case Way::turnForEachMessage: f.board.handleMessage (f.outlets, bytes.data(), (int) bytes.size()); break;
        case Way::onlyTrackingThread: f.board.handleMessageFromOnlyTrackingThread (f.outlets, bytes.data(), (int) bytes.size()); break;
        case Way::hostBlock:
            f.outlets.beginTurn();
            f.board.handleMessageWithTurnHeld (f.outlets, bytes.data(), (int) bytes.size(), SwitchBoard::Placement::inBlock (5));
            f.outlets.endTurn();
            break;
    }
}
} // namespace

TEST (SwitchBoard, EachWayOfHandlingAMessageChangesTheFlagsAndEmitsDuringTurnsLowestClassFirst)
{
    using Log = std::vector<std::string>;

    struct Case
    {
        const char* what;
        Way way;
        std::vector<std::vector<std::uint8_t>> before; // played first, not recorded
        std::vector<std::uint8_t> message;
        Log expected;
        std::vector<std::string> litAfter;
    };

    const Case cases[] = {
        { "note on", Way::turnForEachMessage, {}, { 0x96, 0x40, 0x64 }, { "begin", "4: B7 18 7F next", "end" }, { "4" } },
        { "note on", Way::onlyTrackingThread, {}, { 0x96, 0x40, 0x64 }, { "begin", "4: B7 18 7F next", "end" }, { "4" } },
        { "note on", Way::hostBlock, {}, { 0x96, 0x40, 0x64 }, { "begin", "4: B7 18 7F at 5", "end" }, { "4" } },
        { "note off", Way::onlyTrackingThread, { { 0x96, 0x40, 0x64 } }, { 0x86, 0x40, 0x00 }, { "begin", "4: B7 18 00 next", "end" }, {} },
        { "no change", Way::turnForEachMessage, {}, { 0xb6, 0x07, 0x64 }, { "begin", "end" }, {} },
        { "no change", Way::onlyTrackingThread, {}, { 0xb6, 0x07, 0x64 }, {}, {} },
        { "other channel", Way::turnForEachMessage, {}, { 0x95, 0x3c, 0x64 }, { "begin", "end", "ignored 6" }, {} },
        { "other channel", Way::onlyTrackingThread, {}, { 0x95, 0x3c, 0x64 }, { "ignored 6" }, {} },
        { "All Notes Off", Way::turnForEachMessage, { { 0x96, 0x47, 0x64 }, { 0x96, 0x3c, 0x64 } }, { 0xb6, 0x7b, 0x00 },
          { "begin", "0: B7 14 00 next", "11: B7 1F 00 next", "end" }, {} },
        { "All Notes Off", Way::onlyTrackingThread, { { 0x96, 0x47, 0x64 }, { 0x96, 0x3c, 0x64 } }, { 0xb6, 0x7b, 0x00 },
          { "begin", "0: B7 14 00 next", "11: B7 1F 00 next", "end" }, {} },
    };

    for (const auto& c : cases)
    {
        SCOPED_TRACE (std::string (c.what) + ", way " + std::to_string ((int) c.way));
        BoardFixture f;
        PlayingModes modes;
        modes.obeyAllNotesOff = true;
        f.board.setPlayingModes (modes);

        for (const auto& message : c.before)
            handle (f, c.way, message);

        f.outlets.log.clear();
        handle (f, c.way, c.message);

        EXPECT_EQ (f.outlets.log, c.expected);
        EXPECT_EQ (f.litClasses(), c.litAfter);
        EXPECT_FALSE (f.outlets.inTurn);
    }
}

TEST (SwitchBoard, WholeBoardCallsAreOneTurnEachAndFormControllersFromTheSettingsAsTheyAre)
{
    BoardFixture f;

    f.board.changeSwitch (2, true);
    f.board.changeSwitch (2, true);
    EXPECT_EQ (f.outlets.log, (std::vector<std::string> { "begin", "2: B7 16 7F next", "end", "begin", "end" })) << "no change, no controller";

    f.outlets.log.clear();
    f.firstController = 100;
    f.outputChannel = 0;
    f.board.sendController (11, f.board.controllerFor (11, true));
    EXPECT_EQ (f.outlets.log, (std::vector<std::string> { "begin", "11: B0 6F 7F next", "end" }));
    EXPECT_EQ (f.litClasses(), std::vector<std::string> { "2" }) << "a controller for its own sake leaves the flags";

    f.outlets.log.clear();
    f.board.sendAllStates (SwitchBoard::Placement::nowhere());
    ASSERT_EQ (f.outlets.log.size(), 14u);
    EXPECT_EQ (f.outlets.log.front(), "begin");
    EXPECT_EQ (f.outlets.log[1], "0: B0 64 00 nowhere");
    EXPECT_EQ (f.outlets.log[3], "2: B0 66 7F nowhere");
    EXPECT_EQ (f.outlets.log[12], "11: B0 6F 00 nowhere");
    EXPECT_EQ (f.outlets.log.back(), "end");
}
