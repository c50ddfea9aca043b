#include "app/CommandLine.h"
#include "app/ZentrelApplication.h"

#include <algorithm>

/*  The app's process entry, in place of the framework's (JUCE_USE_CUSTOM_PLUGIN_STANDALONE_ENTRYPOINT).

    The framework's main keeps argv for JUCEApplicationBase::getCommandLineParameterArray, which
    makes a juce::String of each argument as if its bytes were valid UTF-8, and it builds the line
    it passes to initialise from those. That String sizes its buffer by decoding the bytes and
    copies them raw: bytes that decode to fewer than they are (an overlong form), or to a zero
    that ends the count (a byte 0x80, or 0xc0, 0xe0 or 0xf0 without continuation bytes that carry
    bits: Latin-1's "À", "à" and "ð" before a plain letter), are written past the end of the buffer
    (JUCE 7.0.5 and 8.0.4 alike). A Latin-1 argument such as "Clavier à queue, côté gauche" made
    the app abort in malloc at start when its arguments went that way. Bytes that are not UTF-8 also come out as other characters
    (a Latin-1 "é" ending that line reads as a tab and is trimmed), and a String holding them
    reads past its end when it is walked.

    So the arguments are read here, with the app's own reader (CommandLine::readArguments), and
    handed to the application; the framework's main is given the program's name only. It still
    does all the rest as ever: initialises the framework, creates the application, runs the
    message loop and returns the application's status. No argument byte goes through the
    framework's decoding.

    Runs on the process's main thread, which becomes the message thread.
*/

// The one option the framework's wrapper reads from argv itself is the web view's child process
// on Linux, compiled with the web browser only; this app leaves it out. Were it put in, main
// would have to hand that child its argv.
#if (JUCE_LINUX || JUCE_BSD) && JUCE_MODULE_AVAILABLE_juce_gui_extra && (! defined (JUCE_WEB_BROWSER) || JUCE_WEB_BROWSER)
 #error "JUCE_WEB_BROWSER's child process reads the framework's argv: pass it on in main before enabling it"
#endif

namespace
{
    // Set by main before the framework creates the application, and alive until main returns.
    const juce::StringArray* processArguments = nullptr;

    juce::JUCEApplicationBase* createApplication()
    {
        return new ZentrelApplication (*processArguments);
    }
}

int main (int argc, char* argv[])
{
    const auto arguments = CommandLine::readArguments (argc, argv);
    processArguments = &arguments;
    juce::JUCEApplicationBase::createInstance = &createApplication;

    // argv[0], the program's name, is kept for the framework (File::invokedExecutableFile).
    return juce::JUCEApplicationBase::main (std::min (argc, 1), const_cast<const char**> (argv));
}
