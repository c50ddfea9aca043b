/*
 * Checks how a processor follows MIDI devices that come and go, and how it keeps a receiver's
 * twelve switches in step with its own flags. The virtual devices log plugging, notifications and
 * closing, so tests compare exact orders of events from a marked point on. A changed pitch class
 * goes to the bound output and into a queue that runBlock() empties, and either can be the only
 * one to get a message. The processor keeps the bound name apart from the remembered one, and the
 * remembered name is what finds a returning device. The last test looks at the same behaviour
 * through the editor.
 */
#include "support/EditorFixture.h"

namespace
{
// A test notes events().size() before it acts and passes it here, so that events from the setup
// stay out of the comparison.
std::vector<std::string> eventsSince (const VirtualMidiDevices& devices, size_t first)
{
    const auto events = devices.events();
    // juce::jmin keeps the start inside the vector: a count past its end gives an empty list, not
    // an iterator out of range.
    return { events.begin() + (std::ptrdiff_t) juce::jmin (first, events.size()), events.end() };
}

/** The twelve controllers of a picture of the switches: 127 for the lit classes, 0 for the rest. */
std::vector<std::string> twelveStates (std::initializer_list<int> lit)
{
    std::vector<std::string> result;

    for (int p = 0; p < 12; ++p)
    {
        const auto isLit = std::find (lit.begin(), lit.end(), p) != lit.end();
        // Channel 8 and base 20 are fixed here, whatever the processor is set to. Class 4 gives 20
        // + 4 = 24, or 18 in hex, so "B7 18 7F" when lit and "B7 18 00" when not.
        result.push_back (hexOf (ZentrelProcessor::makeControllerMessage (8, 20, p, isLit)));
    }

    return result;
}

// runBlock() puts the sample position before each message, and these controllers are expected at
// position 0.
std::vector<std::string> withSamplePositions (const std::vector<std::string>& messages)
{
    std::vector<std::string> result;

    for (const auto& m : messages)
        result.push_back ("0: " + m);

    return result;
}
} // namespace

//==============================================================================
struct DeviceReconnect : ProcessorFixture
{
    /** Binds Keys (in-1) and Synth (out-1), plays C and E on, and empties the block queue. */
    void bindAndHoldCAndE()
    {
        bindKeysAndSynth();
        ASSERT_TRUE (devices.playAndWait ("in-1", { midiFromHex ("96 3C 64"), midiFromHex ("96 40 64") }));
        // Left in the queue, the two note-on controllers would come first in the next runBlock()
        // and upset the exact lists that tests expect.
        runBlock();
    }

    bool anyLit() const
    {
        for (const auto& flag : processor->pitchClassActive)
            if (flag.load())
                return true;

        return false;
    }
};

TEST_F (DeviceReconnect, OffByDefaultNothingFollowsTheDevices)
{
    bindAndHoldCAndE();
    EXPECT_FALSE (processor->isReconnectingDevices());
    EXPECT_EQ (devices.liveWatchers(), 0) << "nothing watches the devices unless asked";
    const auto before = devices.events().size();

    devices.unplugInput ("in-1");
    devices.unplugOutput ("out-1");
    // Both names come back under new identifiers, just what reconnecting would pick up if it were
    // on.
    devices.plugInInput ({ "Keys", "in-2" });
    devices.plugInOutput ({ "Synth", "out-2" });

    EXPECT_EQ (eventsSince (devices, before),
               (std::vector<std::string> { "unplug input in-1", "notify", "unplug output out-1", "notify",
                                           "plug in input in-2", "notify", "plug in output out-2", "notify" }))
        << "no device is closed or opened";
    EXPECT_EQ (processor->midiInputName, "Keys") << "as today: the dead devices stay bound";
    EXPECT_TRUE (processor->pitchClassActive[0] && processor->pitchClassActive[4]);
}

TEST_F (DeviceReconnect, UnpluggedInputIsClosedAndItsLitClassesAreReleased)
{
    bindAndHoldCAndE();
    processor->setReconnectDevices (true);
    const auto before = devices.events().size();
    const auto sentBefore = devices.sentTo ("out-1").size();

    devices.unplugInput ("in-1");

    EXPECT_EQ (eventsSince (devices, before),
               (std::vector<std::string> { "unplug input in-1", "notify", "stop input in-1 #1", "destroy input in-1 #1" }));
    // midiInputName is the device bound now, so it goes empty; rememberedInputName is the device
    // wanted, which a later notification is matched against.
    EXPECT_TRUE (processor->midiInputName.isEmpty());
    EXPECT_EQ (processor->rememberedInputName, "Keys");
    EXPECT_EQ (processor->getSettings().midiInput, "Keys") << "the state keeps the name";
    EXPECT_FALSE (anyLit());

    const auto sent = hexesOf (devices.sentTo ("out-1"));
    // sentBefore skips the two note-ons. What is left are the releases: C is 20, or 14 in hex, and
    // E is 24, or 18 in hex.
    EXPECT_EQ (std::vector<std::string> (sent.begin() + (std::ptrdiff_t) sentBefore, sent.end()),
               (std::vector<std::string> { "B7 14 00", "B7 18 00" }))
        << "a value-0 controller for each lit class, and only those, to the output that is still there";
    EXPECT_EQ (runBlock(), (std::vector<std::string> { "0: B7 14 00", "0: B7 18 00" })) << "and into the block";
}

TEST_F (DeviceReconnect, ReturningInputIsBoundAgainByNameAndHeard)
{
    bindKeysAndSynth();
    processor->setReconnectDevices (true);
    devices.unplugInput ("in-1");

    // Another device first: nothing to do with it.
    devices.plugInInput ({ "Pads", "in-3" });
    EXPECT_FALSE (devices.isInputOpen ("in-3"));
    EXPECT_TRUE (processor->midiInputName.isEmpty());

    // The identifier differs from the in-1 that went away, so only the name can make the match.
    devices.plugInInput ({ "Keys", "in-2" });

    EXPECT_TRUE (devices.isInputStarted ("in-2"));
    EXPECT_EQ (processor->midiInputName, "Keys");
    // A switch lit at the output shows that the new port is really listened to: 3E is D, class 2,
    // so 20 + 2 = 22, or 16 in hex.
    ASSERT_TRUE (devices.playAndWait ("in-2", { midiFromHex ("96 3E 64") }));
    EXPECT_EQ (hexesOf (devices.sentTo ("out-1")).back(), "B7 16 7F");
}

TEST_F (DeviceReconnect, UnpluggedOutputIsSwappedOutAndGetsAllTwelveStatesWhenItReturns)
{
    bindAndHoldCAndE();
    processor->setReconnectDevices (true);
    const auto before = devices.events().size();

    devices.unplugOutput ("out-1");

    EXPECT_EQ (eventsSince (devices, before), (std::vector<std::string> { "unplug output out-1", "notify", "destroy output out-1 #2" }));
    EXPECT_TRUE (processor->midiOutputName.isEmpty());
    EXPECT_EQ (processor->rememberedOutputName, "Synth");
    EXPECT_TRUE (processor->pitchClassActive[0] && processor->pitchClassActive[4]) << "the input still holds them";

    // While the output is away, C is let go and D is held: only the block hears it.
    ASSERT_TRUE (devices.playAndWait ("in-1", { midiFromHex ("86 3C 00"), midiFromHex ("96 3E 64") }));
    EXPECT_EQ (runBlock(), (std::vector<std::string> { "0: B7 14 00", "0: B7 16 7F" }));
    EXPECT_EQ (devices.counters().sendsToUnplugged, 0) << "nothing is sent to the dead port";

    devices.plugInOutput ({ "Synth", "out-2" });

    EXPECT_EQ (processor->midiOutputName, "Synth");
    // The new port gets the state at the moment of its return, not the changes it missed: D and E
    // are 127, and C, released meanwhile, is 0 like the rest.
    EXPECT_EQ (hexesOf (devices.sentTo ("out-2")), twelveStates ({ 2, 4 })) << "the receiver learns what is held now";
    // The twelve states went to the new port only; in the queue they would be repeats.
    EXPECT_TRUE (runBlock().empty()) << "the block already had every change";
}

TEST_F (DeviceReconnect, BothGoneAtOnceTheOutputClosesFirstAndTheReleaseGoesIntoTheBlock)
{
    bindAndHoldCAndE();
    processor->setReconnectDevices (true);
    const auto before = devices.events().size();
    const auto sentBefore = devices.allSent().size();

    // These two calls change the lists without a notification, so the single one below shows the
    // processor both losses together.
    devices.setInputs ({});
    devices.setOutputs ({});
    devices.notifyDeviceListChanged();

    // The order matters: closing the input releases C and E, and if out-1 were still bound then,
    // their controllers would be sent to a port that is gone.
    EXPECT_EQ (eventsSince (devices, before),
               (std::vector<std::string> { "notify", "destroy output out-1 #2", "stop input in-1 #1", "destroy input in-1 #1" }));
    EXPECT_EQ (devices.allSent().size(), sentBefore);
    EXPECT_EQ (runBlock(), (std::vector<std::string> { "0: B7 14 00", "0: B7 18 00" }));
    EXPECT_EQ (processor->getSettings().midiInput, "Keys");
    EXPECT_EQ (processor->getSettings().midiOutput, "Synth");
}

TEST_F (DeviceReconnect, BindingFollowsNotificationsNotPolling)
{
    // Neither device exists yet, so these calls leave nothing bound and only set the names to look
    // for.
    processor->setMidiInput ("Keys");
    processor->setMidiOutput ("Synth");
    EXPECT_TRUE (processor->midiInputName.isEmpty() && processor->midiOutputName.isEmpty());
    processor->setReconnectDevices (true);

    // Present, but not announced: nothing happens until the notification.
    devices.setInputs ({ { "Keys", "in-1" } });
    devices.setOutputs ({ { "Synth", "out-1" } });
    EXPECT_EQ (devices.livePorts(), 0);

    devices.notifyDeviceListChanged();
    EXPECT_TRUE (devices.isInputStarted ("in-1"));
    EXPECT_TRUE (devices.isOutputOpen ("out-1"));
    // A newly bound output gets all twelve states even with nothing lit, so a switch left on at
    // the receiver goes off.
    EXPECT_EQ (hexesOf (devices.sentTo ("out-1")), twelveStates ({}));

    // A notification that changes nothing touches nothing.
    const auto before = devices.events().size();
    devices.notifyDeviceListChanged();
    // Devices already bound are left alone: closing a port to open it again would add stop or
    // destroy events here.
    EXPECT_EQ (eventsSince (devices, before), std::vector<std::string> { "notify" });
}

TEST_F (DeviceReconnect, SwitchingOnBindsRememberedDevicesThatAreAlreadyThere)
{
    processor->setMidiInput ("Keys"); // absent: remembered only
    devices.setInputs ({ { "Keys", "in-1" } });

    // setInputs() announced nothing, so the binding can only come from this call, which looks at
    // the present devices itself.
    processor->setReconnectDevices (true);

    EXPECT_TRUE (devices.isInputStarted ("in-1"));
    EXPECT_EQ (processor->midiInputName, "Keys");
}

TEST_F (DeviceReconnect, SwitchingOffOrDestroyingTheProcessorEndsTheWatch)
{
    processor->setReconnectDevices (true);
    EXPECT_EQ (devices.liveWatchers(), 1);
    processor->setReconnectDevices (false);
    EXPECT_EQ (devices.liveWatchers(), 0);

    processor->setMidiInput ("Keys");
    // With the watch on, this notification would bind in-1; with it ended, "Keys" is only
    // remembered.
    devices.plugInInput ({ "Keys", "in-1" });
    EXPECT_FALSE (devices.isInputOpen ("in-1")) << "no longer following";

    processor->setReconnectDevices (true);
    // Destroying the processor while the mode is on must end the watch too, or a later
    // notification would reach an object that is gone.
    processor.reset();
    EXPECT_EQ (devices.liveWatchers(), 0);
}

TEST_F (DeviceReconnect, AFailingOpenOfTheReturnedDeviceIsTriedAgainAtTheNextNotification)
{
    processor->setMidiOutput ("Synth");
    processor->setReconnectDevices (true);
    devices.setFailingOpens ({ "out-1" });
    devices.plugInOutput ({ "Synth", "out-1" });

    // A failed open leaves the output unbound but keeps the remembered name, and that is what lets
    // the next notification try again.
    EXPECT_TRUE (processor->midiOutputName.isEmpty());
    EXPECT_EQ (processor->rememberedOutputName, "Synth");

    // The device list stays as it was: a bare notification is enough for the retry, without
    // plugging the device in again.
    devices.setFailingOpens ({});
    devices.notifyDeviceListChanged();
    EXPECT_EQ (processor->midiOutputName, "Synth");
}

//==============================================================================
using SwitchStates = DeviceReconnect;

// SwitchStates is only an alias that gives these tests their own suite name; the fixture is
// DeviceReconnect.
TEST_F (SwitchStates, SendAllSwitchStatesSendsTheTwelveControllersEverywhere)
{
    bindAndHoldCAndE();
    const auto sentBefore = devices.sentTo ("out-1").size();

    processor->sendAllSwitchStates();

    const auto sent = hexesOf (devices.sentTo ("out-1"));
    EXPECT_EQ (std::vector<std::string> (sent.begin() + (std::ptrdiff_t) sentBefore, sent.end()), twelveStates ({ 0, 4 }));
    EXPECT_EQ (runBlock(), withSamplePositions (twelveStates ({ 0, 4 })));
    EXPECT_TRUE (processor->pitchClassActive[0] && processor->pitchClassActive[4]) << "the flags stay";

    // With no output bound, the block still gets them; the channel and base follow the settings.
    processor->setMidiOutput ("Nothing");
    processor->outputChannel = 1;
    processor->baseCC = 120;
    processor->sendAllSwitchStates();
    const auto block = runBlock();
    ASSERT_EQ (block.size(), 12u);
    EXPECT_EQ (block[0], "0: B0 78 7F");
    // Class 8 gives 120 + 8 = 128, whose low 7 bits are 0, so classes 8 to 11 wrap round to
    // controllers 0 to 3. The value is 0 because class 8 is not lit.
    EXPECT_EQ (block[8], "0: B0 00 00") << "controller numbers keep their low 7 bits";
}

TEST_F (SwitchStates, TurnAllSwitchesOffClearsEveryFlagAndSendsAllTwelveZeros)
{
    bindAndHoldCAndE();
    const auto sentBefore = devices.sentTo ("out-1").size();

    processor->turnAllSwitchesOff();

    EXPECT_FALSE (anyLit());
    const auto sent = hexesOf (devices.sentTo ("out-1"));
    // All twelve are sent, not just the lit C and E, unlike the release after a lost input.
    EXPECT_EQ (std::vector<std::string> (sent.begin() + (std::ptrdiff_t) sentBefore, sent.end()), twelveStates ({}));
    EXPECT_EQ (runBlock(), withSamplePositions (twelveStates ({})));

    processor->turnAllSwitchesOff();
    EXPECT_EQ (devices.sentTo ("out-1").size(), sent.size() + 12) << "nothing lit: all twelve again all the same";

    // A note-off for a released class is no change; a new note-on is.
    ASSERT_TRUE (devices.playAndWait ("in-1", { midiFromHex ("86 3C 00"), midiFromHex ("96 3C 64") }));
    EXPECT_EQ (hexesOf (devices.sentTo ("out-1")).back(), "B7 14 7F");
    // The note-off adds nothing because the flag for C was already clear; the one extra message is
    // the note-on.
    EXPECT_EQ (devices.sentTo ("out-1").size(), sent.size() + 12 + 1);
}

TEST_F (SwitchStates, TurnAllSwitchesOffAlsoTurnsOffWhatOnlyAMappingButtonLit)
{
    // A mapping button lights the receiver's switch and leaves the flags alone, so no flag says
    // it is on: the menu item must still leave every switch of the receiver off.
    bindAndHoldCAndE();
    processor->sendMappingController (3);
    // Class 3 is controller 20 + 3 = 23, or 17 in hex.
    ASSERT_EQ (hexesOf (devices.sentTo ("out-1")).back(), "B7 17 7F");

    processor->turnAllSwitchesOff();

    std::map<std::string, std::string> lastValueOfController; // "B7 14" -> "00"

    // "B7 14 00" splits into the key "B7 14" and the value "00". The messages come in the order
    // they were sent, so a later one overwrites an earlier one.
    for (const auto& hex : hexesOf (devices.sentTo ("out-1")))
        lastValueOfController[hex.substr (0, 5)] = hex.substr (6);

    for (const auto& state : twelveStates ({}))
    {
        // A controller that was never sent gives an empty string here, which fails the check as
        // well.
        const auto& last = lastValueOfController[state.substr (0, 5)];
        EXPECT_EQ (last, "00") << state.substr (0, 5) << " last got " << (last.empty() ? "nothing" : last);
    }

    EXPECT_FALSE (anyLit());
}

//==============================================================================
using DeviceBoxesWhileReconnecting = EditorFixture;

TEST_F (DeviceBoxesWhileReconnecting, BoxesFollowTheDeviceListOnlyInReconnectMode)
{
    // Lists the items in the order shown, so the comparisons check their order too.
    const auto itemsOf = [] (juce::ComboBox& box)
    {
        juce::StringArray items;

        for (int i = 0; i < box.getNumItems(); ++i)
            items.add (box.getItemText (i));

        return items;
    };

    devices.setInputs ({ { "Keys", "in-1" } });
    processor->setMidiInput ("Keys");
    buildEditor();
    auto ui = inspect();

    // The remembered input can be unbound from the list: "None" comes first.
    devices.plugInInput ({ "Pads", "in-2" });
    // Called by hand instead of waiting for the timer, so the boxes are refreshed at a known point
    // in the test.
    editor->getPanel().timerCallback();
    EXPECT_EQ (itemsOf (ui.midiInputBox()), juce::StringArray ("None", "Keys")) << "off: the boxes keep what they showed";

    processor->setReconnectDevices (true);
    editor->getPanel().timerCallback();
    EXPECT_EQ (itemsOf (ui.midiInputBox()), juce::StringArray ("None", "Keys", "Pads"));
    EXPECT_EQ (ui.midiInputBox().getText(), "Keys");

    devices.unplugInput ("in-1");
    editor->getPanel().timerCallback();
    EXPECT_EQ (itemsOf (ui.midiInputBox()), juce::StringArray ("None", "Pads"));
    // An ID of 0 means that no item is selected: the box does not fall back to "None", which would
    // look like a choice, and the status text still names the missing input.
    EXPECT_EQ (ui.midiInputBox().getSelectedId(), 0);
    EXPECT_EQ (ui.statusLabel().getText(), "IN: Keys (not connected)");

    devices.plugInInput ({ "Keys", "in-3" });
    editor->getPanel().timerCallback();
    // Keys now comes after Pads, because the box follows the order of the device list and the
    // returned device was added last.
    EXPECT_EQ (itemsOf (ui.midiInputBox()), juce::StringArray ("None", "Pads", "Keys"));
    EXPECT_EQ (ui.midiInputBox().getText(), "Keys") << "the bound device is shown again";
    EXPECT_EQ (ui.statusLabel().getText(), "IN: Keys Ch7");
}
