/*
 * Tests the optional playing modes: counting held notes, listening on every channel, obeying All
 * Notes Off, and releasing a mapping tap after a delay. Most tests are tables run by runCases(),
 * which starts a new processor per row, plays the input and compares the device log, the next
 * block and the lit classes. The tap tests drive the pending releases by passing times to
 * sendDue(). The last two tests switch modes and channels in mid-play to check that a lit class
 * can still be ended.
 */
#include "support/ProcessorFixture.h"

#include <optional>
#include <random>

namespace
{
PlayingModes modesWith (bool countHeld, bool anyChannel, bool obeyAllNotesOff, bool tapMapping = false)
{
    PlayingModes modes;
    modes.countHeld = countHeld;
    modes.anyChannel = anyChannel;
    modes.obeyAllNotesOff = obeyAllNotesOff;
    modes.tapMapping = tapMapping;
    return modes;
}

// The expected results depend on these modes: with two C's down, the first note-off ends the class
// without counting and is silent with it.
const auto counting = modesWith (true, false, false);
const auto anyChannel = modesWith (false, true, false);
const auto countingOnAnyChannel = modesWith (true, true, false);
const auto obeying = modesWith (false, false, true);

std::vector<int> activeClassesOf (const ZentrelProcessor& processor)
{
    std::vector<int> active;

    for (int pitchClass = 0; pitchClass < ZentrelProcessor::numPitchClasses; ++pitchClass)
        if (processor.pitchClassActive[(size_t) pitchClass].load())
            active.push_back (pitchClass);

    return active;
}

/** A sequence played on the input and the exact controller messages it must give. */
struct Case
{
    const char* what;
    PlayingModes modes;
    std::vector<const char*> input;
    // Expected on the device, and again at sample 0 of the next block.
    std::vector<std::string> output;
    std::vector<int> activeAfter;
};
} // namespace

/** A processor whose input "Keys" and output "Synth" are bound, with the initial settings
    (input channel 7, output channel 8, base controller 20). */
struct PlayingModesFixture : ProcessorFixture
{
    PlayingModesFixture() { bindKeysAndSynth(); }

    // The old processor goes before the new one is made, so the two never share the devices. The
    // modes are set before any note is played, so no held notes are forgotten on the way.
    void bindFreshProcessor (const PlayingModes& modes)
    {
        processor.reset();
        processor = std::make_unique<ZentrelProcessor> (devices);
        bindKeysAndSynth();
        processor->setPlayingModes (modes);
    }

    /** Plays the messages on the input and returns what the output device got meanwhile. */
    std::vector<std::string> play (const std::vector<const char*>& hexMessages)
    {
        std::vector<juce::MidiMessage> messages;

        for (const auto* hex : hexMessages)
            messages.push_back (midiFromHex (hex));

        // The device log outlives each processor, so only entries past this point belong to this
        // call.
        const auto before = devices.sentTo ("out-1").size();
        EXPECT_TRUE (devices.playAndWait ("in-1", messages)) << "the input did not take the messages in time";
        const auto sent = hexesOf (devices.sentTo ("out-1"));
        return { sent.begin() + (std::ptrdiff_t) before, sent.end() };
    }

    // Plays first and runs the block afterwards, so the block holds everything the row queued. A
    // new processor per row keeps held notes and lit classes from leaking into the next one.
    void runCases (const std::vector<Case>& cases)
    {
        for (const auto& c : cases)
        {
            SCOPED_TRACE (c.what);
            bindFreshProcessor (c.modes);

            EXPECT_EQ (play (c.input), c.output) << "sent to the output device";

            std::vector<std::string> queued;

            for (const auto& hex : c.output)
                queued.push_back ("0: " + hex);

            EXPECT_EQ (runBlock(), queued) << "added to the next block";
            EXPECT_EQ (activeClassesOf (*processor), c.activeAfter);
        }
    }
};

using PlayingModeCountHeld = PlayingModesFixture;
using PlayingModeAnyChannel = PlayingModesFixture;
using PlayingModeAllNotesOff = PlayingModesFixture;
using PlayingModeTap = PlayingModesFixture;
using PlayingModeSwitches = PlayingModesFixture;

TEST_F (PlayingModeCountHeld, ClassStaysOnUntilItsLastHeldNoteIsReleased)
{
    // Holds are kept per note, not as a plain counter: two note-ons of note 60 need one note-off.
    // In the last row the byte FF counts as note 255, which is 21 * 12 + 3 and so class 3,
    // controller 23, hex 17. Cut to 7 bits it would be note 127 and pass for a repeat.
    runCases ({
        { "releasing one of two held C's keeps C on", counting,
          { "96 3C 64", "96 48 50", "86 48 40" }, { "B7 14 7F" }, { 0 } },
        { "releasing the second turns it off", counting,
          { "96 3C 64", "96 48 50", "86 48 40", "86 3C 40" }, { "B7 14 7F", "B7 14 00" }, {} },
        { "a repeated note-on does not add a second hold", counting,
          { "96 3C 64", "96 3C 20", "86 3C 40" }, { "B7 14 7F", "B7 14 00" }, {} },
        { "a note-off of a note that is not held changes nothing", counting,
          { "96 3C 64", "86 48 40", "86 54 00" }, { "B7 14 7F" }, { 0 } },
        { "a note-off of an off class changes nothing", counting,
          { "86 3C 40" }, {}, {} },
        { "velocity 0 note-ons release", counting,
          { "96 3C 64", "96 48 64", "96 3C 00", "96 48 00" }, { "B7 14 7F", "B7 14 00" }, {} },
        { "a released note can be held again", counting,
          { "96 3C 64", "86 3C 40", "96 3C 64" }, { "B7 14 7F", "B7 14 00", "B7 14 7F" }, { 0 } },
        { "classes are counted apart", counting,
          { "96 3C 64", "96 40 64", "96 48 64", "86 40 40", "86 3C 40" }, { "B7 14 7F", "B7 18 7F", "B7 18 00" }, { 0 } },
        { "other channels are still ignored", counting,
          { "96 3C 64", "97 3C 64", "87 3C 40", "85 3C 40" }, { "B7 14 7F" }, { 0 } },
        { "notes 0 and 127 and bytes above 127 keep their class", counting,
          { "96 00 7F", "96 7F 01", "96 FF 01", "86 7F 00", "86 00 00" },
          { "B7 14 7F", "B7 1B 7F", "B7 17 7F", "B7 1B 00", "B7 14 00" }, { 3 } },
    });
}

TEST_F (PlayingModeAnyChannel, NotesOnEveryChannelAreTracked)
{
    // With counting, channel and number together identify a note. 90 3C and 91 3C are two holds of
    // C, so 80 3C releases only the first and the class stays lit until channel 2 lets go.
    runCases ({
        { "a note-on on channel 1 and its note-off on channel 16", anyChannel,
          { "90 3C 64", "8F 3C 40" }, { "B7 14 7F", "B7 14 00" }, {} },
        { "without counting, any note-off of the class on any channel ends it", anyChannel,
          { "90 3C 64", "91 48 64", "82 54 40" }, { "B7 14 7F", "B7 14 00" }, {} },
        { "non-note messages on any channel are still ignored", anyChannel,
          { "B0 7B 00", "E3 00 40", "C4 05" }, {}, {} },
        { "with counting, a note is its channel and number", countingOnAnyChannel,
          { "90 3C 64", "91 3C 64", "80 3C 40" }, { "B7 14 7F" }, { 0 } },
        { "with counting, the last of them turns the class off", countingOnAnyChannel,
          { "90 3C 64", "91 3C 64", "80 3C 40", "91 3C 00" }, { "B7 14 7F", "B7 14 00" }, {} },
        { "with counting, a note-off on another channel is another note", countingOnAnyChannel,
          { "90 3C 64", "81 3C 40" }, { "B7 14 7F" }, { 0 } },
    });

    // Every channel really counts, whatever the input channel.
    bindFreshProcessor (anyChannel);
    // Channel 0 tracks nothing on its own, so whatever is sent below is due to the mode alone.
    processor->inputChannel = 0;
    const auto before = devices.sentTo ("out-1").size();

    for (int channel = 1; channel <= 16; ++channel)
    {
        SCOPED_TRACE ("channel " + std::to_string (channel));
        const auto on = juce::MidiMessage::noteOn (channel, 61, (juce::uint8) 90);
        const auto off = juce::MidiMessage::noteOff (channel, 61);
        ASSERT_TRUE (devices.playAndWait ("in-1", { on, off }));
    }

    // Note 61 is class 1, controller 21, hex 15. Sixteen channels give an on and an off each, 32
    // messages; a channel that was skipped would leave a gap.
    std::vector<std::string> expected;

    for (int channel = 1; channel <= 16; ++channel)
        expected.insert (expected.end(), { "B7 15 7F", "B7 15 00" });

    const auto sent = hexesOf (devices.sentTo ("out-1"));
    EXPECT_EQ (std::vector<std::string> (sent.begin() + (std::ptrdiff_t) before, sent.end()), expected);
}

TEST_F (PlayingModeAllNotesOff, AllNotesOffAndAllSoundOffTurnEveryLitClassOff)
{
    const auto obeyingAndCounting = modesWith (true, false, true);
    const auto obeyingOnAnyChannel = modesWith (false, true, true);

    // Controllers 7B and 78 are All Notes Off and All Sound Off. In the first row class 4 was lit
    // before class 0 but goes off after it, as classes are turned off from 0 upwards. In the
    // counting row, a leftover hold of note 72 would keep the last note-off from ending C.
    runCases ({
        { "All Notes Off turns the lit classes off in class order", obeying,
          { "96 40 64", "96 3C 64", "96 47 64", "86 47 00", "B6 7B 00" },
          { "B7 18 7F", "B7 14 7F", "B7 1F 7F", "B7 1F 00", "B7 14 00", "B7 18 00" }, {} },
        { "All Sound Off does the same", obeying,
          { "96 3C 64", "B6 78 00" }, { "B7 14 7F", "B7 14 00" }, {} },
        { "whatever its value", obeying,
          { "96 3C 64", "B6 7B 7F" }, { "B7 14 7F", "B7 14 00" }, {} },
        { "on an untracked channel it is ignored", obeying,
          { "96 3C 64", "B5 7B 00", "B7 78 00" }, { "B7 14 7F" }, { 0 } },
        { "nothing lit, nothing sent", obeying,
          { "B6 7B 00" }, {}, {} },
        { "other controllers, and a two-byte message, do nothing", obeying,
          { "96 3C 64", "B6 79 00", "B6 7C 00", "B6 7B" }, { "B7 14 7F" }, { 0 } },
        { "without the mode it is ignored", {},
          { "96 3C 64", "B6 7B 00", "B6 78 00" }, { "B7 14 7F" }, { 0 } },
        { "with counting, the notes held before it are forgotten", obeyingAndCounting,
          { "96 3C 64", "96 48 64", "B6 7B 00", "86 3C 40", "96 3C 64", "86 3C 40" },
          { "B7 14 7F", "B7 14 00", "B7 14 7F", "B7 14 00" }, {} },
        { "with any channel, on any channel", obeyingOnAnyChannel,
          { "96 3C 64", "92 3D 64", "BF 7B 00" }, { "B7 14 7F", "B7 15 7F", "B7 14 00", "B7 15 00" }, {} },
    });
}

//==============================================================================
TEST_F (PlayingModeTap, MappingButtonSendsTheReleaseAbout150msLater)
{
    processor->setPlayingModes (modesWith (false, false, false, true));
    auto& taps = processor->getMappingTaps();

    // The tap happens at some moment between these two readings. 149 ms after the earlier one is
    // surely too soon for the release, and 150 ms after the later one is surely late enough,
    // however slow the call was.
    const auto before = juce::Time::getMillisecondCounter();
    processor->sendMappingController (5);
    const auto after = juce::Time::getMillisecondCounter();

    EXPECT_EQ (hexesOf (devices.sentTo ("out-1")), std::vector<std::string> { "B7 19 7F" }) << "the 127 goes out at once";
    EXPECT_EQ (runBlock(), std::vector<std::string> { "0: B7 19 7F" });

    // The release keeps the controller of its 127 when the settings change meanwhile.
    processor->baseCC = 40;
    // Built from the new settings, the release would be controller 45 on channel 1, B0 2D 00, and
    // the receiver would never see controller 25 return to 0.
    processor->outputChannel = 1;

    taps.sendDue (before + 149);
    EXPECT_EQ (devices.sentTo ("out-1").size(), 1u) << "not before 150 ms";

    taps.sendDue (after + 150);
    EXPECT_EQ (hexesOf (devices.sentTo ("out-1")), (std::vector<std::string> { "B7 19 7F", "B7 19 00" }));
    EXPECT_EQ (runBlock(), std::vector<std::string> { "0: B7 19 00" });
    EXPECT_EQ (taps.getNumPending(), 0);
    EXPECT_TRUE (activeClassesOf (*processor).empty()) << "mapping leaves the flags alone";
}

TEST_F (PlayingModeTap, TappingAgainMovesTheReleaseAndOtherControllersKeepTheirOwn)
{
    processor->setPlayingModes (modesWith (false, false, false, true));
    auto& taps = processor->getMappingTaps();

    // The times are given by hand. The releases fall due at 1150 and 1200, and the third call
    // moves the first from 1150 to 1250.
    taps.tapped (0, ZentrelProcessor::makeControllerMessage (8, 20, 0, false), 1000);
    taps.tapped (2, ZentrelProcessor::makeControllerMessage (8, 20, 2, false), 1050);
    taps.tapped (0, ZentrelProcessor::makeControllerMessage (8, 20, 0, false), 1100);
    EXPECT_EQ (taps.getNumPending(), 2) << "one release per controller";

    // Past the first tap's original 1150, so silence here shows that the old release was replaced
    // and not kept beside the new one.
    taps.sendDue (1199);
    EXPECT_TRUE (devices.sentTo ("out-1").empty());

    taps.sendDue (1200);
    EXPECT_EQ (hexesOf (devices.sentTo ("out-1")), std::vector<std::string> { "B7 16 00" });

    taps.sendDue (1249);
    EXPECT_EQ (taps.getNumPending(), 1) << "the first tap's release moved to 150 ms after the second";

    taps.sendDue (1250);
    EXPECT_EQ (hexesOf (devices.sentTo ("out-1")), (std::vector<std::string> { "B7 16 00", "B7 14 00" }));

    // Releases due across the counter's wrap-around.
    taps.tapped (1, ZentrelProcessor::makeControllerMessage (8, 20, 1, false), 0xffffffffu - 100);
    taps.sendDue (0xffffffffu);
    EXPECT_EQ (taps.getNumPending(), 1);
    taps.sendDue (49);
    EXPECT_EQ (taps.getNumPending(), 0);
    EXPECT_EQ (hexesOf (devices.sentTo ("out-1")).back(), "B7 15 00");
}

TEST_F (PlayingModeTap, WithoutTapModeOnly127AndPendingReleasesGoOutWhenTheProcessorGoes)
{
    processor->sendMappingController (3);
    EXPECT_EQ (processor->getMappingTaps().getNumPending(), 0);
    EXPECT_EQ (hexesOf (devices.sentTo ("out-1")), std::vector<std::string> { "B7 17 7F" });

    processor->setPlayingModes (modesWith (false, false, false, true));
    processor->sendMappingController (4);
    processor->setPlayingModes ({});
    // The 127 is already out, so its 0 must still follow even though the mode that asked for it is
    // off.
    EXPECT_EQ (processor->getMappingTaps().getNumPending(), 1) << "switching tap mode off keeps a pending release";

    // The devices outlive the processor, so the log can still be read. Without this last send,
    // controller 24 would stay at 127 on the receiver.
    processor.reset();
    EXPECT_EQ (hexesOf (devices.sentTo ("out-1")), (std::vector<std::string> { "B7 17 7F", "B7 18 7F", "B7 18 00" }))
        << "a processor that goes away sends its pending releases";
}

//==============================================================================
// Switching modes while notes are held: the held notes are forgotten, lit classes stay lit, and
// such a class goes off at the next note-off of its class on a tracked channel.
TEST_F (PlayingModeSwitches, NoClassIsLeftLitWithoutAWayToTurnItOff)
{
    struct Step
    {
        // An empty optional means no switch. Switching every mode off has to be written as
        // PlayingModes {}, because a bare {} in the table leaves the modes as they are.
        std::optional<PlayingModes> modes;    // switched to before the notes, if given
        std::optional<std::int32_t> channel;  // input channel set before the notes, if given
        std::vector<const char*> notes;
        std::vector<std::string> output;
    };

    struct SwitchCase
    {
        const char* what;
        PlayingModes initial;
        std::vector<Step> steps;
    };

    // A lit class with no held notes ends at any note-off of that class, while one with held notes
    // waits for its last. In the second case note 60 is pressed again after the switch and becomes
    // the only hold, so the note-off of 72 is ignored and that of 60 ends C. In the off-and-on
    // case, note 84 was never pressed: it ends C only if the brief switch really dropped the
    // holds, although the modes end up as they were.
    const std::vector<SwitchCase> cases {
        { "counting switched on while two C's are held: the first note-off ends C", {},
          { { {}, {}, { "96 3C 64", "96 48 64" }, { "B7 14 7F" } },
            { counting, {}, { "86 48 40" }, { "B7 14 00" } },
            { {}, {}, { "86 3C 40" }, {} } } },
        { "a forgotten class pressed again is held again and counted from there", {},
          { { {}, {}, { "96 3C 64", "96 48 64" }, { "B7 14 7F" } },
            { counting, {}, { "96 3C 64", "86 48 40" }, {} },
            { {}, {}, { "86 3C 40" }, { "B7 14 00" } } } },
        { "counting switched off while two C's are held: any note-off ends C", counting,
          { { {}, {}, { "96 3C 64", "96 48 64" }, { "B7 14 7F" } },
            { PlayingModes {}, {}, { "86 48 40" }, { "B7 14 00" } } } },
        { "counting switched off and on again before the next message still forgets", counting,
          { { {}, {}, { "96 3C 64", "96 48 64" }, { "B7 14 7F" } },
            { PlayingModes {}, {}, {}, {} },
            { counting, {}, { "86 54 40" }, { "B7 14 00" } } } },
        { "a mode that does not change what is held forgets nothing", counting,
          { { {}, {}, { "96 3C 64", "96 48 64" }, { "B7 14 7F" } },
            { modesWith (true, false, true, true), {}, { "86 54 40", "86 48 40" }, {} },
            { {}, {}, { "86 3C 40" }, { "B7 14 00" } } } },
        { "input channel changed while counting: a note-off on the new channel ends C", counting,
          { { {}, {}, { "96 3C 64" }, { "B7 14 7F" } },
            { {}, 3, { "86 3C 40" }, {} },
            { {}, {}, { "82 48 40" }, { "B7 14 00" } } } },
        { "any channel switched off while C is held on channel 1: a note-off on channel 7 ends it", countingOnAnyChannel,
          { { {}, {}, { "90 3C 64" }, { "B7 14 7F" } },
            { counting, {}, { "80 3C 40" }, {} },
            { {}, {}, { "86 3C 40" }, { "B7 14 00" } } } },
        { "any channel switched on while counting: notes held before are forgotten", counting,
          { { {}, {}, { "96 3C 64", "96 48 64" }, { "B7 14 7F" } },
            { countingOnAnyChannel, {}, { "86 48 40" }, { "B7 14 00" } } } },
        { "All Notes Off ends a forgotten class", modesWith (false, false, true),
          { { {}, {}, { "96 3C 64", "96 40 64" }, { "B7 14 7F", "B7 18 7F" } },
            { modesWith (true, true, true), {}, { "B1 7B 00" }, { "B7 14 00", "B7 18 00" } } } },
    };

    for (const auto& c : cases)
    {
        SCOPED_TRACE (c.what);
        bindFreshProcessor (c.initial);
        int stepNumber = 0;

        for (const auto& step : c.steps)
        {
            SCOPED_TRACE ("step " + std::to_string (++stepNumber));

            // Modes first, then channel, then notes, so a step's notes are judged under its own
            // settings. A step without notes still switches, and must send nothing.
            if (step.modes.has_value())
                processor->setPlayingModes (*step.modes);

            if (step.channel.has_value())
                processor->inputChannel = *step.channel;

            EXPECT_EQ (play (step.notes), step.output);
        }

        EXPECT_TRUE (activeClassesOf (*processor).empty()) << "every class ends off";
    }
}

TEST_F (PlayingModeSwitches, RandomSwitchesNeverLeaveAClassThatNoteOffsCannotEnd)
{
    // Random notes on random channels, random mode and channel switches; then, with the final
    // modes, a note-off of every note on every tracked channel must leave every class off.
    const auto seed = std::random_device{}();
    // A new seed on each run; the trace prints it with a failure so that the run can be looked
    // into.
    SCOPED_TRACE ("seed " + std::to_string (seed));
    std::mt19937 random (seed);

    for (int round = 0; round < 20; ++round)
    {
        bindFreshProcessor ({});
        std::vector<juce::MidiMessage> messages;

        for (int i = 0; i < 400; ++i)
        {
            // About one turn in 25 switches, so roughly 16 times per round. The collected messages
            // must be handled before that, otherwise notes meant for the old modes would be judged
            // under the new ones.
            if (random() % 25 == 0)
            {
                ASSERT_TRUE (devices.playAndWait ("in-1", messages));
                messages.clear();
                processor->setPlayingModes (modesWith (random() % 2 == 0, random() % 2 == 0, random() % 2 == 0));

                if (random() % 3 == 0)
                    processor->inputChannel = 1 + (int) (random() % 16);
            }

            // Half the notes go to the current input channel. With purely random channels, only
            // about one in 16 would be tracked while any-channel mode is off.
            const auto channel = random() % 2 == 0 ? processor->inputChannel.load() : 1 + (int) (random() % 16);
            // Notes 36 to 59 are two octaves, so each class has two notes and both are often down
            // together, which is where counting matters.
            const auto note = 36 + (int) (random() % 24);
            // The velocity may be 0, so some of these note-ons act as note-offs.
            messages.push_back (random() % 2 == 0 ? juce::MidiMessage::noteOn (channel, note, (juce::uint8) (random() % 128))
                                                  : juce::MidiMessage::noteOff (channel, note));
        }

        std::vector<juce::MidiMessage> releases;

        // Covers all 16 channels and 24 notes, 384 note-offs, so the tracked ones are among them
        // whatever the final modes and input channel are.
        for (int channel = 1; channel <= 16; ++channel)
            for (int note = 36; note < 60; ++note)
                releases.push_back (juce::MidiMessage::noteOff (channel, note));

        // The messages left since the last switch go first; played after the releases, they could
        // light classes again.
        ASSERT_TRUE (devices.playAndWait ("in-1", messages));
        ASSERT_TRUE (devices.playAndWait ("in-1", releases));
        EXPECT_TRUE (activeClassesOf (*processor).empty()) << "round " << round << ", modes "
                                                           << processor->getPlayingModes().countHeld
                                                           << processor->getPlayingModes().anyChannel;
    }
}
