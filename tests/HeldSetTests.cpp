/*
 * Runs a SwitchBoard on its own, without a processor or an editor, and compares what it tells its
 * outlets as lines of text. Raw MIDI bytes or direct switch calls go in; the recording outlets
 * write controllers and held sets into one log, so the order between the two kinds is checked
 * along with their contents. The board has to be switched to telling the held set, which the
 * fixture does when it is made. Notes stay held and the log keeps growing from one step of a test
 * to the next unless a test clears the log.
 */
#include "engine/SwitchBoard.h"

#include <gtest/gtest.h>

#include <string>
#include <vector>

// What the board tells its outlets of the held set: once per step that changed a switch, after
// that step's controllers, with the states and the lowest held note of a lit class.
namespace
{
// Bit p stands for pitch class p, so 0x11 gives "{0,4}" and 0 gives "{}".
std::string classesOf (std::uint16_t bits)
{
    std::string text;

    for (int p = 0; p < SwitchBoard::numPitchClasses; ++p)
        if ((bits >> p) & 1)
            text += (text.empty() ? "" : ",") + std::to_string (p);

    return "{" + text + "}";
}

// Keeps just the class of a controller, not its value, so "cc 0" stands for C going on as well as
// off; the states in the line after it tell which.
class HeldSetOutlets final : public SwitchBoard::Outlets
{
public:
    void beginTurn() noexcept override { inTurn = true; }
    void endTurn() noexcept override   { inTurn = false; }
    void emitWithTurnHeld (int pitchClass, SwitchBoard::Controller, SwitchBoard::Placement) noexcept override { log.push_back ("cc " + std::to_string (pitchClass)); }
    // Leaves no line, so a note on a foreign channel is expected to give an empty log.
    void noteIgnored (int) noexcept override {}

    // A line has the kind, the classes that changed, the states after the change and the lowest
    // held note of a lit class, with -1 when there is none.
    void heldSetWithTurnHeld (const SwitchBoard::HeldSet& heldSet) noexcept override
    {
        EXPECT_TRUE (inTurn) << "the held set told outside a turn";
        log.push_back (std::string (heldSet.isResend ? "resend " : "set ") + classesOf (heldSet.changedClasses) + " "
                       + classesOf (heldSet.states) + " low " + std::to_string (heldSet.lowestNote));
    }

    std::vector<std::string> log;
    bool inTurn = false;
};

// The members are made in the order they stand in, so the flags, the numbers and the outlets exist
// before the board that is given them, and are destroyed after it. The board has to stay last.
struct HeldSetBoard
{
    SwitchBoard::Flags flags {};
    // Channel 1 matches the plain status bytes used in the tests.
    std::atomic<std::int32_t> inputChannel { 1 }, outputChannel { 1 }, firstController { 20 };
    HeldSetOutlets outlets;
    SwitchBoard board { flags, { inputChannel, outputChannel, firstController }, outlets };

    HeldSetBoard() { board.setTellingHeldSet (true); }

    // Returns a copy of the whole log, not just of what these messages added, so anything left
    // from earlier calls stands at its front.
    std::vector<std::string> play (const std::vector<std::vector<std::uint8_t>>& messages, bool fromOnlyTrackingThread)
    {
        for (const auto& bytes : messages)
        {
            if (fromOnlyTrackingThread)
                board.handleMessageFromOnlyTrackingThread (outlets, bytes.data(), (int) bytes.size());
            else
                board.handleMessage (outlets, bytes.data(), (int) bytes.size());
        }

        return outlets.log;
    }
};

// Status bytes for channel 1. The low four bits hold the channel minus one, so on | 1 is a note-on
// for channel 2.
constexpr std::uint8_t on = 0x90, off = 0x80;
} // namespace

TEST (HeldSet, EachChangeTellsTheStatesAndTheLowestHeldNoteOfALitClass)
{
    struct Case
    {
        const char* what;
        PlayingModes modes;
        std::vector<std::vector<std::uint8_t>> messages;
        std::vector<std::string> expected;
    };

    // With countHeld a class stays lit until its last held note is released; without it the first
    // release puts the class out.
    PlayingModes counting;
    counting.countHeld = true;
    PlayingModes allNotesOff;
    allNotesOff.obeyAllNotesOff = true;
    allNotesOff.countHeld = true;

    // The two ways of releasing are easiest to compare with 48, 64 and 60 held. Without counting,
    // releasing 60 puts C out even though 48 is still down, and the bass goes to 64. With
    // counting, releasing 48 tells nothing, because 60 still keeps C lit; C goes out when 60 is
    // released as well, and then the bass is 64. In the All Notes Off row both controllers come
    // first, followed by a single line for the two classes.
    const std::vector<Case> cases {
        { "a note above, then one below: the bass follows",
          {},
          { { on, 64, 100 }, { on, 60, 100 } },
          { "cc 4", "set {4} {4} low 64", "cc 0", "set {0} {0,4} low 60" } },
        { "a note of a lit class changes no switch and tells nothing",
          {},
          { { on, 60, 100 }, { on, 48, 100 } },
          { "cc 0", "set {0} {0} low 60" } },
        { "without counting, a class that goes off takes all its notes with it",
          {},
          { { on, 48, 100 }, { on, 64, 100 }, { on, 60, 100 }, { off, 60, 0 } },
          { "cc 0", "set {0} {0} low 48", "cc 4", "set {4} {0,4} low 48", "cc 0", "set {0} {4} low 64" } },
        { "a velocity-0 note-on releases as a note-off does",
          {},
          { { on, 67, 100 }, { on, 55, 100 }, { on, 67, 0 } },
          { "cc 7", "set {7} {7} low 67", "cc 7", "set {7} {} low -1" } },
        { "counting: the class stays while another of its notes is held, the bass moves up",
          counting,
          { { on, 48, 100 }, { on, 60, 100 }, { on, 64, 100 }, { off, 48, 0 }, { off, 60, 0 } },
          { "cc 0", "set {0} {0} low 48", "cc 4", "set {4} {0,4} low 48", "cc 0", "set {0} {4} low 64" } },
        { "All Notes Off: every lit class in one step, nothing held",
          allNotesOff,
          { { on, 62, 100 }, { on, 57, 100 }, { 0xb0, 123, 0 } },
          { "cc 2", "set {2} {2} low 62", "cc 9", "set {9} {2,9} low 57", "cc 2", "cc 9", "set {2,9} {} low -1" } },
        { "a note on a channel not tracked tells nothing",
          {},
          { { on | 1, 60, 100 } },
          {} },
    };

    // The board has two ways in, and both must give the same log for the same messages.
    for (const auto fromOnlyTrackingThread : { false, true })
    {
        for (const auto& c : cases)
        {
            // A new board for each row, so that no held note or log line is carried over. The
            // modes are set before the first note, as they decide how its release is taken.
            HeldSetBoard fixture;
            fixture.board.setPlayingModes (c.modes);
            EXPECT_EQ (fixture.play (c.messages, fromOnlyTrackingThread), c.expected)
                << c.what << (fromOnlyTrackingThread ? " (tracked before the turn)" : "");
        }
    }
}

TEST (HeldSet, SwitchesByHandAndEveryStateAgainAreToldToo)
{
    HeldSetBoard fixture;
    // Note 52 lights E, class 4, and stays held as the bass for the steps that follow.
    fixture.play ({ { on, 52, 100 } }, true);
    fixture.outlets.log.clear();

    fixture.board.changeSwitch (7, true);
    fixture.board.changeSwitch (7, true); // no change: nothing told
    // Sends twelve controllers, lit or not, and then tells the set as a resend. Nothing changed,
    // so its list of changed classes is empty.
    fixture.board.sendAllStates (SwitchBoard::Placement::nowhere());
    fixture.board.turnAllOff();

    // Class 7 was switched by hand and has no note behind it, so the bass stays 52.
    std::vector<std::string> expected { "cc 7", "set {7} {4,7} low 52" };

    for (int p = 0; p < SwitchBoard::numPitchClasses; ++p)
        expected.push_back ("cc " + std::to_string (p));

    // Turning all off sends all twelve 0s, and tells the two classes that were lit.
    expected.push_back ("resend {} {4,7} low 52");

    for (int p = 0; p < SwitchBoard::numPitchClasses; ++p)
        expected.push_back ("cc " + std::to_string (p));

    // Once nothing is lit there is no bass, although 52 was never released.
    expected.push_back ("set {4,7} {} low -1");
    EXPECT_EQ (fixture.outlets.log, expected);

    // A class lit by hand has no held note: the bass is the lowest note of a lit class.
    fixture.outlets.log.clear();
    // The first line has -1 because D has no note and 52 belongs to E, which is off. Then 71
    // lights B and becomes the bass, as it is the one held note of a lit class.
    fixture.board.changeSwitch (2, true);
    fixture.play ({ { on, 71, 100 } }, true);
    EXPECT_EQ (fixture.outlets.log, (std::vector<std::string> { "cc 2", "set {2} {2} low -1", "cc 11", "set {11} {2,11} low 71" }));
}

TEST (HeldSet, NothingIsToldWhileTheBoardIsNotTellingAndTheBassIsRightOnceItIs)
{
    HeldSetBoard fixture;
    fixture.board.setTellingHeldSet (false);
    // The controllers go out as usual while telling is off; just the lines about the set are
    // missing.
    EXPECT_EQ (fixture.play ({ { on, 64, 100 }, { on, 48, 100 } }, true), (std::vector<std::string> { "cc 4", "cc 0" }));
    fixture.board.changeSwitch (9, true);
    fixture.board.sendAllStates (SwitchBoard::Placement::nowhere());
    fixture.board.turnAllOff();
    // Two from the notes, one from the switch by hand, twelve from the resend and twelve from
    // turning all off: 27 lines, none of them about a held set.
    EXPECT_EQ (fixture.outlets.log.size(), 2u + 1u + 12u + 12u) << "controllers only";

    // The notes are still followed meanwhile, so the first change told has the bass held.
    fixture.outlets.log.clear();
    // Lights C and G again while nothing is told. Their two controllers stay in the log and stand
    // before the lines of the next call.
    fixture.play ({ { on, 60, 100 }, { on, 55, 100 } }, true);
    fixture.board.setTellingHeldSet (true);
    EXPECT_EQ (fixture.play ({ { on, 64, 100 } }, true), (std::vector<std::string> { "cc 0", "cc 7", "cc 4", "set {4} {0,4,7} low 48" })) << "48 was switched off by hand, never released";
}

TEST (HeldSet, TheBassSkipsNotesOfAClassSwitchedOffByHandUntilItIsLitAgain)
{
    // 48 stays held after its class went off by hand: it is no bass while C is off, and the
    // bass again once a note lights C, for as many changes as that takes.
    HeldSetBoard fixture;
    fixture.play ({ { on, 48, 100 } }, true);
    // Switches C off without releasing 48, so the log gets "low -1" although a key is still down.
    fixture.board.changeSwitch (0, false);
    // E and G come with the bass 64, since 48 belongs to a class that is off. Then 60 lights C
    // again, and the bass is not 60 but 48, which has been held all along and is lower.
    fixture.play ({ { on, 64, 100 }, { on, 67, 100 }, { on, 60, 100 } }, true);
    EXPECT_EQ (fixture.outlets.log, (std::vector<std::string> { "cc 0", "set {0} {0} low 48", "cc 0", "set {0} {} low -1",
                                                                "cc 4", "set {4} {4} low 64", "cc 7", "set {7} {4,7} low 64",
                                                                "cc 0", "set {0} {0,4,7} low 48" }));
}
