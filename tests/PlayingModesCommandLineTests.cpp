#include "app/CommandLine.h"
#include "support/ProcessorFixture.h"

using PlayingModesCommandLine = ProcessorFixture;

TEST_F (PlayingModesCommandLine, EachFlagSwitchesItsModeOnOverTheStoredModes)
{
    struct Case
    {
        juce::StringArray arguments;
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
        processor->setPlayingModes (modes (false, false, c.storedObey, false));

        const auto parsed = CommandLine::parse (c.arguments);
        ASSERT_TRUE (parsed.error.isEmpty()) << parsed.error;
        CommandLine::applySettings (parsed.arguments, *processor);

        EXPECT_TRUE (processor->getPlayingModes() == c.expected);
    }

    EXPECT_EQ (CommandLine::parse ({ "--tap=1" }).error.toStdString(), "option --tap takes no value");
    EXPECT_EQ (CommandLine::parse ({ "--count" }).error.toStdString(), "unknown option \"--count\"");
}
