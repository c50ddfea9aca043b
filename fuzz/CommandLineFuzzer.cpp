// Feeds any argument vector to the command line's parser as the app receives it (its main reads
// argv with CommandLine::readArguments, whatever the bytes), and checks the outcome against a
// reading written here from the documented conventions and the option table: long options with
// "=" or a following value, grouped short options, "--", number ranges, non-empty names, an OSC
// target and prefix that read. Then
// the app's early exit: a usage error ends with status 2 and the error on stderr before any
// device or setting is touched, --help and --version print and end with status 0, anything else
// goes on. An error is one line of text that names what was wrong, control characters in it
// shown as escapes.
//
// Arguments that are not valid UTF-8 are read as UTF-8 where they are, byte by byte as Latin-1
// elsewhere, so values are always valid text.
//
// Input: the arguments, separated by zero bytes. Each is handed over as argv holds it, zero
// terminated, in a block of exactly its size: a byte read past an argument's end is caught.

#include "FuzzCheck.h"
#include "app/CommandLine.h"
#include "osc/OscTarget.h"

#include <cstring>
#include <map>
#include <memory>
#include <optional>
#include <vector>

namespace
{
using Option = CommandLine::Option;

const Option* longOption (const juce::String& name)
{
    for (const auto& option : CommandLine::getOptions())
        if (name == option.longName)
            return &option;

    return nullptr;
}

const Option* shortOption (juce::juce_wchar letter)
{
    for (const auto& option : CommandLine::getOptions())
        if (option.shortName != 0 && letter == (juce::juce_wchar) option.shortName)
            return &option;

    return nullptr;
}

/** The outcome the conventions give: the options by long name, or the text an error must name. */
struct Reading
{
    std::map<juce::String, juce::String> values;
    std::optional<juce::String> errorNaming;
};

bool valueIsGood (const Option& option, const juce::String& value)
{
    if (! option.takesNumber())
        return value.isNotEmpty();

    // Decimal digits only; the number, whatever its length, within the range.
    if (value.isEmpty() || ! value.containsOnly ("0123456789"))
        return false;

    const auto significant = value.trimCharactersAtStart ("0");
    return significant.length() <= 9 && significant.getIntValue() >= option.minimum
           && significant.getIntValue() <= option.maximum;
}

/** The other half of an option and its "no-" form ("tap" and "no-tap", "input" and "no-input";
    "resend-every" and "no-resend"). */
juce::String oppositeOf (const juce::String& name)
{
    if (name == "resend-every")
        return "no-resend";

    if (name == "no-resend")
        return "resend-every";

    return name.startsWith ("no-") ? name.substring (3) : "no-" + name;
}

/** Records an option given: of an option and its "no-" form, as documented, only the last one
    given counts. */
void record (std::map<juce::String, juce::String>& values, const juce::String& name, const juce::String& value = {})
{
    if (const auto other = oppositeOf (name); longOption (other) != nullptr)
        values.erase (other);

    values[name] = value;
}

Reading readArguments (const juce::StringArray& arguments)
{
    Reading reading;
    const auto fail = [&reading] (const juce::String& naming)
    {
        reading.errorNaming = naming;
        return reading;
    };

    for (int i = 0; i < arguments.size(); ++i)
    {
        const auto& argument = arguments[i];

        if (argument == "--")
        {
            // Zentrel takes no operands.
            if (i + 1 < arguments.size())
                return fail (arguments[i + 1]);

            break;
        }

        if (argument.startsWith ("--"))
        {
            const auto nameAndValue = argument.substring (2);
            const auto hasEquals = nameAndValue.containsChar ('=');
            const auto name = nameAndValue.upToFirstOccurrenceOf ("=", false, false);
            const auto* option = longOption (name);

            if (option == nullptr || (hasEquals && ! option->takesValue()))
                return fail ("--" + name);

            if (! option->takesValue())
            {
                record (reading.values, option->longName);
                continue;
            }

            if (! hasEquals && i + 1 >= arguments.size())
                return fail ("--" + name);

            const auto value = hasEquals ? nameAndValue.fromFirstOccurrenceOf ("=", false, false) : arguments[++i];

            if (! valueIsGood (*option, value))
                return fail ("--" + juce::String (option->longName));

            record (reading.values, option->longName, value);
            continue;
        }

        if (! argument.startsWithChar ('-') || argument.length() < 2)
            return fail (argument);

        for (int c = 1; c < argument.length(); ++c)
        {
            const auto* option = shortOption (argument[c]);

            if (option == nullptr)
                return fail (juce::String ("-") + juce::String::charToString (argument[c]));

            if (! option->takesValue())
            {
                record (reading.values, option->longName);
                continue;
            }

            // The rest of the group, or else the next argument, is the value.
            if (c + 1 == argument.length() && i + 1 >= arguments.size())
                return fail (juce::String ("-") + option->shortName);

            const auto value = c + 1 < argument.length() ? argument.substring (c + 1) : arguments[++i];

            if (! valueIsGood (*option, value))
                return fail ("--" + juce::String (option->longName));

            record (reading.values, option->longName, value);
            break;
        }
    }

    // The OSC target and prefix, as finally given, must be readable (their own units say what is).
    if (const auto found = reading.values.find ("osc"); found != reading.values.end()
                                                         && ! OscTarget::parse (found->second.toStdString()).error.empty())
        return fail ("--osc");

    if (const auto found = reading.values.find ("osc-prefix"); found != reading.values.end()
                                                                && ! OscAddressPrefix::check (found->second.toStdString()).empty())
        return fail ("--osc-prefix");

    return reading;
}

/** An argument's bytes as text: well-formed UTF-8 sequences (the table of well-formed byte
    sequences of the Unicode standard) as their characters, every other byte as Latin-1. */
juce::String textOf (const std::string& bytes)
{
    juce::String text;
    size_t i = 0;

    const auto in = [&bytes] (size_t at, int low, int high)
    {
        return at < bytes.size() && (int) (unsigned char) bytes[at] >= low && (int) (unsigned char) bytes[at] <= high;
    };

    while (i < bytes.size())
    {
        const auto b = (int) (unsigned char) bytes[i];
        size_t length = 0;

        if (b < 0x80)                                                          length = 1;
        else if (b >= 0xc2 && b <= 0xdf && in (i + 1, 0x80, 0xbf))             length = 2;
        else if (b == 0xe0 && in (i + 1, 0xa0, 0xbf) && in (i + 2, 0x80, 0xbf)) length = 3;
        else if (((b >= 0xe1 && b <= 0xec) || b == 0xee || b == 0xef) && in (i + 1, 0x80, 0xbf) && in (i + 2, 0x80, 0xbf)) length = 3;
        else if (b == 0xed && in (i + 1, 0x80, 0x9f) && in (i + 2, 0x80, 0xbf)) length = 3;
        else if (b == 0xf0 && in (i + 1, 0x90, 0xbf) && in (i + 2, 0x80, 0xbf) && in (i + 3, 0x80, 0xbf)) length = 4;
        else if (b >= 0xf1 && b <= 0xf3 && in (i + 1, 0x80, 0xbf) && in (i + 2, 0x80, 0xbf) && in (i + 3, 0x80, 0xbf)) length = 4;
        else if (b == 0xf4 && in (i + 1, 0x80, 0x8f) && in (i + 2, 0x80, 0xbf) && in (i + 3, 0x80, 0xbf)) length = 4;

        if (length == 0)
        {
            text += juce::String::charToString ((juce::juce_wchar) b);
            ++i;
        }
        else
        {
            text += juce::String::fromUTF8 (bytes.data() + i, (int) length);
            i += length;
        }
    }

    return text;
}

/** How a message shows a text the user gave: control characters as escapes, the rest as it is. */
juce::String shown (const juce::String& text)
{
    juce::String result;

    // Character by character as the text holds them (an argument need not be valid UTF-8, and
    // the framework's conversions to other encodings may overrun on such text).
    for (auto p = text.getCharPointer(); ! p.isEmpty();)
    {
        const auto c = p.getAndAdvance();
        const char* const names[] { "\\x00", "\\x01", "\\x02", "\\x03", "\\x04", "\\x05", "\\x06", "\\x07",
                                    "\\x08", "\\t", "\\n", "\\x0b", "\\x0c", "\\r", "\\x0e", "\\x0f" };

        if (c < 0x10)
            result << names[(size_t) c];
        else if (c < 0x20 || (c >= 0x7f && c < 0xa0))
            result << "\\x" << juce::String::toHexString ((int) c);
        else
            result << juce::String::charToString (c);
    }

    return result;
}

bool hasControlCharacters (const juce::String& text)
{
    for (auto p = text.getCharPointer(); ! p.isEmpty();)
    {
        const auto c = p.getAndAdvance();

        if (c < 0x20 || (c >= 0x7f && c < 0xa0))
            return true;
    }

    return false;
}

std::string describe (const juce::StringArray& arguments)
{
    juce::String all;

    for (const auto& argument : arguments)
        all << "[" << argument << "]";

    return all.toStdString();
}
} // namespace

extern "C" int LLVMFuzzerTestOneInput (const std::uint8_t* data, size_t size)
{
    // Split at zero bytes into an argv, read as the app's main reads it; the model reads the same
    // bytes as text by its own rule. (The framework is given none of them: app/Main.cpp.)
    juce::StringArray texts;
    std::vector<std::unique_ptr<char[]>> blocks;
    std::vector<const char*> argv { "zentrel" };
    std::string current;

    for (size_t i = 0; size > 0 && i <= size; ++i)
    {
        if (i == size || data[i] == 0)
        {
            blocks.push_back (std::make_unique<char[]> (current.size() + 1));
            std::memcpy (blocks.back().get(), current.c_str(), current.size() + 1);
            argv.push_back (blocks.back().get());
            texts.add (textOf (current));
            current.clear();
        }
        else
        {
            current.push_back ((char) data[i]);
        }
    }

    const auto arguments = CommandLine::readArguments ((int) argv.size(), argv.data());
    const auto parsed = CommandLine::parse (arguments);
    const auto expected = readArguments (texts);
    const auto context = " for " + describe (texts);

    if (expected.errorNaming)
    {
        fuzzCheck (parsed.error.isNotEmpty(), "no usage error" + context);
        fuzzCheck (parsed.error.contains (shown (*expected.errorNaming)),
                   "the error '" + parsed.error.toStdString() + "' does not name '" + shown (*expected.errorNaming).toStdString() + "'" + context);
        fuzzCheck (! hasControlCharacters (parsed.error), "the error is not one line of text: '" + parsed.error.toStdString() + "'" + context);
    }
    else
    {
        fuzzCheck (parsed.error.isEmpty(), "unexpected usage error '" + parsed.error.toStdString() + "'" + context);

        for (const auto& option : CommandLine::getOptions())
        {
            const auto found = expected.values.find (option.longName);
            const auto given = found != expected.values.end();
            fuzzCheck (parsed.arguments.has (option.longName) == given,
                       std::string ("--") + option.longName + (given ? " was lost" : " appeared") + context);
            fuzzCheck (parsed.arguments.getText (option.longName) == (given ? found->second : juce::String()),
                       std::string ("the value of --") + option.longName + " differs" + context);

            if (option.takesNumber() && given)
                fuzzCheck (parsed.arguments.getNumber (option.longName) == found->second.getIntValue(),
                           std::string ("the number of --") + option.longName + " differs" + context);
        }
    }

    // What the app does with it before it opens anything.
    const auto early = CommandLine::getEarlyExit (parsed);
    const juce::String program = CommandLine::getProgramName();

    if (expected.errorNaming)
    {
        fuzzCheck (early && early->status == CommandLine::exitUsageError && early->standardOutput.isEmpty()
                       && early->standardError == program + ": " + parsed.error + "\nTry '" + program + " --help' for more information.\n",
                   "a usage error does not end the app with status 2 and the error alone" + context);
    }
    else if (expected.values.count ("help") > 0)
    {
        fuzzCheck (early && early->status == CommandLine::exitSuccess && early->standardOutput == CommandLine::getHelpText()
                       && early->standardError.isEmpty(), "--help does not print the help alone" + context);
    }
    else if (expected.values.count ("version") > 0)
    {
        fuzzCheck (early && early->status == CommandLine::exitSuccess && early->standardOutput == CommandLine::getVersionText()
                       && early->standardError.isEmpty(), "--version does not print the version alone" + context);
    }
    else
    {
        fuzzCheck (! early, "the app ends early" + context);
    }

    return 0;
}
