/*
 * Checks that the editor's boxes and the processor's settings follow each other without feeding
 * back. Settings go in as a state block or as a pick in a box, a tick is run by hand, and then the
 * box texts, the settings and the device counters are compared. The fixture binds the devices
 * before it builds the editor, and after that wraps the boxes' change callbacks with a counter. A
 * tick that set a box with a notification would therefore be noticed, even if the setting came out
 * the same.
 */
#include "engine/StateCodec.h"
#include "support/EditorFixture.h"

#include <limits>

namespace
{
/** An editor over two inputs and two outputs, bound to the first of each, with every box's
    change callback counted. */
struct EditorSync : EditorFixture
{
    // "Broken" is listed like the others but refuses to open, which gives the tests a device that
    // can be picked or loaded and still never gets bound.
    EditorSync()
    {
        devices.setInputs ({ { "Keys", "in-1" }, { "Pads", "in-2" } });
        devices.setOutputs ({ { "Synth", "out-1" }, { "Piano", "out-2" }, { "Broken", "out-3" } });
        devices.setFailingOpens ({ "out-3" });
        processor->setMidiInput ("Keys");
        processor->setMidiOutput ("Synth");
        buildEditor();

        auto ui = inspect();

        for (auto* box : { &ui.midiInputBox(), &ui.inputChannelBox(), &ui.midiOutputBox(), &ui.outputChannelBox(), &ui.baseCCBox() })
        {
            // The capture copies the old handler before the assignment replaces it, so the box
            // still does its work after being counted. Calling an empty std::function throws, so
            // each of the five boxes must already have its handler from the building of the
            // editor.
            box->onChange = [this, original = box->onChange]
            {
                ++notifications;
                original();
            };
        }
    }

    /** What the five boxes show: input device, channel, output device, channel, base. */
    std::vector<juce::String> boxTexts()
    {
        auto ui = inspect();
        return { ui.midiInputBox().getText(), ui.inputChannelBox().getText(), ui.midiOutputBox().getText(),
                 ui.outputChannelBox().getText(), ui.baseCCBox().getText() };
    }

    // Goes through the encoded block and setStateInformation, as a restored session does, and not
    // through the fields, so the reading of the block is part of what is tested.
    void load (const ZentrelSettings& settings)
    {
        const auto block = StateCodec::write (settings);
        processor->setStateInformation (block.getData(), (int) block.getSize());
    }

    // Never set back within a test, so an expected number covers everything since the fixture was
    // built.
    int notifications = 0;
};

using Texts = std::vector<juce::String>;
} // namespace

// GoogleTest finds this by the type of its argument, which is why it stands outside the unnamed
// namespace. Without it a failed comparison would not show the settings in readable form.
void PrintTo (const ZentrelSettings& s, std::ostream* os)
{
    *os << "{ in '" << s.midiInput << "', out '" << s.midiOutput << "', " << s.inputChannel << ", " << s.outputChannel
        << ", " << s.baseCC << " }";
}

TEST_F (EditorSync, BoxesShowLoadedSettingsOneTickLaterWithoutWritingBack)
{
    // What is loaded and what runs afterwards can differ, because an empty device name leaves that
    // side as it was. After "Keys" and "Synth", loading two empty names still runs "Keys" and
    // "Synth"; after "Broken", an empty output name still remembers "Broken", though its box shows
    // nothing.
    struct Case
    {
        const char* what;
        ZentrelSettings loaded;
        Texts shown;
        ZentrelSettings running; // what the processor holds after the load (names as remembered)
    };

    // A row of the base box has the id base + 1, which the largest 32-bit number has no room for.
    // The box must show nothing for it and not end up at some other row.
    constexpr auto maxInt = std::numeric_limits<std::int32_t>::max();

    // In order: each case starts from what the one before left.
    const Case cases[] = {
        { "other devices and numbers", { "Pads", "Piano", 3, 4, 40 }, { "Pads", "3", "Piano", "4", "CC 40" }, { "Pads", "Piano", 3, 4, 40 } },
        { "highest listed values", { "Keys", "Synth", 16, 1, 116 }, { "Keys", "16", "Synth", "1", "CC 116" }, { "Keys", "Synth", 16, 1, 116 } },
        { "values outside the lists select nothing", { "", "", 0, 17, 117 }, { "Keys", "", "Synth", "", "" }, { "Keys", "Synth", 0, 17, 117 } },
        { "extreme values", { "", "", -1, maxInt, maxInt }, { "Keys", "", "Synth", "", "" }, { "Keys", "Synth", -1, maxInt, maxInt } },
        { "a device that fails to open shows none", { "", "Broken", 7, 8, 20 }, { "Keys", "7", "", "8", "CC 20" }, { "Keys", "Broken", 7, 8, 20 } },
        { "an unknown device shows none", { "Gone", "", 7, 8, 20 }, { "", "7", "", "8", "CC 20" }, { "Gone", "Broken", 7, 8, 20 } },
        { "back to the first settings", { "Keys", "Synth", 7, 8, 20 }, { "Keys", "7", "Synth", "8", "CC 20" }, { "Keys", "Synth", 7, 8, 20 } },
    };

    // The first tick brings the boxes to a known state, so that the first case starts from checked
    // values.
    editor->getPanel().timerCallback();
    ASSERT_EQ (boxTexts(), (Texts { "Keys", "7", "Synth", "8", "CC 20" }));

    for (const auto& c : cases)
    {
        SCOPED_TRACE (c.what);
        const auto before = boxTexts();
        load (c.loaded);
        // Stops here if the load went wrong, as the box checks after it would say nothing useful
        // then.
        ASSERT_EQ (processor->getSettings(), c.running);
        EXPECT_EQ (boxTexts(), before) << "the boxes change on the editor's tick, not during the load";

        // Taken after the load, which may itself open devices, so that the comparison below counts
        // what the tick opens and nothing else.
        const auto countersBefore = devices.counters();
        editor->getPanel().timerCallback();

        EXPECT_EQ (boxTexts(), c.shown);
        EXPECT_EQ (notifications, 0) << "boxes are set without notification";
        EXPECT_EQ (processor->getSettings(), c.running) << "the tick writes nothing back";
        EXPECT_EQ (devices.counters().inputOpens + devices.counters().outputOpens, countersBefore.inputOpens + countersBefore.outputOpens);
        EXPECT_TRUE (devices.allSent().empty());
    }
}

TEST_F (EditorSync, TickWithNothingChangedLeavesTheBoxesAlone)
{
    editor->getPanel().timerCallback();
    auto ui = inspect();

    // A device list that changes while the settings don't: a tick that refilled the device boxes
    // would show the new rows.
    devices.setInputs ({ { "New", "in-9" }, { "Keys", "in-1" }, { "Pads", "in-2" } });
    devices.setOutputs ({ { "New", "out-9" } });
    const auto countersBefore = devices.counters();
    const auto texts = boxTexts();

    // Several ticks, so that a refill that comes one tick late would show as well.
    for (int tick = 0; tick < 3; ++tick)
        editor->getPanel().timerCallback();

    // Refilled from the new lists the boxes would have 4 and 2 rows; the old 3 and 4 prove that
    // they were left alone.
    EXPECT_EQ (ui.midiInputBox().getNumItems(), 3) << "None and the two devices listed when it was built";
    EXPECT_EQ (ui.midiOutputBox().getNumItems(), 4);
    EXPECT_EQ (boxTexts(), texts);
    EXPECT_EQ (notifications, 0);
    EXPECT_EQ (processor->getSettings(), (ZentrelSettings { "Keys", "Synth", 7, 8, 20 }));
    EXPECT_EQ (devices.counters().inputOpens + devices.counters().outputOpens, countersBefore.inputOpens + countersBefore.outputOpens);
}

TEST_F (EditorSync, PickThatDoesNotBindIsCorrectedOnTheNextTick)
{
    auto ui = inspect();

    // Picking the device that fails to open leaves the output unbound: the box must say so.
    ui.midiOutputBox().setSelectedId (3, juce::sendNotificationSync);
    // The callback has already run and the open has failed, so nothing is bound. The box still
    // shows the pick, since it is the tick that compares it with the processor.
    ASSERT_EQ (processor->midiOutputName, "");
    EXPECT_EQ (ui.midiOutputBox().getText(), "Broken");
    editor->getPanel().timerCallback();
    EXPECT_EQ (ui.midiOutputBox().getText(), "");

    // A pick that binds, and channel and base picks, stay as picked.
    ui.midiInputBox().setSelectedId (2, juce::sendNotificationSync);
    // Channel ids are the channel numbers themselves. Base ids are one higher than the controller,
    // because JUCE keeps id 0 for no selection: CC 0 has id 1, so 51 is CC 50.
    ui.inputChannelBox().setSelectedId (9, juce::sendNotificationSync);
    ui.baseCCBox().setSelectedId (51, juce::sendNotificationSync);
    editor->getPanel().timerCallback();
    EXPECT_EQ (boxTexts(), (Texts { "Pads", "9", "", "8", "CC 50" }));
    EXPECT_EQ (processor->getSettings(), (ZentrelSettings { "Pads", "Broken", 9, 8, 50 })) << "the name picked is remembered";
    // The four are "Broken", "Pads", channel 9 and the base. Clearing the output box in the first
    // tick must not have added a fifth.
    EXPECT_EQ (notifications, 4) << "one per pick, none from the ticks";
}
