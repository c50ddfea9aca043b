// The built LV2 bundle in a lilv host: what a DAW sees and what the plugin does with its notes.
//   ZentrelLv2HostTests --bundle=BUILD/Zentrel_artefacts/Release/LV2/Zentrel.lv2 [gtest options]
// LV2_PATH becomes the bundle's folder, then /usr/lib/lv2 (the LV2 specs, and the example plugin
// that checks the host itself), so that the built bundle is found before an installed one.

#include "Lv2TestHost.h"
#include "plugin/FrameworkBase64.h"
#include "plugin/Lv2PanelLink.h"
#include "support/FrameworkLv2State.h"
#include "support/ScriptedOscStream.h"

#include <gtest/gtest.h>

#include <algorithm>
#include <array>
#include <atomic>
#include <chrono>
#include <cstdio>
#include <cstdlib>
#include <fstream>
#include <limits>
#include <map>
#include <random>
#include <string>
#include <thread>

namespace
{
const std::string zentrelUri = "urn:brivane:zentrel";
const std::string fifthsUri = "http://lv2plug.in/plugins/eg-fifths";
std::string bundleFolder;  // the built Zentrel.lv2

using Event = Lv2TestHost::MidiEvent;
using Bytes = std::vector<std::uint8_t>;

std::unique_ptr<Lv2TestHost> loadOrFail (const std::string& uri, std::uint32_t maxBlockLength)
{
    std::string error;
    auto host = Lv2TestHost::load (uri, maxBlockLength, {}, error);
    EXPECT_NE (host, nullptr) << error;
    return host;
}

/** Feeds a timeline of events (absolute frames, in order) through the plugin in blocks whose
    lengths cycle through 'blockLengths', and returns the output on the same timeline. */
std::vector<Event> runTimeline (Lv2TestHost& host, const std::vector<Event>& timeline, std::int64_t length,
                                const std::vector<std::uint32_t>& blockLengths)
{
    std::vector<Event> output;
    std::size_t next = 0, block = 0;

    for (std::int64_t start = 0; start < length; ++block)
    {
        const auto frames = (std::uint32_t) std::min<std::int64_t> (blockLengths[block % blockLengths.size()], length - start);
        std::vector<Event> input;

        for (; next < timeline.size() && timeline[next].frame < start + frames; ++next)
            input.push_back ({ timeline[next].frame - start, timeline[next].bytes });

        for (auto& event : host.run (frames, input))
        {
            EXPECT_GE (event.frame, 0);
            EXPECT_LT (event.frame, frames);
            output.push_back ({ event.frame + start, std::move (event.bytes) });
        }

        EXPECT_EQ (host.nonMidiOutputEvents(), 0) << "block at frame " << start;
        start += frames;
    }

    return output;
}

/** What a new instance with its defaults (notes on every channel, controllers from 20 on channel 8,
    a class on at a note-on and off at a note-off of that class) puts out for a timeline: every
    host event as it came, each followed directly by the controller it causes. Written out on its
    own, not with the plugin's code, so that the two can disagree. */
std::vector<Event> expectedOutput (const std::vector<Event>& timeline)
{
    std::array<bool, 12> lit {};
    std::vector<Event> expected;

    for (const auto& event : timeline)
    {
        expected.push_back (event);
        const auto& b = event.bytes;

        if (b.size() != 3 || (b[0] & 0xe0) != 0x80)
            continue;

        const auto noteOn = (b[0] & 0xf0) == 0x90 && b[2] > 0;
        const auto pitchClass = (std::size_t) (b[1] % 12);

        if (lit[pitchClass] != noteOn)
        {
            lit[pitchClass] = noteOn;
            expected.push_back ({ event.frame, { 0xb7, (std::uint8_t) (20 + pitchClass), (std::uint8_t) (noteOn ? 127 : 0) } });
        }
    }

    return expected;
}

/** A few hundred notes on all channels, chords (several events at one frame), octaves of one
    class overlapping, note-offs as velocity-0 note-ons, and other messages between them. */
std::vector<Event> hostTimeline (std::int64_t length)
{
    std::mt19937 random (21);
    std::uniform_int_distribution<std::int64_t> frameOf (0, length - 1);
    std::uniform_int_distribution<int> channelOf (0, 15), noteOf (24, 96), lengthOf (0, 3000), kindOf (0, 9);

    std::multimap<std::int64_t, Bytes> byFrame;

    for (int i = 0; i < 300; ++i)
    {
        const auto start = frameOf (random) / 16 * 16;   // shared frames make chords
        const auto end = std::min (length - 1, start + lengthOf (random));
        const auto channel = (std::uint8_t) channelOf (random);
        const auto note = (std::uint8_t) noteOf (random);

        byFrame.emplace (start, Bytes { (std::uint8_t) (0x90 | channel), note, 100 });
        const auto offAsNoteOn = kindOf (random) < 3;
        byFrame.emplace (end, Bytes { (std::uint8_t) ((offAsNoteOn ? 0x90 : 0x80) | channel), note, 0 });

        switch (kindOf (random))
        {
            case 0: byFrame.emplace (frameOf (random), Bytes { (std::uint8_t) (0xb0 | channel), 7, 90 }); break;
            case 1: byFrame.emplace (frameOf (random), Bytes { (std::uint8_t) (0xe0 | channel), 0, 64 }); break;
            case 2: byFrame.emplace (frameOf (random), Bytes { (std::uint8_t) (0xc0 | channel), 5 }); break;
            default: break;
        }
    }

    std::vector<Event> timeline;

    for (auto& [frame, bytes] : byFrame)
        timeline.push_back ({ frame, bytes });

    return timeline;
}

/** A session's state as the framework's LV2 wrapper saves it: its own text of the plugin's state
    block under its property, and no port values. */
std::string frameworkSessionWith (const std::string& stateText)
{
    return std::string ("@prefix pset: <http://lv2plug.in/ns/ext/presets#> .\n@prefix lv2: <http://lv2plug.in/ns/lv2core#> .\n"
                        "@prefix state: <http://lv2plug.in/ns/ext/state#> .\n"
                        "<urn:zentrel-test:framework-session> a pset:Preset ; lv2:appliesTo <urn:brivane:zentrel> ;\n"
                        "  state:state [ <")
         + FrameworkLv2State::property + "> \"" + stateText + "\" ] .";
}

/** A state block as the framework writes one around an XML text: a magic number, the text's
    length (both little-endian), the text and a zero byte. */
std::string stateBlockOf (const std::string& xml)
{
    std::string block;

    for (const auto word : { 0x21324356u, (std::uint32_t) xml.size() })
        for (int shift = 0; shift < 32; shift += 8)
            block += (char) ((word >> shift) & 0xffu);

    return block + xml + '\0';
}

std::string describeEvents (const std::vector<Event>& events, std::size_t from, std::size_t count)
{
    std::string text;

    for (auto i = from; i < std::min (events.size(), from + count); ++i)
    {
        text += "\n  @" + std::to_string (events[i].frame) + ":";

        for (auto byte : events[i].bytes)
            text += " " + std::to_string (byte);
    }

    return text;
}
} // namespace

//==============================================================================
// The host first proves itself on the LV2 example that adds a fifth above every note.
TEST (Lv2Host, RunsTheExampleFifthsPlugin)
{
    auto host = loadOrFail (fifthsUri, 64);
    ASSERT_NE (host, nullptr);

    const std::vector<Event> input { { 0, { 0x90, 60, 100 } }, { 17, { 0xb0, 7, 90 } }, { 63, { 0x80, 60, 0 } } };
    const std::vector<Event> expected { { 0, { 0x90, 60, 100 } }, { 0, { 0x90, 67, 100 } },
                                        { 17, { 0xb0, 7, 90 } },
                                        { 63, { 0x80, 60, 0 } }, { 63, { 0x80, 67, 0 } } };
    EXPECT_EQ (host->run (64, input), expected);
    EXPECT_TRUE (host->run (64, {}).empty());
}

TEST (Lv2Bundle, IsAMidiPluginWithOneMidiInputAndOutput)
{
    const auto description = Lv2TestHost::describe (zentrelUri);
    ASSERT_TRUE (description.has_value()) << "no bundle on LV2_PATH describes " << zentrelUri;

    EXPECT_EQ (description->classUri, "http://lv2plug.in/ns/lv2core#MIDIPlugin");
    EXPECT_EQ (description->ports.midiIn, 1);
    EXPECT_EQ (description->ports.midiOut, 1);
    EXPECT_EQ (description->ports.other, 0);
    EXPECT_EQ (description->ports.audioIn, 0) << "a MIDI effect: a MIDI track stays MIDI-only";
    EXPECT_EQ (description->ports.audioOut, 0) << "a MIDI effect: a MIDI track stays MIDI-only";

    // The bundle under test, not one installed on the system.
    EXPECT_EQ (description->libraryPath.rfind (bundleFolder + "/", 0), 0u) << description->libraryPath;
}

// A session whose state sends OSC to a receiver on the loopback: the host's notes give their
// switches, the held set and its chord as OSC, the same messages as from the VST3, and the same
// controllers as without OSC.
TEST (Lv2Osc, AStateWithAnOscTargetSendsTheHostNotesSwitchesAsOsc)
{
    LoopbackSocket receiver;
    const auto block = stateBlockOf ("<?xml version=\"1.0\" encoding=\"UTF-8\"?> <ZentrelState midiInput=\"\" midiOutput=\"\" "
                                     "inputChannel=\"7\" outputChannel=\"8\" baseCC=\"20\" anyChannel=\"1\" "
                                     "oscTarget=\"127.0.0.1:" + std::to_string (receiver.port) + "\" oscPrefix=\"/lv2\"/>");

    auto host = loadOrFail (zentrelUri, 64);
    ASSERT_NE (host, nullptr);
    ASSERT_TRUE (host->restoreState (frameworkSessionWith (FrameworkBase64::encode (block))));

    EXPECT_EQ (host->run (64, {}), std::vector<Event>()) << "no MIDI without notes";

    std::vector<Event> timeline;

    for (const auto& note : ScriptedOscStream::notes())
        timeline.push_back ({ note.block * 64 + note.frame, note.bytes });

    EXPECT_EQ (runTimeline (*host, timeline, ScriptedOscStream::numBlocks * 64, { 64 }), expectedOutput (timeline))
        << "the controllers as without OSC";

    const auto expected = ScriptedOscStream::expectedMessages ("/lv2");
    EXPECT_EQ (ScriptedOscStream::receive (receiver, expected.size()), expected) << "exactly these, nothing more";
}

// A session saved with the outputs beside the controllers set (the OSC target and prefix, the
// resend period, show chord) keeps them when the plugin loads and saves it again: the saved block
// is the restored one byte for byte. (Attributes in the order the framework's codec writes them.)
TEST (Lv2Plugin, AStateWithTheLightsSettingsIsSavedAgainByteForByte)
{
    LoopbackSocket receiver;  // where the OSC target points, so that nothing leaves the machine
    const std::string port = std::to_string (receiver.port);

    const std::string xmlTexts[] {
        "<?xml version=\"1.0\" encoding=\"UTF-8\"?> <ZentrelState midiInput=\"\" midiOutput=\"\" inputChannel=\"7\" "
        "outputChannel=\"8\" baseCC=\"20\" anyChannel=\"1\" oscTarget=\"127.0.0.1:" + port + "\" oscPrefix=\"/lights\" "
        "resendEveryMs=\"250\" showChord=\"1\"/>",
        "<?xml version=\"1.0\" encoding=\"UTF-8\"?> <ZentrelState midiInput=\"\" midiOutput=\"\" inputChannel=\"3\" "
        "outputChannel=\"5\" baseCC=\"40\" countHeld=\"1\" showChord=\"1\"/>",
        "<?xml version=\"1.0\" encoding=\"UTF-8\"?> <ZentrelState midiInput=\"\" midiOutput=\"\" inputChannel=\"7\" "
        "outputChannel=\"8\" baseCC=\"20\" oscPrefix=\"/a &amp; b\" resendEveryMs=\"40\"/>",
    };

    for (const auto& xml : xmlTexts)
    {
        SCOPED_TRACE (xml);
        const auto text = FrameworkBase64::encode (stateBlockOf (xml));

        auto host = loadOrFail (zentrelUri, 64);
        ASSERT_NE (host, nullptr);
        ASSERT_TRUE (host->restoreState (frameworkSessionWith (text)));
        host->run (64, {});

        const auto saved = host->saveState();
        const auto property = saved.find (FrameworkLv2State::property);
        ASSERT_NE (property, std::string::npos) << saved;
        const auto open = saved.find ('"', property);
        ASSERT_NE (open, std::string::npos) << saved;
        const auto close = saved.find ('"', open + 1);
        ASSERT_NE (close, std::string::npos) << saved;

        EXPECT_EQ (saved.substr (open + 1, close - open - 1), text) << "the saved state is not the restored one:\n" << saved;
    }
}

// Host notes become the notes plus their controllers, each directly after its note at the note's
// frame, whatever the host's block length; the host's other events pass in their order.
TEST (Lv2Plugin, HostNotesBecomeControllersAtTheirFramesInBlocksOfAnyLength)
{
    constexpr std::int64_t length = 48000;
    const auto timeline = hostTimeline (length);
    const auto expected = expectedOutput (timeline);
    ASSERT_GT (expected.size(), timeline.size() + 100) << "the timeline should cause many controllers";

    const std::vector<std::vector<std::uint32_t>> blockLengthCycles { { 1 }, { 64 }, { 256 }, { 1024 }, { 1024, 1, 300, 7, 64 } };

    for (const auto& blockLengths : blockLengthCycles)
    {
        const auto maxBlockLength = *std::max_element (blockLengths.begin(), blockLengths.end());
        SCOPED_TRACE ("blocks of " + std::to_string (blockLengths.front()) + (blockLengths.size() > 1 ? " and others" : ""));

        auto host = loadOrFail (zentrelUri, maxBlockLength);
        ASSERT_NE (host, nullptr);

        const auto output = runTimeline (*host, timeline, length, blockLengths);

        if (output != expected)
        {
            std::size_t firstDifference = 0;

            while (firstDifference < std::min (output.size(), expected.size()) && output[firstDifference] == expected[firstDifference])
                ++firstDifference;

            const auto from = firstDifference < 3 ? 0 : firstDifference - 3;
            ADD_FAILURE() << output.size() << " events out, " << expected.size() << " expected; first difference at event "
                          << firstDifference << "\nout:" << describeEvents (output, from, 8)
                          << "\nexpected:" << describeEvents (expected, from, 8);
        }
    }
}

// Host MIDI of odd shapes, as LV2 hosts may pass it on: no crash, nothing put out outside the
// block, the system exclusive message passed through as it came, and no controller but one that
// directly follows a whole note of its pitch class (whichever odd events the plugin drops).
// An output event timed past the block is one the host cannot place: hosts write plugin output
// into buffers of the block's length (JACK refuses such an event, others may index past the end).
TEST (Lv2Plugin, OddHostEventsStayInTheBlockAndMakeNoWrongController)
{
    auto host = loadOrFail (zentrelUri, 256);
    ASSERT_NE (host, nullptr);

    const Bytes sysEx { 0xf0, 0x7e, 0x7f, 0x09, 0x01, 0xf7 };
    const std::vector<Event> input { { 0, sysEx },
                                     { 5, { 0x90, 60 } },               // a note-on cut short
                                     { 6, { 64, 100 } },                // running status: data bytes only
                                     { 7, {} },                         // empty
                                     { 8, { 0x90, 61, 100, 0x80 } },    // a note-on with a byte too many
                                     { 9, { 0xf8 } },                   // clock
                                     { 10, { 0x9f, 200, 100 } },        // a note number above 127
                                     { 300, { 0x90, 62, 100 } },        // past the end of the block
                                     { 4000, { 0x80, 62, 0 } } };

    for (int block = 0; block < 2; ++block)
    {
        SCOPED_TRACE ("block " + std::to_string (block));
        const auto output = host->run (256, block == 0 ? input : std::vector<Event> {});

        for (std::size_t i = 0; i < output.size(); ++i)
        {
            const auto& event = output[i];
            SCOPED_TRACE (describeEvents (output, i, 1));
            EXPECT_GE (event.frame, 0);
            EXPECT_LT (event.frame, 256);

            if (event.bytes.size() == 3 && event.bytes[0] == 0xb7)
            {
                ASSERT_GT (i, 0u) << "a controller without a note before it";
                const auto& note = output[i - 1].bytes;
                ASSERT_EQ (note.size(), 3u) << "a controller after a note that is not whole";
                ASSERT_EQ (note[0] & 0xe0, 0x80) << "a controller after something other than a note";
                const auto on = (note[0] & 0xf0) == 0x90 && note[2] > 0;
                EXPECT_EQ (output[i - 1].frame, event.frame);
                EXPECT_EQ (event.bytes[1], 20 + note[1] % 12);
                EXPECT_EQ (event.bytes[2], on ? 127 : 0);
            }
        }

        if (block == 0)
        {
            ASSERT_FALSE (output.empty());
            EXPECT_EQ (output.front(), (Event { 0, sysEx }));
        }
    }
}

// A host that lacks a feature the plugin requires (its Turtle says which) gets a refusal (no
// instance) that names what is missing, not a crash; a host that lacks only features the plugin
// does not require gets an instance. The process goes on to load the plugin properly.
TEST (Lv2Plugin, RefusesAHostWithoutAFeatureItNeedsAndSaysWhich)
{
    const auto description = Lv2TestHost::describe (zentrelUri);
    ASSERT_TRUE (description.has_value());
    const auto& required = description->requiredFeatures;
    const auto isRequired = [&required] (const char* uri) { return std::find (required.begin(), required.end(), uri) != required.end(); };

    // In the order the plugin checks them.
    const std::pair<const char*, const char*> features[] { { "urid:map", "http://lv2plug.in/ns/ext/urid#map" },
                                                           { "opts:options", "http://lv2plug.in/ns/ext/options#options" },
                                                           { "bufsz:boundedBlockLength", "http://lv2plug.in/ns/ext/buf-size#boundedBlockLength" } };
    EXPECT_TRUE (isRequired (features[0].second)) << "every MIDI plugin needs a URI map";

    const Lv2TestHost::Features cases[] { { true, true, false }, { true, false, true }, { false, true, true }, { false, false, false } };

    for (const auto& offered : cases)
    {
        const bool given[] { offered.uridMap, offered.options, offered.boundedBlockLength };
        std::string named;

        for (int i = 0; i < 3; ++i)
            if (! given[i] && isRequired (features[i].second))
                named += (named.empty() ? "" : ", ") + std::string (features[i].first);

        // The reason goes to the host's log, or to stderr when the host gives no URI map to log with.
        std::string error;
        ::testing::internal::CaptureStderr();
        auto host = Lv2TestHost::load (zentrelUri, 256, offered, error);
        error += ::testing::internal::GetCapturedStderr();
        SCOPED_TRACE ("missing required: " + (named.empty() ? std::string ("none") : named) + "; " + error);

        if (named.empty())
        {
            ASSERT_NE (host, nullptr);
            const auto output = host->run (256, { { 10, { 0x90, 61, 100 } } });
            ASSERT_FALSE (output.empty());
            EXPECT_EQ (output.front(), (Event { 10, { 0x90, 61, 100 } }));
            continue;
        }

        EXPECT_EQ (host, nullptr);
        EXPECT_NE (error.find ("this host does not offer " + named + ", which"), std::string::npos);
    }

    auto host = loadOrFail (zentrelUri, 256);
    ASSERT_NE (host, nullptr);
    const auto output = host->run (256, { { 10, { 0x90, 61, 100 } } });
    ASSERT_FALSE (output.empty());
    EXPECT_EQ (output.front(), (Event { 10, { 0x90, 61, 100 } }));
}

//==============================================================================
// The settings as control ports, and the state.

namespace
{
Bytes noteOn (int channel, int note) { return { (std::uint8_t) (0x90 | (channel - 1)), (std::uint8_t) note, 100 }; }
Bytes noteOff (int channel, int note) { return { (std::uint8_t) (0x80 | (channel - 1)), (std::uint8_t) note, 0 }; }
Bytes controller (int channel, int number, bool on) { return { (std::uint8_t) (0xb0 | (channel - 1)), (std::uint8_t) number, (std::uint8_t) (on ? 127 : 0) }; }

using Controls = std::vector<std::pair<const char*, float>>;

struct SettingsCase
{
    const char* name;
    Controls controls;          // set before the block
    std::vector<Event> block;   // a block of 64 frames
    std::vector<Event> expected;
};

/** Runs a block with the defaults first (a note of D lights class 2 as CC 22 on channel 8), then
    sets the case's controls and runs its block. */
void runSettingsCase (const SettingsCase& c)
{
    SCOPED_TRACE (c.name);
    auto host = loadOrFail (zentrelUri, 64);
    ASSERT_NE (host, nullptr);

    ASSERT_EQ (host->run (64, { { 0, noteOn (1, 62) } }), (std::vector<Event> { { 0, noteOn (1, 62) }, { 0, controller (8, 22, true) } }));

    for (const auto& [symbol, value] : c.controls)
        ASSERT_TRUE (host->setControl (symbol, value)) << symbol;

    const auto output = host->run (64, c.block);
    EXPECT_EQ (output, c.expected) << "out:" << describeEvents (output, 0, 20) << "\nexpected:" << describeEvents (c.expected, 0, 20);
}
} // namespace

TEST (Lv2Settings, AGenericHostViewShowsTheSevenSettingsAndTwoActionsWithTheirRangesAndTexts)
{
    const auto description = Lv2TestHost::describe (zentrelUri);
    ASSERT_TRUE (description.has_value());
    EXPECT_EQ (description->ports.audioIn + description->ports.audioOut, 0) << "a MIDI track stays MIDI-only";
    EXPECT_EQ (description->requiredFeatures, std::vector<std::string> { "http://lv2plug.in/ns/ext/urid#map" });

    struct Expected
    {
        const char* symbol;
        const char* name;
        float minimum, maximum, defaultValue;
        bool toggled, enumeration;
        float sampleValue;
        const char* sampleText;
    };

    const Expected expected[] { { "inputChannel", "Input channel", 1, 16, 7, false, true, 8, "Ch 8" },
                                { "anyChannel", "Any input channel", 0, 1, 1, true, false, 1, "On" },
                                { "outputChannel", "Output channel", 1, 16, 8, false, true, 16, "Ch 16" },
                                { "baseCC", "Base CC", 0, 116, 20, false, false, 20, "CC 20" },
                                { "countHeld", "Count held notes", 0, 1, 0, true, false, 0, "Off" },
                                { "obeyAllNotesOff", "Obey All Notes Off", 0, 1, 0, true, false, 1, "On" },
                                { "tapMapping", "Tap", 0, 1, 0, true, false, 0, "Off" },
                                { "sendAllStates", "Send all switch states", 0, 1, 0, true, false, 1, "On" },
                                { "turnAllOff", "Turn all switches off", 0, 1, 0, true, false, 1, "On" } };

    ASSERT_EQ (description->controls.size(), std::size (expected));

    for (std::size_t i = 0; i < std::size (expected); ++i)
    {
        const auto& port = description->controls[i];
        const auto& e = expected[i];
        SCOPED_TRACE (e.symbol);
        EXPECT_EQ (port.symbol, e.symbol);
        EXPECT_EQ (port.name, e.name);
        EXPECT_EQ (port.minimum, e.minimum);
        EXPECT_EQ (port.maximum, e.maximum);
        EXPECT_EQ (port.defaultValue, e.defaultValue);
        EXPECT_TRUE (port.integer);
        EXPECT_EQ (port.toggled, e.toggled);
        EXPECT_EQ (port.enumeration, e.enumeration);

        // A text for every value of the range, and the sample's text.
        EXPECT_EQ (port.scalePoints.size(), (std::size_t) (e.maximum - e.minimum + 1));
        const auto sample = std::find_if (port.scalePoints.begin(), port.scalePoints.end(), [&e] (const auto& p) { return p.first == e.sampleValue; });
        ASSERT_NE (sample, port.scalePoints.end());
        EXPECT_EQ (sample->second, e.sampleText);
    }
}

// A port moved between two blocks changes the controllers from the next block on, each setting
// as it does in the app.
TEST (Lv2Settings, PortChangesBetweenBlocksMoveTheControllersFromThatBlock)
{
    const SettingsCase cases[] {
        { "base CC 30", { { "baseCC", 30 } }, { { 3, noteOn (1, 64) }, { 9, noteOff (1, 62) } },
          { { 3, noteOn (1, 64) }, { 3, controller (8, 34, true) }, { 9, noteOff (1, 62) }, { 9, controller (8, 32, false) } } },
        { "output channel 3", { { "outputChannel", 3 } }, { { 5, noteOn (4, 61) } },
          { { 5, noteOn (4, 61) }, { 5, controller (3, 21, true) } } },
        { "any input channel off: only the input channel (7) counts", { { "anyChannel", 0 } },
          { { 1, noteOn (1, 60) }, { 2, noteOn (7, 65) } },
          { { 1, noteOn (1, 60) }, { 2, noteOn (7, 65) }, { 2, controller (8, 25, true) } } },
        { "any input channel off, input channel 2", { { "anyChannel", 0 }, { "inputChannel", 2 } },
          { { 1, noteOn (7, 60) }, { 2, noteOn (2, 65) } },
          { { 1, noteOn (7, 60) }, { 2, noteOn (2, 65) }, { 2, controller (8, 25, true) } } },
        { "count held notes: the class stays on until its last note ends", { { "countHeld", 1 } },
          { { 0, noteOn (1, 60) }, { 1, noteOn (1, 72) }, { 2, noteOff (1, 60) }, { 3, noteOff (1, 72) } },
          { { 0, noteOn (1, 60) }, { 0, controller (8, 20, true) }, { 1, noteOn (1, 72) }, { 2, noteOff (1, 60) },
            { 3, noteOff (1, 72) }, { 3, controller (8, 20, false) } } },
        { "obey All Notes Off", { { "obeyAllNotesOff", 1 } }, { { 4, { 0xb0, 123, 0 } } },
          { { 4, { 0xb0, 123, 0 } }, { 4, controller (8, 22, false) } } },
        { "All Notes Off is only passed on while not obeyed", {}, { { 4, { 0xb0, 123, 0 } } }, { { 4, { 0xb0, 123, 0 } } } },
        { "tap changes nothing on the note path", { { "tapMapping", 1 } }, { { 0, noteOff (1, 62) } },
          { { 0, noteOff (1, 62) }, { 0, controller (8, 22, false) } } },
    };

    for (const auto& c : cases)
        runSettingsCase (c);
}

// The two action ports: each time one goes on, its controllers go out at the start of that block,
// before the host's events; staying on, or going off, sends nothing.
TEST (Lv2Settings, ActionPortsSendTheirControllersOnceEachTimeTheyGoOn)
{
    std::vector<Event> allStates;

    for (int pitchClass = 0; pitchClass < 12; ++pitchClass)
        allStates.push_back ({ 0, controller (8, 20 + pitchClass, pitchClass == 2) });

    runSettingsCase ({ "send all switch states", { { "sendAllStates", 1 } }, {}, allStates });
    // "Turn all switches off" sends all twelve 0s, whatever was lit: a switch lit at the receiver
    // by a mapping button goes off too.
    const auto allOff = []
    {
        std::vector<Event> off;
        for (int pitchClass = 0; pitchClass < 12; ++pitchClass)
            off.push_back ({ 0, controller (8, 20 + pitchClass, false) });
        return off;
    }();

    const auto then = [] (std::vector<Event> first, const std::vector<Event>& second)
    {
        first.insert (first.end(), second.begin(), second.end());
        return first;
    };

    runSettingsCase ({ "turn all switches off", { { "turnAllOff", 1 } }, { { 5, noteOn (1, 64) } },
                       then (allOff, { { 5, noteOn (1, 64) }, { 5, controller (8, 24, true) } }) });

    auto host = loadOrFail (zentrelUri, 64);
    ASSERT_NE (host, nullptr);
    host->run (64, { { 0, noteOn (1, 60) } });

    struct Step
    {
        float turnAllOff, sendAllStates;
        std::vector<Event> block, expected;
    };

    const Step steps[] { { 1, 0, {}, allOff },
                         { 1, 0, { { 1, noteOn (1, 61) } }, { { 1, noteOn (1, 61) }, { 1, controller (8, 21, true) } } },   // still on
                         { 0, 0, {}, {} },
                         { 1, 0, {}, allOff },                                                                               // on again
                         { 1, 1, {}, allOff } };                                                                             // the states, all off

    for (std::size_t i = 0; i < std::size (steps); ++i)
    {
        SCOPED_TRACE ("step " + std::to_string (i));
        ASSERT_TRUE (host->setControl ("turnAllOff", steps[i].turnAllOff));
        ASSERT_TRUE (host->setControl ("sendAllStates", steps[i].sendAllStates));
        const auto output = host->run (64, steps[i].block);
        EXPECT_EQ (output, steps[i].expected) << "out:" << describeEvents (output, 0, 20);
    }
}

// Values a host or an automation lane sends outside a port's range are limited to the range.
TEST (Lv2Settings, OutOfRangeValuesAreLimitedNeverTrusted)
{
    const auto nan = std::numeric_limits<float>::quiet_NaN();
    const auto note = std::vector<Event> { { 0, noteOn (16, 60) } };
    const auto lit = [] (int channel, int number) { return std::vector<Event> { { 0, noteOn (16, 60) }, { 0, controller (channel, number, true) } }; };

    const SettingsCase cases[] {
        { "base CC 500 -> 116", { { "baseCC", 500 } }, note, lit (8, 116) },
        { "base CC -3 -> 0", { { "baseCC", -3 } }, note, lit (8, 0) },
        { "base CC NaN -> 0", { { "baseCC", nan } }, note, lit (8, 0) },
        { "base CC 20.6 -> 21", { { "baseCC", 20.6f } }, note, lit (8, 21) },
        { "base CC infinity -> 116", { { "baseCC", std::numeric_limits<float>::infinity() } }, note, lit (8, 116) },
        { "output channel 0 -> 1", { { "outputChannel", 0 } }, note, lit (1, 20) },
        { "output channel 99 -> 16", { { "outputChannel", 99 } }, note, lit (16, 20) },
        { "input channel 40 -> 16", { { "anyChannel", 0 }, { "inputChannel", 40 } }, note, lit (8, 20) },
        { "input channel -1e9 -> 1: channel 16 is not followed", { { "anyChannel", 0 }, { "inputChannel", -1e9f } }, note, note },
        { "any input channel 0.4 is off", { { "anyChannel", 0.4f } }, note, note },
        { "any input channel 7 is on", { { "anyChannel", 7 } }, note, lit (8, 20) },
    };

    for (const auto& c : cases)
        runSettingsCase (c);
}

// A session saved with the plugin and loaded again has the same settings; a state the plugin
// cannot read changes nothing.
TEST (Lv2Settings, TheStateKeepsTheSettingsThroughASavedSession)
{
    std::string saved;
    {
        auto first = loadOrFail (zentrelUri, 64);
        ASSERT_NE (first, nullptr);

        for (const auto& [symbol, value] : Controls { { "anyChannel", 0 }, { "inputChannel", 3 }, { "outputChannel", 5 }, { "baseCC", 40 } })
            ASSERT_TRUE (first->setControl (symbol, value));

        first->run (64, {});
        saved = first->saveState();
    }

    ASSERT_NE (saved.find ("urn:brivane:zentrel:StateString"), std::string::npos) << saved;

    auto second = loadOrFail (zentrelUri, 64);
    ASSERT_NE (second, nullptr);
    ASSERT_TRUE (second->restoreState (saved)) << saved;

    const std::vector<Event> expected { { 0, noteOn (1, 60) }, { 1, noteOn (3, 61) }, { 1, controller (5, 41, true) } };
    EXPECT_EQ (second->run (64, { { 0, noteOn (1, 60) }, { 1, noteOn (3, 61) } }), expected);

    // A state whose block does not read leaves the settings as they were.
    for (const auto* text : { "12.garbage", "no count", "137.ABCDEF" })
    {
        SCOPED_TRACE (text);
        ASSERT_TRUE (second->restoreState (std::string ("@prefix pset: <http://lv2plug.in/ns/ext/presets#> .\n@prefix lv2: <http://lv2plug.in/ns/lv2core#> .\n"
                                                        "@prefix state: <http://lv2plug.in/ns/ext/state#> .\n"
                                                        "<urn:zentrel-test:bad> a pset:Preset ; lv2:appliesTo <urn:brivane:zentrel> ;\n"
                                                        "  state:state [ <urn:brivane:zentrel:StateString> \"")
                                           + text + "\" ] ."));
        EXPECT_EQ (second->run (64, { { 2, noteOn (3, 62) } }), (std::vector<Event> { { 2, noteOn (3, 62) }, { 2, controller (5, 42, true) } }));
        second->run (64, { { 0, noteOff (3, 62) } });
    }
}

// A session saved with the framework's LV2 wrapper holds only the state block, as the framework's
// base-64 text, and no port values: the plugin takes its settings from it, and a port moved
// afterwards (automation) still counts.
TEST (Lv2Settings, ReadsTheStateTheFrameworksWrapperSaved)
{
    auto host = loadOrFail (zentrelUri, 64);
    ASSERT_NE (host, nullptr);

    ASSERT_TRUE (host->restoreState (frameworkSessionWith (FrameworkLv2State::text)));

    const auto in = FrameworkLv2State::inputChannel, out = FrameworkLv2State::outputChannel, cc = FrameworkLv2State::baseCC;

    // Input channel 3 only, counting held notes, controllers from 40 on channel 5.
    const std::vector<Event> block { { 0, noteOn (1, 60) }, { 1, noteOn (in, 60) }, { 2, noteOn (in, 72) }, { 3, noteOff (in, 60) }, { 4, noteOff (in, 72) } };
    const std::vector<Event> expected { { 0, noteOn (1, 60) }, { 1, noteOn (in, 60) }, { 1, controller (out, cc, true) }, { 2, noteOn (in, 72) },
                                        { 3, noteOff (in, 60) }, { 4, noteOff (in, 72) }, { 4, controller (out, cc, false) } };
    EXPECT_EQ (host->run (64, block), expected);

    ASSERT_TRUE (host->setControl ("baseCC", 50));
    EXPECT_EQ (host->run (64, { { 0, noteOn (in, 61) } }), (std::vector<Event> { { 0, noteOn (in, 61) }, { 0, controller (out, 51, true) } }));
}

namespace
{
/** The states the framework's LV2 stored in sessions (tests/plugins/framework-lv2-states.txt),
    by name. */
std::map<std::string, std::string> frameworkLv2States()
{
    std::map<std::string, std::string> states;
    std::ifstream file (ZENTREL_FRAMEWORK_LV2_STATES);

    for (std::string line; std::getline (file, line);)
        if (! line.empty() && line[0] != '#' && line.find ('\t') != std::string::npos)
            states[line.substr (0, line.find ('\t'))] = line.substr (line.find ('\t') + 1);

    return states;
}

/** The plugin's state property in a session the host saved, or "" if there is none. */
std::string stateTextIn (const std::string& session)
{
    const auto property = session.find (FrameworkLv2State::property);
    const auto open = property == std::string::npos ? property : session.find ('"', property);
    const auto close = open == std::string::npos ? open : session.find ('"', open + 1);
    return close == std::string::npos ? std::string() : session.substr (open + 1, close - open - 1);
}
} // namespace

// Sessions saved with the framework's LV2 (states captured from its last build): the plugin
// plays with the settings each holds and saves the state again byte for byte, so such a session
// stays the same after a save in a host that runs this plugin.
TEST (Lv2Settings, SessionsTheFrameworksLv2SavedPlayAsTheyDidAndAreSavedAgainByteForByte)
{
    struct Case
    {
        const char* name;
        std::vector<Event> block, expected;
    };

    const Case cases[] {
        { "new", { { 0, noteOn (4, 62) } }, { { 0, noteOn (4, 62) }, { 0, controller (8, 22, true) } } },
        { "baseCC35", { { 0, noteOn (1, 60) } }, { { 0, noteOn (1, 60) }, { 0, controller (8, 35, true) } } },
        // Channel 3 only, held notes counted, All Notes Off obeyed, controllers from 40 on channel 5.
        { "everySetting",
          { { 0, noteOn (1, 60) }, { 1, noteOn (3, 60) }, { 2, noteOn (3, 72) }, { 3, noteOff (3, 60) }, { 4, { 0xb2, 123, 0 } } },
          { { 0, noteOn (1, 60) }, { 1, noteOn (3, 60) }, { 1, controller (5, 40, true) }, { 2, noteOn (3, 72) },
            { 3, noteOff (3, 60) }, { 4, { 0xb2, 123, 0 } }, { 4, controller (5, 40, false) } } },
        { "lights", { { 0, noteOn (2, 61) } }, { { 0, noteOn (2, 61) }, { 0, controller (16, 117, true) } } },
        { "outOfRange", { { 0, noteOn (2, 60) }, { 1, noteOn (1, 60) } },
          { { 0, noteOn (2, 60) }, { 1, noteOn (1, 60) }, { 1, controller (16, 116, true) } } },
    };

    auto states = frameworkLv2States();

    for (const auto& c : cases)
    {
        SCOPED_TRACE (c.name);
        const auto state = states.find (c.name);
        ASSERT_NE (state, states.end()) << "not in " << ZENTREL_FRAMEWORK_LV2_STATES;

        auto host = loadOrFail (zentrelUri, 64);
        ASSERT_NE (host, nullptr);
        ASSERT_TRUE (host->restoreState (frameworkSessionWith (state->second)));

        const auto output = host->run (64, c.block);
        EXPECT_EQ (output, c.expected) << "out:" << describeEvents (output, 0, 20);

        const auto saved = host->saveState();
        EXPECT_EQ (stateTextIn (saved), state->second) << "the saved state is not the one the session held:\n" << saved;
        states.erase (state);
    }

    for (const auto& [name, text] : states)
        ADD_FAILURE() << "the state \"" << name << "\" of " << ZENTREL_FRAMEWORK_LV2_STATES << " is not tested";
}

// A state with a resend period: every period, counted in frames at the host's sample rate from
// the restore, the twelve states go out at the frame where it falls (before the host's events at
// that frame), whatever the block lengths, and the whole state goes to the OSC target with them.
TEST (Lv2Resend, TheTwelveStatesGoOutEveryPeriodAtTheirFrameAndAsOsc)
{
    LoopbackSocket receiver;
    constexpr std::int64_t period = 480; // 10 ms at the test host's 48 kHz
    const auto block = stateBlockOf ("<?xml version=\"1.0\" encoding=\"UTF-8\"?> <ZentrelState midiInput=\"\" midiOutput=\"\" "
                                     "inputChannel=\"7\" outputChannel=\"8\" baseCC=\"20\" anyChannel=\"1\" "
                                     "oscTarget=\"127.0.0.1:" + std::to_string (receiver.port) + "\" oscPrefix=\"/r\" resendEveryMs=\"10\"/>");

    auto host = loadOrFail (zentrelUri, 1024);
    ASSERT_NE (host, nullptr);
    ASSERT_TRUE (host->restoreState (frameworkSessionWith (FrameworkBase64::encode (block))));

    // C on, E on exactly at a resend's frame, C off; four resends fall in the timeline.
    const std::vector<Event> timeline { { 300, noteOn (1, 60) }, { 2 * period, noteOn (1, 64) }, { 1500, noteOff (1, 60) } };
    constexpr std::int64_t length = 4 * period + 100;

    // The expected output: the notes and their controllers, and at each multiple of the period
    // the twelve controllers of the states lit just before that frame.
    const auto noteOutput = expectedOutput (timeline);
    std::vector<Event> expected;
    std::vector<std::string> expectedOsc;
    std::array<bool, 12> lit {};
    std::size_t next = 0;

    const auto litMask = [&lit]
    {
        int mask = 0;
        for (int pc = 0; pc < 12; ++pc)
            mask |= lit[(std::size_t) pc] ? 1 << pc : 0;
        return mask;
    };

    const auto chordOf = [] (int mask)
    {
        return mask == 0x001 || mask == 0x010 ? std::string ("[0] <0,0,0,0,0,0>") : std::string ("[0,4] <0,0,0,1,0,0>");
    };

    const auto takeNoteOutputBefore = [&] (std::int64_t frame)
    {
        for (; next < noteOutput.size() && noteOutput[next].frame < frame; ++next)
        {
            const auto& event = noteOutput[next];
            expected.push_back (event);

            if (event.bytes[0] == 0xb7)
            {
                const auto pc = event.bytes[1] - 20;
                lit[(std::size_t) pc] = event.bytes[2] == 127;
                expectedOsc.push_back ("/r/pc/" + std::to_string (pc) + " i " + (lit[(std::size_t) pc] ? "1" : "0"));
                expectedOsc.push_back ("/r/set i " + std::to_string (litMask()));
                expectedOsc.push_back ("/r/chord s " + chordOf (litMask()));
            }
        }
    };

    for (auto resendAt = period; resendAt < length; resendAt += period)
    {
        takeNoteOutputBefore (resendAt);

        for (int pc = 0; pc < 12; ++pc)
        {
            expected.push_back ({ resendAt, controller (8, 20 + pc, lit[(std::size_t) pc]) });
            expectedOsc.push_back ("/r/pc/" + std::to_string (pc) + " i " + (lit[(std::size_t) pc] ? "1" : "0"));
        }

        expectedOsc.push_back ("/r/set i " + std::to_string (litMask()));
        expectedOsc.push_back ("/r/chord s " + chordOf (litMask()));
    }

    takeNoteOutputBefore (length);

    const auto output = runTimeline (*host, timeline, length, { 64, 100, 1000, 7 });
    EXPECT_EQ (output, expected) << "got:" << describeEvents (output, 0, output.size());
    EXPECT_EQ (ScriptedOscStream::receive (receiver, expectedOsc.size()), expectedOsc) << "exactly these, nothing more";
}

//==============================================================================
// The plugin's link to its UI (plugin/Lv2PanelLink.h), reached as a UI in the host's process
// reaches it: the instance's handle and its extension data. The plugin of our own only.

namespace
{
/** The link of a loaded plugin, and its handle. */
struct Link
{
    explicit Link (Lv2TestHost& host) :
        functions (static_cast<const Lv2PanelLink::Functions*> (host.extensionData (Lv2PanelLink::uri))),
        plugin (host.instanceHandle())
    {
        EXPECT_NE (functions, nullptr) << "the plugin offers no link to its UI";
    }

    const Lv2PanelLink::Functions* operator->() const { return functions; }

    const Lv2PanelLink::Functions* functions;
    void* plugin;
};

/** Runs blocks of blockLength frames from an absolute frame 'start' up to 'end', calling
    beforeBlock with each block's first frame, and returns the output on that timeline. */
template <typename BeforeBlock>
std::vector<Event> runBlocks (Lv2TestHost& host, std::int64_t start, std::int64_t end, std::uint32_t blockLength, BeforeBlock&& beforeBlock)
{
    std::vector<Event> output;

    for (auto blockStart = start; blockStart < end; blockStart += blockLength)
    {
        beforeBlock (blockStart);

        for (auto& event : host.run (blockLength, {}))
            output.push_back ({ blockStart + event.frame, std::move (event.bytes) });
    }

    return output;
}

/** The XML text of the state block the plugin saves now. */
std::string savedStateXml (Lv2TestHost& host)
{
    const auto saved = host.saveState();
    const auto property = saved.find (FrameworkLv2State::property);
    const auto open = property == std::string::npos ? property : saved.find ('"', property);
    const auto close = open == std::string::npos ? open : saved.find ('"', open + 1);

    if (close == std::string::npos)
    {
        ADD_FAILURE() << "no state block in:\n" << saved;
        return {};
    }

    const auto text = saved.substr (open + 1, close - open - 1);
    const auto block = FrameworkBase64::decode (text.c_str(), text.size());
    EXPECT_TRUE (block.has_value()) << text;
    return block.has_value() && block->size() > 8 ? block->substr (8) : std::string();
}
} // namespace

// A mapping button pressed in the UI sends its class's controller with 127 at the start of the
// next block, before the host's events there; with tap on, its release with 0 follows 150 ms of
// frames later (7200 at 48 kHz), counted across blocks, to the controller of the tap whatever the
// settings are by then; a tap again before the release moves it.
TEST (Lv2PanelLink, AMappingButtonComesOutAtTheNextBlocksStartAndATapsReleaseAbout150msLater)
{
    auto host = loadOrFail (zentrelUri, 1024);
    ASSERT_NE (host, nullptr);
    const Link link (*host);
    ASSERT_NE (link.functions, nullptr);

    link->sendMappingController (link.plugin, 3);
    EXPECT_EQ (host->run (64, { { 0, noteOn (1, 60) } }),
               (std::vector<Event> { { 0, controller (8, 23, true) }, { 0, noteOn (1, 60) }, { 0, controller (8, 20, true) } }));
    EXPECT_EQ (runBlocks (*host, 0, 16000, 1000, [] (std::int64_t) {}), std::vector<Event>()) << "no release without tap";

    ASSERT_TRUE (host->setControl ("tapMapping", 1));
    const auto output = runBlocks (*host, 0, 12000, 1000, [&] (std::int64_t blockStart)
    {
        if (blockStart == 0 || blockStart == 2000)
            link->sendMappingController (link.plugin, 5);

        if (blockStart == 3000)
            link->sendMappingController (link.plugin, 7);

        if (blockStart == 4000)
            host->setControl ("baseCC", 50);
    });

    EXPECT_EQ (output, (std::vector<Event> { { 0, controller (8, 25, true) },
                                             { 2000, controller (8, 25, true) },
                                             { 3000, controller (8, 27, true) },
                                             { 9200, controller (8, 25, false) },
                                             { 10200, controller (8, 27, false) } }))
        << describeEvents (output, 0, output.size());
}

// "Send all switch states" and "Turn all switches off" from the UI: the twelve states, then
// twelve offs, at the next block's start; the UI reads the switches as they are.
TEST (Lv2PanelLink, SendAllAndTurnAllOffComeOutAtTheNextBlocksStartAndTheSwitchesFollow)
{
    auto host = loadOrFail (zentrelUri, 64);
    ASSERT_NE (host, nullptr);
    const Link link (*host);
    ASSERT_NE (link.functions, nullptr);

    host->run (64, { { 0, noteOn (1, 60) }, { 1, noteOn (2, 64) } });
    EXPECT_EQ (link->getLitClasses (link.plugin), 0x011);

    std::vector<Event> states, offs;

    for (int pc = 0; pc < 12; ++pc)
    {
        states.push_back ({ 0, controller (8, 20 + pc, pc == 0 || pc == 4) });
        offs.push_back ({ 0, controller (8, 20 + pc, false) });
    }

    link->sendAllSwitchStates (link.plugin);
    EXPECT_EQ (host->run (64, {}), states);
    EXPECT_EQ (host->run (64, {}), std::vector<Event>()) << "once";

    link->turnAllSwitchesOff (link.plugin);
    EXPECT_EQ (link->getLitClasses (link.plugin), 0x011) << "not before the next block";
    EXPECT_EQ (host->run (64, {}), offs);
    EXPECT_EQ (link->getLitClasses (link.plugin), 0);
}

// An OSC target set from the UI: the host's notes go out as OSC from the next block, exactly as
// from a restored state, and the held set the UI names the chord from follows; a target that
// cannot work says why and is kept anyway; an empty one stops.
TEST (Lv2PanelLink, AnOscTargetSetThroughTheLinkSendsTheHeldSetAsOsc)
{
    LoopbackSocket receiver;
    auto host = loadOrFail (zentrelUri, 64);
    ASSERT_NE (host, nullptr);
    const Link link (*host);
    ASSERT_NE (link.functions, nullptr);

    char problem[Lv2PanelLink::textCapacity] = "unchanged";
    const auto target = "127.0.0.1:" + std::to_string (receiver.port);
    link->setOscTarget (link.plugin, target.c_str(), "/ui", problem);
    EXPECT_STREQ (problem, "");

    std::vector<Event> timeline;

    for (const auto& note : ScriptedOscStream::notes())
        timeline.push_back ({ note.block * 64 + note.frame, note.bytes });

    EXPECT_EQ (runTimeline (*host, timeline, ScriptedOscStream::numBlocks * 64, { 64 }), expectedOutput (timeline));
    const auto expected = ScriptedOscStream::expectedMessages ("/ui");
    EXPECT_EQ (ScriptedOscStream::receive (receiver, expected.size()), expected) << "exactly these, nothing more";

    std::uint16_t states = 0;
    std::int8_t bass = -2;
    link->getLatestHeldSet (link.plugin, &states, &bass);
    EXPECT_EQ (states, 0x081) << "C and G held after E's release";
    EXPECT_EQ (bass, 0) << "C below G";

    char shownTarget[Lv2PanelLink::textCapacity], shownPrefix[Lv2PanelLink::textCapacity];
    link->setOscTarget (link.plugin, "no port here", "/ui", problem);
    EXPECT_STRNE (problem, "") << "a reason";
    link->getOscTarget (link.plugin, shownTarget, shownPrefix, problem);
    EXPECT_STREQ (shownTarget, "no port here");
    EXPECT_STRNE (problem, "");

    link->setOscTarget (link.plugin, target.c_str(), "/ui", problem);
    host->run (64, {});
    link->setOscTarget (link.plugin, "", "/ui", problem);
    EXPECT_STREQ (problem, "");
    link->collectRetired (link.plugin);
    host->run (64, {});
    link->collectRetired (link.plugin);
    host->run (64, { { 0, noteOn (1, 62) } });
    EXPECT_FALSE (receiver.receive (std::chrono::milliseconds (200)).has_value()) << "no OSC once stopped";
}

// The lights settings the UI sets are the plugin's state: a session saved now holds them (only
// those that differ from their initial values), a session loaded gives them back to the UI; the
// resend period counts from the next block; and the host is told once that the state changed.
TEST (Lv2PanelLink, LightsSettingsSetThroughTheLinkAreInTheStoredStateAndTheHostIsTold)
{
    LoopbackSocket receiver;
    const auto target = "127.0.0.1:" + std::to_string (receiver.port);
    std::string saved;
    {
        auto host = loadOrFail (zentrelUri, 64);
        ASSERT_NE (host, nullptr);
        const Link link (*host);
        ASSERT_NE (link.functions, nullptr);

        EXPECT_EQ (savedStateXml (*host).find ("showChord"), std::string::npos) << "none before";

        char problem[Lv2PanelLink::textCapacity];
        link->setShowingChord (link.plugin, 1);
        link->setResendPeriod (link.plugin, 10);
        link->setOscTarget (link.plugin, target.c_str(), "/lights", problem);
        link->tellHostStateChanged (link.plugin);

        const auto xml = savedStateXml (*host);

        for (const auto& attribute : std::vector<std::string> { "showChord=\"1\"", "resendEveryMs=\"10\"", "oscTarget=\"" + target + "\"", "oscPrefix=\"/lights\"" })
            EXPECT_NE (xml.find (attribute), std::string::npos) << attribute << " in " << xml;

        // The state change is told in the next block, once; the resend falls 480 frames on.
        std::vector<std::vector<std::string>> told;
        const auto output = runBlocks (*host, 0, 512, 64, [&] (std::int64_t) { told.push_back (host->outputObjectTypes()); });
        told.push_back (host->outputObjectTypes());
        ASSERT_GE (told.size(), 3u);
        EXPECT_EQ (told[1], std::vector<std::string> { "http://lv2plug.in/ns/ext/state#StateChanged" });
        EXPECT_EQ (told[2], std::vector<std::string>());

        std::vector<Event> resend;

        for (int pc = 0; pc < 12; ++pc)
            resend.push_back ({ 480, controller (8, 20 + pc, false) });

        EXPECT_EQ (output, resend);
        saved = host->saveState();
    }

    auto host = loadOrFail (zentrelUri, 64);
    ASSERT_NE (host, nullptr);
    ASSERT_TRUE (host->restoreState (saved));
    const Link link (*host);
    ASSERT_NE (link.functions, nullptr);

    char shownTarget[Lv2PanelLink::textCapacity], shownPrefix[Lv2PanelLink::textCapacity], problem[Lv2PanelLink::textCapacity];
    link->getOscTarget (link.plugin, shownTarget, shownPrefix, problem);
    EXPECT_EQ (shownTarget, target);
    EXPECT_STREQ (shownPrefix, "/lights");
    EXPECT_EQ (link->isShowingChord (link.plugin), 1);
    EXPECT_EQ (link->getResendPeriod (link.plugin), 10);
}

// The UI thread asks for everything it can, as fast as it can, while the audio thread runs
// blocks of notes: every output event stays one the plugin can make (a note passed through, a
// controller of channel 8 from 20 to 31, the host told of a state change), and a last turn off
// leaves every switch off. Run under ThreadSanitizer, any unguarded access shows.
TEST (Lv2PanelLinkThreads, UiThreadRequestsRaceRun)
{
    LoopbackSocket receiver;
    const auto target = "127.0.0.1:" + std::to_string (receiver.port);
    auto host = loadOrFail (zentrelUri, 64);
    ASSERT_NE (host, nullptr);
    const Link link (*host);
    ASSERT_NE (link.functions, nullptr);
    ASSERT_TRUE (host->setControl ("tapMapping", 1));

    std::atomic<bool> running { true };
    std::thread ui ([&]
    {
        char problem[Lv2PanelLink::textCapacity], t[Lv2PanelLink::textCapacity], x[Lv2PanelLink::textCapacity];
        std::uint16_t states = 0;
        std::int8_t bass = 0;

        for (int i = 0; running.load(); ++i)
        {
            link->sendMappingController (link.plugin, i % 12);
            link->getLitClasses (link.plugin);
            link->getLatestHeldSet (link.plugin, &states, &bass);

            switch (i % 8)
            {
                case 0: link->sendAllSwitchStates (link.plugin); break;
                case 1: link->turnAllSwitchesOff (link.plugin); break;
                case 2: link->setShowingChord (link.plugin, (i / 8) % 2); break;
                case 3: link->setOscTarget (link.plugin, (i / 8) % 2 == 0 ? target.c_str() : "", "/race", problem); break;
                case 4: link->setResendPeriod (link.plugin, (i / 8) % 3); break;
                case 5: link->getOscTarget (link.plugin, t, x, problem); link->getOscDroppedCount (link.plugin); break;
                case 6: link->tellHostStateChanged (link.plugin); break;
                default: link->collectRetired (link.plugin); break;
            }

            if (i % 64 == 0)
                std::this_thread::yield();
        }
    });

    std::mt19937 random (7);
    auto wrong = 0, blocks = 0, controllers = 0;

    for (const auto until = std::chrono::steady_clock::now() + std::chrono::seconds (2); std::chrono::steady_clock::now() < until; ++blocks)
    {
        const auto note = 60 + (int) (random() % 12);
        const auto& bytes = random() % 2 == 0 ? noteOn (1, note) : noteOff (1, note);

        for (const auto& event : host->run (64, { { (std::int64_t) (random() % 64), bytes } }))
        {
            const auto& b = event.bytes;
            const auto isNote = b == bytes;
            const auto isController = b.size() == 3 && b[0] == 0xb7 && b[1] >= 20 && b[1] < 32 && (b[2] == 0 || b[2] == 127);
            wrong += isNote || isController ? 0 : 1;
            controllers += isController ? 1 : 0;
        }

        for (const auto& type : host->outputObjectTypes())
            wrong += type == "http://lv2plug.in/ns/ext/state#StateChanged" ? 0 : 1;
    }

    running = false;
    ui.join();
    EXPECT_EQ (wrong, 0) << "in " << blocks << " blocks";
    EXPECT_GT (controllers, blocks) << "the requests were carried out";

    link->collectRetired (link.plugin);
    link->turnAllSwitchesOff (link.plugin);
    host->run (64, {});
    EXPECT_EQ (link->getLitClasses (link.plugin), 0);
}

int main (int argc, char** argv)
{
    ::testing::InitGoogleTest (&argc, argv);
    const std::string option = "--bundle=";

    for (int i = 1; i < argc; ++i)
        if (std::string (argv[i]).rfind (option, 0) == 0)
            bundleFolder = std::string (argv[i]).substr (option.size());

    while (bundleFolder.size() > 1 && bundleFolder.back() == '/')
        bundleFolder.pop_back();

    if (bundleFolder.empty() && ! ::testing::GTEST_FLAG (list_tests))
    {
        std::fprintf (stderr, "usage: %s --bundle=PATH/Zentrel.lv2 [gtest options]\n", argv[0]);
        return 2;
    }

    const auto parent = bundleFolder.substr (0, bundleFolder.find_last_of ('/'));
    setenv ("LV2_PATH", (parent + ":/usr/lib/lv2").c_str(), 1);

    // Nothing loaded here may talk to an X server: an unreachable display keeps anything that
    // would from reaching an end-to-end test's Xvfb (Xlib ends the process when that one exits).
    setenv ("DISPLAY", ":4095", 1);
    return RUN_ALL_TESTS();
}
