// The state block as the LV2 plugin of our own writes and reads it without the framework
// (engine/StateText, plugin/FrameworkBase64), against the framework's own codec: the same bytes
// out, and never a setting read differently.

#include "engine/StateCodec.h"
#include "engine/StateText.h"
#include "plugin/FrameworkBase64.h"
#include "support/FrameworkLv2State.h"

#include <juce_audio_processors/juce_audio_processors.h>

#include <gtest/gtest.h>

#include <climits>
#include <cstdio>
#include <random>

namespace
{
// The one form in which both readers' answers are compared. The braces fill StateText::Settings by
// position, so a field added or moved there has to be added or moved here too; the three
// neighbouring numbers would swap without a compile error.
StateText::Settings plainOf (const ZentrelSettings& s)
{
    return { s.midiInput.toStdString(), s.midiOutput.toStdString(), s.inputChannel, s.outputChannel, s.baseCC, s.playingModes,
             s.oscTarget.toStdString(), s.oscPrefix.toStdString(), s.resendEveryMs, s.showChord };
}

// Takes the length from the block, so zero bytes inside it, such as the closing one, are kept.
std::string bytesOf (const juce::MemoryBlock& block)
{
    return { static_cast<const char*> (block.getData()), block.getSize() };
}

// Wraps a hand-written text the way the framework stores its own: four leading bytes borrowed from
// a block the framework really wrote, the text's length in four bytes, the text, and a closing
// zero byte that the length does not count.
std::string envelope (const std::string& text)
{
    auto block = bytesOf (StateCodec::write ({}));
    const auto length = (std::uint32_t) text.size();
    // Cuts away the text of the default settings and keeps the leading bytes; the loop then
    // replaces the last four of them.
    block.resize (8);
    // Lowest byte first, whatever the machine's own order: a text of 300 bytes (0x12c) gives 2c 01
    // 00 00.
    for (int i = 0; i < 4; ++i)
        block[(std::size_t) (4 + i)] = (char) ((length >> (8 * i)) & 0xffu);
    return block + text + '\0';
}

const std::string declaration = R"(<?xml version="1.0" encoding="UTF-8"?> )";

// Leaves the OSC fields and showChord at their defaults. The texts go in through CharPointer_UTF8
// because juce::String takes a plain char pointer as ASCII, which would spoil the cases beyond it.
ZentrelSettings settingsWith (const char* input, const char* output, std::int32_t in, std::int32_t out, std::int32_t cc, PlayingModes modes)
{
    ZentrelSettings s;
    s.midiInput = juce::String (juce::CharPointer_UTF8 (input));
    s.midiOutput = juce::String (juce::CharPointer_UTF8 (output));
    s.inputChannel = in;
    s.outputChannel = out;
    s.baseCC = cc;
    s.playingModes = modes;
    return s;
}

// Takes the settings by value, so it can be laid over the result of settingsWith() or over the
// defaults without changing the caller's copy.
ZentrelSettings withOutputs (ZentrelSettings s, const char* target, const char* prefix, std::int32_t resendEveryMs, bool showChord)
{
    s.oscTarget = juce::String (juce::CharPointer_UTF8 (target));
    s.oscPrefix = juce::String (juce::CharPointer_UTF8 (prefix));
    s.resendEveryMs = resendEveryMs;
    s.showChord = showChord;
    return s;
}

/** Our reader's answer must be the framework's, or nothing: it may refuse a text that the
    framework reads only in part, never read a setting differently. */
void expectReadAsTheFrameworkDoesOrNotAtAll (const std::string& block, bool mustRead)
{
    // The framework's answer is the expected value, so no case has to spell out what an odd text
    // means.
    const auto framework = StateCodec::read (block.data(), (int) block.size());
    const auto ours = StateText::read (block.data(), block.size());

    // With mustRead false, an empty answer from our reader passes. An ASSERT returns from this
    // helper alone, so the caller still goes on to its next text.
    if (mustRead)
    {
        ASSERT_TRUE (ours.has_value()) << "a block the framework reads is refused";
    }

    if (ours.has_value())
    {
        // This has to be an ASSERT, as the next line dereferences the framework's answer.
        ASSERT_TRUE (framework.has_value()) << "read a block the framework refuses";
        EXPECT_TRUE (*ours == plainOf (*framework)) << "read differently from the framework";
    }
}
} // namespace

TEST (Lv2StateText, WritesTheFrameworksBytesForAnySettings)
{
    PlayingModes allModes;
    allModes.countHeld = allModes.anyChannel = allModes.obeyAllNotesOff = allModes.tapMapping = true;
    PlayingModes anyOnly;
    anyOnly.anyChannel = true;

    // The long text holds what XML has to escape, tab and line ends, the delete character, and
    // UTF-8 characters of two to four bytes. The numbers include both ends of int and a channel of
    // -5: the writer must spell them as the framework does, not correct them.
    const ZentrelSettings cases[] {
        {},
        settingsWith ("", "", 7, 8, 20, anyOnly),
        settingsWith ("Keys", "Synth", 1, 16, 116, allModes),
        settingsWith ("A&B \"q\" <x> 'y'\t\n\r^`\x7f \xc3\x9cn\xc3\xaf \xe9\x9f\xb3 \xf0\x9f\x8e\xb9", "\\{}|~", -5, INT_MAX, INT_MIN, {}),
        // The outputs beside the controllers: each alone, all together, and odd values.
        withOutputs ({}, "127.0.0.1:9000", "/zentrel", 0, false),
        withOutputs ({}, "", "/lights/kb", 0, false),
        withOutputs ({}, "", "/zentrel", 250, false),
        withOutputs ({}, "", "/zentrel", 0, true),
        withOutputs (settingsWith ("Keys", "Synth", 1, 16, 116, allModes), "[::1]:7000", "/a&b \"c\"", 100, true),
        withOutputs ({}, "h\xc3\xb6st:1", "", -1, false),
    };

    for (const auto& settings : cases)
    {
        // Skips the eight leading bytes, which are not text, so a failure shows the XML itself.
        SCOPED_TRACE (bytesOf (StateCodec::write (settings)).substr (8));
        EXPECT_EQ (StateText::write (plainOf (settings)), bytesOf (StateCodec::write (settings)));
    }

    // The default block, for a fresh app, is the 137 bytes the app has always stored.
    EXPECT_EQ (StateText::write ({}).size(), 137u);
}

TEST (Lv2StateText, ReadsWhatTheFrameworkReadsOrNothing)
{
    // The flag says whether our reader has to accept the text. False does not demand a refusal:
    // reading the same settings as the framework passes too.
    const std::vector<std::pair<std::string, bool>> texts {
        // Texts the framework writes, or a hand may have edited: these must be read.
        { bytesOf (StateCodec::write (settingsWith ("K&amp;", "<o>", 2, 3, 4, {}))), true },
        { envelope (declaration + R"(<ZentrelState baseCC="4"/><a/></Other >)"), true },
        { envelope (R"(<ZentrelState inputChannel = '2' baseCC= "3" />)"), true },
        { envelope (declaration + R"(<ZentrelState inputChannel="3" inputChannel="4"/>)"), true },
        { envelope (declaration + R"(<!-- c --><ZentrelState extra="1" baseCC="5"/> text <!-- after -->)"), true },
        { envelope (declaration + R"(<ZentrelState baseCC="5"><child inputChannel="2"/>text</ZentrelState>)"), false },
        { envelope (declaration + R"(<O>c<!-I/></>)"), false },
        { envelope (declaration + "<\xe6\xb4\x9a/>"), false },
        { envelope (declaration + R"(<Other midiInput="&#x41;&#66;&lt;&apos;" countHeld="-1" tapMapping="0x1" anyChannel=" 0"/>)"), true },
        { envelope (declaration + R"(<ZentrelState inputChannel="99999999999" baseCC="-2147483649" outputChannel="+5x"/>)"), true },
        { bytesOf (StateCodec::write (withOutputs ({}, "localhost:9000", "/x&amp;", 40, true))), true },
        { envelope (declaration + R"(<ZentrelState oscPrefix="" resendEveryMs="12ms" showChord="2" oscTarget="a:1" oscTarget="b:2"/>)"), true },
        // Texts the framework refuses or reads only in part: never read differently.
        { envelope (declaration + R"(<ZentrelState <!-- > --> midiInput='>' baseCC="2"/>)"), false },
        { envelope (declaration + R"(<ZentrelState baseCC="6" x=>)"), false },
        { envelope (declaration + R"(<ZentrelState baseCC="6" inputChannel=7/>)"), false },
        { envelope (declaration + R"(<ZentrelState base64:baseCC="3.AAA" />)"), false },
        { envelope (declaration + R"(<ZentrelState baseCC="6" inputChannel="1)"), false },
        { envelope (declaration + R"(<ZentrelState midiInput="&bogus;"/>)"), false },
        { envelope ("hello"), false },
        { envelope (""), false },
    };

    for (const auto& [block, mustRead] : texts)
    {
        SCOPED_TRACE (block.substr (8));
        expectReadAsTheFrameworkDoesOrNotAtAll (block, mustRead);
    }

    // Blocks the framework wrote, then damaged: cut, bytes changed, bytes inserted.
    const auto seed = 20270103u;
    SCOPED_TRACE ("seed " + std::to_string (seed));
    // mt19937 gives the same numbers with every standard library, and the picks below use % rather
    // than a distribution, whose results may differ between libraries. So the seed alone repeats
    // the damage.
    std::mt19937 random (seed);
    // Holds characters that XML escapes and a two-byte letter, so an edit can also land inside an
    // entity or between the bytes of one letter.
    const auto written = bytesOf (StateCodec::write (settingsWith ("K\xc3\xbc & <\"x\">", "Out 'y'", 3, 9, 100, {})));

    int readByBoth = 0, readByTheFrameworkOnly = 0;

    for (int round = 0; round < 4000; ++round)
    {
        auto block = written;
        const auto edits = 1 + (int) (random() % 3);

        // A cut at 0 leaves an empty block, and a further edit would then compute random() % 0.
        for (int e = 0; e < edits && ! block.empty(); ++e)
        {
            const auto at = random() % block.size();
            const char characters[] = "<>\"'=&;/ ?!-x1\0\x80";
            // The list has a zero byte of its own before the last character. sizeof counts past it
            // where strlen would stop, and the - 1 takes off the literal's closing zero, which
            // leaves 16 characters to pick from.
            const auto character = characters[random() % (sizeof (characters) - 1)];

            // The position is below the size, so a cut removes at least one byte, a change stays
            // inside the block, and an insertion goes before an existing byte.
            switch (random() % 3)
            {
                case 0:  block.resize (at); break;
                case 1:  block[at] = character; break;
                default: block.insert (block.begin() + (long) at, character); break;
            }
        }

        SCOPED_TRACE ("round " + std::to_string (round));
        expectReadAsTheFrameworkDoesOrNotAtAll (block, false);

        // HasFailure() looks at the whole test, so a failure in the table above also ends this
        // loop, after its first round.
        if (HasFailure())
            break;

        // The conditional picks the counter that goes up. The counts are printed, not tested: they
        // tell how many damaged blocks were still readable and so really compared.
        if (StateCodec::read (block.data(), (int) block.size()).has_value())
            ++(StateText::read (block.data(), block.size()).has_value() ? readByBoth : readByTheFrameworkOnly);
    }

    std::printf ("[          ] damaged blocks the framework reads: %d read the same here, %d refused here\n", readByBoth, readByTheFrameworkOnly);
}

TEST (Lv2FrameworkBase64, IsTheFrameworksTextBothWays)
{
    const auto seed = 7u;
    std::mt19937 random (seed);

    // Base 64 puts three bytes into four characters, so the small sizes meet each remainder of
    // three more than once; 137 is the size of the default state block.
    for (std::size_t size : { 0u, 1u, 2u, 3u, 4u, 5u, 6u, 7u, 137u, 1000u })
    {
        std::string bytes (size, '\0');
        for (auto& b : bytes)
            b = (char) (random() & 0xffu);

        const juce::MemoryBlock block (bytes.data(), bytes.size());
        const auto frameworkText = block.toBase64Encoding().toStdString();
        SCOPED_TRACE ("size " + std::to_string (size));

        EXPECT_EQ (FrameworkBase64::encode (bytes), frameworkText);
        // Decodes the framework's text rather than our own, so that a mistake made alike in encode
        // and decode cannot cancel itself out.
        EXPECT_EQ (FrameworkBase64::decode (frameworkText.data(), frameworkText.size()), bytes);
    }

    // Odd texts decode as the framework decodes them: characters outside the alphabet, a count
    // larger or smaller than the characters give.
    for (const std::string odd : { "3.ABC,DE", "5.A", "2.ABCDEFGH", "4.A-B/C:D", "x.ABCD", " \t3.ABCD", "+3.ABCD", "3x.ABCD" })
    {
        // "5.A" announces 5 bytes where one character carries 6 bits; "2.ABCDEFGH" announces 2
        // where eight characters carry 6 bytes.
        SCOPED_TRACE (odd);
        juce::MemoryBlock block;
        // The framework has to accept the text, or the block would hold no answer to compare with.
        ASSERT_TRUE (block.fromBase64Encoding (odd));
        EXPECT_EQ (FrameworkBase64::decode (odd.data(), odd.size()), bytesOf (block));
    }

    EXPECT_FALSE (FrameworkBase64::decode ("ABC", 3).has_value()) << "no count";
    EXPECT_FALSE (FrameworkBase64::decode ("99999999999.A", 13).has_value()) << "a count beyond the limit";
    EXPECT_FALSE (FrameworkBase64::decode ("-4.ABCD", 7).has_value()) << "a negative count";
    // The literal is split because B and C are hex digits, which the escape before them would
    // swallow. The length 7 counts bytes: the count, the dot, A, the two odd bytes, B and C.
    EXPECT_FALSE (FrameworkBase64::decode ("3.A\xc1\xb3" "BC", 7).has_value()) << "not ASCII (the framework reads this overlong form as 's')";
}

TEST (Lv2FrameworkBase64, TheSessionFixtureIsWhatTheFrameworksWrapperStores)
{
    PlayingModes modes;
    modes.countHeld = modes.obeyAllNotesOff = true;
    // The output name is empty and the OSC fields stay at their defaults. The whole stored text is
    // compared below, so when StateCodec writes these settings differently, the fixture has to
    // follow.
    const auto settings = settingsWith (FrameworkLv2State::midiInput, "", FrameworkLv2State::inputChannel,
                                        FrameworkLv2State::outputChannel, FrameworkLv2State::baseCC, modes);

    // What the wrapper's store() writes: the processor's state block as the framework's base 64.
    EXPECT_EQ (StateCodec::write (settings).toBase64Encoding().toStdString(), FrameworkLv2State::text);
}
