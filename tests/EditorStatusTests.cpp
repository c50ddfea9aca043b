/*
 * Tests what a tick of the editor carries over from the processor: the text of the status line and
 * the colours of the twelve strips. The tests change the processor, either directly or through a
 * box, then call timerCallback() by hand and read the labels, since the display follows only on
 * that call. The last test covers the texts that the device pickers show while they are empty.
 */
#include "support/EditorFixture.h"

using EditorStatus = EditorFixture;

namespace
{
const juce::Colour green { 0xff008000 }, darkGrey { 0xff555555 };

// findColour falls back to an inherited colour when a strip has none of its own, so these results
// describe the strips only once a tick has run.
std::vector<juce::Colour> stripColours (ZentrelEditorInspector ui)
{
    std::vector<juce::Colour> colours;

    for (int p = 0; p < 12; ++p)
        colours.push_back (ui.indicator (p).findColour (juce::Label::backgroundColourId));

    return colours;
}

// Builds the expected list for stripColours: green at the given indices, dark grey elsewhere. The
// indices must lie in 0 to 11, as they are used unchecked.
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
    struct Case
    {
        juce::String inputName;
        int inputChannel;
        juce::String outputName;
        int outputChannel;
        juce::String expected;
    };

    // A side with an empty name is dropped together with its channel, and the separator appears
    // only when both sides are there. Channels print as they are, even 0 and -1, and a name that
    // itself contains a bar or a channel text is not altered.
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
        // Each case sets all four fields, so nothing carries over from the case before.
        processor->midiInputName = c.inputName;
        processor->inputChannel = c.inputChannel;
        processor->midiOutputName = c.outputName;
        processor->outputChannel = c.outputChannel;

        editor->timerCallback();
        EXPECT_EQ (inspect().statusLabel().getText(), c.expected);
    }
}

TEST_F (EditorStatus, RememberedDevicesThatAreNotBoundShowAsNotConnected)
{
    struct Case
    {
        juce::String remembered[2], bound[2]; // input, output
        juce::String expected;
    };

    // A bound device shows its channel; one that is only remembered shows the note instead,
    // without a channel; a side with neither is left out. The test sets no channels, so the 7 and
    // 8 are the ones the processor starts with.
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

        editor->timerCallback();
        EXPECT_EQ (inspect().statusLabel().getText(), c.expected);
    }
}

TEST_F (EditorStatus, DevicePickShowsAtTheNextTick)
{
    devices.setInputs ({ { "Keys", "in-1" } });
    devices.setOutputs ({ { "Synth", "out-1" } });
    buildEditor();
    auto ui = inspect();
    // Writes the first status text, which the check after the picks expects to find unchanged.
    editor->timerCallback();

    // The synchronous notification runs the box's callback before the call returns, so the
    // processor has the pick by the next line.
    ui.midiInputBox().setSelectedId (1, juce::sendNotificationSync);
    ui.midiOutputBox().setSelectedId (1, juce::sendNotificationSync);
    ui.outputChannelBox().setSelectedId (16, juce::sendNotificationSync);
    EXPECT_EQ (ui.statusLabel().getText(), "No MIDI devices selected") << "the callbacks only change the processor";

    editor->timerCallback();
    EXPECT_EQ (ui.statusLabel().getText(), "IN: Keys Ch7 | OUT: Synth Ch16");
}

TEST_F (EditorStatus, StripsFollowThePitchClassFlags)
{
    buildEditor();
    auto ui = inspect();

    for (int p = 0; p < 12; ++p)
        EXPECT_FALSE (ui.indicator (p).isColourSpecified (juce::Label::backgroundColourId))
            << "before the first tick a strip has no colour of its own: " << p;

    editor->timerCallback();
    // An off strip gets its own dark grey from the tick, where before it had no colour set.
    EXPECT_EQ (stripColours (ui), stripsWithOnlyOn ({})) << "all off";

    processor->pitchClassActive[4] = true;
    editor->timerCallback();
    EXPECT_EQ (stripColours (ui), stripsWithOnlyOn ({ 4 })) << "only E on: the fifth strip of the upper row";

    processor->pitchClassActive[0] = true;
    processor->pitchClassActive[11] = true;
    // Turning 4 off in the same step shows that a tick also resets strips and doesn't only light
    // new ones.
    processor->pitchClassActive[4] = false;
    editor->timerCallback();
    EXPECT_EQ (stripColours (ui), stripsWithOnlyOn ({ 0, 11 }));

    // A flag that goes on and off again between two ticks leaves no trace.
    processor->pitchClassActive[6] = true;
    processor->pitchClassActive[6] = false;
    processor->pitchClassActive[0] = false;
    processor->pitchClassActive[0] = true;
    // The tick reads the flags as they stand now: 6 has ended off and 0 on, so the strips look the
    // same as before.
    editor->timerCallback();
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
        // Set before the editor is built, because the texts are read without any tick in between.
        devices.setAvailable (available);
        buildEditor();
        auto ui = inspect();

        for (auto* box : { &ui.midiInputBox(), &ui.midiOutputBox() })
        {
            EXPECT_EQ (box->getNumItems(), 0);
            EXPECT_EQ (box->getTextWhenNothingSelected(), available ? "" : "No MIDI system");
            EXPECT_EQ (box->getTextWhenNoChoicesAvailable(), available ? "(no choices)" : "No MIDI system");
        }

        // Each round starts with a new editor built under the other setting.
        editor.reset();
    }

    // The MIDI system turning up later: the next fill of a picker says what it always did.
    devices.setAvailable (false);
    buildEditor();
    devices.setAvailable (true);
    devices.plugInInput ({ "Keys", "in-1" });
    // Plugging in alone wouldn't do: the tick refills the device boxes when the settings have
    // changed, not when the device list has. Choosing the input makes that change.
    processor->setMidiInput ("Keys");
    editor->timerCallback();
    EXPECT_EQ (inspect().midiInputBox().getText(), "Keys");
    EXPECT_EQ (inspect().midiInputBox().getTextWhenNothingSelected(), "");
}
