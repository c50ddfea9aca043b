/*
 * Drives the editor's combo boxes, mapping buttons and device lists against the fixture's
 * processor and its virtual MIDI devices. A test usually sets up device rows and processor state
 * first, calls buildEditor(), reaches the child components through inspect() and triggers them
 * synchronously, so the effect can be checked on the next line. Effects are read from the
 * processor's fields, from what the virtual devices logged, and from the messages runBlock()
 * returns. The order of calls matters: a device box holds the rows that were listed when it was
 * last filled, so changing the rows after buildEditor() is how a test gets a stale list.
 */
#include "support/EditorFixture.h"

#include <limits>

using EditorControls = EditorFixture;

namespace
{
// Reads by index, not by id, so the result follows the display order and keeps duplicates; the
// device tests rely on both. A box without items gives an empty vector.
std::vector<std::string> itemTextsOf (const juce::ComboBox& box)
{
    std::vector<std::string> texts;

    for (int i = 0; i < box.getNumItems(); ++i)
        texts.push_back (box.getItemText (i).toStdString());

    return texts;
}

// Keeps the order of the messages it is given, so the mapping test can take back() as the newest
// one and size() as the number sent.
std::vector<std::string> hexOfAll (const std::vector<VirtualMidiDevices::SentMessage>& sent)
{
    std::vector<std::string> result;

    for (const auto& message : sent)
        result.push_back (hexOf (message.bytes));

    return result;
}
} // namespace

TEST_F (EditorControls, FreshEditorShowsDefaultSettingsAndLists)
{
    buildEditor();
    auto ui = inspect();

    EXPECT_EQ (ui.inputChannelBox().getText(), "7");
    EXPECT_EQ (ui.outputChannelBox().getText(), "8");
    EXPECT_EQ (ui.baseCCBox().getText(), "CC 20");
    // The item id is the controller number plus one, because JUCE reserves id 0 for "nothing
    // selected": CC 20 has id 21, and the last item, CC 116, has id 117.
    EXPECT_EQ (ui.baseCCBox().getSelectedId(), 21);

    const auto baseItems = itemTextsOf (ui.baseCCBox());
    ASSERT_EQ (baseItems.size(), 117u) << "CC 0 ... CC 116: the twelve controllers of any base stay within 0..127";
    EXPECT_EQ (baseItems.front(), "CC 0");
    EXPECT_EQ (baseItems.back(), "CC 116");
    EXPECT_EQ (ui.baseCCBox().getItemId (116), 117);

    std::vector<std::string> channels;
    for (int ch = 1; ch <= 16; ++ch)
        channels.push_back (std::to_string (ch));

    // Comparing whole vectors checks the count, the order and the texts "1" to "16" in one go.
    EXPECT_EQ (itemTextsOf (ui.inputChannelBox()), channels);
    EXPECT_EQ (itemTextsOf (ui.outputChannelBox()), channels);

    // Nothing is remembered either, so there is not even a "None" entry and the count is 0, not 1.
    EXPECT_EQ (ui.midiInputBox().getNumItems(), 0) << "no devices listed";
    EXPECT_EQ (ui.midiInputBox().getText(), "");

    EXPECT_EQ (ui.brandLabel().getText(), "Brivane");
    EXPECT_EQ (ui.titleLabel().getText(), "Zentrel");
    EXPECT_EQ (ui.statusLabel().getText(), "") << "the status line is first written by the timer";

    for (int p = 0; p < 12; ++p)
    {
        SCOPED_TRACE (p);
        EXPECT_EQ (ui.mappingButton (p).getButtonText(), ZentrelProcessor::getPitchClassNames()[p]);
        EXPECT_EQ (ui.indicator (p).getText(), "");
    }

    // The loop above takes its expected names from the processor's own table and would still pass
    // if that table were wrong, so one name is pinned as a literal.
    EXPECT_EQ (ui.mappingButton (7).getButtonText(), "G");
}

// One loop covers three boxes by picking the box and the processor field through member pointers.
// Id 0 means that nothing is selected, and the stored value must then be the lowest valid one:
// controller 0 rather than 0 - 1 = -1, and channel 1 rather than 0.
TEST_F (EditorControls, ChoicesStoreClampedSettingsAndSendNothing)
{
    struct Case
    {
        const char* what;
        juce::ComboBox& (ZentrelEditorInspector::*box)();
        int id;
        std::atomic<std::int32_t> ZentrelProcessor::*setting;
        int expected;
    };

    const Case cases[] = {
        { "CC 116",                &ZentrelEditorInspector::baseCCBox,        117, &ZentrelProcessor::baseCC,        116 },
        { "CC 0",                  &ZentrelEditorInspector::baseCCBox,        1,   &ZentrelProcessor::baseCC,        0 },
        { "base: no selection",    &ZentrelEditorInspector::baseCCBox,        0,   &ZentrelProcessor::baseCC,        0 },
        { "output channel 16",     &ZentrelEditorInspector::outputChannelBox, 16,  &ZentrelProcessor::outputChannel, 16 },
        { "output: no selection",  &ZentrelEditorInspector::outputChannelBox, 0,   &ZentrelProcessor::outputChannel, 1 },
        { "input channel 1",       &ZentrelEditorInspector::inputChannelBox,  1,   &ZentrelProcessor::inputChannel,  1 },
        { "input channel 12",      &ZentrelEditorInspector::inputChannelBox,  12,  &ZentrelProcessor::inputChannel,  12 },
        { "input: no selection",   &ZentrelEditorInspector::inputChannelBox,  0,   &ZentrelProcessor::inputChannel,  1 },
    };

    // An open output and a held pitch class must exist before the settings change. Without them
    // the checks after the loop, that nothing is sent and the held class survives, would prove
    // nothing.
    devices.setOutputs ({ { "Synth", "out-1" } });
    processor->setMidiOutput ("Synth");
    processor->pitchClassActive[3] = true;
    buildEditor();

    for (const auto& c : cases)
    {
        SCOPED_TRACE (c.what);
        auto ui = inspect();
        auto& box = (ui.*c.box)();

        // Start from another selection, so that every case is a real change that notifies.
        box.setSelectedItemIndex (4, juce::dontSendNotification);
        (processor.get()->*c.setting).store (-5);

        // The -5 stored just before is no row's expected value, so a match proves that the box's
        // handler wrote the setting. The synchronous notification runs that handler before
        // setSelectedId() returns, so no message loop is needed.
        box.setSelectedId (c.id, juce::sendNotificationSync);
        EXPECT_EQ ((processor.get()->*c.setting).load(), c.expected);
    }

    EXPECT_TRUE (devices.allSent().empty()) << "changing a setting sends nothing";
    // Covers the second route out of the processor: a message queued for the next block would show
    // up here and not in allSent().
    EXPECT_TRUE (runBlock().empty());
    EXPECT_TRUE (processor->pitchClassActive[3].load()) << "held pitch classes stay held";
}

// A click must reach both the open output device and the next processed block. The bytes are 0xB0
// plus the channel less one, then the base controller plus the pitch class, then 127. In the first
// row, id 21 is base 20, 20 + 7 = 27 = 0x1B, and channel 8 gives B7.
TEST_F (EditorControls, MappingButtonSendsItsControllerOnce)
{
    struct Case
    {
        // The first two are item ids, not settings: the base id is one above its controller, while
        // a channel's id equals the channel.
        int baseId, outputChannelId, pitchClass;
        std::string expected;
    };

    const Case cases[] = {
        { 21, 8, 7, "B7 1B 7F" },    // defaults: "G" is controller 20 + 7 on channel 8
        { 117, 16, 11, "BF 7F 7F" }, // "CC 116": "B" is the highest controller, 127
        { 1, 1, 0, "B0 00 7F" },
    };

    devices.setOutputs ({ { "Synth", "out-1" } });
    processor->setMidiOutput ("Synth");
    buildEditor();
    auto ui = inspect();

    for (const auto& c : cases)
    {
        SCOPED_TRACE (c.expected);
        // Both settings have to be stored before the click, since the expected message is made of
        // them.
        ui.baseCCBox().setSelectedId (c.baseId, juce::sendNotificationSync);
        ui.outputChannelBox().setSelectedId (c.outputChannelId, juce::sendNotificationSync);
        // Messages of earlier rows stay in the device's log, so each row counts from here instead
        // of from zero.
        const auto before = devices.sentTo ("out-1").size();

        // Calls the handler directly, without mouse events. A button with no handler assigned
        // would throw std::bad_function_call here.
        ui.mappingButton (c.pitchClass).onClick();

        const auto sent = hexOfAll (devices.sentTo ("out-1"));
        ASSERT_EQ (sent.size(), before + 1) << "one message, no value-0 message after it";
        EXPECT_EQ (sent.back(), c.expected);
        // Comparing the whole vector also rejects extra events. It drains the block output as
        // well, so the next row sees just its own message.
        EXPECT_EQ (runBlock(), std::vector<std::string> { "0: " + c.expected });
    }

    for (const auto& flag : processor->pitchClassActive)
        EXPECT_FALSE (flag.load()) << "the buttons leave the pitch-class flags alone";
}

// The processor and the box resolve equal names differently: the processor opens the first "Keys",
// while the box ends up showing the last. The test pins both, so a change to either lookup shows
// up here.
TEST_F (EditorControls, DeviceBoxesShowTheBoundDeviceByName)
{
    devices.setInputs ({ { "Keys", "in-1" }, { "Pads", "in-2" }, { "Keys", "in-3" } });
    devices.setOutputs ({ { "Synth", "out-1" }, { "Synth", "out-2" }, { "Gone", "out-3" } });
    processor->setMidiInput ("Keys");
    processor->setMidiOutput ("Gone");
    ASSERT_TRUE (devices.isInputOpen ("in-1")) << "the processor binds the first of equal names";

    // The bound output disappears before the editor is opened.
    devices.setOutputs ({ { "Synth", "out-1" }, { "Synth", "out-2" } });
    buildEditor();
    auto ui = inspect();

    EXPECT_EQ (itemTextsOf (ui.midiInputBox()), (std::vector<std::string> { "None", "Keys", "Pads", "Keys" }))
        << "a remembered device can be unbound from the list";
    // Device ids count the listed devices from 1, and "None" has an id of its own that does not
    // shift them. The second "Keys" is therefore the fourth item but the third device, id 3.
    EXPECT_EQ (ui.midiInputBox().getSelectedId(), 3) << "the later of two equal names is shown";
    EXPECT_EQ (ui.midiInputBox().getText(), "Keys");

    // "None" is offered although no row is called "Gone", because it depends on a remembered name
    // and not on the device being present.
    EXPECT_EQ (itemTextsOf (ui.midiOutputBox()), (std::vector<std::string> { "None", "Synth", "Synth" }));
    EXPECT_EQ (ui.midiOutputBox().getSelectedId(), 0) << "a bound device that is not listed selects nothing";
    EXPECT_EQ (ui.midiOutputBox().getText(), "");
    EXPECT_EQ (processor->midiOutputName, "Gone") << "and the binding stays as it was";
}

// A pick is resolved by position in the device list as it stands at that moment, not by the name
// the box still shows. Id 2 means the second row: "B" when the box was filled, "C" by the time of
// the pick.
TEST_F (EditorControls, DevicePickBindsByPositionInTheFreshList)
{
    // Member pointers for one direction, so that the same steps run for inputs and outputs.
    struct Direction
    {
        const char* name;
        juce::ComboBox& (ZentrelEditorInspector::*box)();
        void (VirtualMidiDevices::*setRows) (std::vector<VirtualMidiDevices::Row>);
        bool (VirtualMidiDevices::*isOpen) (const juce::String&) const;
        juce::String ZentrelProcessor::*boundName;
    };

    const Direction directions[] = {
        { "input", &ZentrelEditorInspector::midiInputBox, &VirtualMidiDevices::setInputs,
          &VirtualMidiDevices::isInputOpen, &ZentrelProcessor::midiInputName },
        { "output", &ZentrelEditorInspector::midiOutputBox, &VirtualMidiDevices::setOutputs,
          &VirtualMidiDevices::isOutputOpen, &ZentrelProcessor::midiOutputName },
    };

    for (const auto& d : directions)
    {
        SCOPED_TRACE (d.name);
        (devices.*d.setRows) ({ { "A", "id-a" }, { "B", "id-b" }, { "C", "id-c" } });
        buildEditor();
        // The inspector is a temporary, but the box belongs to the editor, so the reference holds
        // until editor.reset() at the end of the round.
        auto& box = (inspect().*d.box)();

        // "B" is unplugged after the box was filled: its position now holds "C".
        (devices.*d.setRows) ({ { "A", "id-a" }, { "C", "id-c" } });
        box.setSelectedId (2, juce::sendNotificationSync);
        EXPECT_EQ (processor.get()->*d.boundName, "C");
        EXPECT_TRUE ((devices.*d.isOpen) ("id-c"));

        // The third position no longer exists: the pick does nothing.
        const auto before = devices.counters();
        box.setSelectedId (3, juce::sendNotificationSync);
        EXPECT_EQ (processor.get()->*d.boundName, "C");
        EXPECT_TRUE ((devices.*d.isOpen) ("id-c"));
        // An unchanged name and an open device would also be seen after closing and reopening "C".
        // Equal counts of opens and destructions rule that out; they are summed over inputs and
        // outputs so that one check serves both directions.
        EXPECT_EQ (devices.counters().inputOpens + devices.counters().outputOpens, before.inputOpens + before.outputOpens);
        EXPECT_EQ (devices.counters().inputDestructions + devices.counters().outputDestructions,
                   before.inputDestructions + before.outputDestructions);

        // The next round needs a new editor, whose boxes are filled from that round's rows.
        editor.reset();
    }
}

TEST_F (EditorControls, DeviceWithAnEmptyNameDoesNotShiftTheOthers)
{
    // A list can't show an empty name, so the box holds one item fewer than the list; a pick
    // must still bind the device whose name was shown.
    devices.setInputs ({ { "", "in-empty" }, { "Keys", "in-keys" } });
    buildEditor();
    auto ui = inspect();

    ASSERT_EQ (itemTextsOf (ui.midiInputBox()), std::vector<std::string> { "Keys" });
    // "Keys" is item 0 in the box but the second row in the device list. Binding by item index
    // would open "in-empty", so the item's id has to carry the list position, as the last check
    // confirms.
    ui.midiInputBox().setSelectedItemIndex (0, juce::sendNotificationSync);

    EXPECT_EQ (processor->midiInputName, "Keys");
    EXPECT_TRUE (devices.isInputOpen ("in-keys"));
    EXPECT_FALSE (devices.isInputOpen ("in-empty"));
}

// Builds, ticks and destroys an editor around each set of stored values, then compares the
// settings, device counters and sent messages with those from before.
TEST_F (EditorControls, OpeningAndClosingTheEditorChangesNothing)
{
    struct Case
    {
        // The rows sit on and just past the limits. Channels 0, 17 and -1 fall outside 1..16, and
        // base 117 is one above the last entry. Base -1 plus one gives id 0, which selects
        // nothing.
        std::int32_t inputChannel, outputChannel, baseCC;
        const char *inputText, *outputText, *baseText;
    };

    // Restored settings can lie outside the lists: such a box selects nothing and nothing is
    // written back (the largest base must not overflow when looked up).
    const Case cases[] = {
        { 3, 5, 40, "3", "5", "CC 40" },
        { 0, 17, std::numeric_limits<std::int32_t>::max(), "", "", "" },
        { -1, 16, 117, "", "16", "" },
        { 16, 1, -1, "16", "1", "" },
    };

    devices.setInputs ({ { "Keys", "in-1" } });
    devices.setOutputs ({ { "Synth", "out-1" } });
    processor->setMidiInput ("Keys");
    processor->setMidiOutput ("Synth");
    // Taken after the two devices were bound, so their own opens are already counted and a later
    // difference can come only from the editors.
    const auto before = devices.counters();

    for (const auto& c : cases)
    {
        SCOPED_TRACE (c.baseText);
        // Set before buildEditor(), so the editor meets these values when it first fills its
        // boxes.
        processor->inputChannel = c.inputChannel;
        processor->outputChannel = c.outputChannel;
        processor->baseCC = c.baseCC;

        buildEditor();
        auto ui = inspect();
        EXPECT_EQ (ui.inputChannelBox().getText(), c.inputText);
        EXPECT_EQ (ui.outputChannelBox().getText(), c.outputText);
        EXPECT_EQ (ui.baseCCBox().getText(), c.baseText);
        EXPECT_EQ (ui.midiInputBox().getText(), "Keys");
        EXPECT_EQ (ui.midiOutputBox().getText(), "Synth");

        // Runs one refresh by hand and then destroys the editor before the settings are read, so a
        // write-back from the constructor, the tick or the destructor would be caught.
        editor->getPanel().timerCallback();
        editor.reset();

        EXPECT_EQ (processor->inputChannel.load(), c.inputChannel);
        EXPECT_EQ (processor->outputChannel.load(), c.outputChannel);
        EXPECT_EQ (processor->baseCC.load(), c.baseCC);
    }

    const auto after = devices.counters();
    EXPECT_EQ (after.inputOpens, before.inputOpens);
    EXPECT_EQ (after.inputStarts, before.inputStarts);
    EXPECT_EQ (after.inputStops, before.inputStops);
    EXPECT_EQ (after.inputDestructions, before.inputDestructions);
    EXPECT_EQ (after.outputOpens, before.outputOpens);
    EXPECT_EQ (after.outputDestructions, before.outputDestructions);
    EXPECT_TRUE (devices.allSent().empty());
    EXPECT_TRUE (runBlock().empty());
    EXPECT_EQ (processor->midiInputName, "Keys");
    EXPECT_EQ (processor->midiOutputName, "Synth");
}

// A remembered device can be unbound from its list: "None" comes first while one is remembered,
// and picking it unbinds and forgets the device; with nothing remembered the list is as ever.
TEST_F (EditorControls, NoneInADeviceListUnbindsAndForgetsTheDevice)
{
    devices.setInputs ({ { "Keys", "in-1" } });
    devices.setOutputs ({ { "Synth", "out-1" } });
    buildEditor();
    auto ui = inspect();
    EXPECT_EQ (itemTextsOf (ui.midiInputBox()), (std::vector<std::string> { "Keys" })) << "nothing remembered: no None";

    // Bound while the editor is already open, so it is the following tick that has to add "None"
    // to both lists.
    processor->setMidiInput ("Keys");
    processor->setMidiOutput ("Synth");
    editor->getPanel().timerCallback();

    struct Direction
    {
        juce::ComboBox& box;
        // A function rather than a stored string, because the name has to be read again after the
        // pick has changed it.
        std::function<juce::String()> remembered;
        const char* identifier;
        std::function<bool (const char*)> isOpen;
    };

    Direction directions[] {
        { ui.midiInputBox(), [this] { return processor->rememberedInputName; }, "in-1", [this] (const char* id) { return devices.isInputOpen (id); } },
        { ui.midiOutputBox(), [this] { return processor->rememberedOutputName; }, "out-1", [this] (const char* id) { return devices.isOutputOpen (id); } },
    };

    for (auto& direction : directions)
    {
        SCOPED_TRACE (direction.identifier);
        // Guards for the pick below: without a "None" entry and an open device, the checks that
        // follow would pass without anything having been unbound.
        ASSERT_EQ (direction.box.getItemText (0), "None");
        ASSERT_TRUE (direction.isOpen (direction.identifier));

        direction.box.setSelectedId (SwitchPanel::noDeviceItemId, juce::sendNotificationSync);
        EXPECT_FALSE (direction.isOpen (direction.identifier));
        EXPECT_EQ (direction.remembered(), "") << "forgotten, so the state stores none";

        // The list is refilled on this tick, which is when "None" disappears again.
        editor->getPanel().timerCallback();
        EXPECT_EQ (itemTextsOf (direction.box), (std::vector<std::string> { juce::String (direction.identifier).startsWith ("in") ? "Keys" : "Synth" }));
        EXPECT_EQ (direction.box.getText(), "");
    }

    // The last tick ran after the second direction was unbound, so the status line is written with
    // neither device left.
    EXPECT_EQ (ui.statusLabel().getText(), "No MIDI devices selected");
}
