/*
 * Plays raw MIDI into a bound input device and checks how notes turn into controller changes, one
 * controller per pitch class. play() feeds hex messages to the input, waits, and returns what the
 * output device received in the meantime. The same changes must also appear at sample 0 of the
 * next block from runBlock(), and the pitchClassActive flags must agree with them. With the
 * initial settings, note 60 on channel 7 gives B7 14 7F when it starts and B7 14 00 when it ends.
 * The device log keeps growing, while a block empties the processor's queue.
 */
#include "support/ProcessorFixture.h"

#include <limits>

namespace
{
// Puts device messages into the form runBlock() reports, sample position first: "B7 14 7F" becomes
// "0: B7 14 7F". An empty list stays empty and stands for a block with nothing added.
std::vector<std::string> atSampleZero (const std::vector<std::string>& hexes)
{
    std::vector<std::string> events;

    for (const auto& hex : hexes)
        events.push_back ("0: " + hex);

    return events;
}

// Walks the classes from 0 upwards, so the result is sorted and can be compared with a list such
// as { 0, 4 } whatever order the notes came in.
std::vector<int> activeClassesOf (const ZentrelProcessor& processor)
{
    std::vector<int> active;

    for (int pitchClass = 0; pitchClass < ZentrelProcessor::numPitchClasses; ++pitchClass)
        if (processor.pitchClassActive[(size_t) pitchClass].load())
            active.push_back (pitchClass);

    return active;
}
} // namespace

/** A processor whose input "Keys" and output "Synth" are bound, with the initial settings. */
struct PitchClassTracking : ProcessorFixture
{
    PitchClassTracking() { bindKeysAndSynth(); }

    // Gives each table row a processor without flags or queued messages from the row before. The
    // devices object stays, and with it the log of sent messages.
    void bindFreshProcessor()
    {
        // Destroyed first, because make_unique runs before the assignment drops the old processor,
        // and both would then exist on the same devices at once.
        processor.reset();
        processor = std::make_unique<ZentrelProcessor> (devices);
        bindKeysAndSynth();
    }

    /** Plays the messages on the input and returns what the output device got meanwhile. */
    std::vector<std::string> play (const std::vector<const char*>& hexMessages)
    {
        std::vector<juce::MidiMessage> messages;

        for (const auto* hex : hexMessages)
            messages.push_back (midiFromHex (hex));

        // The log still holds what earlier rows sent, so its length marks where this call's
        // messages begin. With 3 entries before and 5 after, the last 2 are returned.
        const auto before = devices.sentTo ("out-1").size();
        // The log may only be read once the input has handled the messages. The check is non-fatal
        // because GoogleTest's ASSERT macros need a function returning void.
        EXPECT_TRUE (devices.playAndWait ("in-1", messages)) << "the input did not take the messages in time";
        const auto sent = hexesOf (devices.sentTo ("out-1"));
        return { sent.begin() + (std::ptrdiff_t) before, sent.end() };
    }
};

TEST_F (PitchClassTracking, NoteMessagesBecomeControllerChangesOnDeviceAndBlock)
{
    struct Case
    {
        const char* what;
        std::vector<const char*> input;
        // Serves both paths: the device must get exactly this list, and the next block the same
        // list at sample 0.
        std::vector<std::string> output;
        std::vector<int> activeAfter;
    };

    // The controller is 20 plus the note modulo 12: note 127 is 10 * 12 + 7, so class 7 and
    // controller 27, hex 1B. The low digit of a status byte is the channel minus one, so 96 and 86
    // are channel 7 and B7 is channel 8.
    const Case cases[] = {
        { "note-on turns its class on",           { "96 3C 64" },                                     { "B7 14 7F" },             { 0 } },
        { "a second note of a held class is silent, either note-off ends the class",
                                                  { "96 3C 64", "96 48 50", "86 48 40", "86 3C 40" }, { "B7 14 7F", "B7 14 00" }, {} },
        { "a repeated note-on is silent",         { "96 3C 64", "96 3C 20" },                         { "B7 14 7F" },             { 0 } },
        { "velocity 0 note-on turns a class off", { "96 3D 64", "96 3D 00" },                         { "B7 15 7F", "B7 15 00" }, {} },
        { "velocity 0 note-on of an off class",   { "96 3D 00" },                                     {},                         {} },
        { "note-off of an off class",             { "86 3C 40" },                                     {},                         {} },
        { "note-off with full velocity is off",   { "96 3C 64", "86 3C 7F" },                         { "B7 14 7F", "B7 14 00" }, {} },
        { "note 127 is pitch class 7",            { "96 7F 01" },                                     { "B7 1B 7F" },             { 7 } },
        { "note 0 is pitch class 0",              { "96 00 7F" },                                     { "B7 14 7F" },             { 0 } },
        { "note 71 is pitch class 11",            { "96 47 40" },                                     { "B7 1F 7F" },             { 11 } },
        { "notes on channels 6 and 8 are ignored", { "95 3C 64", "97 3C 64", "85 3C 40" },            {},                         {} },
        { "non-note messages on channel 7 are ignored",
                                                  { "B6 14 7F", "E6 00 40", "C6 05", "D6 40", "A6 3C 40" }, {},                   {} },
        { "system messages are ignored",          { "F0 7E 7F 09 01 F7", "F8", "FA", "FC", "F2 00 00", "FE", "FF" }, {},          {} },
        { "ignored messages leave a held class alone",
                                                  { "96 3C 64", "B6 7B 00", "86 3C 40" },             { "B7 14 7F", "B7 14 00" }, {} },
        { "several classes at once",              { "96 3C 64", "96 43 64", "96 40 64", "86 43 00" },
                                                  { "B7 14 7F", "B7 1B 7F", "B7 18 7F", "B7 1B 00" },                         { 0, 4 } },
    };

    for (const auto& c : cases)
    {
        SCOPED_TRACE (c.what);
        bindFreshProcessor();

        EXPECT_EQ (play (c.input), c.output) << "sent to the output device";
        EXPECT_EQ (runBlock(), atSampleZero (c.output)) << "added to the next block";
        EXPECT_EQ (activeClassesOf (*processor), c.activeAfter);
    }
}

TEST_F (PitchClassTracking, InputChannelSelectsWhichNotesAreTracked)
{
    struct Case
    {
        int inputChannel;
        const char* tracked; // a note-on that must be tracked, or nullptr
    };

    // Values outside 1 to 16 must track nothing. They are not clamped to the nearest channel as
    // the output channel is, so 0 does not act as 1, nor 17 as 16.
    const Case cases[] = { { 1, "90 3C 64" }, { 16, "9F 3C 64" }, { 0, nullptr }, { 17, nullptr }, { -1, nullptr },
                           { std::numeric_limits<int>::min(), nullptr }, { std::numeric_limits<int>::max(), nullptr } };

    for (const auto& c : cases)
    {
        SCOPED_TRACE ("input channel " + std::to_string (c.inputChannel));
        bindFreshProcessor();
        processor->inputChannel = c.inputChannel;

        // Note 60 on all sixteen channels. In a row without a tracked channel, a single one
        // getting through would light class 0 and fail both checks.
        std::vector<const char*> everyChannel { "90 3C 64", "91 3C 64", "92 3C 64", "93 3C 64", "94 3C 64", "95 3C 64",
                                                "96 3C 64", "97 3C 64", "98 3C 64", "99 3C 64", "9A 3C 64", "9B 3C 64",
                                                "9C 3C 64", "9D 3C 64", "9E 3C 64", "9F 3C 64" };
        const auto expected = c.tracked != nullptr ? std::vector<std::string> { "B7 14 7F" } : std::vector<std::string> {};

        EXPECT_EQ (play (everyChannel), expected);
        EXPECT_EQ (activeClassesOf (*processor), c.tracked != nullptr ? std::vector<int> { 0 } : std::vector<int> {});
    }
}

// The flag remembers neither the note nor the channel that set it. Changing the input channel
// therefore leaves the class lit, and from then on only the new channel can end it.
TEST_F (PitchClassTracking, NoteHeldWhileInputChannelChangesStaysOnUntilOffOnNewChannel)
{
    EXPECT_EQ (play ({ "96 3C 64" }), std::vector<std::string> { "B7 14 7F" });

    processor->inputChannel = 3;
    EXPECT_TRUE (play ({ "86 3C 40", "96 3C 00" }).empty()) << "the note-off on the old channel is no longer tracked";
    EXPECT_EQ (activeClassesOf (*processor), std::vector<int> { 0 });

    // 82 is a note-off on channel 3, and note 72 is class 0 just like the held note 60.
    EXPECT_EQ (play ({ "82 48 40" }), std::vector<std::string> { "B7 14 00" }) << "any note-off of the class on the new channel";
    EXPECT_TRUE (activeClassesOf (*processor).empty());
}

TEST_F (PitchClassTracking, ControllerMessageClampsChannelAndWrapsControllerForAnyValue)
{
    constexpr auto minInt = std::numeric_limits<int>::min();
    constexpr auto maxInt = std::numeric_limits<int>::max();

    struct Case
    {
        int outputChannel, baseCC, pitchClass;
        bool isOn;
        const char* expected;
    };

    // The channel is clamped to 1 to 16, but the controller wraps modulo 128: 120 + 11 is 131,
    // which gives controller 3. The extreme rows need a sum that does not overflow an int: the
    // largest int is 127 modulo 128, and 127 + 11 is 138, which gives 10, hex 0A.
    const Case cases[] = {
        { 8, 20, 0, true, "B7 14 7F" },          { 8, 20, 11, false, "B7 1F 00" },
        { 1, 20, 0, true, "B0 14 7F" },          { 16, 20, 0, true, "BF 14 7F" },
        { 0, 20, 0, true, "B0 14 7F" },          { -5, 20, 0, true, "B0 14 7F" },       { minInt, 20, 0, true, "B0 14 7F" },
        { 17, 20, 0, true, "BF 14 7F" },         { maxInt, 20, 0, true, "BF 14 7F" },
        { 8, 120, 11, true, "B7 03 7F" },        { 8, 116, 11, true, "B7 7F 7F" },      { 8, -1, 0, true, "B7 7F 7F" },
        { 8, 0, 0, true, "B7 00 7F" },           { 8, 128, 1, true, "B7 01 7F" },
        { 8, minInt, 0, true, "B7 00 7F" },      { 8, minInt, 11, true, "B7 0B 7F" },
        { 8, maxInt, 0, true, "B7 7F 7F" },      { 8, maxInt, 11, true, "B7 0A 7F" },
        { 8, 20, -1, true, "B7 13 7F" },         { 8, 0, 1000, true, "B7 68 7F" },
        { 8, maxInt, maxInt, true, "B7 7E 7F" }, { 8, minInt, minInt, false, "B7 00 00" }, { 8, minInt, -1, true, "B7 7F 7F" },
    };

    for (const auto& c : cases)
    {
        SCOPED_TRACE ("channel " + std::to_string (c.outputChannel) + ", base " + std::to_string (c.baseCC)
                      + ", pitch class " + std::to_string (c.pitchClass));
        processor->outputChannel = c.outputChannel;
        processor->baseCC = c.baseCC;
        const auto before = devices.sentTo ("out-1").size();

        processor->sendPitchClassCC (c.pitchClass, c.isOn);

        const auto sent = devices.sentTo ("out-1");
        // Fatal, because the next check reads the last entry, which without a new message would
        // belong to the row before or not exist.
        ASSERT_EQ (sent.size(), before + 1);
        EXPECT_EQ (hexOf (sent.back().bytes), c.expected);
        // Also empties the queue. All rows share one processor, so without this a row's block
        // would still carry the messages of earlier rows.
        EXPECT_EQ (runBlock(), std::vector<std::string> { std::string ("0: ") + c.expected });
    }
}

// sendPitchClassCC() only sends; the flag belongs to the note path. Were it set here, the next
// real note of the class would be taken for a repeat and stay silent.
TEST_F (PitchClassTracking, MappingSendLeavesTheFlagAlone)
{
    processor->sendPitchClassCC (5, true);

    const auto sent = devices.sentTo ("out-1");
    ASSERT_EQ (sent.size(), 1u);
    EXPECT_EQ (hexOf (sent[0].bytes), "B7 19 7F");
    EXPECT_EQ (sent[0].thread, std::this_thread::get_id()) << "sent on the calling thread, at once";
    EXPECT_EQ (runBlock(), std::vector<std::string> { "0: B7 19 7F" });
    EXPECT_FALSE (processor->pitchClassActive[5].load());

    // Hex 41 is note 65, which is 5 * 12 + 5 and so class 5, the one just sent by hand.
    EXPECT_EQ (play ({ "96 41 64" }), std::vector<std::string> { "B7 19 7F" }) << "the flag was still off, so the note sends again";

    processor->sendPitchClassCC (5, true);
    EXPECT_TRUE (processor->pitchClassActive[5].load());
    // Hex 35 is note 53, class 5 again, so it is silent as a second note of a lit class.
    EXPECT_EQ (play ({ "96 35 64" }), std::vector<std::string> {}) << "the flag was still on";
    EXPECT_EQ (play ({ "86 41 00" }), std::vector<std::string> { "B7 19 00" });
}

// Queued changes go behind the events the host already has at sample 0 and before its later ones,
// in the order they were played.
TEST_F (PitchClassTracking, QueuedChangesFollowHostMessagesAtSampleZeroInOrder)
{
    play ({ "96 3C 64", "96 3D 64" });

    juce::MidiBuffer host;
    host.addEvent (midiFromHex ("90 40 40"), 0);
    host.addEvent (midiFromHex ("B0 07 64"), 0);
    host.addEvent (midiFromHex ("80 40 00"), 10);

    EXPECT_EQ (runBlock (host), (std::vector<std::string> { "0: 90 40 40", "0: B0 07 64", "0: B7 14 7F", "0: B7 15 7F", "10: 80 40 00" }));
    EXPECT_EQ (runBlock (host), (std::vector<std::string> { "0: 90 40 40", "0: B0 07 64", "10: 80 40 00" }))
        << "a block empties the queue";
}

TEST_F (PitchClassTracking, BlockWithEmptyQueueLeavesMidiAndAudioUntouched)
{
    juce::MidiBuffer host;
    host.addEvent (midiFromHex ("90 40 40"), 3);
    // Added after the event at sample 3 but sorted before it, since a MidiBuffer keeps its events
    // in time order.
    host.addEvent (midiFromHex ("F8"), 0);

    juce::AudioBuffer<float> audio (2, 32);

    // Each sample gets its own value, so a swapped channel or shifted sample shows up as well as a
    // changed level.
    for (int channel = 0; channel < 2; ++channel)
        for (int i = 0; i < 32; ++i)
            audio.setSample (channel, i, (float) (channel * 100 + i) * 0.01f);

    juce::AudioBuffer<float> original (audio);
    const auto hostEvents = eventsOf (host);

    processor->processBlock (audio, host);

    EXPECT_EQ (eventsOf (host), hostEvents);

    for (int channel = 0; channel < 2; ++channel)
        for (int i = 0; i < 32; ++i)
            ASSERT_EQ (audio.getSample (channel, i), original.getSample (channel, i)) << "channel " << channel << ", sample " << i;
}

// The device and the block are separate ways out: with no output bound, the device log stays empty
// while note changes and a direct send still queue for the host, in call order.
TEST_F (PitchClassTracking, WithoutOutputDeviceChangesStillReachTheBlock)
{
    processor->setMidiOutput ({});
    ASSERT_TRUE (processor->midiOutputName.isEmpty());

    EXPECT_TRUE (play ({ "96 3C 64", "86 3C 40" }).empty());
    processor->sendPitchClassCC (2, true);

    EXPECT_TRUE (devices.allSent().empty());
    EXPECT_EQ (runBlock(), (std::vector<std::string> { "0: B7 14 7F", "0: B7 14 00", "0: B7 16 7F" }));
}

// 200 on and off pairs make 400 queued messages before the first block. None may be dropped or
// merged, even though each pair cancels itself out.
TEST_F (PitchClassTracking, QueueKeepsEverythingWhileNoBlockRuns)
{
    std::vector<const char*> notes;
    std::vector<std::string> expected;

    for (int round = 0; round < 200; ++round)
    {
        notes.push_back ("96 3C 64");
        notes.push_back ("86 3C 40");
        expected.push_back ("0: B7 14 7F");
        expected.push_back ("0: B7 14 00");
    }

    play (notes);
    EXPECT_EQ (runBlock(), expected);
}
