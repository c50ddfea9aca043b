/*
 * Looks at the processor as a plugin host sees it: its parameters, their change messages and
 * gestures, the MIDI of a processed block, and loaded state. The fixture replaces the processor
 * with one made for plugin hosting, and a few tests make a second one without that to show where
 * the app differs. A parameter has no value of its own beside the setting, so tests write on one
 * side and read on the other. Changes reach the controllers with the next block and the editor's
 * boxes with the next tick.
 */
#include "support/EditorFixture.h"
#include "support/HostBlocks.h"

#include <cmath>
#include <limits>

namespace
{
/** What a host records of one parameter: values and gestures, in order, as "baseCC begin",
    "baseCC = CC 40", "baseCC end". */
struct HostRecorder final : juce::AudioProcessorListener
{
    // Registers itself here and takes itself off in the destructor, so the processor must outlive
    // the recorder. A local in a test does this, as the processor belongs to the fixture.
    explicit HostRecorder (ZentrelProcessor& p) : processor (p) { processor.addListener (this); }
    ~HostRecorder() override { processor.removeListener (this); }

    // The host gets a normalised value from 0 to 1. It is turned into the parameter's own text, so
    // a record reads "baseCC = CC 40" and not 0.3448.
    void audioProcessorParameterChanged (juce::AudioProcessor*, int index, float value) override
    {
        auto* parameter = processor.getParameters()[index];
        record.push_back (idOf (index) + " = " + parameter->getText (value, 100).toStdString());
    }

    void audioProcessorParameterChangeGestureBegin (juce::AudioProcessor*, int index) override { record.push_back (idOf (index) + " begin"); }
    void audioProcessorParameterChangeGestureEnd (juce::AudioProcessor*, int index) override   { record.push_back (idOf (index) + " end"); }
    // The listener class requires this method, but changes of this kind are not part of the
    // record.
    void audioProcessorChanged (juce::AudioProcessor*, const ChangeDetails&) override {}

    // Listener calls carry an index, while the tests name parameters by ID. One without an ID
    // gives "?", which matches no expected record.
    std::string idOf (int index) const
    {
        auto* parameter = dynamic_cast<juce::AudioProcessorParameterWithID*> (processor.getParameters()[index]);
        return parameter != nullptr ? parameter->getParameterID().toStdString() : "?";
    }

    ZentrelProcessor& processor;
    std::vector<std::string> record;
};

struct HostParameters : EditorFixture
{
    HostParameters()
    {
        // Has to happen before a test builds the editor, which would otherwise be attached to the
        // processor replaced here.
        processor = std::make_unique<ZentrelProcessor> (devices, ZentrelProcessor::Hosting::plugin);
    }

    juce::AudioProcessorParameter& parameter (const juce::String& id)
    {
        for (auto* p : processor->getParameters())
            if (auto* withId = dynamic_cast<juce::AudioProcessorParameterWithID*> (p); withId != nullptr && withId->getParameterID() == id)
                return *p;

        // ADD_FAILURE marks the test as failed but doesn't leave the function, and a reference
        // must be returned all the same. The static dummy lets the caller go on without a null to
        // follow.
        ADD_FAILURE() << "no parameter " << id;
        static juce::AudioParameterBool missing { juce::ParameterID { "missing", 1 }, "missing", false };
        return missing;
    }

    /** Sets a parameter as a host does (the wrappers call setValue, then tell the listeners). */
    void hostSets (const juce::String& id, float normalised)
    {
        auto& p = parameter (id);
        p.setValue (normalised);
        p.sendValueChangedMessageToListeners (normalised);
    }

    // The same MIDI buffer goes in and comes out, so the result has the events played as well as
    // the controllers made from them. The block is 64 samples long and has no audio channels;
    // event positions have to lie below 64.
    std::vector<std::string> runHostBlock (const std::vector<HostEvent>& events)
    {
        auto midi = bufferOf (events);
        juce::AudioBuffer<float> audio (0, 64);
        processor->processBlock (audio, midi);
        return eventsOf (midi);
    }
};
} // namespace

TEST_F (HostParameters, ThePluginListsTheSevenSettingsWithNamesTextsAndRanges)
{
    // The three texts are those for the normalised values 0, 1 and the default.
    struct Case
    {
        const char* id;
        const char* name;
        int numSteps;
        bool isBoolean;
        const char *lowest, *highest, *byDefault;
    };

    // The rows stand in the order of the parameters, which is checked by index. The number of
    // steps counts both ends: CC 0 to CC 116 makes 117, and a switch has 2.
    const Case cases[] = {
        { "inputChannel",    "Input channel",      16,  false, "Ch 1", "Ch 16",  "Ch 7" },
        { "anyChannel",      "Any input channel",  2,   true,  "Off",  "On",     "On" },
        { "outputChannel",   "Output channel",     16,  false, "Ch 1", "Ch 16",  "Ch 8" },
        { "baseCC",          "Base CC",            117, false, "CC 0", "CC 116", "CC 20" },
        { "countHeld",       "Count held notes",   2,   true,  "Off",  "On",     "Off" },
        { "obeyAllNotesOff", "Obey All Notes Off", 2,   true,  "Off",  "On",     "Off" },
        { "tapMapping",      "Tap",                2,   true,  "Off",  "On",     "Off" },
    };

    const auto& listed = processor->getParameters();
    // Stops the test when the counts differ, because the loop uses the parameter index for the
    // table too.
    ASSERT_EQ (listed.size(), (int) std::size (cases)) << "the seven settings, nothing else";

    for (int i = 0; i < listed.size(); ++i)
    {
        const auto& c = cases[i];
        SCOPED_TRACE (c.id);
        auto* p = dynamic_cast<juce::AudioProcessorParameterWithID*> (listed[i]);
        ASSERT_NE (p, nullptr) << "a stable ID for sessions";
        EXPECT_EQ (p->getParameterID(), c.id);
        EXPECT_EQ (p->getName (100), c.name);
        EXPECT_EQ (p->getNumSteps(), c.numSteps);
        EXPECT_TRUE (p->isDiscrete());
        EXPECT_EQ (p->isBoolean(), c.isBoolean);
        EXPECT_TRUE (p->isAutomatable());
        EXPECT_EQ (p->getText (0.0f, 100), c.lowest);
        EXPECT_EQ (p->getText (1.0f, 100), c.highest);
        EXPECT_EQ (p->getText (p->getDefaultValue(), 100), c.byDefault);
        EXPECT_EQ (p->getCurrentValueAsText(), c.byDefault) << "a new instance is at the defaults";
        // Text to value and back must give the same text, at the end of the range where rounding
        // could fall off by one.
        EXPECT_EQ (p->getText (p->getValueForText (c.highest), 100), c.highest) << "a typed value reads back";
    }
}

TEST_F (HostParameters, TheAppHasNoParametersAndKeepsItsStereoBusesThePluginHasNoAudio)
{
    // Made without a hosting argument, which is how the app's kind of processor is made here.
    ZentrelProcessor app (devices);
    EXPECT_TRUE (app.getParameters().isEmpty());
    EXPECT_EQ (app.getTotalNumInputChannels(), 2);
    EXPECT_EQ (app.getTotalNumOutputChannels(), 2);

    EXPECT_EQ (processor->getBusCount (true), 0);
    EXPECT_EQ (processor->getBusCount (false), 0);
    EXPECT_TRUE (processor->checkBusesLayoutSupported (processor->getBusesLayout()));
}

TEST_F (HostParameters, EachParameterIsTheSettingItselfAndValuesOutOfRangeAreLimited)
{
    struct Case
    {
        const char* id;
        float normalised;
        Setting setting;
        std::int32_t expected;
    };

    // NaN is neither below nor above a limit, so plain comparisons would let it through. The
    // outputChannel row expects the lowest channel for it.
    const auto nan = std::numeric_limits<float>::quiet_NaN();
    // A value is limited to 0 to 1, scaled to the range and rounded. For a channel 0.51 gives 0.51
    // * 15 = 7.65, rounded to 8, and so channel 9; for the base 40 / 116 gives 40. The switches go
    // on from the middle up, so 0.4 is off and 0.6 is on.
    const Case cases[] = {
        { "inputChannel",    0.0f,           Setting::inputChannel,    1 },
        { "inputChannel",    3.0f / 15.0f,   Setting::inputChannel,    4 },
        { "inputChannel",    1.0f,           Setting::inputChannel,    16 },
        { "inputChannel",    -0.5f,          Setting::inputChannel,    1 },
        { "inputChannel",    7.0f,           Setting::inputChannel,    16 },
        { "outputChannel",   nan,            Setting::outputChannel,   1 },
        { "outputChannel",   0.51f,          Setting::outputChannel,   9 },
        { "baseCC",          40.0f / 116.0f, Setting::baseCC,          40 },
        { "baseCC",          1.5f,           Setting::baseCC,          116 },
        { "baseCC",          -1.0f,          Setting::baseCC,          0 },
        { "anyChannel",      0.0f,           Setting::anyChannel,      0 },
        { "countHeld",       1.0f,           Setting::countHeld,       1 },
        { "countHeld",       0.4f,           Setting::countHeld,       0 },
        { "obeyAllNotesOff", 0.6f,           Setting::obeyAllNotesOff, 1 },
        { "tapMapping",      2.0f,           Setting::tapMapping,      1 },
    };

    for (const auto& c : cases)
    {
        SCOPED_TRACE (std::string (c.id) + " set to " + std::to_string (c.normalised));
        auto& p = parameter (c.id);
        p.setValue (c.normalised);
        EXPECT_EQ (processor->getSetting (c.setting), c.expected);

        const auto back = p.getValue();
        EXPECT_TRUE (back >= 0.0f && back <= 1.0f);
        // A host that saves a value and sets it again must not move the setting. Channel 9 reads
        // back as 8 / 15, not as the 0.51 that was set, and that gives channel 9 again.
        p.setValue (back);
        EXPECT_EQ (processor->getSetting (c.setting), c.expected) << "the value read back sets the same setting";
    }

    // The other way round: a setting changed without the host shows in its parameter.
    processor->baseCC = 100;
    EXPECT_EQ (parameter ("baseCC").getCurrentValueAsText(), "CC 100");
    // The third of the four modes is obeyAllNotesOff. Setting them together also switches
    // any-channel off, which is on in a new plugin.
    processor->setPlayingModes ({ false, false, true, false });
    EXPECT_EQ (parameter ("obeyAllNotesOff").getCurrentValueAsText(), "On");
    EXPECT_EQ (parameter ("anyChannel").getCurrentValueAsText(), "Off");
}

TEST_F (HostParameters, AutomationChangesTheControllersFromThatPointOn)
{
    // C on with the defaults (any channel, out Ch 8, CC 20), then the host moves base and output
    // channel between blocks: D's controller follows, and C's release too (the receiver's
    // controllers are the plugin's to choose; the editor and the app do the same).
    EXPECT_EQ (runHostBlock ({ { 10, { 0x90, 60, 100 } } }),
               (std::vector<std::string> { "10: 90 3C 64", "10: B7 14 7F" }));

    // 40 / 116 makes the base 40, and 2 / 15 makes the output channel 1 + 2 = 3, whose controllers
    // have the status B2 where channel 8 had B7.
    hostSets ("baseCC", 40.0f / 116.0f);
    hostSets ("outputChannel", 2.0f / 15.0f);

    // D is 40 + 2 = 42, hex 2A. C was lit under CC 20 on channel 8, but its release goes out as CC
    // 40, hex 28, on channel 3.
    EXPECT_EQ (runHostBlock ({ { 5, { 0x90, 62, 100 } }, { 20, { 0x80, 60, 0 } } }),
               (std::vector<std::string> { "5: 90 3E 64", "5: B2 2A 7F", "20: 80 3C 00", "20: B2 28 00" }));

    // Any-channel off by automation: only the input channel (7) is followed from then on.
    hostSets ("anyChannel", 0.0f);
    // 90 is channel 1, so its note passes through without a controller. 96 is channel 7, and F
    // gives 40 + 5 = 45, hex 2D.
    EXPECT_EQ (runHostBlock ({ { 1, { 0x90, 64, 100 } }, { 2, { 0x96, 65, 100 } } }),
               (std::vector<std::string> { "1: 90 40 64", "2: 96 41 64", "2: B2 2D 7F" }));
}

TEST_F (HostParameters, AnEditorChangeIsAParameterChangeWithItsGesture)
{
    buildEditor();
    // Added after the editor is built, so that the record begins with the changes made below.
    HostRecorder host (*processor);
    auto view = inspect();

    struct Case
    {
        const char* what;
        std::function<void()> change;
        std::vector<std::string> recorded;
    };

    // The rows run in order on one processor. Any-channel begins on, so picking channel 3 has to
    // switch it off first and then set the channel, which gives two gestures. The "Any" row
    // switches it on again, and that is why the menu entry after it records "Off". Tap is picked
    // twice and comes back to off.
    const Case cases[] = {
        { "base CC box", [&] { view.baseCCBox().setSelectedId (41, juce::sendNotificationSync); },
          { "baseCC begin", "baseCC = CC 40", "baseCC end" } },
        { "output channel box", [&] { view.outputChannelBox().setSelectedId (3, juce::sendNotificationSync); },
          { "outputChannel begin", "outputChannel = Ch 3", "outputChannel end" } },
        { "a channel in the input box turns any-channel off",
          [&] { view.inputChannelBox().setSelectedId (3, juce::sendNotificationSync); },
          { "anyChannel begin", "anyChannel = Off", "anyChannel end", "inputChannel begin", "inputChannel = Ch 3", "inputChannel end" } },
        { "Any in the input box", [&] { view.inputChannelBox().setSelectedId (view.anyChannelItemId(), juce::sendNotificationSync); },
          { "anyChannel begin", "anyChannel = On", "anyChannel end" } },
        { "menu: count held notes", [&] { view.pickPluginMenuItem (ZentrelEditorInspector::MenuItem::countHeldItem); },
          { "countHeld begin", "countHeld = On", "countHeld end" } },
        { "menu: any input channel", [&] { view.pickPluginMenuItem (ZentrelEditorInspector::MenuItem::anyChannelItem); },
          { "anyChannel begin", "anyChannel = Off", "anyChannel end" } },
        { "menu: obey All Notes Off", [&] { view.pickPluginMenuItem (ZentrelEditorInspector::MenuItem::obeyAllNotesOffItem); },
          { "obeyAllNotesOff begin", "obeyAllNotesOff = On", "obeyAllNotesOff end" } },
        { "menu: tap", [&] { view.pickPluginMenuItem (ZentrelEditorInspector::MenuItem::tapMappingItem); },
          { "tapMapping begin", "tapMapping = On", "tapMapping end" } },
        { "menu: tap again", [&] { view.pickPluginMenuItem (ZentrelEditorInspector::MenuItem::tapMappingItem); },
          { "tapMapping begin", "tapMapping = Off", "tapMapping end" } },
    };

    for (const auto& c : cases)
    {
        SCOPED_TRACE (c.what);
        host.record.clear();
        c.change();
        EXPECT_EQ (host.record, c.recorded);
    }

    EXPECT_EQ (processor->getSettings().baseCC, 40);
    EXPECT_EQ (processor->getSettings().outputChannel, 3);
    EXPECT_EQ (processor->getSettings().inputChannel, 3);
    // The first field is countHeld and the third obeyAllNotesOff, the two modes still on after the
    // rows above.
    EXPECT_EQ (processor->getPlayingModes(), (PlayingModes { true, false, true, false }));
}

TEST_F (HostParameters, HostAutomationMovesTheEditorsBoxes)
{
    buildEditor();
    auto view = inspect();
    EXPECT_EQ (view.inputChannelBox().getSelectedId(), view.anyChannelItemId()) << "a new instance follows any channel";
    EXPECT_EQ (view.inputChannelBox().getItemId (0), view.anyChannelItemId()) << "Any comes first";

    // 64 / 116 is CC 64, 1.0 is channel 16, and 4 / 15 is channel 5. The last one can't be seen
    // until any-channel goes off.
    hostSets ("baseCC", 64.0f / 116.0f);
    hostSets ("outputChannel", 1.0f);
    hostSets ("inputChannel", 4.0f / 15.0f);
    editor->getPanel().timerCallback();
    EXPECT_EQ (view.baseCCBox().getText(), "CC 64");
    EXPECT_EQ (view.outputChannelBox().getText(), "16");
    EXPECT_EQ (view.inputChannelBox().getSelectedId(), view.anyChannelItemId()) << "the channel waits while any-channel is on";

    hostSets ("anyChannel", 0.0f);
    editor->getPanel().timerCallback();
    EXPECT_EQ (view.inputChannelBox().getText(), "5");

    hostSets ("anyChannel", 1.0f);
    editor->getPanel().timerCallback();
    EXPECT_EQ (view.inputChannelBox().getText(), "Any");
}

TEST_F (HostParameters, TheMenuButtonFitsThePluginsWindowAndReachesTheSwitchActions)
{
    // Bound before the editor is built, so the window is laid out with devices in use.
    bindKeysAndSynth();
    buildEditor();
    auto view = inspect();
    auto& button = view.pluginMenuButton();

    EXPECT_TRUE (button.isVisible());
    EXPECT_TRUE (editor->getLocalBounds().contains (button.getBounds()));

    for (const auto& [name, child] : view.namedChildren())
    {
        SCOPED_TRACE (name);
        // A hidden child may share the button's place; the overlap counts for visible ones.
        EXPECT_FALSE (child->isVisible() && child->getBounds().intersects (button.getBounds())) << "overlaps the menu button";
    }

    // D is lit; the actions' controllers go at the start of the next block.
    runHostBlock ({ { 0, { 0x90, 62, 100 } } });
    view.pickPluginMenuItem (ZentrelEditorInspector::MenuItem::sendAllSwitchStatesItem);
    // An empty block is enough to fetch the controllers, and without input events the twelve of
    // them are all that comes out.
    const auto states = runHostBlock ({});
    ASSERT_EQ (states.size(), 12u);
    // Entry p is switch p at CC 20 + p: C is hex 14 and off, D is hex 16 and on with 7F.
    EXPECT_EQ (states[0], "0: B7 14 00");
    EXPECT_EQ (states[2], "0: B7 16 7F");

    view.pickPluginMenuItem (ZentrelEditorInspector::MenuItem::turnAllSwitchesOffItem);
    // Eleven switches were off already, but their zeros are sent too, which also puts right a
    // receiver that had lost track.
    const auto offs = runHostBlock ({});
    ASSERT_EQ (offs.size(), 12u) << "every switch off at the receiver";
    EXPECT_EQ (offs[2], "0: B7 16 00");
    EXPECT_FALSE (processor->pitchClassActive[2].load());

    // The app's window has neither the button nor the "Any" entry.
    auto app = std::make_unique<ZentrelProcessor> (devices);
    // Declared after its processor, so it is destroyed before it.
    ZentrelEditor appEditor (*app);
    ZentrelEditorInspector appView { appEditor };
    EXPECT_FALSE (appView.pluginMenuButton().isVisible());
    EXPECT_EQ (appView.pluginMenuButton().getParentComponent(), nullptr);
    EXPECT_EQ (appView.inputChannelBox().getNumItems(), 16);
    EXPECT_EQ (appView.inputChannelBox().getItemId (0), 1);
}

TEST_F (HostParameters, LoadedStatesAreLimitedToTheRangesInThePluginAndKeptAsReadInTheApp)
{
    // All three numbers lie outside the plugin's ranges, and attributes such as anyChannel are
    // left out on purpose of the check further down.
    const juce::String text = R"(<ZentrelState midiInput="" midiOutput="" inputChannel="99" outputChannel="0" baseCC="-5" countHeld="1"/>)";
    juce::MemoryBlock block;
    // Wraps the XML in JUCE's binary form, the form in which the state is read back. parseXML
    // gives null for malformed text, so the literal above has to stay well-formed.
    juce::AudioProcessor::copyXmlToBinary (*juce::parseXML (text), block);

    HostRecorder host (*processor);
    ASSERT_TRUE (processor->applyState (block.getData(), (int) block.getSize()));
    // 99 comes down to 16, 0 goes up to 1 and -5 up to 0, the nearest ends of the ranges.
    EXPECT_EQ (processor->inputChannel.load(), 16);
    EXPECT_EQ (processor->outputChannel.load(), 1);
    EXPECT_EQ (processor->baseCC.load(), 0);
    EXPECT_EQ (parameter ("countHeld").getCurrentValueAsText(), "On");
    EXPECT_EQ (parameter ("anyChannel").getCurrentValueAsText(), "Off") << "a block without the attribute has it off";
    // One value line for each of the seven, changed or not. A begin or end of a gesture would add
    // to the count, so this also shows that loading makes none.
    EXPECT_EQ (host.record.size(), 7u) << "the host hears of every parameter after a loaded state";

    ZentrelProcessor app (devices);
    ASSERT_TRUE (app.applyState (block.getData(), (int) block.getSize()));
    // The app takes the same block without limiting it, so all three numbers stay as they were
    // written.
    EXPECT_EQ (app.inputChannel.load(), 99);
    EXPECT_EQ (app.outputChannel.load(), 0);
    EXPECT_EQ (app.baseCC.load(), -5);

    // An unreadable block changes nothing and tells the host nothing.
    host.record.clear();
    // Taken after the first load, so an unreadable block that fell back to the defaults would be
    // noticed.
    const auto before = processor->getSettings();
    EXPECT_FALSE (processor->applyState ("hello", 5));
    EXPECT_EQ (processor->getSettings(), before);
    EXPECT_TRUE (host.record.empty());
}
