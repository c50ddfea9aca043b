/*
 * Checks what a processor hosted as a plugin writes back into the host's MIDI buffer. A test fills
 * a buffer from a list of events, runHostBlock passes it through processBlock and turns the
 * rewritten buffer into text lines, and these are compared with literal lines or with those
 * ExpectedOutput predicts. Processor and prediction both carry switch states from block to block,
 * so they must start fresh together and receive the same events in the same order. The later tests
 * add controllers that come from outside the block, from mapping calls and a bound device, and
 * wait in a queue for the next one.
 */
#include "support/HostBlocks.h"
#include "support/ProcessorFixture.h"
#include "support/SwitchModel.h"

#include <algorithm>
#include <array>
#include <random>

namespace
{
/** A processor built as a plugin loads it (the host's notes drive the switches). */
struct PluginHostMidi : ProcessorFixture
{
    // The fixture's devices are a base member and so exist before this body runs, which lets the
    // plugin processor take them here.
    PluginHostMidi()
    {
        processor = std::make_unique<ZentrelProcessor> (devices, ZentrelProcessor::Hosting::plugin);
    }

    /** Runs one block of the given length and returns its events as "sample: hex". */
    std::vector<std::string> runHostBlock (juce::MidiBuffer& midi, int numSamples = 64)
    {
        // The MIDI buffer is both input and output: after processBlock the caller's buffer holds
        // the processor's events, not the host's.
        juce::AudioBuffer<float> audio (2, numSamples);
        audio.clear();
        processor->processBlock (audio, midi);
        return eventsOf (midi);
    }
};

// Has to match the text of eventsOf exactly, for example "3: 90 3C 64". An event without bytes
// gives "5: " with the trailing space.
std::string lineOf (int position, const std::vector<std::uint8_t>& bytes)
{
    return std::to_string (position) + ": " + hexOf (bytes);
}

/** What a plugin must make of host events with every mode off but any-channel (a new instance):
    each event unchanged, and after a note that changes its class's switch, that switch's
    controller at the same position. */
struct ExpectedOutput
{
    // Any-channel is the one mode switched on, to match a newly built plugin processor. A test
    // that changes the processor's modes can't use this prediction without changing them here too.
    ExpectedOutput() { switches.modes.anyChannel = true; }

    SwitchModel switches;
    // Channel 8 gives the status byte B7, and pitch classes 0 to 11 give controllers 20 to 31, hex
    // 14 to 1F.
    int outputChannel = 8, baseCC = 20;

    void add (const HostEvent& event, std::vector<std::string>& lines)
    {
        // The event's own line comes first, since the controller must follow the note that caused
        // it. A first C, 90 3C 64 at 3, adds "3: 90 3C 64" and "3: B7 14 7F"; a second C while the
        // class is lit adds its own line alone.
        lines.push_back (lineOf (event.position, event.bytes));

        for (const auto& change : switches.receive (event.bytes))
        {
            const auto controller = SwitchModel::controllerBytes (outputChannel, baseCC, change.pitchClass, change.isOn);
            lines.push_back (lineOf (event.position, { controller.begin(), controller.end() }));
        }
    }
};
} // namespace

TEST_F (PluginHostMidi, HostNotesBecomeNotePlusControllerAtTheNotesPositionInBlocksOfEverySize)
{
    // Each run draws a new seed. The trace prints it with a failure, and putting that number here
    // repeats the same sequence.
    const auto seed = std::random_device{}();
    SCOPED_TRACE ("seed " + std::to_string (seed));
    std::mt19937 random (seed);

    for (const auto blockSize : { 1, 7, 64, 256, 1024, 4096 })
    {
        SCOPED_TRACE ("block size " + std::to_string (blockSize));
        // A new processor and a new model for each size, so both begin with no switch lit.
        processor = std::make_unique<ZentrelProcessor> (devices, ZentrelProcessor::Hosting::plugin);
        ExpectedOutput expected;

        // A few hundred notes on every channel, mostly inside the blocks, with the host's own
        // other events between them; several events may share a position.
        int notesPlayed = 0;

        // Four of the six kinds below count as notes and a block averages four events, so this
        // takes about 150 blocks. Switch states carry over between them, and some blocks are
        // empty.
        while (notesPlayed < 400)
        {
            std::vector<HostEvent> events;
            const auto numEvents = std::uniform_int_distribution<int> (0, 8) (random);
            std::vector<int> positions;

            for (int i = 0; i < numEvents; ++i)
                positions.push_back (std::uniform_int_distribution<int> (0, blockSize - 1) (random));

            // The prediction uses each position as it stands, whereas the processor doesn't let an
            // event go back before the one ahead of it. Unsorted positions would make the two
            // differ.
            std::sort (positions.begin(), positions.end());

            for (const auto position : positions)
            {
                const auto channel = (std::uint8_t) std::uniform_int_distribution<int> (0, 15) (random);
                const auto note = (std::uint8_t) std::uniform_int_distribution<int> (36, 84) (random);

                // Note-ons get two of the six outcomes. A note-on with velocity 0 is a note-off in
                // MIDI and must turn a switch off as well. The controller and pitch bend events
                // reuse the note number as a data byte and must pass without touching a switch.
                switch (std::uniform_int_distribution<int> (0, 5) (random))
                {
                    case 0: case 1: events.push_back ({ position, { (std::uint8_t) (0x90 | channel), note, 100 } }); ++notesPlayed; break;
                    case 2:         events.push_back ({ position, { (std::uint8_t) (0x80 | channel), note, 64 } }); ++notesPlayed; break;
                    case 3:         events.push_back ({ position, { (std::uint8_t) (0x90 | channel), note, 0 } }); ++notesPlayed; break;
                    case 4:         events.push_back ({ position, { (std::uint8_t) (0xb0 | channel), 1, note } }); break;
                    default:        events.push_back ({ position, { (std::uint8_t) (0xe0 | channel), 0, note } }); break;
                }
            }

            std::vector<std::string> wanted;

            for (const auto& event : events)
                expected.add (event, wanted);

            auto midi = bufferOf (events);
            // Stops at the first wrong block, because later ones would start from switch states
            // that already differ.
            ASSERT_EQ (runHostBlock (midi, blockSize), wanted);
        }

        for (int pitchClass = 0; pitchClass < 12; ++pitchClass)
            EXPECT_EQ (processor->pitchClassActive[(size_t) pitchClass].load(), expected.switches.flags[(size_t) pitchClass])
                << "pitch class " << pitchClass << " ends as the notes left it";
    }
}

TEST_F (PluginHostMidi, HostEventsPassUnchangedWhateverTheirBytesAndPositions)
{
    // Each case: the host's block, and what comes out of it on a fresh instance.
    struct Case
    {
        const char* what;
        std::vector<HostEvent> in;
        std::vector<std::string> out;
    };

    // The controller is 20 plus the note number modulo 12: 3C is 60, class 0, controller 14 hex;
    // FF is 255, class 3, controller 17 hex. Events shorter than three bytes or without a status
    // byte pass through but move no switch. Positions are held within 0 to 63 and never fall below
    // the one before, so -5 comes out at 0 when first but at 63 after 100000.
    const Case cases[] = {
        { "system exclusive around a note",
          { { 0, { 0xf0, 0x7e, 0x7f, 0x06, 0x01, 0xf7 } }, { 3, { 0x90, 0x3c, 0x64 } }, { 3, { 0xf0, 0x90, 0x3c, 0x64, 0xf7 } } },
          { "0: F0 7E 7F 06 01 F7", "3: 90 3C 64", "3: B7 14 7F", "3: F0 90 3C 64 F7" } },
        { "data bytes without status, as running status would leave them",
          { { 1, { 0x3c, 0x64 } }, { 2, { 0x3e, 0x64, 0x40 } } },
          { "1: 3C 64", "2: 3E 64 40" } },
        { "one-byte and two-byte events, a status-only note",
          { { 0, { 0xf8 } }, { 0, { 0xc0, 0x05 } }, { 0, { 0x90 } }, { 0, { 0x90, 0x3c } } },
          { "0: F8", "0: C0 05", "0: 90", "0: 90 3C" } },
        { "an empty event",
          { { 5, {} }, { 6, { 0x91, 0x40, 0x01 } } },
          { "5: ", "6: 91 40 01", "6: B7 18 7F" } },
        { "a note with a trailing byte, a note number above 127",
          { { 0, { 0x92, 0x3d, 0x50, 0x00 } }, { 1, { 0x90, 0xff, 0x50 } } },
          { "0: 92 3D 50 00", "0: B7 15 7F", "1: 90 FF 50", "1: B7 17 7F" } },
        { "events past the block's end, before its start and out of order stay in the block, in order",
          { { 63, { 0x90, 0x40, 0x64 } }, { 64, { 0x90, 0x41, 0x64 } }, { 100000, { 0x80, 0x41, 0x00 } }, { -5, { 0x90, 0x42, 0x64 } } },
          { "63: 90 40 64", "63: B7 18 7F", "63: 90 41 64", "63: B7 19 7F", "63: 80 41 00", "63: B7 19 00", "63: 90 42 64", "63: B7 1A 7F" } },
        { "an event before the block's start",
          { { -5, { 0x90, 0x42, 0x64 } }, { 7, { 0x80, 0x42, 0x00 } } },
          { "0: 90 42 64", "0: B7 1A 7F", "7: 80 42 00", "7: B7 1A 00" } },
        { "a repeated note-on and a note-off of a class that is not lit change nothing",
          { { 0, { 0x90, 0x3c, 0x64 } }, { 1, { 0x90, 0x48, 0x64 } }, { 2, { 0x80, 0x3d, 0x00 } } },
          { "0: 90 3C 64", "0: B7 14 7F", "1: 90 48 64", "2: 80 3D 00" } },
    };

    for (const auto& c : cases)
    {
        SCOPED_TRACE (c.what);
        processor = std::make_unique<ZentrelProcessor> (devices, ZentrelProcessor::Hosting::plugin);
        auto midi = bufferOf (c.in);
        // Relies on the default length of 64 samples: the case with late positions expects 63 as
        // the last one.
        EXPECT_EQ (runHostBlock (midi), c.out);
    }
}

TEST_F (PluginHostMidi, RandomHostBytesNeverCrashAndNeverMakeAWrongController)
{
    const auto seed = std::random_device{}();
    SCOPED_TRACE ("seed " + std::to_string (seed));
    std::mt19937 random (seed);
    // One model and one processor serve all 2000 blocks, so a switch set wrongly in one block can
    // still show up in a later one.
    ExpectedOutput expected;

    for (int block = 0; block < 2000; ++block)
    {
        std::vector<HostEvent> events ((size_t) std::uniform_int_distribution<int> (0, 12) (random));

        for (auto& event : events)
        {
            // Reaches both before the start and past the end of the 512-sample block.
            event.position = std::uniform_int_distribution<int> (-3, 600) (random);
            event.bytes.resize ((size_t) std::uniform_int_distribution<int> (0, 6) (random));

            // Drawn as int and then narrowed, since the standard distribution isn't defined for
            // byte-sized types.
            for (auto& byte : event.bytes)
                byte = (std::uint8_t) std::uniform_int_distribution<int> (0, 255) (random);
        }

        std::vector<std::string> wanted;

        // Only the prediction gets the corrected positions; the processor is given the raw ones
        // below and has to arrive at the same placing itself.
        for (const auto& event : placedInBlock (events, 512))
            expected.add (event, wanted);

        auto midi = bufferOf (events);
        ASSERT_EQ (runHostBlock (midi, 512), wanted) << "block " << block;
    }
}

TEST_F (PluginHostMidi, FollowsTheChannelRuleAndModesOfTheInput)
{
    PlayingModes modes; // any-channel off: the input channel alone counts
    modes.countHeld = true;
    processor->setPlayingModes (modes);
    // Channels count from 1 here but from 0 in the status byte, so channel 3 matches 92 and 82.
    // The controllers still leave on output channel 8, as B7.
    processor->inputChannel = 3;

    auto midi = bufferOf ({ { 0, { 0x90, 0x3c, 0x64 } },     // channel 1: not followed
                            { 1, { 0x92, 0x3c, 0x64 } },     // channel 3: C on
                            { 2, { 0x92, 0x48, 0x64 } },     // a second C held
                            { 3, { 0x82, 0x3c, 0x00 } },     // one released: C stays on
                            { 4, { 0x82, 0x48, 0x00 } } });  // the last released: C off
    EXPECT_EQ (runHostBlock (midi), (std::vector<std::string> { "0: 90 3C 64", "1: 92 3C 64", "1: B7 14 7F", "2: 92 48 64",
                                                                "3: 82 3C 00", "4: 82 48 00", "4: B7 14 00" }));
}

TEST_F (PluginHostMidi, MappingControllersGoAtTheStartOfTheNextBlockBeforeTheHostsEvents)
{
    // The order of these two calls is part of the test: the queue must come out in the order it
    // was filled, the single 127 before the twelve zeros.
    processor->sendMappingController (3);
    processor->turnAllSwitchesOff(); // nothing lit: all twelve value-0 controllers all the same

    std::vector<std::string> expected { "0: B7 17 7F" };

    for (int pitchClass = 0; pitchClass < 12; ++pitchClass)
        expected.push_back ("0: " + hexOf (ZentrelProcessor::makeControllerMessage (8, 20, pitchClass, false)));

    // The host's F8 also sits at position 0, yet comes after the thirteen queued controllers. The
    // note then lights class 3 and releases it, each change followed by its controller.
    for (const auto* event : { "0: F8", "0: 90 3F 64", "0: B7 17 7F", "9: 80 3F 00", "9: B7 17 00" })
        expected.push_back (event);

    auto midi = bufferOf ({ { 0, { 0xf8 } }, { 0, { 0x90, 0x3f, 0x64 } }, { 9, { 0x80, 0x3f, 0x00 } } });
    EXPECT_EQ (runHostBlock (midi), expected);

    juce::MidiBuffer empty;
    EXPECT_TRUE (runHostBlock (empty).empty()) << "the queue is sent once";
}

TEST_F (PluginHostMidi, ABoundDeviceIsFollowedBesideTheHostAndItsOutputGetsEveryController)
{
    bindKeysAndSynth();

    // The device's note: queued for the next block, and sent to the output device.
    ASSERT_TRUE (devices.playAndWait ("in-1", { juce::MidiMessage::noteOn (7, 62, (juce::uint8) 100) }));

    // The host's note-off 3E is the same D, 62, that the device played. It turns that switch off,
    // which shows that host and device share one set of switches. The device's note itself isn't
    // passed to the host; its controller is.
    auto midi = bufferOf ({ { 4, { 0x90, 0x40, 0x64 } }, { 8, { 0x80, 0x3e, 0x00 } } });
    EXPECT_EQ (runHostBlock (midi), (std::vector<std::string> { "0: B7 16 7F", "4: 90 40 64", "4: B7 18 7F",
                                                                "8: 80 3E 00", "8: B7 16 00" }));

    const std::vector<std::string> sent { "B7 16 7F", "B7 18 7F", "B7 16 00" };
    // Waits for the number of messages first, as they may reach the output after the block has
    // returned. The comparison below then checks content and order.
    EXPECT_TRUE (waitUntil ([&] { return hexesOf (devices.sentTo ("out-1")).size() >= sent.size(); }, std::chrono::seconds (10)));
    EXPECT_EQ (hexesOf (devices.sentTo ("out-1")), sent) << "in the order the switches changed";

    // Destroying the processor must close both the input and the output port it had bound.
    processor.reset();
    EXPECT_EQ (devices.livePorts(), 0);
}

TEST_F (PluginHostMidi, AFullQueueEndsWithTheTwelveStatesInsteadOfGrowing)
{
    // With no block for a long time, the queue fills up; what it refuses is made good by the
    // twelve states after what it holds.
    for (int i = 0; i < 20000; ++i)
        processor->sendMappingController (i % 12);

    processor->turnAllSwitchesOff();
    // Set directly, after the queue has filled and without sending anything. Class 5 can only
    // appear as on in the last twelve messages if the states are read when the block runs.
    processor->pitchClassActive[5] = true;

    juce::MidiBuffer midi;
    const auto events = runHostBlock (midi);
    // Must stop the test on failure: with fewer than twelve events, the iterator arithmetic below
    // would start before the vector.
    ASSERT_GT (events.size(), 12u);
    EXPECT_LT (events.size(), 20000u);

    std::vector<std::string> lastTwelve (events.end() - 12, events.end());
    std::vector<std::string> states;

    // Class 5 is expected as "0: B7 19 7F", the other eleven with value 00.
    for (int pitchClass = 0; pitchClass < 12; ++pitchClass)
        states.push_back ("0: " + hexOf (ZentrelProcessor::makeControllerMessage (8, 20, pitchClass, pitchClass == 5)));

    EXPECT_EQ (lastTwelve, states);
}
