/*
 * Checks the command line from the raw bytes of argv to the settings and device bindings that
 * result. An argument list is read, parsed, has its device names resolved against the present
 * devices and is then applied to a processor; a failure at an earlier stage is meant to stop the
 * later ones. The parsing tests compare whole texts through describe(), so a changed message fails
 * them just as changed behaviour does. The fixture tests share devices and processor, and where
 * they apply options they first put a restored state in place, because the point is which parts of
 * it the options replace. The option table itself is checked too, against its own rules and
 * against the man page.
 */
#include "app/CommandLine.h"
#include "support/ProcessorFixture.h"

#include <gtest/gtest.h>

#include <cstring>
#include <map>
#include <memory>
#include <vector>

namespace
{
// Wraps each literal as UTF-8 explicitly, because juce::String's plain const char* constructor
// expects ASCII, and some cases carry characters beyond it.
juce::StringArray argumentsOf (std::initializer_list<const char*> list)
{
    juce::StringArray arguments;

    for (const auto* argument : list)
        arguments.add (juce::CharPointer_UTF8 (argument));

    return arguments;
}

// Every option given, as "long name=value" for the options that have one and the long name alone
// for the others; the parse error instead when there is one.
std::string describe (const CommandLine::ParseResult& result)
{
    // An error hides whatever options were read before it, so a case that expects an error says
    // nothing about the arguments that came with it.
    if (result.error.isNotEmpty())
        return "error: " + result.error.toStdString();

    std::string text;

    // Walks the option table, not the arguments, so the text comes out in table order whatever was
    // typed: "-lV" gives "version list-devices". Reordering the table therefore changes the
    // expected strings below.
    for (const auto& option : CommandLine::getOptions())
    {
        if (! result.arguments.has (option.longName))
            continue;

        text += (text.empty() ? "" : " ") + std::string (option.longName);

        // The text is taken and not the number, so a value shows as it was typed: "007" stays
        // "007".
        if (option.takesValue())
            text += "=" + result.arguments.getText (option.longName).toStdString();
    }

    return text;
}
} // namespace

TEST (CommandLineParsing, FormsValuesAndErrors)
{
    struct Case
    {
        // An initializer_list only refers to its array of pointers. That array lives as long as
        // cases because each entry is initialised in place with braces; a Case built inside a
        // helper function and returned would be left with a dangling list.
        std::initializer_list<const char*> arguments;
        std::string expected;
    };

    // Short options may be joined, and one that takes a value uses the rest of its word or else
    // the next argument: "-iKeys" and "-li Keys" both give input=Keys. An empty value is a
    // different error from a missing one. 4294967336 is 2^32 + 40, which would wrap to an
    // acceptable 40 in 32 bits, so it shows that the range is checked on the number as typed. The
    // last case shows that --help does not excuse a later wrong option.
    const Case cases[] {
        { {}, "" },
        { { "--help" }, "help" },
        { { "-h" }, "help" },
        { { "-V" }, "version" },
        { { "--list-devices" }, "list-devices" },
        { { "-lV" }, "version list-devices" },
        { { "--input", "VirMIDI 0-0" }, "input=VirMIDI 0-0" },
        { { "--input=VirMIDI 0-0" }, "input=VirMIDI 0-0" },
        { { "-i", "Keys" }, "input=Keys" },
        { { "-iKeys" }, "input=Keys" },
        { { "-li", "Keys" }, "list-devices input=Keys" },
        { { "-o", "Synth \"B\" 'C'" }, "output=Synth \"B\" 'C'" },
        { { "--input", "--headless" }, "input=--headless" }, // a value is taken as given, as getopt does
        { { "--input", "A", "--input", "B" }, "input=B" },
        { { "--input-channel", "1", "--output-channel", "16", "--base-cc", "0" }, "input-channel=1 output-channel=16 base-cc=0" },
        { { "--base-cc=116" }, "base-cc=116" },
        { { "--input-channel", "007" }, "input-channel=007" },
        { { "--headless", "--monitor", "--" }, "headless monitor" },

        { { "--bogus" }, "error: unknown option \"--bogus\"" },
        { { "--bogus=1" }, "error: unknown option \"--bogus\"" },
        { { "--Help" }, "error: unknown option \"--Help\"" },
        { { "--hel" }, "error: unknown option \"--hel\"" },
        { { "-x" }, "error: unknown option \"-x\"" },
        { { "-lx" }, "error: unknown option \"-x\"" },
        { { "zentrel" }, "error: unexpected argument \"zentrel\"" },
        { { "-" }, "error: unexpected argument \"-\"" },
        { { "--", "--help" }, "error: unexpected argument \"--help\"" },
        { { "--headless=yes" }, "error: option --headless takes no value" },
        { { "--input" }, "error: option --input needs a value (NAME)" },
        { { "-o" }, "error: option -o needs a value (NAME)" },
        { { "--input=" }, "error: --input takes a non-empty NAME; --no-input binds none" },
        { { "-o", "" }, "error: --output takes a non-empty NAME; --no-output binds none" },
        { { "--input-channel" }, "error: option --input-channel needs a value (N)" },
        { { "--input-channel", "0" }, "error: --input-channel takes a number from 1 to 16, not \"0\"" },
        { { "--input-channel", "17" }, "error: --input-channel takes a number from 1 to 16, not \"17\"" },
        { { "--output-channel", "-1" }, "error: --output-channel takes a number from 1 to 16, not \"-1\"" },
        { { "--output-channel", "+3" }, "error: --output-channel takes a number from 1 to 16, not \"+3\"" },
        { { "--output-channel", " 3" }, "error: --output-channel takes a number from 1 to 16, not \" 3\"" },
        { { "--output-channel", "3x" }, "error: --output-channel takes a number from 1 to 16, not \"3x\"" },
        { { "--base-cc", "117" }, "error: --base-cc takes a number from 0 to 116, not \"117\"" },
        { { "--base-cc", "ten" }, "error: --base-cc takes a number from 0 to 116, not \"ten\"" },
        { { "--base-cc", "" }, "error: --base-cc takes a number from 0 to 116, not \"\"" },
        { { "--base-cc", "4294967336" }, "error: --base-cc takes a number from 0 to 116, not \"4294967336\"" },
        { { "--help", "--bogus" }, "error: unknown option \"--bogus\"" },
    };

    for (const auto& c : cases)
    {
        const auto arguments = argumentsOf (c.arguments);
        // The separator shows where one argument ends and the next begins, which a space could not
        // do for values such as "VirMIDI 0-0".
        SCOPED_TRACE ("arguments: " + arguments.joinIntoString (" | ").toStdString());
        EXPECT_EQ (describe (CommandLine::parse (arguments)), c.expected);
    }
}

// An error stays one line of text whatever was typed: control characters in the argument it names
// are shown as escapes, never sent to the terminal.
TEST (CommandLineParsing, ErrorsShowControlCharactersAsEscapes)
{
    struct Case
    {
        std::initializer_list<const char*> arguments;
        std::string expected;
    };

    // Newline, carriage return and tab get their short escapes, other control characters a
    // hexadecimal one. The two bytes c2 9b are one character, U+009B, and so give one escape,
    // \x9b, while the ä in the last case is printable and stays. The literal before "31m" is split
    // because a hexadecimal escape in C++ takes in every hex digit that follows it.
    const Case cases[] {
        { { "--bad\nname" }, "error: unknown option \"--bad\\nname\"" },
        { { "--re\r", "x" }, "error: unknown option \"--re\\r\"" },
        { { "--input-channel", "1\t" }, "error: --input-channel takes a number from 1 to 16, not \"1\\t\"" },
        { { "x\x1b[2J" }, "error: unexpected argument \"x\\x1b[2J\"" },
        { { "--", "\xc2\x9b" "31m\x7f" }, "error: unexpected argument \"\\x9b31m\\x7f\"" },
        { { "K\xc3\xa4ys" }, "error: unexpected argument \"K\xc3\xa4ys\"" },
    };

    for (const auto& c : cases)
    {
        const auto arguments = argumentsOf (c.arguments);
        SCOPED_TRACE ("arguments: " + arguments.joinIntoString (" | ").toStdString());
        EXPECT_EQ (describe (CommandLine::parse (arguments)), c.expected);
    }
}

// Arguments that are not valid UTF-8 (a Latin-1 terminal, a cut sequence) are read as UTF-8 where
// they are and byte by byte as Latin-1 elsewhere: values and errors are whole, valid text.
TEST (CommandLineParsing, BytesThatAreNotUtf8ReadAsLatin1)
{
    // Passes the bytes on with an explicit length instead of through argumentsOf, whose literals
    // are meant to be valid UTF-8.
    const auto latin1 = [] (std::initializer_list<const char*> list)
    {
        juce::StringArray arguments;

        for (const auto* argument : list)
            arguments.add (juce::String::fromUTF8 (argument, (int) std::strlen (argument)));

        return CommandLine::parse (arguments);
    };

    // The byte e4 is followed by "y", which cannot continue a sequence, so it alone is read as
    // Latin-1 and becomes c3 a4. The ä later in the same argument is already UTF-8 and must not be
    // converted a second time.
    EXPECT_EQ (describe (latin1 ({ "--input", "K\xe4ys \xc3\xa4" })), "input=K\xc3\xa4ys \xc3\xa4");
    // Lone continuation bytes are converted one at a time: each a5 becomes c2 a5. The name then
    // matches no option, and the error quotes it as valid text.
    EXPECT_EQ (describe (latin1 ({ "--in\xe8put-\xa5\xa5" "channel", "16" })), "error: unknown option \"--in\xc3\xa8put-\xc2\xa5\xc2\xa5" "channel\"");
    // The lead f0 promises four bytes but only two are there, so both are converted singly, and
    // the result still counts as the value attached to -o.
    EXPECT_EQ (describe (latin1 ({ "-o\xf0\x9f" })), "output=\xc3\xb0\xc2\x9f");
    // Both sequences have the right shape but encode no valid character: ed a0 80 would be the
    // surrogate U+D800, and f4 90 80 80 would be U+110000, one past the last code point. A check
    // of lead and continuation bits alone would let them through; here each of the seven bytes is
    // converted by itself.
    EXPECT_EQ (CommandLine::textOfArgument ("\xed\xa0\x80\xf4\x90\x80\x80"), juce::String (juce::CharPointer_UTF8 ("\xc3\xad\xc2\xa0\xc2\x80\xc3\xb4\xc2\x90\xc2\x80\xc2\x80")));
}

// The app's main hands parse() what readArguments makes of argv: the arguments after the
// program's name, each read by textOfArgument from its own bytes only. Each argument here sits in
// a block of exactly its size, so that under AddressSanitizer a byte read past an argument's end
// fails the test: sequences cut at the end, leads promising more bytes than there are.
TEST (CommandLineArguments, ReadFromArgvWithinEachArgument)
{
    struct Case
    {
        std::string bytes, text; // the text in UTF-8
    };

    const Case cases[] {
        { "--output", "--output" },
        { "Clavier \xe0 queue", "Clavier \xc3\xa0 queue" },          // Latin-1 "à" before a space
        { "caf\xc3\xa9 \xf0\x9f\x98\x80", "caf\xc3\xa9 \xf0\x9f\x98\x80" }, // UTF-8 as it is
        { "4\xc0\x80" "0", "4\xc3\x80\xc2\x80" "0" },                // an overlong zero
        { "\x80", "\xc2\x80" },
        { "", "" },
        { "\xf0", "\xc3\xb0" },                                      // cut at the end: 4-byte lead
        { "ab\xe2\x82", "ab\xc3\xa2\xc2\x82" },
        { "\xf0\x9f\x98", "\xc3\xb0\xc2\x9f\xc2\x98" },
        { "-o\xc3", "-o\xc3\x83" },
    };

    // Owns the bytes that argv points to, so it has to outlive every use of argv. The vector may
    // move its unique_ptrs when it grows, but the character arrays stay where they are and the
    // pointers already stored remain valid.
    std::vector<std::unique_ptr<char[]>> blocks;
    std::vector<const char*> argv;
    std::vector<std::string> expected;

    // Copies the terminator too and allocates nothing beyond it, so the first byte after the
    // terminator is already outside the block. A std::string's own buffer could have spare
    // capacity that hides such a read.
    const auto addArgument = [&] (const std::string& bytes)
    {
        blocks.push_back (std::make_unique<char[]> (bytes.size() + 1));
        std::memcpy (blocks.back().get(), bytes.c_str(), bytes.size() + 1);
        argv.push_back (blocks.back().get());
    };

    // Takes the place of argv[0]. It has no entry in expected, so the comparison fails if the
    // program's name is returned as an argument.
    addArgument ("/usr/bin/zentrel\xe9");

    for (const auto& c : cases)
    {
        addArgument (c.bytes);
        expected.push_back (c.text);
    }

    // Counted before the null pointer is added, as main receives it: ten cases and the program's
    // name make argc 11, and argv[11] is the terminating null.
    const auto argc = (int) argv.size();
    argv.push_back (nullptr);

    std::vector<std::string> read;

    for (const auto& argument : CommandLine::readArguments (argc, argv.data()))
        read.push_back (argument.toStdString());

    EXPECT_EQ (read, expected);
    EXPECT_TRUE (CommandLine::readArguments (1, argv.data()).isEmpty()) << "the program's name is no argument";

    // With argc 0 there is not even a program's name, so argc - 1 would be -1 and argv[0] is null;
    // the result still has to be empty.
    const char* const noArguments[] { nullptr };
    EXPECT_TRUE (CommandLine::readArguments (0, noArguments).isEmpty());

    // parse() reads each argument once more: text already read is left as it is.
    EXPECT_EQ (describe (CommandLine::parse (CommandLine::readArguments (3, argv.data()))), "output=Clavier \xc3\xa0 queue");
}

TEST (CommandLineParsing, NumbersReadAsGiven)
{
    const auto result = CommandLine::parse (argumentsOf ({ "--input-channel", "007", "--base-cc", "116" }));
    // Stops here on an error, since numbers from a result that failed to parse would only add
    // misleading failures.
    ASSERT_TRUE (result.error.isEmpty()) << result.error;
    EXPECT_EQ (result.arguments.getNumber ("input-channel"), 7) << "leading zeros are still decimal";
    EXPECT_EQ (result.arguments.getNumber ("base-cc"), 116);
}

TEST (CommandLineTable, NamesAreUniqueAndWellFormed)
{
    // A name not yet in the map starts at 0, so the first increment gives 1 and a repeated name
    // gives 2.
    std::map<std::string, int> longNames;
    std::map<char, int> shortNames;

    for (const auto& option : CommandLine::getOptions())
    {
        SCOPED_TRACE (option.longName);
        EXPECT_EQ (++longNames[option.longName], 1) << "long name used twice";

        // 0 stands for an option without a short name. Such options must be left out, or two of
        // them would count as one letter used twice.
        if (option.shortName != 0)
        {
            EXPECT_EQ (++shortNames[option.shortName], 1) << "short name used twice";
        }

        EXPECT_TRUE (juce::String (option.longName).containsOnly ("abcdefghijklmnopqrstuvwxyz-")) << "long names are lower case words joined by '-'";
        EXPECT_FALSE (juce::String (option.help).containsChar ('\n')) << "help is one line";

        if (option.takesNumber())
        {
            EXPECT_TRUE (juce::String (option.help).contains (juce::String (option.minimum)) && juce::String (option.help).contains (juce::String (option.maximum)))
                << "the help of a number option names its range";
        }
    }
}

// packaging/zentrel.1 is the man page that the table gives; after changing the table, regenerate
// it with: build-tests/tests/ZentrelManPage > packaging/zentrel.1
TEST (CommandLineTable, ShippedManPageIsTheGeneratedOne)
{
    // The path comes from a macro set when the tests are built, so the page in the source tree is
    // compared and not one installed on the system. Existence is asserted first because
    // loadFileAsString gives an empty string for an absent file, which would look like an outdated
    // page.
    const auto shipped = juce::File (ZENTREL_SOURCE_DIR).getChildFile ("packaging/zentrel.1");
    ASSERT_TRUE (shipped.existsAsFile()) << shipped.getFullPathName();
    EXPECT_EQ (shipped.loadFileAsString().toStdString(), CommandLine::getManPage().toStdString())
        << "packaging/zentrel.1 differs from the man page the option table gives: regenerate it";
}

TEST (CommandLineDevices, NamesFoundExactlyFirstThenByAUniquePartIgnoringCase)
{
    // Holds the awkward combinations on purpose: "Keys" twice, "keys 2" that contains it when case
    // is ignored, and two ports that differ only in their last digit.
    const juce::StringArray names { "Midi Through Port-0", "VirMIDI 0-0", "VirMIDI 0-1", "Keys", "keys 2", "Keys", "Pad" };

    struct Case
    {
        const char* given;
        std::string expected; // the name found, or "error: ..." with the message's first line
    };

    // An exact match wins before parts are looked at, so "Keys" is found although "keys 2"
    // contains it as well. "eys" has no exact match and fits two different names, so it is
    // refused; "0-1" fits one name only and is enough.
    const Case cases[] {
        { "VirMIDI 0-0", "VirMIDI 0-0" },
        { "Keys", "Keys" },                 // exact, although "keys 2" contains it too
        { "pad", "Pad" },
        { "through", "Midi Through Port-0" },
        { "0-1", "VirMIDI 0-1" },
        { "KEYS 2", "keys 2" },
        { "virmidi", "error: several MIDI inputs match \"virmidi\"; give more of the name to choose one of:" },
        { "eys", "error: several MIDI inputs match \"eys\"; give more of the name to choose one of:" },
        { "Drums", "error: no MIDI input matches \"Drums\"; the MIDI inputs are:" },
    };

    for (const auto& c : cases)
    {
        SCOPED_TRACE (c.given);
        juce::String found;
        const auto result = CommandLine::findDeviceName (names, juce::CharPointer_UTF8 (c.given), "input", found);
        // Only the first line of an error is kept, since the lines after it list device names; the
        // complete messages are compared further down.
        const auto outcome = result.wasOk() ? found.toStdString()
                                            : "error: " + juce::StringArray::fromLines (result.getErrorMessage())[0].toStdString();
        EXPECT_EQ (outcome, c.expected);
    }

    juce::String found;
    const auto several = CommandLine::findDeviceName (names, "virmidi", "input", found);
    EXPECT_EQ (several.getErrorMessage(),
               "several MIDI inputs match \"virmidi\"; give more of the name to choose one of:\n  VirMIDI 0-0\n  VirMIDI 0-1");

    // Equal names are merged before candidates are counted, since no longer part of the name could
    // tell the two apart. The text found is the device's own spelling, not the "keys" that was
    // given.
    const auto duplicates = CommandLine::findDeviceName ({ "Keys 1", "Keys 1" }, "keys", "output", found);
    EXPECT_TRUE (duplicates.wasOk()) << "a name listed twice is one candidate";
    EXPECT_EQ (found, "Keys 1");

    const auto absent = CommandLine::findDeviceName (names, "Drums", "input", found);
    EXPECT_EQ (absent.getErrorMessage(),
               "no MIDI input matches \"Drums\"; the MIDI inputs are:\n  Midi Through Port-0\n  VirMIDI 0-0\n  VirMIDI 0-1\n  Keys\n  keys 2\n  Keys\n  Pad")
        << "all present names, in the system's order, duplicates included";

    // With no devices at all the message ends differently, so that it does not announce a list and
    // then show nothing. The direction passed in supplies the wording, both "output" and
    // "outputs".
    EXPECT_EQ (CommandLine::findDeviceName ({}, "Keys", "output", found).getErrorMessage(),
               "no MIDI output matches \"Keys\": there are no MIDI outputs");
}

using CommandLineSettings = ProcessorFixture;

TEST_F (CommandLineSettings, ListingShowsBothDirectionsInSystemOrderWithDuplicates)
{
    // Each entry is a name and an identifier. The two "Keys" differ only in the identifier, which
    // the listing leaves out, so the name is expected twice.
    devices.setInputs ({ { "Midi Through Port-0", "14-0" }, { "Keys", "20-0" }, { "Keys", "21-0" } });
    devices.setOutputs ({ { "Midi Through Port-0", "14-0" }, { "Synth \"A\"", "22-0" } });

    EXPECT_EQ (CommandLine::listDevices (devices),
               "Inputs:\n  Midi Through Port-0\n  Keys\n  Keys\nOutputs:\n  Midi Through Port-0\n  Synth \"A\"\n");

    // Both headings stay when there is nothing to list, so the output keeps its form.
    devices.setInputs ({});
    devices.setOutputs ({});
    EXPECT_EQ (CommandLine::listDevices (devices), "Inputs:\nOutputs:\n");
}

TEST_F (CommandLineSettings, ResolvedOptionsApplyOverTheRestoredStateAndAreWhatIsStored)
{
    devices.setInputs ({ { "Keys", "in-1" }, { "VirMIDI 0-0", "in-2" } });
    devices.setOutputs ({ { "Synth", "out-1" }, { "VirMIDI 0-1", "out-2" } });

    ZentrelSettings restored;
    restored.midiInput = "Keys";
    restored.midiOutput = "Synth";
    restored.inputChannel = 5;
    restored.outputChannel = 6;
    restored.baseCC = 90;
    // Binds "Keys" and "Synth" first; without open devices the later checks could not tell a
    // replaced binding from one that was left alone.
    processor->applySettings (restored);

    auto parsed = CommandLine::parse (argumentsOf ({ "--input", "virmidi 0-0", "--input-channel", "3", "--base-cc", "40" }));
    ASSERT_TRUE (parsed.error.isEmpty()) << parsed.error;
    // Has to come between parse and applySettings: it replaces the typed part of a name with the
    // full one inside parsed.arguments, here "virmidi 0-0" with "VirMIDI 0-0".
    ASSERT_TRUE (CommandLine::resolveDeviceNames (parsed.arguments, devices).wasOk());
    EXPECT_EQ (parsed.arguments.getText ("input"), "VirMIDI 0-0") << "the full name is what binds and is stored";

    CommandLine::applySettings (parsed.arguments, *processor);

    // Starts from the restored state and changes just the three values given, so the comparison
    // also fails if the output device or its channel, 6, is touched.
    auto expected = restored;
    expected.midiInput = "VirMIDI 0-0";
    expected.inputChannel = 3;
    expected.baseCC = 40;
    const auto settings = processor->getSettings();
    EXPECT_TRUE (settings == expected) << "got input " << settings.midiInput << ", output " << settings.midiOutput << ", channels "
                                       << settings.inputChannel << "/" << settings.outputChannel << ", base " << settings.baseCC;
    EXPECT_TRUE (devices.isInputStarted ("in-2"));
    EXPECT_FALSE (devices.isInputOpen ("in-1"));
    EXPECT_TRUE (devices.isOutputOpen ("out-1")) << "options not given leave the restored binding alone";

    // Reads the state back through the codec, which shows that the values from the options are
    // what is saved, and not merely what is in use.
    juce::MemoryBlock block;
    processor->getStateInformation (block);
    const auto stored = StateCodec::read (block.getData(), (int) block.getSize());
    ASSERT_TRUE (stored.has_value());
    EXPECT_TRUE (*stored == expected);
}

TEST_F (CommandLineSettings, AnUnresolvableDeviceChangesNoArgument)
{
    devices.setInputs ({ { "Keys", "in-1" } });
    devices.setOutputs ({ { "VirMIDI 0-1", "out-1" }, { "VirMIDI 0-2", "out-2" } });

    // The input alone would resolve to "Keys", while "virmidi" fits both outputs. The input text
    // must still read "keys" afterwards, so names may be replaced only once both have been found.
    auto parsed = CommandLine::parse (argumentsOf ({ "-i", "keys", "-o", "virmidi" }));
    ASSERT_TRUE (parsed.error.isEmpty());
    const auto result = CommandLine::resolveDeviceNames (parsed.arguments, devices);
    EXPECT_TRUE (result.failed());
    EXPECT_TRUE (result.getErrorMessage().startsWith ("several MIDI outputs match \"virmidi\"")) << result.getErrorMessage();
    EXPECT_EQ (parsed.arguments.getText ("input"), "keys") << "nothing is replaced when one name fails";
    EXPECT_EQ (devices.counters().inputOpens + devices.counters().outputOpens, 0) << "resolving opens nothing";
}

TEST_F (CommandLineSettings, NoInputAndNoOutputUnbindAndForgetEachDeviceAlone)
{
    devices.setInputs ({ { "Keys", "in-1" } });
    devices.setOutputs ({ { "Synth", "out-1" } });

    struct Case
    {
        std::initializer_list<const char*> arguments;
        const char* input;  // bound and stored afterwards
        const char* output;
    };

    // Of --input and --no-input (and the outputs' pair), the last one given counts.
    const Case cases[] {
        { { "--no-input" }, "", "Synth" },
        { { "--no-output" }, "Keys", "" },
        { { "--no-input", "--no-output" }, "", "" },
        { { "--no-input", "--input", "keys" }, "Keys", "Synth" },
        { { "--output", "synth", "--no-output" }, "Keys", "" },
    };

    for (const auto& c : cases)
    {
        SCOPED_TRACE (describe (CommandLine::parse (argumentsOf (c.arguments))));
        // Each case starts again from both devices bound, since the one before may have unbound
        // either. The assertions below confirm it; otherwise an unbinding could pass with nothing
        // to unbind.
        ZentrelSettings restored;
        restored.midiInput = "Keys";
        restored.midiOutput = "Synth";
        processor->applySettings (restored);
        ASSERT_EQ (processor->midiInputName, "Keys");
        ASSERT_EQ (processor->midiOutputName, "Synth");

        auto parsed = CommandLine::parse (argumentsOf (c.arguments));
        ASSERT_TRUE (parsed.error.isEmpty()) << parsed.error;
        ASSERT_TRUE (CommandLine::resolveDeviceNames (parsed.arguments, devices).wasOk());
        CommandLine::applySettings (parsed.arguments, *processor);

        EXPECT_EQ (processor->midiInputName, c.input);
        EXPECT_EQ (processor->midiOutputName, c.output);
        EXPECT_EQ (processor->getSettings().midiInput, c.input) << "what is stored";
        EXPECT_EQ (processor->getSettings().midiOutput, c.output) << "what is stored";
        // The expected name also decides whether the port should be open: an empty one means that
        // the device is closed, not just that its name is forgotten.
        EXPECT_EQ (devices.isInputOpen ("in-1"), juce::String (c.input).isNotEmpty());
        EXPECT_EQ (devices.isOutputOpen ("out-1"), juce::String (c.output).isNotEmpty());
    }
}

TEST (CommandLineOutputs, TargetsPrefixesAndPeriodsAreReadAndWrongOnesStopTheAppWithStatus2)
{
    struct Case
    {
        std::initializer_list<const char*> arguments;
        std::string expected; // what parse gives; an error starts with "error: "
    };

    // Of an option and its "no" form only the last one given remains in the result, so later steps
    // never see both. The smallest --resend-every is 1; turning it off is left to --no-resend.
    // "a:1" passes because the target is not looked up at this stage.
    const Case cases[] {
        { { "--osc", "127.0.0.1:7700", "--osc-prefix", "/lights" }, "osc=127.0.0.1:7700 osc-prefix=/lights" },
        { { "--osc=[::1]:9000" }, "osc=[::1]:9000" },
        { { "--osc-prefix=" }, "error: --osc-prefix takes a non-empty PATH" },
        { { "--osc", "a:1", "--no-osc" }, "no-osc" },
        { { "--no-osc", "--osc", "a:1" }, "osc=a:1" },
        { { "--resend-every", "250", "--no-resend" }, "no-resend" },
        { { "--no-resend", "--resend-every", "1" }, "resend-every=1" },
        { { "--show-chord", "--no-show-chord" }, "no-show-chord" },
        { { "--resend-every", "0" }, "error: --resend-every takes a number from 1 to 60000, not \"0\"" },
        { { "--osc" }, "error: option --osc needs a value (HOST:PORT)" },
    };

    for (const auto& c : cases)
    {
        const auto arguments = argumentsOf (c.arguments);
        SCOPED_TRACE ("arguments: " + arguments.joinIntoString (" | ").toStdString());
        EXPECT_EQ (describe (CommandLine::parse (arguments)), c.expected);
    }

    // A target or prefix that cannot be read, or a host that is not found: one line on stderr,
    // status 2, before anything starts.
    const std::pair<const char*, const char*> wrong[] {
        { "--osc", "127.0.0.1" },
        { "--osc", "127.0.0.1:0" },
        { "--osc", "127.0.0.1:65536" },
        { "--osc", ":7700" },
        { "--osc-prefix", "lights" },
        { "--osc-prefix", "/a b" },
        { "--osc", "line\nbreak:7700" },
        { "--osc", "no-such-host.invalid:7700" },
    };

    // The ports 0 and 65536 lie just outside 1 to 65535. The name ending in .invalid is well
    // formed, but that domain is reserved so that it never resolves, which makes it the case for a
    // host that is not found.
    for (const auto& [option, value] : wrong)
    {
        const auto arguments = argumentsOf ({ option, value });
        SCOPED_TRACE ("arguments: " + arguments.joinIntoString (" | ").toStdString());
        const auto parsed = CommandLine::parse (arguments);
        auto exit = CommandLine::getEarlyExit (parsed);

        // Looking a host up can be slow and depends on the network, so it comes second, and only
        // for a target that getEarlyExit had nothing against.
        if (! exit)
            exit = CommandLine::findOscTarget (parsed.arguments); // the host is looked for only after reading
        ASSERT_TRUE (exit.has_value());
        EXPECT_EQ (exit->status, CommandLine::exitUsageError);
        EXPECT_EQ (exit->standardOutput, "");
        // A newline in the value is expected as a backslash and an n, so a typed line break cannot
        // split the message in two.
        EXPECT_TRUE (exit->standardError.startsWith (juce::String ("zentrel: ") + option + " \"" + juce::String (value).replace ("\n", "\\n") + "\": "))
            << exit->standardError;
        // The end is trimmed first, so that a final newline does not give an empty last line,
        // which would fail the check for "Try ".
        const auto lines = juce::StringArray::fromLines (exit->standardError.trimEnd());

        for (int i = 1; i < lines.size(); ++i)
            EXPECT_TRUE (lines[i].startsWith ("Try ")) << "the error is one line, then the hint: " << exit->standardError;
    }
}

TEST_F (CommandLineSettings, TheOutputsApplyOverTheRestoredStateAndTheirNoFormsUndoThem)
{
    ZentrelSettings restored;
    restored.oscTarget = "127.0.0.1:7700";
    restored.oscPrefix = "/stage";
    restored.resendEveryMs = 500;
    restored.showChord = true;
    processor->applySettings (restored);

    // Calls build on one another: each applies its options to the state that the previous one
    // left. The check inside is an EXPECT because a failing ASSERT returns without a value, which
    // a lambda that returns settings cannot do. Device names need no resolving, as no device
    // option is given here.
    const auto apply = [this] (std::initializer_list<const char*> given)
    {
        const auto parsed = CommandLine::parse (argumentsOf (given));
        EXPECT_TRUE (parsed.error.isEmpty()) << parsed.error;
        CommandLine::applySettings (parsed.arguments, *processor);
        return processor->getSettings();
    };

    auto settings = apply ({ "--osc-prefix", "/lights" });
    EXPECT_EQ (settings.oscTarget, "127.0.0.1:7700") << "a prefix alone keeps the stored target";
    EXPECT_EQ (settings.oscPrefix, "/lights");
    EXPECT_EQ (settings.resendEveryMs, 500);
    EXPECT_TRUE (settings.showChord);
    EXPECT_TRUE (processor->getHeldSetOutputs().isSendingOsc());

    // Now the other way round: a new target keeps the prefix set by the call before, so the two
    // can be changed separately.
    settings = apply ({ "--osc", "127.0.0.1:9000", "--resend-every", "40" });
    EXPECT_EQ (settings.oscTarget, "127.0.0.1:9000");
    EXPECT_EQ (settings.oscPrefix, "/lights");
    EXPECT_EQ (settings.resendEveryMs, 40);

    settings = apply ({ "--no-osc", "--no-resend", "--no-show-chord" });
    // The values are matched by position, so the order of the fields in ZentrelSettings matters
    // here. The device names come from the result itself and are not tested; 7, 8 and 20 are
    // values that this test never sets, so they are the defaults. An interval of 0 is how
    // --no-resend is stored. The extra parentheses keep the commas inside the braces from
    // splitting the macro's argument.
    EXPECT_TRUE ((settings == ZentrelSettings { settings.midiInput, settings.midiOutput, 7, 8, 20, {}, {}, "/zentrel", 0, false }))
        << "the prefix goes with the target";
    EXPECT_FALSE (processor->getHeldSetOutputs().isSendingOsc());
}
