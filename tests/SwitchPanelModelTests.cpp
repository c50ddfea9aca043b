// The switch panel over a model that is not the processor, as a UI of its own holds it: what it
// asks of the model, and what it shows of it.

#include "HostMidiView.h"
#include "LightsAndVisualsMenu.h"
#include "support/EditorFixture.h"

#include <map>

namespace
{
const char* nameOf (Setting setting)
{
    switch (setting)
    {
        case Setting::inputChannel:    return "inputChannel";
        case Setting::anyChannel:      return "anyChannel";
        case Setting::outputChannel:   return "outputChannel";
        case Setting::baseCC:          return "baseCC";
        case Setting::countHeld:       return "countHeld";
        case Setting::obeyAllNotesOff: return "obeyAllNotesOff";
        case Setting::tapMapping:      return "tapMapping";
    }

    return "?";
}

/** A plugin's model that binds no devices, with settings of its own, recording every call that
    changes something as a line ("changeSetting baseCC 20"). It offers devices all the same, so
    a panel that listed them would show it. */
struct FakeModel final : EditorModel
{
    std::map<Setting, std::int32_t> settings { { Setting::inputChannel, 3 }, { Setting::anyChannel, 0 },
                                               { Setting::outputChannel, 5 }, { Setting::baseCC, 20 },
                                               { Setting::countHeld, 0 }, { Setting::obeyAllNotesOff, 1 },
                                               { Setting::tapMapping, 0 } };
    std::uint16_t litClasses = 0;
    bool showingChord = false;
    std::vector<std::string> calls;

    void record (const std::string& call) { calls.push_back (call); }

    bool isPlugin() const override                                   { return true; }
    juce::String getHostEntryName() const override                   { return "Host MIDI (Test host)"; }

    std::int32_t getSetting (Setting s) const override               { return settings.at (s); }
    void changeSetting (Setting s, std::int32_t value) override
    {
        settings[s] = value;
        record (std::string ("changeSetting ") + nameOf (s) + " " + std::to_string (value));
    }

    bool isMidiSystemAvailable() const override                      { return true; }
    bool canBindDevices() const override                             { return false; }
    juce::StringArray getAvailableMidiInputs() const override        { return { "Keys" }; }
    juce::StringArray getAvailableMidiOutputs() const override       { return { "Synth" }; }
    void setMidiInput (const juce::String& name) override            { record ("setMidiInput " + name.toStdString()); }
    void setMidiOutput (const juce::String& name) override           { record ("setMidiOutput " + name.toStdString()); }
    juce::String getMidiInputName() const override                   { return {}; }
    juce::String getMidiOutputName() const override                  { return {}; }
    juce::String getRememberedInputName() const override             { return {}; }
    juce::String getRememberedOutputName() const override            { return {}; }
    int getDeviceListGeneration() const override                     { return 0; }

    std::uint16_t getLitClasses() const override                     { return litClasses; }
    void sendMappingController (int pitchClass) override             { record ("sendMappingController " + std::to_string (pitchClass)); }
    void sendAllSwitchStates() override                              { record ("sendAllSwitchStates"); }
    void turnAllSwitchesOff() override                               { record ("turnAllSwitchesOff"); }

    bool isShowingChord() const override                             { return showingChord; }
    void setShowingChord (bool shouldShow) override
    {
        showingChord = shouldShow;
        record (std::string ("setShowingChord ") + (shouldShow ? "on" : "off"));
    }

    ChordNames::Name getChordName (std::uint16_t states) const override { return ChordNames::name (states, -1); }
    juce::String setOscTarget (const juce::String&, const juce::String&) override { return {}; }
    juce::String getOscTarget() const override                       { return {}; }
    juce::String getOscPrefix() const override                       { return {}; }
    juce::String getOscProblem() const override                      { return {}; }
    std::uint64_t getOscDroppedCount() const override                { return 0; }
    void setResendPeriod (int) override                              {}
    int getResendPeriod() const override                             { return 0; }
    void tellHostStateChanged() override                             { record ("tellHostStateChanged"); }
};

struct PanelOverModel : ::testing::Test
{
    FakeModel model;
    SwitchPanel panel { model };
    ZentrelEditorInspector ui { panel };

    juce::String status()
    {
        panel.timerCallback();
        return ui.statusLabel().getText();
    }
};

using Calls = std::vector<std::string>;
} // namespace

TEST_F (PanelOverModel, WithoutDevicesBothBoxesHoldTheHostsEntryAloneAndTakeNoPick)
{
    EXPECT_EQ (panel.getWidth(), 500);
    EXPECT_EQ (panel.getHeight(), 400);

    for (auto* box : { &ui.midiInputBox(), &ui.midiOutputBox() })
    {
        SCOPED_TRACE (box == &ui.midiInputBox() ? "input" : "output");
        ASSERT_EQ (box->getNumItems(), 1) << "no device listed, no way to none";
        EXPECT_EQ (box->getItemText (0), "Host MIDI (Test host)");
        EXPECT_EQ (box->getSelectedId(), HostMidiView::itemId);
        EXPECT_EQ (box->getText(), "Host MIDI (Test host)");
        EXPECT_FALSE (box->isEnabled());
    }

    EXPECT_EQ (status(), "IN: Host MIDI (Test host) Ch3 | OUT: Host MIDI Ch5");
    model.settings[Setting::anyChannel] = 1;
    model.settings[Setting::outputChannel] = 16;
    EXPECT_EQ (status(), "IN: Host MIDI (Test host) all Ch | OUT: Host MIDI Ch16");

    // Ticks keep the boxes as they are: nothing asks for devices.
    EXPECT_EQ (ui.midiInputBox().getNumItems(), 1);
    EXPECT_EQ (ui.midiOutputBox().getNumItems(), 1);
    EXPECT_TRUE (model.calls.empty()) << "building and ticking changes nothing in the model";
}

TEST_F (PanelOverModel, PicksAndClicksCallTheModel)
{
    struct Case
    {
        const char* what;
        std::function<void (ZentrelEditorInspector&)> pick;
        Calls expected;
    };

    const auto select = [] (juce::ComboBox& (ZentrelEditorInspector::*box)(), int id)
    {
        return [box, id] (ZentrelEditorInspector& inspector) { (inspector.*box)().setSelectedId (id, juce::sendNotificationSync); };
    };

    const Case cases[] = {
        { "input channel 9", select (&ZentrelEditorInspector::inputChannelBox, 9),
          { "changeSetting anyChannel 0", "changeSetting inputChannel 9" } },
        { "any input channel", select (&ZentrelEditorInspector::inputChannelBox, ZentrelEditorInspector::anyChannelItemId()),
          { "changeSetting anyChannel 1" } },
        { "output channel 16", select (&ZentrelEditorInspector::outputChannelBox, 16), { "changeSetting outputChannel 16" } },
        { "CC 0", select (&ZentrelEditorInspector::baseCCBox, 1), { "changeSetting baseCC 0" } },
        { "CC 116", select (&ZentrelEditorInspector::baseCCBox, 117), { "changeSetting baseCC 116" } },
        { "mapping button E", [] (ZentrelEditorInspector& i) { i.mappingButton (4).onClick(); }, { "sendMappingController 4" } },
    };

    for (const auto& c : cases)
    {
        SCOPED_TRACE (c.what);
        model.calls.clear();
        c.pick (ui);
        EXPECT_EQ (model.calls, c.expected);
    }
}

TEST_F (PanelOverModel, OptionsMenuItemsCallTheModel)
{
    using Item = ZentrelEditorInspector::MenuItem;

    struct Case
    {
        int item;
        Calls expected;
    };

    // Each mode toggles from the model's value now (obeying All Notes Off starts on).
    const Case cases[] = {
        { Item::countHeldItem,                 { "changeSetting countHeld 1" } },
        { Item::countHeldItem,                 { "changeSetting countHeld 0" } },
        { Item::anyChannelItem,                { "changeSetting anyChannel 1" } },
        { Item::obeyAllNotesOffItem,           { "changeSetting obeyAllNotesOff 0" } },
        { Item::tapMappingItem,                { "changeSetting tapMapping 1" } },
        { Item::sendAllSwitchStatesItem,       { "sendAllSwitchStates" } },
        { Item::turnAllSwitchesOffItem,        { "turnAllSwitchesOff" } },
        { LightsAndVisualsMenu::showChordItem, { "setShowingChord on", "tellHostStateChanged" } },
        { LightsAndVisualsMenu::showChordItem, { "setShowingChord off", "tellHostStateChanged" } },
    };

    for (const auto& c : cases)
    {
        SCOPED_TRACE (c.item);
        model.calls.clear();
        ui.pickPluginMenuItem (c.item);
        EXPECT_EQ (model.calls, c.expected);
    }

    // The menu's ticks are the model's values.
    model.settings[Setting::countHeld] = 1;
    model.settings[Setting::obeyAllNotesOff] = 0;
    std::map<juce::String, bool> ticks;
    const auto menu = ui.pluginMenu();

    for (juce::PopupMenu::MenuItemIterator entries (menu, true); entries.next();)
        ticks[entries.getItem().text] = entries.getItem().isTicked;

    EXPECT_TRUE (ticks.at ("Count held notes"));
    EXPECT_TRUE (ticks.at ("Any input channel"));
    EXPECT_FALSE (ticks.at ("Obey All Notes Off"));
    EXPECT_TRUE (ticks.at ("Tap mapping (127 then 0)"));
}

TEST_F (PanelOverModel, StripsAndBoxesFollowTheModel)
{
    const juce::Colour green { 0xff008000 }, darkGrey { 0xff555555 };

    for (const int lit : { 0x000, 0x001, 0x891, 0x800, 0xfff, 0x000 })
    {
        SCOPED_TRACE (lit);
        model.litClasses = (std::uint16_t) lit;
        panel.timerCallback();

        for (int pitchClass = 0; pitchClass < 12; ++pitchClass)
            EXPECT_EQ (ui.indicator (pitchClass).findColour (juce::Label::backgroundColourId),
                       (lit & (1 << pitchClass)) != 0 ? green : darkGrey) << "class " << pitchClass;
    }

    // Settings changed elsewhere (host automation) reach the boxes with the next tick.
    model.settings[Setting::baseCC] = 64;
    model.settings[Setting::outputChannel] = 2;
    model.settings[Setting::anyChannel] = 1;
    panel.timerCallback();
    EXPECT_EQ (ui.baseCCBox().getText(), "CC 64");
    EXPECT_EQ (ui.outputChannelBox().getSelectedId(), 2);
    EXPECT_EQ (ui.inputChannelBox().getSelectedId(), ZentrelEditorInspector::anyChannelItemId());

    // The chord, once shown, is the model's name for the lit classes.
    model.showingChord = true;
    model.litClasses = 0x091; // C, E, G
    EXPECT_TRUE (status().endsWith (" | Chord: C")) << status();
    EXPECT_TRUE (model.calls.empty());
}
