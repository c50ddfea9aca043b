/*
 * Checks how command-line flags change the playing modes a processor already has. Each row first
 * stores modes with setPlayingModes(), then runs CommandLine::parse() and hands the parsed
 * arguments to applySettings(), and finally compares all the modes at once. A flag that is absent
 * leaves its stored mode alone. Errors come back as text in the parse result, so they are checked
 * before anything is applied.
 */
#include "app/CommandLine.h"
#include "support/ProcessorFixture.h"

using PlayingModesCommandLine = ProcessorFixture;

TEST_F (PlayingModesCommandLine, EachFlagSwitchesItsModeOnOverTheStoredModes)
{
    struct Case
    {
        juce::StringArray arguments;
        // Shows that the arguments are laid over the stored state instead of replacing it: with
        // this set, --count-held and --any-channel must give three modes on, not two.
        bool storedObey; // the mode the stored state had before the arguments apply
        PlayingModes expected;
    };

    const auto modes = [] (bool count, bool any, bool obey, bool tap)
    {
        PlayingModes m;
        m.countHeld = count;
        m.anyChannel = any;
        m.obeyAllNotesOff = obey;
        m.tapMapping = tap;
        return m;
    };

    const Case cases[] {
        { {}, false, {} },
        { { "--count-held" }, false, modes (true, false, false, false) },
        { { "--any-channel" }, false, modes (false, true, false, false) },
        { { "--obey-all-notes-off" }, false, modes (false, false, true, false) },
        { { "--tap" }, false, modes (false, false, false, true) },
        { { "--count-held", "--any-channel" }, false, modes (true, true, false, false) },
        { { "--count-held", "--any-channel" }, true, modes (true, true, true, false) },
        { {}, true, modes (false, false, true, false) },
    };

    for (const auto& c : cases)
    {
        SCOPED_TRACE ((c.arguments.joinIntoString (" ") + (c.storedObey ? " over a state with All Notes Off obeyed" : "")).toStdString());
        // Overwrites all four modes, so the shared processor carries nothing over from the row
        // before.
        processor->setPlayingModes (modes (false, false, c.storedObey, false));

        const auto parsed = CommandLine::parse (c.arguments);
        ASSERT_TRUE (parsed.error.isEmpty()) << parsed.error;
        CommandLine::applySettings (parsed.arguments, *processor);

        EXPECT_TRUE (processor->getPlayingModes() == c.expected);
    }

    // Two refusals at the parsing stage: a switch given a value, and a shortened name. --count is
    // not accepted as short for --count-held.
    EXPECT_EQ (CommandLine::parse ({ "--tap=1" }).error.toStdString(), "option --tap takes no value");
    EXPECT_EQ (CommandLine::parse ({ "--count" }).error.toStdString(), "unknown option \"--count\"");
}

TEST_F (PlayingModesCommandLine, NoFormsSwitchModesOffAndTheLastOfAPairCounts)
{
    struct Case
    {
        juce::StringArray arguments;
        bool stored;        // every mode's value in the stored state
        bool expected;      // every mode's value after the arguments
    };

    // In three of the four rows the stored value is the opposite of the expected one, so arguments
    // that had no effect would fail. In the pair rows the earlier flag asks for what is already
    // stored, so letting the first one win would fail too.
    const Case cases[] {
        { { "--no-count-held", "--no-any-channel", "--no-obey-all-notes-off", "--no-tap" }, true, false },
        { { "--no-count-held", "--no-any-channel", "--no-obey-all-notes-off", "--no-tap" }, false, false },
        { { "--count-held", "--no-count-held", "--any-channel", "--no-any-channel",
            "--obey-all-notes-off", "--no-obey-all-notes-off", "--tap", "--no-tap" }, true, false },
        { { "--no-count-held", "--count-held", "--no-any-channel", "--any-channel",
            "--no-obey-all-notes-off", "--obey-all-notes-off", "--no-tap", "--tap" }, false, true },
    };

    const auto allModes = [] (bool on)
    {
        PlayingModes m;
        // All four modes move together, so one bool describes the whole state, and a single flag
        // that was missed makes the comparison fail.
        m.countHeld = m.anyChannel = m.obeyAllNotesOff = m.tapMapping = on;
        return m;
    };

    for (const auto& c : cases)
    {
        SCOPED_TRACE ((c.arguments.joinIntoString (" ") + (c.stored ? " over all modes on" : " over all modes off")).toStdString());
        processor->setPlayingModes (allModes (c.stored));

        const auto parsed = CommandLine::parse (c.arguments);
        ASSERT_TRUE (parsed.error.isEmpty()) << parsed.error;
        CommandLine::applySettings (parsed.arguments, *processor);

        EXPECT_TRUE (processor->getPlayingModes() == allModes (c.expected));
    }

    // Reconnect is a mode of the application: only the last of the pair is seen.
    for (const auto& [arguments, reconnect] : { std::pair<juce::StringArray, bool> { { "--reconnect", "--no-reconnect" }, false },
                                                { { "--no-reconnect", "--reconnect" }, true } })
    {
        // The member is copied out of the temporary parse result, so it stays valid for the checks
        // below. No processor is involved: the earlier flag of the pair is already gone after
        // parsing.
        const auto parsed = CommandLine::parse (arguments).arguments;
        EXPECT_EQ (parsed.has ("reconnect"), reconnect) << arguments.joinIntoString (" ");
        EXPECT_EQ (parsed.has ("no-reconnect"), ! reconnect) << arguments.joinIntoString (" ");
    }
}
