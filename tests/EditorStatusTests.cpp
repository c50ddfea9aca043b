/*
 * Drives the editor's periodic refresh by hand and checks what the window then says. A test sets
 * up the processor, its flags or the device lists, calls timerCallback on the panel in place of
 * waiting for a timer, and reads labels, strips and boxes through inspect(). Nothing is expected
 * to show before that call, so a change without a tick after it leaves the old text standing. The
 * panel belongs to the editor, so buildEditor has to run before the first tick. The expected
 * strings are compared whole in nearly all cases, so a change of wording in the status line has to
 * be made here too.
 */
#include "support/EditorFixture.h"

using EditorStatus = EditorFixture;

namespace
{
// Both are opaque ARGB values: green is what a strip shows while its flag is set, dark grey what
// it shows after a tick with the flag clear.
const juce::Colour green { 0xff008000 }, darkGrey { 0xff555555 };

// findColour falls back to the look-and-feel when a label has no colour of its own, so the result
// can't tell an untouched strip from one that was set. Whoever needs that difference has to ask
// isColourSpecified.
std::vector<juce::Colour> stripColours (ZentrelEditorInspector ui)
{
    std::vector<juce::Colour> colours;

    for (int p = 0; p < 12; ++p)
        colours.push_back (ui.indicator (p).findColour (juce::Label::backgroundColourId));

    return colours;
}

// Starts with twelve dark grey entries and turns the listed ones green, so { 0, 11 } gives green
// at both ends and ten grey between, and an empty list gives twelve greys. The index is not
// checked, so the values must lie in 0 to 11.
std::vector<juce::Colour> stripsWithOnlyOn (std::initializer_list<int> sounding)
{
    std::vector<juce::Colour> colours (12, darkGrey);

    for (auto p : sounding)
        colours[(size_t) p] = green;

    return colours;
}
} // namespace

TEST_F (EditorStatus, StatusLineNamesBoundDevicesAndChannels)
{
    // A row gives all four values the line is made from, so no row depends on what the one before
    // left in the processor.
    struct Case
    {
        juce::String inputName;
        int inputChannel;
        juce::String outputName;
        int outputChannel;
        juce::String expected;
    };

    // A side appears when its name is not empty, and its channel is left out along with it.
    // Channels are printed as they are stored, even 0 and -1, which are no MIDI channels. The last
    // row has a separator and a channel text inside the device name: "A | B Ch3" on channel 1 must
    // come out as "IN: A | B Ch3 Ch1", with the name taken as it is.
    const Case cases[] = {
        { "", 7, "", 8, "No MIDI devices selected" },
        { "Keys", 7, "", 8, "IN: Keys Ch7" },
        { "", 7, "Synth", 8, "OUT: Synth Ch8" },
        { "Keys", 7, "Synth", 8, "IN: Keys Ch7 | OUT: Synth Ch8" },
        { "Keys", 16, "Synth", 0, "IN: Keys Ch16 | OUT: Synth Ch0" },
        { "Keys", -1, "", 3, "IN: Keys Ch-1" },
        { "", 2, "Synth", -1, "OUT: Synth Ch-1" },
        { "A | B Ch3", 1, "Out Ch9", 2, "IN: A | B Ch3 Ch1 | OUT: Out Ch9 Ch2" },
    };

    buildEditor();

    for (const auto& c : cases)
    {
        SCOPED_TRACE (c.expected);
        // Written straight into the fields, without opening a device: the line must follow the
        // names the processor holds, whether or not such a device is listed.
        processor->midiInputName = c.inputName;
        processor->inputChannel = c.inputChannel;
        processor->midiOutputName = c.outputName;
        processor->outputChannel = c.outputChannel;

        editor->getPanel().timerCallback();
        EXPECT_EQ (inspect().statusLabel().getText(), c.expected);
    }
}

TEST_F (EditorStatus, RememberedDevicesThatAreNotBoundShowAsNotConnected)
{
    // A remembered name is the device wanted, a bound name the one in use. Keeping them apart lets
    // a row describe a device that was chosen once and is not there now.
    struct Case
    {
        juce::String remembered[2], bound[2]; // input, output
        juce::String expected;
    };

    // A bound name is shown with its channel, a remembered one without a binding as not connected,
    // and a side with neither is left out. The two sides are decided separately, as the second and
    // third rows show. No row sets a channel: Ch7 and Ch8 are what the processor starts with.
    const Case cases[] = {
        { { "Keys", "Synth" }, { "", "" }, "IN: Keys (not connected) | OUT: Synth (not connected)" },
        { { "Keys", "Synth" }, { "Keys", "" }, "IN: Keys Ch7 | OUT: Synth (not connected)" },
        { { "Keys", "Synth" }, { "", "Synth" }, "IN: Keys (not connected) | OUT: Synth Ch8" },
        { { "Keys", "" }, { "", "" }, "IN: Keys (not connected)" },
        { { "", "Synth" }, { "", "" }, "OUT: Synth (not connected)" },
        { { "Keys", "Synth" }, { "Keys", "Synth" }, "IN: Keys Ch7 | OUT: Synth Ch8" },
    };

    buildEditor();

    for (const auto& c : cases)
    {
        SCOPED_TRACE (c.expected);
        processor->rememberedInputName = c.remembered[0];
        processor->rememberedOutputName = c.remembered[1];
        processor->midiInputName = c.bound[0];
        processor->midiOutputName = c.bound[1];

        editor->getPanel().timerCallback();
        EXPECT_EQ (inspect().statusLabel().getText(), c.expected);
    }
}

TEST_F (EditorStatus, DevicePickShowsAtTheNextTick)
{
    // The lists are filled before the editor is built, so that its pickers have a row to select.
    devices.setInputs ({ { "Keys", "in-1" } });
    devices.setOutputs ({ { "Synth", "out-1" } });
    buildEditor();
    auto ui = inspect();
    // Puts the text for nothing bound into the label. Without this tick the check after the picks
    // would have no known old text to find.
    editor->getPanel().timerCallback();

    // Device ids count from 1 in list order, so 1 is the first device here. The synchronous
    // notification runs the box's change callback before setSelectedId returns, so no message loop
    // has to run.
    ui.midiInputBox().setSelectedId (1, juce::sendNotificationSync);
    ui.midiOutputBox().setSelectedId (1, juce::sendNotificationSync);
    ui.outputChannelBox().setSelectedId (16, juce::sendNotificationSync);
    EXPECT_EQ (ui.statusLabel().getText(), "No MIDI devices selected") << "the callbacks only change the processor";

    editor->getPanel().timerCallback();
    EXPECT_EQ (ui.statusLabel().getText(), "IN: Keys Ch7 | OUT: Synth Ch16");
}

TEST_F (EditorStatus, StripsFollowThePitchClassFlags)
{
    buildEditor();
    auto ui = inspect();

    // isColourSpecified counts a colour set on the label itself and ignores the look-and-feel's,
    // so it shows that building the editor has not painted the strips yet.
    for (int p = 0; p < 12; ++p)
        EXPECT_FALSE (ui.indicator (p).isColourSpecified (juce::Label::backgroundColourId))
            << "before the first tick a strip has no colour of its own: " << p;

    editor->getPanel().timerCallback();
    // A tick paints the strips that are off as well: from here on they have dark grey as their own
    // colour.
    EXPECT_EQ (stripColours (ui), stripsWithOnlyOn ({})) << "all off";

    processor->pitchClassActive[4] = true;
    editor->getPanel().timerCallback();
    EXPECT_EQ (stripColours (ui), stripsWithOnlyOn ({ 4 })) << "only E on: the fifth strip of the upper row";

    // Two flags go on and one goes off before the same tick, which has to apply all three changes
    // at once.
    processor->pitchClassActive[0] = true;
    processor->pitchClassActive[11] = true;
    processor->pitchClassActive[4] = false;
    editor->getPanel().timerCallback();
    EXPECT_EQ (stripColours (ui), stripsWithOnlyOn ({ 0, 11 }));

    // A flag that goes on and off again between two ticks leaves no trace.
    processor->pitchClassActive[6] = true;
    processor->pitchClassActive[6] = false;
    // The same for a strip that is lit: its flag is clear for a moment but set again at the tick,
    // and the tick goes by the value it finds, so strip 0 stays green.
    processor->pitchClassActive[0] = false;
    processor->pitchClassActive[0] = true;
    editor->getPanel().timerCallback();
    EXPECT_EQ (stripColours (ui), stripsWithOnlyOn ({ 0, 11 }));

    for (int p = 0; p < 12; ++p)
        EXPECT_EQ (ui.indicator (p).getText(), "") << "strips never show text: " << p;
}

TEST_F (EditorStatus, EmptyDevicePickersSayWhenThereIsNoMidiSystem)
{
    // With a MIDI system the pickers keep the framework's texts; without one they name the cause.
    for (const auto available : { false, true })
    {
        SCOPED_TRACE (available ? "with a MIDI system" : "without a MIDI system");
        // Set before the editor is built, because the pickers are filled while it is being built
        // and take their texts then.
        devices.setAvailable (available);
        buildEditor();
        auto ui = inspect();

        // The list holds pointers because an initializer list can't hold references.
        for (auto* box : { &ui.midiInputBox(), &ui.midiOutputBox() })
        {
            EXPECT_EQ (box->getNumItems(), 0);
            EXPECT_EQ (box->getTextWhenNothingSelected(), available ? "" : "No MIDI system");
            EXPECT_EQ (box->getTextWhenNoChoicesAvailable(), available ? "(no choices)" : "No MIDI system");
        }

        // The editor of this round goes before the next round changes the availability and builds
        // another.
        editor.reset();
    }

    // The MIDI system turning up later: the next fill of a picker says what it always did.
    devices.setAvailable (false);
    // Built while there is no MIDI system, so the pickers start with the text that names the
    // cause.
    buildEditor();
    devices.setAvailable (true);
    devices.plugInInput ({ "Keys", "in-1" });
    // Plugging the device in would not be enough: a tick leaves the pickers alone while the
    // settings are unchanged. Choosing the input changes them, so the next tick fills the picker
    // again.
    processor->setMidiInput ("Keys");
    editor->getPanel().timerCallback();
    EXPECT_EQ (inspect().midiInputBox().getText(), "Keys");
    // An empty text is the framework's default, so the earlier "No MIDI system" must have been
    // taken back and not just hidden behind the selected name.
    EXPECT_EQ (inspect().midiInputBox().getTextWhenNothingSelected(), "");
}

// The channel trap: notes on a channel Zentrel does not listen to are named in the status line,
// with the channel listened to, for a few seconds after the last one; notes on the right channel
// change nothing.
TEST_F (EditorStatus, NotesOnAnotherChannelAreNamedForAFewSeconds)
{
    // Gets the processor's reports of ignored notes as its controller listener, and is read by the
    // panel for the notice. Both are given the same object, otherwise the panel would watch one
    // that hears nothing.
    IgnoredNoteWatch watch;
    processor->setControllerListener (&watch);
    processor->midiInputName = "Keys";
    buildEditor().getPanel().showIgnoredNotesFrom (&watch);
    auto ui = inspect();
    // Plays a whole note through the processor's MIDI callback, without a source device. The
    // release follows at once, so no note is left held between the steps of the test.
    const auto play = [this] (int channel, int note)
    {
        processor->handleIncomingMidiMessage (nullptr, juce::MidiMessage::noteOn (channel, note, (juce::uint8) 100));
        processor->handleIncomingMidiMessage (nullptr, juce::MidiMessage::noteOff (channel, note));
    };

    play (7, 60);
    editor->getPanel().timerCallback();
    EXPECT_EQ (ui.statusLabel().getText(), "IN: Keys Ch7") << "notes on the channel listened to change nothing";

    play (1, 60);
    play (3, 64);
    editor->getPanel().timerCallback();
    // Ignored notes came on channels 1 and 3 before this tick. The notice names one of them,
    // channel 1, and suggests that one for the Ch box.
    const juce::String notice = "Notes on channel 1 ignored: listening on channel 7. Set Ch to 1.";
    EXPECT_EQ (ui.statusLabel().getText(), notice);

    // Starts at 1 because the tick that brought the notice up counts as the first. If
    // ignoredNoteTicks were 3, the loop would run twice and the notice would have stood for three
    // ticks; the fourth, after the loop, takes it away.
    for (int tick = 1; tick < SwitchPanel::ignoredNoteTicks; ++tick)
        editor->getPanel().timerCallback();

    EXPECT_EQ (ui.statusLabel().getText(), notice) << "still shown just before the time is up";
    editor->getPanel().timerCallback();
    EXPECT_EQ (ui.statusLabel().getText(), "IN: Keys Ch7") << "gone a few seconds after the last ignored note";

    // Once the channel is the one the notes come on, the notice goes at once.
    play (1, 62);
    editor->getPanel().timerCallback();
    EXPECT_EQ (ui.statusLabel().getText(), notice);
    processor->inputChannel = 1;
    editor->getPanel().timerCallback();
    EXPECT_EQ (ui.statusLabel().getText(), "IN: Keys Ch1");

    // The watch is a local that ends with this function, while the processor belongs to the
    // fixture and lives on, so the pointer has to be withdrawn here.
    processor->setControllerListener (nullptr);
}

// With "Any input channel" on, no box or line names a single input channel.
TEST_F (EditorStatus, AnyInputChannelShowsAllInTheBoxAndTheStatusLine)
{
    processor->midiInputName = "Keys";
    processor->inputChannel = 1;
    buildEditor();
    auto ui = inspect();
    editor->getPanel().timerCallback();
    // The starting point has to be certain: the end of the test expects the box to come back to
    // this same "1".
    ASSERT_EQ (ui.inputChannelBox().getText(), "1");

    // The modes are read, changed in one field and written back as a whole, so the others keep
    // their values.
    auto modes = processor->getPlayingModes();
    modes.anyChannel = true;
    processor->setPlayingModes (modes);
    editor->getPanel().timerCallback();
    // JUCE uses id 0 for no selection. The box then shows its text for nothing selected, which is
    // how "All" appears without being an item in the list.
    EXPECT_EQ (ui.inputChannelBox().getSelectedId(), 0) << "no single channel selected";
    EXPECT_EQ (ui.inputChannelBox().getTextWhenNothingSelected(), "All") << "what the box shows then";
    EXPECT_FALSE (ui.inputChannelBox().isEnabled()) << "the channel counts again only once the mode is off";
    EXPECT_EQ (ui.statusLabel().getText(), "IN: Keys all Ch");
    EXPECT_EQ (processor->inputChannel.load(), 1) << "the channel is kept";

    modes.anyChannel = false;
    processor->setPlayingModes (modes);
    editor->getPanel().timerCallback();
    EXPECT_EQ (ui.inputChannelBox().getText(), "1");
    // The "All" text has to go when the mode does, or a channel outside the list would later be
    // shown as "All".
    EXPECT_EQ (ui.inputChannelBox().getTextWhenNothingSelected(), "");
    EXPECT_TRUE (ui.inputChannelBox().isEnabled());
    EXPECT_EQ (ui.statusLabel().getText(), "IN: Keys Ch1");
}

// A base that puts switches on 120-127 is said beside the box, with what those controllers do;
// any other base shows nothing there.
TEST_F (EditorStatus, ABaseReachingChannelModeControllersIsSaidBesideTheBox)
{
    // Switch p sends base + p for p from 0 to 11, kept to 7 bits. With 108 the last is 119, still
    // below the range; with 109 B reaches 120. With 112, G#/Ab is 112 + 8 = 120 and B is 123. 500
    // leaves 500 - 384 = 116, hence the same text as for 116. With 119, C is 119 itself, C#/Db to
    // G#/Ab are 120 to 127, and A starts again at 0. 148 leaves 20, which is far from the range.
    const std::pair<int, const char*> cases[] {
        { 20, "" },
        { 108, "" },
        { 109, "B sends CC 120 (All Sound Off): a channel-mode message, not a switch; it can silence or reset the receiver" },
        { 112, "G#/Ab to B send CC 120-123 (All Sound Off, Reset All Controllers, Local Control, All Notes Off): "
               "channel-mode messages, not switches; they can silence or reset the receiver" },
        { 116, "E to B send CC 120-127 (All Sound Off, Reset All Controllers, Local Control, All Notes Off, Omni Off, "
               "Omni On, Mono On, Poly On): channel-mode messages, not switches; they can silence or reset the receiver" },
        { 500, "E to B send CC 120-127 (All Sound Off, Reset All Controllers, Local Control, All Notes Off, Omni Off, "
               "Omni On, Mono On, Poly On): channel-mode messages, not switches; they can silence or reset the receiver" },
        // Past 127 the numbers wrap: A to B go to 0-2, C#/Db to G#/Ab land on 120-127.
        { 119, "C#/Db to G#/Ab send CC 120-127 (All Sound Off, Reset All Controllers, Local Control, All Notes Off, "
               "Omni Off, Omni On, Mono On, Poly On): channel-mode messages, not switches; they can silence or reset the receiver" },
        { 20 + 128, "" },          // as sent: the low 7 bits
    };

    buildEditor();
    auto ui = inspect();

    for (const auto& [base, expected] : cases)
    {
        SCOPED_TRACE (base);
        processor->baseCC = base;
        editor->getPanel().timerCallback();

        EXPECT_EQ (ui.channelModeLabel().getText(), expected);
        // The label is hidden when it has nothing to say, not just emptied.
        EXPECT_EQ (ui.channelModeLabel().isVisible(), juce::String (expected).isNotEmpty());
    }
}

TEST_F (EditorStatus, ShowChordAndOscAddToTheStatusLineOnlyWhenChosen)
{
    // The messages below are hex: 96 is a note-on for channel 7, the input channel here, and 64 is
    // velocity 100. The notes are 45 = 69 (A), 30 = 48 (C), 40 = 64 (E) and later 43 = 67 (G).
    buildEditor();
    bindKeysAndSynth();
    editor->getPanel().timerCallback();
    // Kept as the prefix for the later checks, so that they also show that the device part doesn't
    // change when something is added after it.
    const auto plain = inspect().statusLabel().getText();
    EXPECT_EQ (plain, "IN: Keys Ch7 | OUT: Synth Ch8");

    // A, C, E held: "Am"; the lowest note, C, is no root of it, so over its bass.
    ASSERT_TRUE (devices.playAndWait ("in-1", { midiFromHex ("96 45 64"), midiFromHex ("96 30 64"), midiFromHex ("96 40 64") }));
    editor->getPanel().timerCallback();
    EXPECT_EQ (inspect().statusLabel().getText(), plain) << "nothing added with the chord not shown";

    // Switched on while notes are held: the held classes are named at once, without a bass.
    processor->setShowingChord (true);
    editor->getPanel().timerCallback();
    EXPECT_EQ (inspect().statusLabel().getText(), plain + " | Chord: Am");

    // From the next change on, with the bass the board found: C, the root of one reading of C E G A.
    ASSERT_TRUE (devices.playAndWait ("in-1", { midiFromHex ("96 43 64") }));
    editor->getPanel().timerCallback();
    EXPECT_EQ (inspect().statusLabel().getText(), plain + " | Chord: C6");

    // With no class lit there is no chord to name. The part stays in the line with a dash, since
    // showing the chord is still on.
    processor->turnAllSwitchesOff();
    editor->getPanel().timerCallback();
    EXPECT_EQ (inspect().statusLabel().getText(), plain + " | Chord: -");

    // A target that cannot be found is said; taken away, the line is as before.
    processor->setShowingChord (false);
    processor->setOscTarget ("no-such-host.invalid:7700", "/zentrel");
    editor->getPanel().timerCallback();
    // Compared by its beginning only, since more may follow the part about the host. The chord
    // part must be gone by now, as the OSC text comes right after the devices.
    EXPECT_TRUE (inspect().statusLabel().getText().startsWith (plain + " | OSC: The OSC host 'no-such-host.invalid' cannot be found"))
        << inspect().statusLabel().getText();
    // An empty target switches the OSC output off, and its message goes with it at the next tick.
    processor->setOscTarget ({}, "/zentrel");
    editor->getPanel().timerCallback();
    EXPECT_EQ (inspect().statusLabel().getText(), plain);
}
