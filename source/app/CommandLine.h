#pragma once

#include "midi/MidiDevices.h"

#include <juce_core/juce_core.h>

#include <map>
#include <optional>
#include <vector>

class ZentrelProcessor;

/*  Zentrel's command line. One table of options (getOptions, in CommandLine.cpp) drives the
    parser, the --help text and the man page, so the three never disagree.

    Adding an option is one row in the table plus the code that acts on it:
    - a setting of the processor: in CommandLine::applySettings;
    - a mode of the application: where ZentrelApplication::initialise reads the arguments
      (arguments.has ("name"), getText, getNumber).

    Everything here runs on the message thread.
*/
namespace CommandLine
{
    /** The exit statuses of the app. */
    enum ExitStatus
    {
        exitSuccess    = 0,
        exitFailure    = 1, // a device or the MIDI system is missing
        exitUsageError = 2  // unknown option, missing value, value out of range
    };

    struct Option
    {
        const char* longName;   // without its dashes, e.g. "input-channel"
        char shortName;         // 0 when the option has no short form
        const char* valueName;  // shown in the help, e.g. "NAME" or "N"; nullptr for an option without a value
        int minimum, maximum;   // the range of a number value; minimum > maximum for a text value
        const char* help;       // one line for --help and the man page

        bool takesValue() const noexcept    { return valueName != nullptr; }
        bool takesNumber() const noexcept   { return takesValue() && minimum <= maximum; }
    };

    /** The options in the order --help shows them. */
    const std::vector<Option>& getOptions();

    /** The options given, by long name; a value given twice keeps the last one. */
    class Arguments
    {
    public:
        bool has (const juce::String& longName) const;

        /** The value given, or an empty text if the option was not given. */
        juce::String getText (const juce::String& longName) const;

        /** The value of a number option, checked against its range by the parser; 0 if absent. */
        int getNumber (const juce::String& longName) const;

        void set (const juce::String& longName, const juce::String& value);
        void remove (const juce::String& longName);

    private:
        std::map<juce::String, juce::String> values;
    };

    struct ParseResult
    {
        Arguments arguments;
        juce::String error; // one line, without the program name; empty when the command line is good
    };

    /** Reads the arguments after the program's name, in the conventions of getopt_long: "--name",
        "--name VALUE", "--name=VALUE", "-x", "-x VALUE", "-xVALUE", grouped short options and "--"
        (after which nothing more may follow, as Zentrel takes no operands).
    */
    ParseResult parse (const juce::StringArray& arguments);

    /** The text of an argument given as bytes: UTF-8, and each byte that is not part of a valid
        UTF-8 sequence read as the character of its number (Latin-1), as the system's device names
        are read, so that every argument is valid text and no byte is lost. Reads no byte past
        the terminating zero. parse() reads each of its arguments (their UTF-8 bytes) this way
        first, which leaves text that readArguments gave unchanged.
    */
    juce::String textOfArgument (const char* bytes);

    /** The process's arguments after the program's name (argv[1] to argv[argc - 1]), each read
        with textOfArgument: what the app hands to parse(). The app's main reads them so before
        the framework starts, which is given none of them (see app/Main.cpp).
    */
    juce::StringArray readArguments (int argc, const char* const* argv);

    /** How the app ends at once, before it opens any device or its settings file: a usage error
        (status 2, the error and a hint on stderr), --help or --version (status 0, the text on
        stdout; --help wins). Empty when the command line asks for more than printing.
    */
    struct EarlyExit
    {
        int status = exitSuccess;
        juce::String standardOutput, standardError;
    };

    std::optional<EarlyExit> getEarlyExit (const ParseResult&);

    /** With --osc: a usage error (status 2, one line on stderr) when the system's resolver does
        not find the target's host, else nothing. May wait on the resolver for a host name;
        the app asks it right after getEarlyExit, before it opens anything. */
    std::optional<EarlyExit> findOscTarget (const Arguments&);

    /** The installed command's name, used in messages. */
    const char* getProgramName();

    /** The --help text, ending in a newline. */
    juce::String getHelpText();

    /** The --version text, ending in a newline. */
    juce::String getVersionText();

    /** The man page (roff), ending in a newline: packaging/zentrel.1 holds this text. */
    juce::String getManPage();

    /** The --list-devices text: "Inputs:" and "Outputs:", each followed by the names of that
        direction in the system's order, duplicates included, one per line and indented.
    */
    juce::String listDevices (MidiDevices&);

    /** The name a device given on the command line stands for: a name in the list equal to it,
        or else the one name in the list (duplicates counted once) that contains it, ignoring
        case. Fails with a message for none or several, listing the candidates. The direction
        ("input" or "output") is used in the message.
    */
    juce::Result findDeviceName (const juce::StringArray& namesInSystemOrder, const juce::String& given,
                                 const juce::String& direction, juce::String& found);

    /** Replaces the names given with --input and --output by the full names of present devices
        (see findDeviceName); fails with a message, changing nothing, if one cannot be found.
        With absentDevices given (reconnect mode), a name that no present device matches at all
        is kept as given, to be bound when a device of that name appears, and is added there as
        'input "NAME"' or 'output "NAME"'; several matches still fail.
    */
    juce::Result resolveDeviceNames (Arguments&, MidiDevices&, juce::StringArray* absentDevices = nullptr);

    /** Applies the settings given, as if chosen in the window, to a processor whose stored state
        is already restored. Devices must have been resolved first.
    */
    void applySettings (const Arguments&, ZentrelProcessor&);
}
