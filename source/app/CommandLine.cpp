/*
 * Turns the words of a command line into settings on the processor, and makes the texts printed
 * for help, version, man page and device list. The parser reads the arguments into a map from long
 * option name to text, whichever spelling was typed, and reports a wrong option or value as one
 * message. That result can then become an early exit, for an error, help or version. Otherwise the
 * OSC host is looked up and partial device names are replaced by full ones in the same map, which
 * has to happen before the settings are applied, because applying passes the names on as they
 * stand. The constant option table is shared by the parser, the checks and the generated texts.
 */
#include "app/CommandLine.h"

#include "PluginProcessor.h"
#include "osc/OscTarget.h"

namespace CommandLine
{
namespace
{
// The one table: parsing, --help and the man page all come from it. The range of an option
// without a number value is "0, -1" (empty).
// clang-format off
const std::vector<Option> options {
    // long name          short value    range      help
    { "help",             'h',  nullptr, 0,  -1,  "show this help and exit" },
    { "version",          'V',  nullptr, 0,  -1,  "show the version and exit" },
    { "list-devices",     'l',  nullptr, 0,  -1,  "list the MIDI inputs and outputs by name and exit" },
    { "input",            'i',  "NAME",  0,  -1,  "listen to the MIDI input NAME" },
    { "output",           'o',  "NAME",  0,  -1,  "send the controllers to the MIDI output NAME" },
    { "no-input",         0,    nullptr, 0,  -1,  "bind no MIDI input, forgetting the stored one" },
    { "no-output",        0,    nullptr, 0,  -1,  "bind no MIDI output, forgetting the stored one" },
    { "input-channel",    0,    "N",     1,  16,  "listen to notes on MIDI channel N (1-16)" },
    { "output-channel",   0,    "N",     1,  16,  "send the controllers on MIDI channel N (1-16)" },
    { "base-cc",          0,    "N",     0,  116, "send the controllers N to N+11 (N from 0 to 116)" },
    { "headless",         0,    nullptr, 0,  -1,  "run without a window, even where there is a display" },
    { "monitor",          0,    nullptr, 0,  -1,  "print each controller sent, and notes that arrive on other channels" },
    { "reconnect",        0,    nullptr, 0,  -1,  "bind devices again when they return, and wait for absent ones" },
    { "no-reconnect",     0,    nullptr, 0,  -1,  "do not bind devices again when they return" },
    // Playing modes (the Options menu's Playing items): each one switches its mode on, its
    // "no-" form switches it off; the last of the two given wins.
    { "count-held",       0,    nullptr, 0,  -1,  "keep a pitch class on until the last of its held notes is released" },
    { "no-count-held",    0,    nullptr, 0,  -1,  "switch a pitch class off when any of its notes is released" },
    { "any-channel",      0,    nullptr, 0,  -1,  "listen to notes on all sixteen MIDI channels" },
    { "no-any-channel",   0,    nullptr, 0,  -1,  "listen to notes on the input channel only" },
    { "obey-all-notes-off", 0,  nullptr, 0,  -1,  "turn every pitch class off on All Notes Off or All Sound Off" },
    { "no-obey-all-notes-off", 0, nullptr, 0, -1, "let All Notes Off and All Sound Off pass without turning classes off" },
    { "tap",              0,    nullptr, 0,  -1,  "make a mapping button send 127 and, 150 ms later, 0" },
    { "no-tap",           0,    nullptr, 0,  -1,  "make a mapping button send 127 only" },
    // Outputs beside the controllers, each off until chosen.
    { "show-chord",       0,    nullptr, 0,  -1,  "name the held chord in the window and in --monitor lines" },
    { "no-show-chord",    0,    nullptr, 0,  -1,  "do not name the held chord" },
    { "osc",              0,    "HOST:PORT", 0, -1, "send the switches and the chord as OSC over UDP to HOST:PORT" },
    { "no-osc",           0,    nullptr, 0,  -1,  "send no OSC, forgetting the stored target and prefix" },
    { "osc-prefix",       0,    "PATH",  0,  -1,  "begin the OSC addresses with PATH instead of /zentrel" },
    { "resend-every",     0,    "MS",    1,  60000, "send the twelve states again every MS ms (1-60000), for lossy links" },
    { "no-resend",        0,    nullptr, 0,  -1,  "do not send the states again" },
};
// clang-format on

const Option* findLong (const juce::String& name)
{
    // The match is exact and case-sensitive, without the leading "--". The pointer leads into the
    // constant table, so callers may keep it, and null means there is no such option.
    for (const auto& option : options)
        if (name == option.longName)
            return &option;

    return nullptr;
}

const Option* findShort (juce::juce_wchar name)
{
    // Options without a short form hold 0, which is tested first so that a zero character can
    // never match one of them.
    for (const auto& option : options)
        if (option.shortName != 0 && name == (juce::juce_wchar) option.shortName)
            return &option;

    return nullptr;
}

// A text the user gave, in quotes. Control characters are shown as escapes (\n, \r, \t, \xHH),
// so that a message stays one line and sends nothing but text to the terminal.
juce::String quoted (const juce::String& text)
{
    juce::String shown;

    // Walks whole characters rather than bytes, so an accented letter is copied intact. The last
    // range covers DEL and the control characters 0x80 to 0x9f as well; an escape character, 0x1b,
    // comes out as \x1b and a bell, 0x07, as \x07, padded to two digits.
    for (auto p = text.getCharPointer(); ! p.isEmpty();)
    {
        const auto c = p.getAndAdvance();

        if (c == '\n')
            shown << "\\n";
        else if (c == '\r')
            shown << "\\r";
        else if (c == '\t')
            shown << "\\t";
        else if (c < 0x20 || (c >= 0x7f && c < 0xa0))
            shown << "\\x" << juce::String::toHexString ((int) c).paddedLeft ('0', 2);
        else
            shown << juce::String::charToString (c);
    }

    return "\"" + shown + "\"";
}

// A text of ours that may hold what the user typed: its control characters as escapes too.
juce::String inOneLine (const juce::String& text)
{
    // Reuses the escaping and cuts off the two quotes it adds. Empty text gives just the two
    // quotes, and the substring from 1 to 1 is then empty again.
    const auto shown = quoted (text);
    return shown.substring (1, shown.length() - 1);
}

// The other half of a switch and its "no-" form ("tap" and "no-tap"), or null.
const Option* oppositeOf (const Option& option)
{
    // The pairs follow from the names alone, so a new switch gets its opposite just by adding a
    // "no-" row to the table.
    const juce::String name (option.longName);

    // The one pair whose names differ by more than "no-".
    if (name == "resend-every")
        return findLong ("no-resend");

    if (name == "no-resend")
        return findLong ("resend-every");

    // "no-tap" loses three characters and finds "tap"; "tap" finds "no-tap"; "help" looks for
    // "no-help", which is not in the table, and gives null.
    return name.startsWith ("no-") ? findLong (name.substring (3)) : findLong ("no-" + name);
}

// Records an option given; of a switch and its "no-" form, only the last one given counts.
void setGiven (Arguments& arguments, const Option& option, const juce::String& value)
{
    // Removing the opposite first means the map never holds both halves of a pair after parsing:
    // "--tap --no-tap" leaves only "no-tap". The if and else chains that apply the settings rely
    // on this. An option given twice simply keeps its later value.
    if (const auto* opposite = oppositeOf (option))
        arguments.remove (opposite->longName);

    arguments.set (option.longName, value);
}

juce::String rangeOf (const Option& option)
{
    return "from " + juce::String (option.minimum) + " to " + juce::String (option.maximum);
}

// Checks a value for its option; an empty result means it is good.
juce::String checkValue (const Option& option, const juce::String& value)
{
    // The message uses the long name even when the short form was typed, so "-i" with an empty
    // value is reported as "--input".
    const auto name = juce::String ("--") + option.longName;

    if (option.takesNumber())
    {
        // Digits only (no sign, no spaces), and few enough of them to fit an int.
        const auto digits = value.trimCharactersAtStart ("0");
        // Emptiness is tested on the value and not on the trimmed digits, because "0" trims to
        // nothing yet is a good number, read back as 0. Nine digits reach at most 999999999, which
        // fits an int, so the range check below never sees an overflowed number. Leading zeros
        // don't count towards the nine: "0003" is 3.
        const auto isNumber = value.isNotEmpty() && value.containsOnly ("0123456789") && digits.length() <= 9;

        if (! isNumber || digits.getIntValue() < option.minimum || digits.getIntValue() > option.maximum)
            return name + " takes a number " + rangeOf (option) + ", not " + quoted (value);
    }
    else if (value.isEmpty())
    {
        // An empty device name is how a user tries to unbind one: name the option that does.
        const auto unbinding = findLong (juce::String ("no-") + option.longName);
        // The hint appears only where the table has a "no-" form: an empty --input points to
        // --no-input, while an empty --osc-prefix gets the plain message.
        return name + " takes a non-empty " + option.valueName
               + (unbinding != nullptr ? juce::String ("; --no-") + option.longName + " binds none" : juce::String());
    }

    return {};
}

juce::String usageOf (const Option& option)
{
    // Four spaces stand in for "-h, " where there is no short form, so the long names start in the
    // same column. The help text both measures and prints this string, which keeps the two in
    // step.
    juce::String text = option.shortName != 0 ? juce::String ("-") + option.shortName + ", " : juce::String ("    ");
    text << "--" << option.longName;

    if (option.takesValue())
        text << " " << option.valueName;

    return text;
}

// Text for roff: backslashes and minus signs escaped, so that names can be searched for and
// copied as typed.
juce::String roff (const juce::String& text)
{
    // The backslashes must be replaced first. "a-b" becomes "a\-b"; in the other order, the
    // backslash just added for the minus would itself be escaped and show up in the page.
    return text.replace ("\\", "\\e").replace ("-", "\\-");
}
} // namespace

//==============================================================================
const std::vector<Option>& getOptions()
{
    return options;
}

bool Arguments::has (const juce::String& longName) const
{
    // A name that is not in the table would otherwise read as an option not given, so debug builds
    // stop on a misspelt one.
    jassert (findLong (longName) != nullptr);
    return values.find (longName) != values.end();
}

juce::String Arguments::getText (const juce::String& longName) const
{
    // The result is empty both for an option not given and for a switch without a value; only
    // has() tells those apart.
    jassert (findLong (longName) != nullptr);
    const auto found = values.find (longName);
    return found != values.end() ? found->second : juce::String();
}

int Arguments::getNumber (const juce::String& longName) const
{
    // An option not given reads as 0, which for base-cc is also a valid value, so ask has() first.
    // The conversion needs no check of its own because the parser only lets through digits within
    // the range.
    jassert (findLong (longName) != nullptr && findLong (longName)->takesNumber());
    return getText (longName).getIntValue();
}

void Arguments::set (const juce::String& longName, const juce::String& value)
{
    // Replaces an earlier value but leaves an opposite option in place. While parsing, setGiven
    // takes care of that.
    jassert (findLong (longName) != nullptr);
    values[longName] = value;
}

void Arguments::remove (const juce::String& longName)
{
    // Does nothing when the name is not there, so callers need not ask first.
    values.erase (longName);
}

//==============================================================================
juce::String textOfArgument (const char* bytes)
{
    // Decodes UTF-8 by hand so that any bytes give valid text. A byte that does not belong to a
    // well-formed sequence becomes the character with the same number, as in Latin-1, instead of
    // being dropped or ending the text.
    juce::String text;

    for (const auto* p = reinterpret_cast<const unsigned char*> (bytes); *p != 0;)
    {
        const auto lead = (std::uint32_t) *p;
        // The number of leading one bits in the first byte gives the length of the sequence. Zero
        // marks a byte that cannot begin one, such as a stray continuation byte.
        const auto length = lead < 0x80 ? 1 : (lead >> 5) == 6 ? 2 : (lead >> 4) == 14 ? 3 : (lead >> 3) == 30 ? 4 : 0;
        // Keeps the payload bits of the first byte: the mask is 0x1f for two bytes, 0x0f for three
        // and 0x07 for four. For C3 A9 this gives 3, and the loop then makes (3 << 6) | 0x29 =
        // 0xe9, which is é.
        auto code = length == 1 ? lead : (lead & (0x7fu >> length));
        auto valid = length > 0;

        for (int k = 1; valid && k < length; ++k)
        {
            // The loop condition tests this before it reads another byte, so a sequence cut short
            // by the end of the string is never read past its zero.
            valid = (p[k] & 0xc0) == 0x80; // also stops at the terminating zero
            code = (code << 6) | (p[k] & 0x3fu);
        }

        // No overlong forms, no surrogates, nothing past U+10FFFF.
        const std::uint32_t smallest[] { 0, 0, 0x80, 0x800, 0x10000 };
        // The table is indexed by length, with an unused entry for 0. The bytes C0 AF, for
        // example, decode to 0x2f, which is below the 0x80 that two bytes must at least encode, so
        // they are refused.
        valid = valid && code >= smallest[(size_t) length] && code <= 0x10ffff && (code < 0xd800 || code > 0xdfff);

        text += juce::String::charToString ((juce::juce_wchar) (valid ? code : lead));
        // After a bad sequence only its first byte is consumed, so the bytes behind it are decoded
        // afresh and a valid character among them is not lost.
        p += valid ? length : 1;
    }

    return text;
}

juce::StringArray readArguments (int argc, const char* const* argv)
{
    juce::StringArray arguments;

    // Starts at 1 because argv[0] is the program's own name, which the parser would refuse as an
    // unexpected argument.
    for (int i = 1; i < argc; ++i)
        arguments.add (textOfArgument (argv[i]));

    return arguments;
}

ParseResult parse (const juce::StringArray& givenArguments)
{
    ParseResult result;
    juce::StringArray arguments;

    // Decodes once more from the raw bytes, so that a list that was not made by readArguments also
    // holds valid text from here on. Text that is already valid comes out unchanged, so doing it
    // twice does no harm.
    for (const auto& argument : givenArguments)
        arguments.add (textOfArgument (argument.toRawUTF8()));

    // Options read before the mistake stay in the result, so a caller must look at the error
    // before using the arguments.
    const auto fail = [&result] (const juce::String& message)
    {
        result.error = message;
        return result;
    };

    // The index also moves inside the loop: an option that takes its value from the next argument
    // steps over it, so the value is not then read as an option.
    for (int i = 0; i < arguments.size(); ++i)
    {
        const auto& argument = arguments[i];

        // Ends the options, as is usual on a command line. Since the program takes no other
        // arguments, anything after it is an error, while a "--" at the very end is accepted.
        if (argument == "--")
        {
            if (i + 1 < arguments.size())
                return fail ("unexpected argument " + quoted (arguments[i + 1]));

            break;
        }

        if (argument.startsWith ("--"))
        {
            // Only the first equals sign divides, so "--input=A=B" asks for the device "A=B".
            // Without one, the whole rest of the argument is the name.
            const auto equals = argument.indexOfChar ('=');
            const auto name = argument.substring (2, equals < 0 ? argument.length() : equals);
            const auto* option = findLong (name);

            if (option == nullptr)
                return fail ("unknown option " + quoted ("--" + name));

            juce::String value;

            if (! option->takesValue())
            {
                // Even "--tap=" with nothing behind the sign is refused, since the sign alone
                // announces a value.
                if (equals >= 0)
                    return fail ("option --" + name + " takes no value");
            }
            else if (equals >= 0)
            {
                // May be empty, as in "--input="; checkValue refuses that below with a message
                // that fits the option.
                value = argument.substring (equals + 1);
            }
            else if (i + 1 < arguments.size())
            {
                // The next argument is taken as the value whatever it looks like, even when it
                // begins with a minus sign.
                value = arguments[++i];
            }
            else
            {
                return fail ("option --" + name + " needs a value (" + option->valueName + ")");
            }

            if (option->takesValue())
            {
                const auto problem = checkValue (*option, value);

                if (problem.isNotEmpty())
                    return fail (problem);
            }

            setGiven (result.arguments, *option, value);
            continue;
        }

        // Catches plain words, an empty argument and a lone "-", so that the loop below has at
        // least one letter to read.
        if (argument.length() < 2 || ! argument.startsWithChar ('-'))
            return fail ("unexpected argument " + quoted (argument));

        // A group of short options, e.g. "-lV"; one that takes a value ends the group, taking the
        // rest of it ("-iKeys") or else the next argument.
        for (int c = 1; c < argument.length(); ++c)
        {
            // In "-li Keys" the first round records list-devices and the second finds that i takes
            // a value and that no letters are left, so it takes "Keys". An equals sign is not
            // special here: "-i=Keys" asks for "=Keys".
            const auto letter = argument[c];
            const auto* option = findShort (letter);

            if (option == nullptr)
                return fail ("unknown option " + quoted (juce::String ("-") + juce::String::charToString (letter)));

            if (! option->takesValue())
            {
                setGiven (result.arguments, *option, {});
                continue;
            }

            juce::String value;

            if (c + 1 < argument.length())
                value = argument.substring (c + 1);
            else if (i + 1 < arguments.size())
                value = arguments[++i];
            else
                return fail (juce::String ("option -") + option->shortName + " needs a value (" + option->valueName + ")");

            const auto problem = checkValue (*option, value);

            if (problem.isNotEmpty())
                return fail (problem);

            setGiven (result.arguments, *option, value);
            // Leaves only the loop over the letters, because the rest of this argument was the
            // value; the outer loop goes on with the next argument.
            break;
        }
    }

    // An OSC target and prefix are read here, so that a wrong one stops the app before it starts.
    if (result.arguments.has ("osc"))
        if (const auto parsed = OscTarget::parse (result.arguments.getText ("osc").toStdString()); ! parsed.error.empty())
            return fail ("--osc " + quoted (result.arguments.getText ("osc")) + ": " + inOneLine (juce::String::fromUTF8 (parsed.error.c_str())));

    // Like the target, the prefix is checked after the loop, so only what is still in force
    // counts: "--osc" with a bad target followed by "--no-osc" passes, because the target has been
    // removed by then.
    if (result.arguments.has ("osc-prefix"))
        if (const auto problem = OscAddressPrefix::check (result.arguments.getText ("osc-prefix").toStdString()); ! problem.empty())
            return fail ("--osc-prefix " + quoted (result.arguments.getText ("osc-prefix")) + ": " + inOneLine (juce::String::fromUTF8 (problem.c_str())));

    return result;
}

//==============================================================================
std::optional<EarlyExit> getEarlyExit (const ParseResult& parsed)
{
    // The error comes first, so "--help --base-cc 200" reports the wrong number and does not show
    // the help. Its text goes into the last member of the exit, while help and version use the
    // middle one.
    if (parsed.error.isNotEmpty())
        return EarlyExit { exitUsageError, {},
                           juce::String (getProgramName()) + ": " + parsed.error + "\n"
                               + "Try '" + getProgramName() + " --help' for more information.\n" };

    if (parsed.arguments.has ("help"))
        return EarlyExit { exitSuccess, getHelpText(), {} };

    if (parsed.arguments.has ("version"))
        return EarlyExit { exitSuccess, getVersionText(), {} };

    // No value means that the program should go on and start.
    return std::nullopt;
}

std::optional<EarlyExit> findOscTarget (const Arguments& arguments)
{
    // Expects arguments that parsed without an error: the target's text is read again below
    // without looking at its error, and only the lookup of the host can still fail.
    if (! arguments.has ("osc"))
        return std::nullopt;

    // A host that the resolver does not find is as wrong as a value out of range.
    const auto target = OscTarget::parse (arguments.getText ("osc").toStdString()).target;

    if (const auto resolved = ResolvedOscTarget::resolve (target); ! resolved.error.empty())
        return EarlyExit { exitUsageError, {},
                           juce::String (getProgramName()) + ": --osc " + quoted (arguments.getText ("osc")) + ": "
                               + inOneLine (juce::String::fromUTF8 (resolved.error.c_str())) + "\n" };

    return std::nullopt;
}

const char* getProgramName()
{
    return "zentrel";
}

juce::String getVersionText()
{
    return juce::String (JucePlugin_Name) + " " + JucePlugin_VersionString + "\n";
}

juce::String getHelpText()
{
    juce::String text;
    text << "Usage: " << getProgramName() << " [OPTION]...\n"
         << "Turns the notes held on one MIDI channel into twelve on/off controllers, one per pitch class.\n"
         << "With no option it starts as before: with its window where there is a display, without one\n"
         << "where there is none, and with the settings stored last time.\n"
         << "\n"
         << "Options:\n";

    // The help texts line up in one column, at least two spaces after the longest usage.
    int column = 28;

    // The longest usage is that of --no-obey-all-notes-off with 27 characters, so the column
    // becomes 29. The 28 is only a lower limit, for a table with shorter names.
    for (const auto& option : options)
        column = juce::jmax (column, usageOf (option).length() + 2);

    for (const auto& option : options)
        text << "  " << usageOf (option).paddedRight (' ', column) << option.help << "\n";

    // This text is written by hand and names options directly, so renaming one in the table means
    // changing it here and in the man page too. The controller numbers follow from base plus pitch
    // class: 108 + 11 = 119 is the last below the channel-mode messages, and 112 + 11 = 123 is why
    // B ends notes.
    text << "\n"
         << "Settings given as options are applied after the stored ones and are stored, as if chosen\n"
         << "in the window: the devices, the channels, the base controller, the playing modes and\n"
         << "reconnect. --headless and --monitor hold for this run only. Each --no-... option undoes\n"
         << "its switch; of the two, the last one given counts. A device NAME is a name shown by\n"
         << "--list-devices, or any part of exactly one of them, in any case.\n"
         << "\n"
         << "With a base controller above 108 the top pitch classes send controllers 120-127, which a\n"
         << "receiver takes as channel-mode messages, not switches: 120 All Sound Off, 121 Reset All\n"
         << "Controllers, 122 Local Control, 123 All Notes Off, 124-127 Omni Off, Omni On, Mono On and\n"
         << "Poly On. With --base-cc 112, for example, every B ends the receiver's notes.\n"
         << "\n"
         << "Lights and visuals: --show-chord, --osc, --osc-prefix and --resend-every are stored too.\n"
         << "With --osc each switch change sends PREFIX/pc/N i 1|0 (N = 0-11) and PREFIX/set i MASK\n"
         << "(bit N = pitch class N), and each change of the chord PREFIX/chord s NAME (empty when\n"
         << "nothing is held), as plain UDP messages. To watch them: oscdump 7700, then\n"
         << "zentrel --osc 127.0.0.1:7700. A target that cannot be read or found is a wrong value.\n"
         << "\n"
         << "Exit status: 0 on success; 1 if a device given is not present, or if there is no MIDI\n"
         << "system for the devices given, listed or (without a window) stored; 2 for a wrong option\n"
         << "or value.\n";
    return text;
}

juce::String getManPage()
{
    juce::String page;
    // The page is roff source. Fixed text carries its escapes already and must not go through
    // roff(), which would double them, while names and help from the table do need it. A text line
    // must not begin with a full stop, since roff would take it as a request.
    page << ".TH ZENTREL 1 \"\" \"" << roff (juce::String (JucePlugin_Name) + " " + JucePlugin_VersionString) << "\" \"User Commands\"\n"
         << ".SH NAME\n"
         << "zentrel \\- turns held notes into twelve on/off MIDI controller switches\n"
         << ".SH SYNOPSIS\n"
         << ".B zentrel\n"
         << "[\\fIOPTION\\fR]...\n"
         << ".SH DESCRIPTION\n"
         << "Zentrel listens to one MIDI input on one channel, keeps a flag per pitch class (the note number\n"
         << "modulo 12) and, when a flag changes, sends one Control Change to the chosen MIDI output:\n"
         << "controller N plus the pitch class, value 127 when a note of the class starts and 0 when a note of\n"
         << "it is released (with \\fB\\-\\-count\\-held\\fR, when the last one held is).\n"
         << ".PP\n"
         << "With no option Zentrel starts as before: with its window where there is a display, and with the\n"
         << "settings stored last time. Without a display, or with \\fB\\-\\-headless\\fR, it runs without a\n"
         << "window and says on standard error what it is bound to, each binding that fails, stored values\n"
         << "outside the window's ranges, notes that arrive on a channel it does not listen to (once per\n"
         << "channel), and when it has stored its settings at the end. SIGINT, SIGTERM, SIGHUP and SIGQUIT end\n"
         << "it, storing the settings. With devices stored and no MIDI system it stops at once with status 1.\n"
         << ".PP\n"
         << "Settings given as options are applied after the stored ones and are stored, as if chosen in the\n"
         << "window: the devices, the channels, the base controller, the playing modes and reconnect.\n"
         << "\\fB\\-\\-headless\\fR and \\fB\\-\\-monitor\\fR hold for this run only. Each \\fB\\-\\-no\\-\\fR... option undoes its\n"
         << "switch; of the two, the last one given counts. Every change of a setting reaches the settings\n"
         << "file within about a second.\n"
         << ".SH OPTIONS\n";

    for (const auto& option : options)
    {
        // After .TP the next line is the tag and the lines after it are the indented body, so the
        // option's forms must stay on one line and its help must start on a new one.
        page << ".TP\n";

        if (option.shortName != 0)
            page << "\\fB\\-" << option.shortName << "\\fR, ";

        page << "\\fB" << roff (juce::String ("--") + option.longName) << "\\fR";

        // The value name is put in unescaped, so one with a minus sign or a backslash would have
        // to go through roff() first.
        if (option.takesValue())
            page << " \\fI" << option.valueName << "\\fR";

        page << "\n" << roff (option.help) << "\n";
    }

    page << ".PP\n"
         << "A device \\fINAME\\fR is a name shown by \\fB\\-\\-list\\-devices\\fR, or any part of exactly one of them, in any\n"
         << "case. A name that is not present is an error, except with \\fB\\-\\-reconnect\\fR: Zentrel then waits for it.\n"
         << ".PP\n"
         << "With a base controller above 108 the top pitch classes send controllers 120 to 127, which a receiver\n"
         << "takes as channel-mode messages, not switches: 120 All Sound Off, 121 Reset All Controllers, 122 Local\n"
         << "Control, 123 All Notes Off, 124 to 127 Omni Off, Omni On, Mono On and Poly On. With\n"
         << "\\fB\\-\\-base\\-cc 112\\fR, for example, every B ends the receiver's notes. The window says so beside its Base CC\n"
         << "box when such a base is chosen, and without a window Zentrel says it at start.\n"
         << ".SS Lights and visuals\n"
         << "Each of these is off until chosen, and is stored like the other settings.\n"
         << "\\fB\\-\\-show\\-chord\\fR names the held chord (\\fBAm7\\fR, \\fBC/E\\fR, or else the set class as prime form and\n"
         << "interval vector) in the window's status line and at the end of each change's \\fB\\-\\-monitor\\fR line.\n"
         << ".PP\n"
         << "With \\fB\\-\\-osc\\fR \\fIHOST\\fR:\\fIPORT\\fR every switch change also goes out as plain OSC messages over UDP\n"
         << "(no bundles): \\fIPREFIX\\fR/pc/\\fIN\\fR with an int 1 or 0 (\\fIN\\fR from 0 to 11), \\fIPREFIX\\fR/set with an int whose\n"
         << "bit \\fIN\\fR is pitch class \\fIN\\fR, and after a change of the chord \\fIPREFIX\\fR/chord with its name as a string\n"
         << "(empty when nothing is held). \\fIPREFIX\\fR is /zentrel unless \\fB\\-\\-osc\\-prefix\\fR gives another. The messages\n"
         << "are sent off the note path; a target too slow to take them loses the oldest, counted. A target that cannot\n"
         << "be read or whose host is not found is a wrong value (status 2).\n"
         << ".PP\n"
         << "With \\fB\\-\\-resend\\-every\\fR \\fIMS\\fR the twelve controllers' current states go to the MIDI output again\n"
         << "every \\fIMS\\fR milliseconds, and the whole OSC state to the OSC target: a receiver on a lossy link that\n"
         << "missed a message is right again within one period.\n"
         << ".SH EXIT STATUS\n"
         << ".TP\n"
         << ".B 0\n"
         << "success\n"
         << ".TP\n"
         << ".B 1\n"
         << "a device given is not present, or there is no MIDI system for the devices given, listed or (without a\n"
         << "window) stored; the user unit then starts Zentrel again a few seconds later\n"
         << ".TP\n"
         << ".B 2\n"
         << "an unknown option, a missing value, or a value out of its range; nothing was started or stored\n"
         << ".SH FILES\n"
         << ".TP\n"
         << ".I $XDG_CONFIG_HOME/Zentrel.settings\n"
         << "the stored settings, devices and window position (in \\fI~/.config\\fR where \\fBXDG_CONFIG_HOME\\fR is not set),\n"
         << "shared by every copy of Zentrel that runs for this user: the last one to store its settings wins;\n"
         << "a copy started while another runs says so\n"
         << ".TP\n"
         << ".I $XDG_CONFIG_HOME/Zentrel.settings.unreadable\n"
         << "the bytes of a settings file that could not be read, or whose stored state is cut short, kept before\n"
         << "the defaults replaced it (then \\fI.unreadable.2\\fR and so on, never over an earlier copy)\n"
         << ".SH EXAMPLES\n"
         << "List the devices, then run without a window between two of them:\n"
         << ".PP\n"
         << ".nf\n"
         << ".RS\n"
         << "zentrel \\-\\-list\\-devices\n"
         << "zentrel \\-\\-headless \\-\\-input \"VirMIDI 0\\-0\" \\-\\-output \"VirMIDI 0\\-1\" \\-\\-input\\-channel 3 \\-\\-monitor\n"
         << ".RE\n"
         << ".fi\n"
         << ".PP\n"
         << "Watch the OSC messages of the held notes with \\fBoscdump\\fR (from liblo\\-tools):\n"
         << ".PP\n"
         << ".nf\n"
         << ".RS\n"
         << "oscdump 7700 &\n"
         << "zentrel \\-\\-headless \\-\\-input \"VirMIDI 0\\-0\" \\-\\-osc 127.0.0.1:7700 \\-\\-resend\\-every 1000\n"
         << ".RE\n"
         << ".fi\n"
         << ".PP\n"
         << "Run as a service of the user, started at login, with its messages in the journal:\n"
         << ".PP\n"
         << ".nf\n"
         << ".RS\n"
         << "systemctl \\-\\-user enable \\-\\-now zentrel\n"
         << "journalctl \\-\\-user \\-u zentrel\n"
         << ".RE\n"
         << ".fi\n"
         << ".SH SEE ALSO\n"
         << ".BR aconnect (1),\n"
         << ".BR aseqdump (1),\n"
         << ".BR oscdump (1),\n"
         << ".BR systemctl (1)\n";
    return page;
}

//==============================================================================
juce::String listDevices (MidiDevices& devices)
{
    juce::String text;
    text << "Inputs:\n";

    // Names are printed as the system gives them, without quotes or escapes, so that they can be
    // copied as a value for --input or --output. With no devices, only the headings remain.
    for (const auto& device : devices.getInputs())
        text << "  " << device.name << "\n";

    text << "Outputs:\n";

    for (const auto& device : devices.getOutputs())
        text << "  " << device.name << "\n";

    return text;
}

juce::Result findDeviceName (const juce::StringArray& names, const juce::String& given,
                             const juce::String& direction, juce::String& found)
{
    // An exact name wins before parts are considered. With "Keys" and "Keys 2" present, "Keys"
    // would otherwise match both and could never be chosen.
    if (names.contains (given))
    {
        found = given;
        return juce::Result::ok();
    }

    juce::StringArray candidates;

    // Two devices with the same name count as one candidate, because the result is a name and more
    // typing could not tell them apart. An empty text would match every name, but the parser does
    // not let one through.
    for (const auto& name : names)
        if (name.containsIgnoreCase (given))
            candidates.addIfNotAlreadyThere (name);

    // The output parameter is written only on success. With "Keys" and "Keys 2" present, "2" finds
    // the second, while "keys" differs in case from the exact name and so matches both and fails.
    if (candidates.size() == 1)
    {
        found = candidates[0];
        return juce::Result::ok();
    }

    const auto listed = [] (const juce::StringArray& list)
    {
        juce::String text;

        for (const auto& name : list)
            text << "\n  " << name;

        return text;
    };

    if (candidates.size() > 1)
        return juce::Result::fail ("several MIDI " + direction + "s match " + quoted (given)
                                   + "; give more of the name to choose one of:" + listed (candidates));

    // Has its own message because the list of devices would be empty.
    if (names.isEmpty())
        return juce::Result::fail ("no MIDI " + direction + " matches " + quoted (given) + ": there are no MIDI " + direction + "s");

    return juce::Result::fail ("no MIDI " + direction + " matches " + quoted (given) + "; the MIDI " + direction + "s are:" + listed (names));
}

juce::Result resolveDeviceNames (Arguments& arguments, MidiDevices& devices, juce::StringArray* absentDevices)
{
    const auto namesOf = [] (const juce::Array<juce::MidiDeviceInfo>& list)
    {
        juce::StringArray names;

        for (const auto& device : list)
            names.add (device.name);

        return names;
    };

    // In reconnect mode a name that matches nothing present stays as given: that device is absent.
    const auto isAbsent = [absentDevices] (const juce::StringArray& names, const juce::String& given)
    {
        // Without a list to collect absent devices in, nothing counts as absent, and a missing
        // name goes on to findDeviceName to become an error.
        if (absentDevices == nullptr || names.contains (given))
            return false;

        // A single partial match is enough for the device not to be absent. Whether the name is
        // clear is then up to findDeviceName, so an ambiguous name fails in reconnect mode too.
        for (const auto& name : names)
            if (name.containsIgnoreCase (given))
                return false;

        return true;
    };

    // Results are gathered here and written out only once both directions have succeeded, so a
    // failure on the output leaves the arguments and the caller's list as they were.
    juce::String input, output;
    juce::StringArray absent;

    if (arguments.has ("input"))
    {
        const auto names = namesOf (devices.getInputs());
        const auto given = arguments.getText ("input");

        if (isAbsent (names, given))
            absent.add ("input " + quoted (given));
        else if (const auto result = findDeviceName (names, given, "input", input); result.failed())
            return result;
    }

    if (arguments.has ("output"))
    {
        const auto names = namesOf (devices.getOutputs());
        const auto given = arguments.getText ("output");

        if (isAbsent (names, given))
            absent.add ("output " + quoted (given));
        else if (const auto result = findDeviceName (names, given, "output", output); result.failed())
            return result;
    }

    // Adds to what the list already holds. The entries are made for messages, such as input "Keys"
    // with the quotes, and are not bare device names.
    if (absentDevices != nullptr)
        absentDevices->addArray (absent);

    // Still empty when no input was given or the device is absent; in the second case the argument
    // keeps the text as typed, and that is the name the processor will be given.
    if (input.isNotEmpty())
        arguments.set ("input", input);

    if (output.isNotEmpty())
        arguments.set ("output", output);

    return juce::Result::ok();
}

// Has to run after the stored settings are in the processor: whatever is not given is left alone
// or read back from it, and stored values loaded later would overwrite what is set here.
void applySettings (const Arguments& arguments, ZentrelProcessor& processor)
{
    // The parser has checked the numbers against the window's ranges.
    if (arguments.has ("input-channel"))
        processor.inputChannel.store (arguments.getNumber ("input-channel"), std::memory_order_relaxed);

    // Relaxed stores keep each number whole but promise no order between them, so another thread
    // may briefly see a new channel together with the old base controller.
    if (arguments.has ("output-channel"))
        processor.outputChannel.store (arguments.getNumber ("output-channel"), std::memory_order_relaxed);

    if (arguments.has ("base-cc"))
        processor.baseCC.store (arguments.getNumber ("base-cc"), std::memory_order_relaxed);

    // An empty name unbinds the device. With neither option given, the processor is not called and
    // the stored binding stands.
    if (arguments.has ("input"))
        processor.setMidiInput (arguments.getText ("input"));
    else if (arguments.has ("no-input"))
        processor.setMidiInput ({});

    if (arguments.has ("output"))
        processor.setMidiOutput (arguments.getText ("output"));
    else if (arguments.has ("no-output"))
        processor.setMidiOutput ({});

    // A mode not named either way keeps its stored value.
    const auto switched = [&arguments] (const char* name, bool stored)
    {
        // With a stored value of true, "--no-tap" gives false, "--tap" gives true, and naming
        // neither gives the stored true.
        if (arguments.has (name))
            return true;

        return arguments.has (juce::String ("no-") + name) ? false : stored;
    };

    // The modes are read, changed and written back as one set, so the ones not named return with
    // the values they had.
    auto modes = processor.getPlayingModes();
    modes.countHeld = switched ("count-held", modes.countHeld);
    modes.anyChannel = switched ("any-channel", modes.anyChannel);
    modes.obeyAllNotesOff = switched ("obey-all-notes-off", modes.obeyAllNotesOff);
    modes.tapMapping = switched ("tap", modes.tapMapping);
    processor.setPlayingModes (modes);

    processor.setShowingChord (switched ("show-chord", processor.isShowingChord()));

    // The three options are handled together because target and prefix are set in one call, so the
    // half that was not given must be filled in. Without any of them the call is left out.
    if (arguments.has ("osc") || arguments.has ("no-osc") || arguments.has ("osc-prefix"))
    {
        // "--osc-prefix /lights" alone keeps the stored target, while "--no-osc" empties it.
        const auto target = arguments.has ("osc") ? arguments.getText ("osc")
                                                  : (arguments.has ("no-osc") ? juce::String() : processor.getOscTarget());
        // A prefix that was given wins even beside "--no-osc", so "--no-osc --osc-prefix /lights"
        // stores no target but keeps /lights. "--no-osc" alone goes back to the standard prefix.
        const auto prefix = arguments.has ("osc-prefix") ? arguments.getText ("osc-prefix")
                                                         : (arguments.has ("no-osc") ? juce::String (OscAddressPrefix::standard.data())
                                                                                     : processor.getOscPrefix());
        processor.setOscTarget (target, prefix);
    }

    // Zero switches resending off. It can come only from --no-resend, since the table's range for
    // --resend-every begins at 1.
    if (arguments.has ("resend-every"))
        processor.setResendPeriod (arguments.getNumber ("resend-every"));
    else if (arguments.has ("no-resend"))
        processor.setResendPeriod (0);
}
} // namespace CommandLine
