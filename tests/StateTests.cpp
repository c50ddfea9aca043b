/*
 * Checks that a processor's settings are saved as an exact byte block and that loading a block
 * either applies what it says or changes nothing at all. The helpers build blocks by hand and turn
 * the processor into a plain value that can be compared and printed. The fixture binds two virtual
 * devices and counts their openings and closings, so a load that touches them and ends with the
 * same settings still shows. Tables of readable and unreadable blocks come first, then each
 * truncation of some valid texts, then a direct test of the screening before the XML parser. The
 * last test mutates saved blocks at random and compares the processor with a second reader written
 * here.
 */
#include "engine/StateCodec.h"
#include "engine/XmlSafety.h"
#include "support/ProcessorFixture.h"

#include <algorithm>
#include <climits>
#include <cstdlib>
#include <cstring>
#include <iostream>
#include <optional>
#include <random>
#include <tuple>

namespace
{
using Block = std::vector<char>;

// The space after the declaration is part of the saved bytes, so the tests that compare whole
// blocks depend on it.
const std::string xmlDeclaration = R"(<?xml version="1.0" encoding="UTF-8"?> )";

/** A state block around a text: magic, length field (the text's length unless given), text and,
    unless left out, the closing zero byte. The vector is exactly the block, so a sanitizer
    catches any read past its end. */
Block envelope (const std::string& text, std::optional<std::int32_t> lengthField = {}, bool closingZero = true)
{
    // The field is signed for the caller but shifted as unsigned, so -1 is written as ff ff ff ff
    // and the shifts below never work on a negative number.
    const auto length = (std::uint32_t) lengthField.value_or ((std::int32_t) text.size());
    // These four bytes are the ASCII characters "VC2!", which readIndependently compares as text.
    Block block { 0x56, 0x43, 0x32, 0x21 };

    // Low byte first, whatever the byte order of the machine: a length of 128 becomes 80 00 00 00.
    for (int shift = 0; shift < 32; shift += 8)
        block.push_back ((char) ((length >> shift) & 0xffu));

    block.insert (block.end(), text.begin(), text.end());

    // The closing zero is not counted in the length field, so a complete block is 8 + text + 1
    // bytes.
    if (closingZero)
        block.push_back (0);

    return block;
}

/** The text of a state element with the given attributes, after the XML declaration. */
std::string stateText (const std::string& attributes, const std::string& root = "ZentrelState")
{
    // With no attributes the space goes too, which gives <ZentrelState/>.
    return xmlDeclaration + "<" + root + (attributes.empty() ? "" : " ") + attributes + "/>";
}

Block save (ZentrelProcessor& processor)
{
    juce::MemoryBlock data;
    processor.getStateInformation (data);
    return { static_cast<const char*> (data.getData()), static_cast<const char*> (data.getData()) + data.getSize() };
}

// An empty block is passed on as size 0, and data() of an empty vector may be null; the truncation
// cases rely on being able to send that.
void load (ZentrelProcessor& processor, const Block& block)
{
    processor.setStateInformation (block.data(), (int) block.size());
}

// Drops the 8 header bytes and the last byte, taking that byte to be the closing zero; on a block
// built without one it would lose a character of text. Nine bytes or fewer hold no text, so they
// give an empty string.
std::string textOf (const Block& block)
{
    return block.size() > 9 ? std::string (block.begin() + 8, block.end() - 1) : std::string();
}

// A snapshot of the five saved settings. The names are those of the bound devices, empty when a
// direction is unbound, which can differ from the names that a save writes out.
struct Settings
{
    std::string input, output;
    int inputChannel = 0, outputChannel = 0, baseCC = 0;

    bool operator== (const Settings& other) const
    {
        return std::tie (input, output, inputChannel, outputChannel, baseCC)
            == std::tie (other.input, other.output, other.inputChannel, other.outputChannel, other.baseCC);
    }
};

std::ostream& operator<< (std::ostream& out, const Settings& s)
{
    return out << "{ in '" << s.input << "', out '" << s.output << "', " << s.inputChannel << ", "
               << s.outputChannel << ", " << s.baseCC << " }";
}

Settings settingsOf (const ZentrelProcessor& p)
{
    return { p.midiInputName.toStdString(), p.midiOutputName.toStdString(),
             p.inputChannel.load(), p.outputChannel.load(), p.baseCC.load() };
}

// Compares the counts of events and not the present state, so closing a device and opening the
// same one again makes two snapshots differ.
bool operator== (const VirtualMidiDevices::Counters& a, const VirtualMidiDevices::Counters& b)
{
    return std::tie (a.inputOpens, a.inputStarts, a.inputStops, a.inputDestructions, a.outputOpens, a.outputDestructions, a.failedOpens)
        == std::tie (b.inputOpens, b.inputStarts, b.inputStops, b.inputDestructions, b.outputOpens, b.outputDestructions, b.failedOpens);
}

// Every character that the writer turns into a reference or an entity, and letters beyond ASCII.
const juce::String awkwardName = juce::String (juce::CharPointer_UTF8 ("A&B \"q\" <x> 'y'\t\n\r^`\x7f \xc3\x9cn\xc3\xaf \xe9\x9f\xb3"));
// Written out by hand so that the writer is not tested against itself. The apostrophe stays as it
// is, while control characters and letters beyond ASCII become decimal references: U+00DC is
// &#220;.
const std::string awkwardNameEscaped = "A&amp;B &quot;q&quot; &lt;x&gt; 'y'&#9;&#10;&#13;&#94;&#96;&#127; &#220;n&#239; &#38899;";

/** A processor bound to "Keys" and "Synth" with settings away from the initial ones, so that
    both an untouched processor and one that took the defaults can be told apart. */
struct StateFixture : ProcessorFixture
{
    StateFixture()
    {
        // The awkward name exists in both directions under separate identifiers, so a test can
        // tell which device was really opened.
        devices.setInputs ({ { "Keys", "in-1" }, { awkwardName, "in-2" } });
        devices.setOutputs ({ { "Synth", "out-1" }, { awkwardName, "out-2" } });
        prepare (*processor);
    }

    // Also called again inside the loops, because a block loaded by an earlier case leaves its
    // settings and bindings behind. The numbers 3, 4 and 50 all differ from the initial 7, 8 and
    // 20, so a reset to the initial values cannot pass for "unchanged".
    void prepare (ZentrelProcessor& p)
    {
        p.setMidiInput ("Keys");
        p.setMidiOutput ("Synth");
        p.inputChannel = 3;
        p.outputChannel = 4;
        p.baseCC = 50;
    }

    // Must agree with what prepare() sets; change both together.
    const Settings prepared { "Keys", "Synth", 3, 4, 50 };

    // Needs a processor that prepare() has just set up. Equal settings alone would not be enough:
    // a block naming "Keys" and "Synth" could close and reopen both devices and end with the same
    // names, and the counters reveal that.
    void expectIgnored (const Block& block)
    {
        const auto countersBefore = devices.counters();
        load (*processor, block);

        EXPECT_EQ (settingsOf (*processor), prepared) << "an unreadable block must change nothing";
        EXPECT_TRUE (devices.counters() == countersBefore) << "an unreadable block must not touch the devices";
        EXPECT_TRUE (devices.isInputStarted ("in-1"));
        EXPECT_TRUE (devices.isOutputOpen ("out-1"));
    }
};

// The count must not be negative: converted to size_t it would ask reserve() for an enormous
// string. Reserving first keeps the cases with a million repetitions from growing the string step
// by step.
std::string repeated (const std::string& s, int times)
{
    std::string result;
    result.reserve (s.size() * (size_t) times);

    for (int i = 0; i < times; ++i)
        result += s;

    return result;
}

/** A well-formed state document with elements nested the given number of levels inside it. */
std::string nestedText (int levels)
{
    // The root is a level of its own, so 31 levels here make a document 32 deep, the deepest that
    // is accepted, and 32 levels make one that is refused.
    return xmlDeclaration + R"(<ZentrelState inputChannel="1">)" + repeated ("<a>", levels) + repeated ("</a>", levels) + "</ZentrelState>";
}
} // namespace

//==============================================================================
TEST_F (StateFixture, FreshProcessorSavesTheExampleBlock)
{
    // Not the fixture's processor, which is already prepared: this one still has the initial
    // values and no device bound.
    ZentrelProcessor fresh (devices);
    juce::MemoryBlock data;
    data.setSize (500, true);   // earlier content must go, not be appended to
    fresh.getStateInformation (data);

    const std::string text = R"(<?xml version="1.0" encoding="UTF-8"?> <ZentrelState midiInput="" midiOutput="" inputChannel="7" outputChannel="8" baseCC="20"/>)";
    ASSERT_EQ (text.size(), 128u);

    auto expected = envelope (text);
    // 8 bytes of header, 128 of text and 1 closing zero.
    ASSERT_EQ (expected.size(), 137u);
    EXPECT_EQ (hexOf ((const std::uint8_t*) expected.data(), 8), "56 43 32 21 80 00 00 00");
    EXPECT_EQ (hexOf ((const std::uint8_t*) data.getData(), (int) data.getSize()),
               hexOf ((const std::uint8_t*) expected.data(), (int) expected.size()));
}

TEST_F (StateFixture, SavesBoundNamesAndAnyIntegersInOrder)
{
    // Neither -3 nor 99 is a MIDI channel. Saving writes the integers as they are, without
    // clamping, and the order of the attributes is part of the comparison.
    processor->inputChannel = -3;
    processor->outputChannel = 99;
    processor->baseCC = INT_MAX;

    EXPECT_EQ (save (*processor),
               envelope (stateText (R"(midiInput="Keys" midiOutput="Synth" inputChannel="-3" outputChannel="99" baseCC="2147483647")")));
}

TEST_F (StateFixture, AwkwardDeviceNameIsEscapedAndBindsTheSameDeviceAgain)
{
    processor->setMidiInput (awkwardName);
    processor->setMidiOutput (awkwardName);
    ASSERT_EQ (processor->midiInputName, awkwardName);

    const auto block = save (*processor);
    const auto text = textOf (block);

    EXPECT_NE (text.find ("midiInput=\"" + awkwardNameEscaped + "\""), std::string::npos) << text;
    EXPECT_NE (text.find ("midiOutput=\"" + awkwardNameEscaped + "\""), std::string::npos) << text;
    // A tab or line break in the name must therefore appear as &#9; or &#10;. Written raw, it
    // would fall below 32 and fail here.
    EXPECT_TRUE (std::all_of (text.begin(), text.end(), [] (char c) { return c >= 32 && c < 127; }))
        << "the stored text is one line of plain ASCII: " << text;

    // Starts with nothing bound, so the names found after loading can only have come from the
    // block.
    ZentrelProcessor restored (devices);
    load (restored, block);

    EXPECT_EQ (restored.midiInputName, awkwardName);
    EXPECT_EQ (restored.midiOutputName, awkwardName);
    EXPECT_TRUE (devices.isInputStarted ("in-2"));
    EXPECT_TRUE (devices.isOutputOpen ("out-2"));
}

TEST_F (StateFixture, SaveLoadSaveGivesIdenticalBytesAndReopensBothDevices)
{
    processor->inputChannel = -5;
    processor->outputChannel = 16;
    processor->baseCC = 127;
    const auto first = save (*processor);

    ZentrelProcessor restored (devices);
    load (restored, first);

    EXPECT_EQ (settingsOf (restored), (Settings { "Keys", "Synth", -5, 16, 127 }));
    EXPECT_EQ (save (restored), first);

    // Loading into the processor that saved it closes and reopens its devices, settings unchanged.
    const auto before = devices.counters();
    // The names in the block are already bound here, yet each is opened once more: naming a device
    // means binding it anew, while leaving the name empty would not touch it.
    load (*processor, first);
    EXPECT_EQ (devices.counters().inputOpens, before.inputOpens + 1);
    EXPECT_EQ (devices.counters().outputOpens, before.outputOpens + 1);
    EXPECT_EQ (save (*processor), first);
}

// This once stored empty names: a start without the keyboard forgot it for good.
TEST_F (StateFixture, NameThatCannotBeBoundLeavesThatDirectionUnboundButIsRemembered)
{
    // The two directions fail for different reasons: "Gone" is not in the list of inputs, while
    // "Synth" is listed but refuses to open. Both must end the same way.
    devices.setFailingOpens ({ "out-1" });
    const auto block = envelope (stateText (R"(midiInput="Gone" midiOutput="Synth")"));
    load (*processor, block);

    // The integers are missing from the block, so they go from 3, 4 and 50 to the initial 7, 8 and
    // 20 even though neither device could be bound.
    EXPECT_EQ (settingsOf (*processor), (Settings { "", "", 7, 8, 20 })) << "nothing is bound";
    // The devices bound before are closed as well; a failed binding does not fall back to the
    // previous one.
    EXPECT_FALSE (devices.isInputOpen ("in-1"));
    EXPECT_FALSE (devices.isOutputOpen ("out-1"));
    // The bound name is empty, but the name asked for is kept apart from it and is what a save
    // writes.
    EXPECT_EQ (textOf (save (*processor)),
               stateText (R"(midiInput="Gone" midiOutput="Synth" inputChannel="7" outputChannel="8" baseCC="20")"))
        << "the names asked for are stored all the same";

    // The next start, with both devices there, binds them as any other start does.
    devices.setInputs ({ { "Gone", "in-5" } });
    devices.setFailingOpens ({});
    ZentrelProcessor nextStart (devices);
    // The block comes from the processor that failed to bind, so this checks that the remembered
    // names survive the whole way round.
    load (nextStart, save (*processor));
    EXPECT_EQ (settingsOf (nextStart), (Settings { "Gone", "Synth", 7, 8, 20 }));
    EXPECT_TRUE (devices.isInputStarted ("in-5"));
    EXPECT_TRUE (devices.isOutputOpen ("out-1"));
}

// Names and integers differ when they are missing: an absent or empty name keeps the current
// binding, while an absent integer returns to its initial value. Here the output channel goes from
// 4 to 8 and the base CC from 50 to 20, but "Keys" and "Synth" stay open.
TEST_F (StateFixture, EmptyOrAbsentNamesLeaveBindingsAlone)
{
    for (const auto* attributes : { R"(midiInput="" midiOutput="" inputChannel="1")", R"(inputChannel="1")" })
    {
        SCOPED_TRACE (attributes);
        prepare (*processor);
        const auto before = devices.counters();

        load (*processor, envelope (stateText (attributes)));

        EXPECT_EQ (settingsOf (*processor), (Settings { "Keys", "Synth", 1, 8, 20 }));
        EXPECT_TRUE (devices.counters() == before) << "no device is closed or opened";
    }
}

//==============================================================================
TEST_F (StateFixture, ReadableBlocksApplyWhatTheySay)
{
    const auto valid = stateText (R"(midiInput="Keys" midiOutput="Synth" inputChannel="1" outputChannel="2" baseCC="30")");
    const Settings validSettings { "Keys", "Synth", 1, 2, 30 };

    struct Case
    {
        const char* name;
        Block block;
        Settings expected;
    };

    // Each case starts from the prepared processor. "Keys" and "Synth" in an expected value may
    // thus mean that the block names them or that it names nothing, and 7, 8 or 20 that the
    // integer is missing. A name that matches no device, such as '>', unbinds its direction and
    // gives an empty string.
    const std::vector<Case> cases {
        { "length field past the end of the data, text complete", envelope (valid, 100000), validSettings },
        { "length field past the end, no closing zero", envelope (valid, 100000, false), validSettings },
        { "zero byte after a complete text ends it", envelope (valid + std::string ("\0<junk", 6)), validSettings },
        // The text past the length ends inside a tag: read, it would make the block unreadable.
        { "length shorter than the text: only that much is read", envelope (valid + "<ZentrelState", (std::int32_t) valid.size()), validSettings },
        { "white space, comments and text after the root", envelope (valid + " \n<!-- saved -->\nmore text"), validSettings },
        { "closing tag with another name and white space before '>'",
          envelope (xmlDeclaration + R"(<ZentrelState baseCC="4"><a/></Other >)"), { "Keys", "Synth", 7, 8, 4 } },
        { "comment and quoted '>' inside the root's start tag",
          envelope (xmlDeclaration + R"(<ZentrelState <!-- > --> midiInput='>' baseCC="2"/>)"), { "", "Synth", 7, 8, 2 } },
        { "other root name, none of the five", envelope (stateText ("x=\"1\"", "Other")), { "Keys", "Synth", 7, 8, 20 } },
        { "other root name is read like ours", envelope (stateText (R"(inputChannel="9" baseCC="0")", "Other")), { "Keys", "Synth", 9, 8, 0 } },
        { "missing attributes take the initial values", envelope (stateText (R"(outputChannel="5")")), { "Keys", "Synth", 7, 5, 20 } },
        { "no declaration, single quotes, spaces around '='", envelope (R"(<ZentrelState inputChannel = '2' baseCC= "3" />)"), { "Keys", "Synth", 2, 8, 3 } },
        { "duplicate attribute: the first counts", envelope (stateText (R"(inputChannel="3" inputChannel="4")")), { "Keys", "Synth", 3, 8, 20 } },
        { "names are case-sensitive", envelope (stateText (R"(InputChannel="3" MIDIINPUT="Gone")")), { "Keys", "Synth", 7, 8, 20 } },
        { "children, text, comments and unknown attributes are ignored",
          envelope (xmlDeclaration + R"(<!-- c --><ZentrelState extra="1" baseCC="5"><child inputChannel="2"/>text<![CDATA[<x>]]></ZentrelState>)"),
          { "Keys", "Synth", 7, 8, 5 } },
        { "elements nested 31 levels inside the root", envelope (nestedText (XmlSafetyLimits::maxNestingDepth - 1)), { "Keys", "Synth", 1, 8, 20 } },
    };

    for (const auto& c : cases)
    {
        SCOPED_TRACE (c.name);
        prepare (*processor);
        load (*processor, c.block);
        EXPECT_EQ (settingsOf (*processor), c.expected);
    }
}

TEST_F (StateFixture, IntegersAreReadLikeAtoiAndStoredWithoutRangeChecks)
{
    // Reading stops at the first character that does not fit: "5x" gives 5, "0x10" gives 0 and
    // "1.9" gives 1. References are resolved before the number is read, so "&#9;&#10; 12" is white
    // space followed by 12. A value without digits counts as present and gives 0, not the initial
    // value.
    const std::vector<std::pair<const char*, int>> cases {
        { "abc", 0 }, { " 12", 12 }, { "5x", 5 }, { "99", 99 }, { "-3", -3 }, { "+5", 5 }, { "007", 7 },
        { "&#9;&#10; 12", 12 }, { "", 0 }, { "- 5", 0 }, { "0x10", 0 }, { "1.9", 1 },
        { "2147483647", INT_MAX }, { "-2147483648", INT_MIN },
        // Beyond 32 bits the nearest value is kept instead of a wrapped-around one.
        { "2147483648", INT_MAX }, { "99999999999999999999999", INT_MAX }, { "-2147483649", INT_MIN }, { "-99999999999", INT_MIN },
    };

    for (const auto& [text, expected] : cases)
    {
        SCOPED_TRACE (std::string ("value \"") + text + "\"");
        // All three integers get the same text, so each is overwritten in each round and no
        // prepare() is needed between cases.
        load (*processor, envelope (stateText (std::string ("inputChannel=\"") + text + "\" outputChannel=\"" + text + "\" baseCC=\"" + text + "\"")));
        EXPECT_EQ (processor->inputChannel.load(), expected);
        EXPECT_EQ (processor->outputChannel.load(), expected);
        EXPECT_EQ (processor->baseCC.load(), expected);
    }
}

//==============================================================================
TEST_F (StateFixture, UnreadableBlocksChangeNothing)
{
    // Each attribute would leave a trace if it were applied: the integers differ from the prepared
    // ones, and "Gone" would unbind the input.
    const auto valid = stateText (R"(inputChannel="1" outputChannel="2" baseCC="3" midiInput="Gone")");
    const auto validBlock = envelope (valid);

    // An external entity that would set the input channel, if the parser ever read the file.
    const juce::TemporaryFile outside;
    ASSERT_TRUE (outside.getFile().replaceWithText ("5"));
    const auto outsidePath = outside.getFile().getFullPathName().toStdString();

    // A fixed seed makes the bytes the same in each run, so a failure can be repeated.
    std::mt19937 random (20240607);
    std::string randomText (1 << 20, ' ');
    for (auto& c : randomText)
        c = (char) (random() & 0xffu);

    // Random from the first byte, so the header is random too; randomText is wrapped in a valid
    // header to get past it and reach the checks on the text.
    Block randomBlock (1 << 20);
    for (auto& c : randomBlock)
        c = (char) (random() & 0xffu);

    std::vector<std::pair<std::string, Block>> cases;

    // Eight bytes are the bare header and nine add the first '<', so these sizes cover a cut at
    // each place in the header and just after it.
    for (size_t size = 0; size <= 9; ++size)
        cases.push_back ({ "first " + std::to_string (size) + " bytes of a valid block", Block (validBlock.begin(), validBlock.begin() + (long) size) });

    auto wrongMagic = validBlock;
    wrongMagic[3] = '?';
    auto bigEndianMagic = validBlock;
    std::reverse (bigEndianMagic.begin(), bigEndianMagic.begin() + 4);

    // Some of these fail in the header, others in the text. INT_MIN | 128 has a believable low
    // part and is refused for its top bit. In the nested entities each level multiplies by ten:
    // "a" is 10 characters, "b" 100, "c" 1,000 and "d" 10,000, and further levels would grow at
    // the same rate.
    cases.insert (cases.end(), {
        { "wrong magic", wrongMagic },
        { "magic in big-endian order", bigEndianMagic },
        { "length 0", envelope (valid, 0) },
        { "length -1", envelope (valid, -1) },
        { "length with the top bit set", envelope (valid, INT_MIN | 128) },
        { "zero byte first: empty text", envelope (std::string ("\0", 1) + valid) },
        { "zero byte cutting a quoted value", envelope (xmlDeclaration + std::string (R"(<ZentrelState inputChannel="1)") + std::string ("\0\"/>", 3)) },
        { "plain text", envelope ("hello") },
        { "empty text", envelope ("", 5) },
        { "unclosed element with content", envelope (xmlDeclaration + R"(<ZentrelState inputChannel="1">content)") },
        { "text cut inside a quoted value", envelope (xmlDeclaration + R"(<ZentrelState inputChannel="1" midiInput="Ke)") },
        // JUCE's parser makes an element of each of these; none is a whole document.
        { "text stopping after a complete attribute", envelope (xmlDeclaration + R"(<ZentrelState baseCC="6")") },
        { "text stopping after the root's name", envelope (xmlDeclaration + "<ZentrelState") },
        { "text stopping after '='", envelope (xmlDeclaration + R"(<ZentrelState baseCC="6" inputChannel=)") },
        { "root opened by a broken attribute and never closed", envelope (xmlDeclaration + R"(<ZentrelState baseCC="6" x=>)") },
        { "text cut inside the closing tag", envelope (xmlDeclaration + R"(<ZentrelState baseCC="6"><a/></ZentrelSt)") },
        { "text ending inside a tag after the root", envelope (valid + "<ZentrelState baseCC=\"9\"") },
        { "text ending inside a comment after the root", envelope (valid + "<!-- saved") },
        { "attribute without a value", envelope (stateText (R"(inputChannel="1" baseCC)")) },
        { "DOCTYPE with nested entities (billion laughs)",
          envelope (xmlDeclaration + R"(<!DOCTYPE z [<!ENTITY a "aaaaaaaaaa">)"
                    + R"(<!ENTITY b "&a;&a;&a;&a;&a;&a;&a;&a;&a;&a;"><!ENTITY c "&b;&b;&b;&b;&b;&b;&b;&b;&b;&b;">)"
                    + R"(<!ENTITY d "&c;&c;&c;&c;&c;&c;&c;&c;&c;&c;">]><ZentrelState inputChannel="1" midiInput="&d;"/>)") },
        { "DOCTYPE with an external entity",
          envelope (xmlDeclaration + "<!DOCTYPE z [<!ENTITY ch SYSTEM \"" + outsidePath + "\">]><ZentrelState inputChannel=\"&ch;\"/>") },
        { "DOCTYPE without entities", envelope (xmlDeclaration + "<!DOCTYPE ZentrelState>" + stateText ("inputChannel=\"1\"").substr (xmlDeclaration.size())) },
        { "elements nested 32 levels inside the root", envelope (nestedText (XmlSafetyLimits::maxNestingDepth)) },
        { "elements nested 50 000 levels", envelope (nestedText (50000)) },
        { "processing instruction followed by text inside an element",
          envelope (xmlDeclaration + R"(<ZentrelState inputChannel="1"><?p?>x</ZentrelState>)") },
        { "elements nested a million levels", envelope (nestedText (1000000)) },
        { "a million unclosed start tags", envelope (xmlDeclaration + R"(<ZentrelState inputChannel="1">)" + repeated ("<a>", 1000000)) },
        { "1 MiB of '&' in the content", envelope (xmlDeclaration + R"(<ZentrelState inputChannel="1">)" + std::string (1 << 20, '&') + "</ZentrelState>") },
        { "invalid UTF-8: stray continuation byte", envelope (stateText ("inputChannel=\"1\" midiInput=\"K\x80s\"")) },
        { "invalid UTF-8: lead byte whose sequence runs past the text", envelope (xmlDeclaration + "<ZentrelState inputChannel=\"1\" midiInput=\"\xf7" "A") },
        { "invalid UTF-8: overlong '/'", envelope (stateText ("inputChannel=\"1\" midiInput=\"\xc0\xaf\"")) },
        { "invalid UTF-8: UTF-16 surrogate", envelope (stateText ("inputChannel=\"1\" midiInput=\"\xed\xa0\x80\"")) },
        // The tree reads "base64:" attributes as binary data of the size their count gives.
        { "binary attribute with a negative count", envelope (stateText (R"(inputChannel="1" base64:x="-2.A")")) },
        { "binary attribute with a negative count on a child",
          envelope (xmlDeclaration + R"(<ZentrelState inputChannel="1"><a base64:x="-2-+/+D.A"/></ZentrelState>)") },
        { "header and 1 MiB of random bytes", envelope (randomText) },
        { "1 MiB of random bytes", randomBlock },
    });

    for (const auto& [name, block] : cases)
    {
        SCOPED_TRACE (name);
        prepare (*processor);
        expectIgnored (block);
    }

    // The same processor still loads a good block afterwards.
    load (*processor, validBlock);
    // Shows that the block used for the cuts was good: "Gone" is not present, so the input is
    // unbound, and the output, which the block does not name, stays on "Synth".
    EXPECT_EQ (settingsOf (*processor), (Settings { "", "Synth", 1, 2, 3 }));
}

// A cut text can still look like an element to a lenient parser, so each prefix is tried, not just
// a few chosen ones.
TEST_F (StateFixture, EveryTruncationOfAValidBlockChangesNothing)
{
    // Each text with what it sets on the prepared processor.
    std::vector<std::pair<std::string, Settings>> texts;
    {
        ZentrelProcessor source (devices);
        // This source has no device bound, so its text holds empty names and leaves the prepared
        // "Keys" and "Synth" in place.
        texts.push_back ({ textOf (save (source)), { "Keys", "Synth", 7, 8, 20 } });
        prepare (source);
        source.setMidiInput (awkwardName);
        source.baseCC = -12;
        // Here the expected value is taken from the source itself: the awkward input, "Synth", 3,
        // 4 and -12.
        texts.push_back ({ textOf (save (source)), settingsOf (source) });
    }
    // The closing tag also appears inside a quoted value, a comment and a CDATA section. A check
    // that merely searched for it would accept a cut after one of these. The baseCC value '">"'
    // has no digits and reads as 0.
    texts.push_back ({ xmlDeclaration + R"(<ZentrelState midiOutput="Synth" inputChannel="1" baseCC='">"'>)"
                           + R"(<child a="</ZentrelState>"/><!-- </ZentrelState> --><![CDATA[</ZentrelState>]]></ZentrelState>)",
                       { "Keys", "Synth", 1, 8, 0 } });

    int cuts = 0;

    for (const auto& [text, expected] : texts)
    {
        SCOPED_TRACE (text);
        const auto block = envelope (text);

        for (size_t cut = 0; cut < text.size(); ++cut)
        {
            SCOPED_TRACE ("text cut after " + std::to_string (cut) + " bytes: " + text.substr (0, cut));
            prepare (*processor);
            // The length field agrees with the shortened text here, so nothing but the text itself
            // shows that something is missing.
            expectIgnored (envelope (text.substr (0, cut)));
            // The block itself cut short: its length field still gives the whole text.
            expectIgnored (Block (block.begin(), block.begin() + (long) (8 + cut)));
            ++cuts;
        }

        // The whole text loads, with or without its closing zero.
        for (const auto& whole : { block, Block (block.begin(), block.end() - 1) })
        {
            prepare (*processor);
            load (*processor, whole);
            EXPECT_EQ (settingsOf (*processor), expected) << "the complete block must load";
        }
    }

    // Guards against texts so short that the loop above would prove little.
    EXPECT_GT (cuts, 400);
}

TEST (StateXmlSafety, RefusesOnlyWhatTheParserCannotTakeSafely)
{
    // The flag tells whether the text may go to the parser, not whether it is a document: the
    // empty text and the bare letters are accepted here. The limit on '<' lies between two rows:
    // 500 pairs inside a root make 1,002 and pass, while 1,024 empty elements inside one make
    // 1,026 and are refused. Numeric references may go up to 1114111, which is 0x10FFFF; zero,
    // surrogates and 0x110000 are refused.
    const std::vector<std::pair<std::string, bool>> cases {
        { stateText (R"(midiInput="" midiOutput="" inputChannel="7" outputChannel="8" baseCC="20")"), true },
        { stateText ("midiInput=\"" + awkwardNameEscaped + "\""), true },
        { "", true },
        { "\xc3\x9c\xe9\x9f\xb3\xf0\x9f\x8e\xb9", true },          // Ü, a CJK letter and an emoji
        { repeated ("<a>", 32) + repeated ("</a>", 32), true },
        { repeated ("<a>", 33) + repeated ("</a>", 33), false },
        { repeated ("<a/>", 33), true },                            // empty elements do not nest
        { "<r>" + repeated ("<a></a>", 500) + "</r>", true },       // wide, not deep
        { "<r>" + repeated ("<a/>", 1024) + "</r>", false },        // more '<' than allowed
        { repeated (R"(<a x="</a>" y='/>'>)", 33), false },         // markup inside quoted values is text
        { repeated ("<!-- <a> --><![CDATA[<a>]]>", 40), true },
        { "<?p <a> ?><r/>", true },                                 // at the start: the declaration's place
        { "<r><?p?>x</r>", false },                                 // the parser would never get past it
        { "<r/><?p?>", false },
        { R"(<?xml version="1.0" encoding="<?x"?><r/>)", true },        // inside the declaration it is text
        { " \n<?xml version=\"1.0\"?><r/>", true },                      // white space before the declaration
        { "<r>" + repeated ("<a>", 40) + "</r>", false },           // unclosed elements stay open
        { R"(<!DOCTYPE r><r/>)", false },
        { R"(<r><!ENTITY x "y"></r>)", false },
        { R"(<r a="&amp;&lt;&gt;&quot;&apos;&#1114111;&#x10FFFF;"/>)", true },
        { R"(<r a="&"/>)", false },
        { R"(<r a="&<Zent pt&;"/>)", false }, { R"(<r>&;</r>)", false }, { R"(<r>&quotot-;</r>)", false },   // made the parser read past its text
        { R"(<r>&#0;</r>)", false }, { R"(<r>&#xD800;</r>)", false }, { R"(<r>&#x110000;</r>)", false }, { R"(<r>&#x;</r>)", false },
        { R"(<r>&#9;&#x6;</r>)", true },
        { "<r a=\"&" + std::string (20, 'x') + ";\"/>", false },    // an '&' must close soon
        { std::string ("<r/>\0", 5), false },
        { "\x80", false }, { "\xc3", false }, { "\xc3(", false }, { "\xf4\x90\x80\x80", false }, { "\xff", false },
    };

    for (const auto& [text, safe] : cases)
    {
        SCOPED_TRACE (text.substr (0, 120));
        // The size is passed along with the pointer, so a zero byte within the text is seen and
        // refused instead of ending the text early.
        EXPECT_EQ (isSafeToParseAsXml (text.data(), text.size()), safe);
    }
}

//==============================================================================
namespace
{
/** What a block says, read without the processor's code: the envelope by hand, the text by
    JUCE's parser, attributes through XmlElement and integers through strtoll. */
struct BlockReading
{
    // The integers start at the initial values that a missing attribute stands for. The text is
    // filled in as soon as the header is accepted, even if it then proves unreadable, so that a
    // failure message can show it.
    bool readable = false;
    std::string input, output;
    int inputChannel = 7, outputChannel = 8, baseCC = 20;
    std::string text;
};

BlockReading readIndependently (const Block& block)
{
    BlockReading r;

    // At least one byte of text must follow the header; this test also keeps memcmp and the length
    // loop within the block.
    if (block.size() <= 8 || std::memcmp (block.data(), "VC2!", 4) != 0)
        return r;

    // Goes from the highest byte down, so 80 00 00 00 gives 128. The cast to uint8_t matters where
    // char is signed: 0x80 would otherwise widen to a negative number and fill the upper bits.
    std::uint32_t length = 0;
    for (int i = 3; i >= 0; --i)
        length = (length << 8) | (std::uint8_t) block[(size_t) (4 + i)];

    // With the top bit set the field is negative when read as signed, which the unreadable cases
    // also expect to be refused.
    if (length == 0 || length >= 0x80000000u)
        return r;

    // The smaller of the stated length and the bytes at hand is taken, then c_str() ends the text
    // at its first zero. That also removes the closing zero when the length reaches past the text.
    r.text = std::string (block.data() + 8, std::min<size_t> (length, block.size() - 8)).c_str();

    if (! juce::CharPointer_UTF8::isValidString (r.text.c_str(), (int) r.text.size()))
        return r;

    const auto xml = juce::parseXML (juce::String::fromUTF8 (r.text.data(), (int) r.text.size()));

    if (xml == nullptr)
        return r;

    // The fallback is for an absent attribute alone; one that is present without digits gives 0.
    // strtoll itself stops at the 64-bit limits, so a number of 23 nines still clamps to INT_MAX.
    const auto integer = [&xml] (const char* name, int fallback)
    {
        if (! xml->hasAttribute (name))
            return fallback;

        const auto value = std::strtoll (xml->getStringAttribute (name).toRawUTF8(), nullptr, 10);
        return (int) std::clamp<long long> (value, INT_MIN, INT_MAX);
    };

    r.readable = true;
    r.input = xml->getStringAttribute ("midiInput").toStdString();
    r.output = xml->getStringAttribute ("midiOutput").toStdString();
    r.inputChannel = integer ("inputChannel", 7);
    r.outputChannel = integer ("outputChannel", 8);
    r.baseCC = integer ("baseCC", 20);
    return r;
}

// Makes one random change in place. The block may become empty or lose part of its header, so each
// branch must cope with a block of no bytes.
void mutate (Block& block, std::mt19937& random)
{
    // Characters that matter to the envelope and to XML; no '&', '!' or non-ASCII, so that a text
    // the parser reads is one the processor must read too (except around existing references).
    static const std::string alphabet = std::string ("<>/\"'= \t?xZ09-+7;") + '\0';
    // Gives an index from 0 to n - 1, and 0 for n == 0, where the modulo would divide by zero.
    // Insertions pass size + 1 so that they can also land at the end.
    const auto pick = [&random] (size_t n) { return n == 0 ? size_t { 0 } : (size_t) (random() % n); };
    const auto character = [&] { return alphabet[pick (alphabet.size())]; };

    switch (random() % 6)
    {
        case 0: if (! block.empty()) block[pick (block.size())] = character(); break;
        case 1: block.insert (block.begin() + (long) pick (block.size() + 1), character()); break;
        case 2: if (! block.empty()) block.erase (block.begin() + (long) pick (block.size())); break;
        case 3: block.resize (pick (block.size() + 1)); break;
        case 4:
        {
            // Copies a slice elsewhere: duplicates attributes, quotes and tags.
            const auto from = pick (block.size()), count = pick (std::min<size_t> (24, block.size() - from + 1));
            // Copied out first, because a vector must not be given a range of its own elements to
            // insert.
            const Block slice (block.begin() + (long) from, block.begin() + (long) (from + count));
            block.insert (block.begin() + (long) pick (block.size() + 1), slice.begin(), slice.end());
            break;
        }
        default:
            if (block.size() >= 8)
            {
                // The random shift spreads the lengths over all magnitudes: a shift of 24 leaves 0
                // to 255, close to the size of the text. Without it nearly each length would lie
                // far past the end or have the top bit set.
                const auto length = (std::uint32_t) random() >> (random() % 32);
                for (int i = 0; i < 4; ++i)
                    block[(size_t) (4 + i)] = (char) ((length >> (8 * i)) & 0xffu);
            }
            break;
    }
}
} // namespace

TEST_F (StateFixture, MutatedBlocksLeaveTheProcessorUnchangedOrHoldExactlyWhatTheySay)
{
    const auto* seedText = std::getenv ("ZENTREL_MUTATION_SEED");
    const auto seed = seedText != nullptr ? (std::uint32_t) std::strtoul (seedText, nullptr, 10) : 7331u;
    SCOPED_TRACE ("seed " + std::to_string (seed) + " (set ZENTREL_MUTATION_SEED to repeat another run)");
    std::mt19937 random (seed);

    // Three starting points: initial values with empty names, plain names with other numbers, and
    // an escaped name with a negative channel. Only the last contains '&', which matters for the
    // refusals tolerated at the end of the loop.
    std::vector<Block> bases;
    {
        ZentrelProcessor p (devices);
        bases.push_back (save (p));
        prepare (p);
        p.inputChannel = 12;
        p.baseCC = 100;
        bases.push_back (save (p));
        p.setMidiInput (awkwardName);
        p.outputChannel = -5;
        bases.push_back (save (p));
    }

    int loaded = 0, ignored = 0, incomplete = 0;

    for (int iteration = 0; iteration < 3000; ++iteration)
    {
        // A copy, so that changes do not pile up from one iteration to the next.
        auto block = bases[(size_t) iteration % bases.size()];
        const auto mutations = 1 + random() % 4;

        for (std::uint32_t m = 0; m < mutations; ++m)
            mutate (block, random);

        const auto expected = readIndependently (block);
        SCOPED_TRACE ("iteration " + std::to_string (iteration) + ", text: " + expected.text);

        ZentrelProcessor p (devices);
        prepare (p);
        // Taken after prepare(), whose own openings must not count as an effect of the load.
        const auto countersBefore = devices.counters();
        load (p, block);
        const auto unchanged = settingsOf (p) == prepared && devices.counters() == countersBefore;

        if (! expected.readable)
        {
            EXPECT_TRUE (unchanged) << "got " << settingsOf (p);
            ++ignored;
            continue;
        }

        // The parser makes an element of many texts that were cut short; those are not applied.
        if (! StateCodec::isCompleteDocument (expected.text.data(), expected.text.size()))
        {
            // The parser could read this text, so the reading in expected is filled in; it is set
            // aside because completeness is judged separately, by StateCodec.
            EXPECT_TRUE (unchanged) << "an incomplete document was applied: got " << settingsOf (p);
            ++ignored;
            ++incomplete;
            continue;
        }

        // Predicts a binding from the rules tested above: an empty name keeps the previous device,
        // a present one is bound, and an absent one leaves the direction unbound. If a mutation
        // turns "Keys" into "Kys", the prediction is an empty name.
        const auto boundName = [] (const std::string& name, const std::string& previous, const juce::StringArray& present)
        {
            return name.empty() ? previous : (present.contains (juce::String (name)) ? name : std::string());
        };

        const Settings says { boundName (expected.input, "Keys", p.getAvailableMidiInputs()),
                              boundName (expected.output, "Synth", p.getAvailableMidiOutputs()),
                              expected.inputChannel, expected.outputChannel, expected.baseCC };

        if (settingsOf (p) == says)
        {
            ++loaded;
        }
        else
        {
            // Screening may refuse a text that JUCE could read only around a damaged reference or
            // past a processing instruction after the declaration.
            const auto& text = expected.text;
            // find_first_not_of gives npos, the largest size_t, for a text of nothing but white
            // space; min turns that into the text's size, a position that compare() accepts.
            const auto start = std::min (text.size(), text.find_first_not_of (" \t\r\n"));
            const auto declarationEnd = text.compare (start, 2, "<?") == 0 ? text.find ("?>", start) : start;
            // The search starts at the "?>" that ends the declaration, so the declaration's own
            // "<?" is not counted as a later instruction.
            const auto laterInstruction = declarationEnd != std::string::npos
                                          && text.find ("<?", declarationEnd) != std::string::npos;
            // A refusal passes only if the processor is untouched and the text has one of the two
            // known causes. Partly applied settings fail here, and so does refusing a plain text
            // that the parser could read.
            EXPECT_TRUE (unchanged && (expected.text.find ('&') != std::string::npos || laterInstruction))
                << "got " << settingsOf (p) << ", block says " << says;
            ++ignored;
        }
    }

    // Both outcomes must really occur, or the loop tests nothing.
    EXPECT_GT (loaded, 300);
    // The incomplete texts are included in this number; each iteration counts as either loaded or
    // ignored, so the two add up to 3,000.
    EXPECT_GT (ignored, 300);
    EXPECT_GT (incomplete, 100);
    std::cout << "[          ] mutated blocks: " << loaded << " loaded, " << ignored << " ignored (" << incomplete
              << " of them readable by the parser but incomplete)\n";
}
