/*
 * Checks how the processor turns a requested MIDI device name into an open port, and what becomes
 * of the port it held before. The tests set the lists of a virtual device system, call
 * setMidiInput or setMidiOutput, and compare the stored names with that system's event log,
 * counters and sent messages. An empty stored name means that the direction is unbound. Each call
 * looks the name up in the list as it is at that moment, and following device changes is left
 * switched off here.
 */
#include "support/ProcessorFixture.h"

namespace
{
// Keeps the given order, duplicates and empty strings, because StringArray::add appends whatever
// it gets. The list comparisons below depend on all three.
juce::StringArray namesOf (std::initializer_list<const char*> names)
{
    juce::StringArray result;

    for (const auto* name : names)
        result.add (name);

    return result;
}
} // namespace

using DeviceBinding = ProcessorFixture;

TEST_F (DeviceBinding, WithNoDevicesListsAreEmptyAndNothingBinds)
{
    EXPECT_TRUE (processor->getAvailableMidiInputs().isEmpty());
    EXPECT_TRUE (processor->getAvailableMidiOutputs().isEmpty());

    // The empty and the blank name are tried too, since neither may act as a request for some
    // default device.
    for (const auto* name : { "Keys", "", " " })
    {
        SCOPED_TRACE (std::string ("name '") + name + "'");
        processor->setMidiInput (name);
        processor->setMidiOutput (name);
        EXPECT_TRUE (processor->midiInputName.isEmpty());
        EXPECT_TRUE (processor->midiOutputName.isEmpty());
    }

    EXPECT_TRUE (devices.events().empty()) << "nothing to open";
}

TEST_F (DeviceBinding, ListsFollowTheSystemOrderWithDuplicatesAndHotPlugging)
{
    devices.setInputs ({ { "Keys", "in-1" }, { "Pads", "in-2" }, { "Keys", "in-3" } });
    devices.setOutputs ({ { "Synth", "out-1" } });
    EXPECT_EQ (processor->getAvailableMidiInputs(), namesOf ({ "Keys", "Pads", "Keys" }));
    EXPECT_EQ (processor->getAvailableMidiOutputs(), namesOf ({ "Synth" }));

    devices.setInputs ({ { "Pads", "in-2" } });
    devices.setOutputs ({ { "Synth", "out-1" }, { "Drum Machine", "out-7" }, { "", "out-8" } });
    EXPECT_EQ (processor->getAvailableMidiInputs(), namesOf ({ "Pads" }));
    // The entry without a name stays in the processor's list, although a request for that name
    // binds nothing (see the test of empty names below).
    EXPECT_EQ (processor->getAvailableMidiOutputs(), namesOf ({ "Synth", "Drum Machine", "" }));
}

TEST_F (DeviceBinding, InputBoundByExactNameIsStartedAndDeliversNotes)
{
    devices.setInputs ({ { "Pads", "in-2" }, { "Keys", "in-1" } });
    processor->setMidiInput ("Keys");

    EXPECT_EQ (processor->midiInputName, "Keys");
    EXPECT_EQ (devices.events(), (std::vector<std::string> { "open input in-1 #1", "start input in-1 #1" }));

    // 0x96 is a note-on on channel 7 and 0x3C is note 60, so the pitch class is 60 % 12 = 0.
    // Delivery has to be finished before runBlock, or the block could be collected before the
    // controller is in it.
    ASSERT_TRUE (devices.playAndWait ("in-1", { midiFromHex ("96 3C 64") }));
    // The text is the sample position, then the bytes: B7 is a controller message on channel 8,
    // 0x14 is base 20 + class 0, and 7F is the value for lit.
    EXPECT_EQ (runBlock(), std::vector<std::string> { "0: B7 14 7F" });
}

TEST_F (DeviceBinding, OutputBoundByExactNameReceivesControllers)
{
    devices.setOutputs ({ { "Synth", "out-1" }, { "Drum Machine", "out-2" } });
    processor->setMidiOutput ("Drum Machine");

    EXPECT_EQ (processor->midiOutputName, "Drum Machine");
    // Pitch class 3 on base 20 gives controller 23, which is 0x17.
    processor->sendPitchClassCC (3, true);
    EXPECT_EQ (hexesOf (devices.sentTo ("out-2")), std::vector<std::string> { "B7 17 7F" });
    EXPECT_TRUE (devices.sentTo ("out-1").empty());
}

TEST_F (DeviceBinding, NameVariantsLeaveTheDirectionUnboundAndCloseTheOldDevice)
{
    devices.setInputs ({ { "Keys", "in-1" } });
    devices.setOutputs ({ { "Keys", "out-1" } });

    for (const auto* variant : { "keys", "KEYS", " Keys", "Keys ", "Key", "Keys2", "" })
    {
        SCOPED_TRACE (std::string ("requested '") + variant + "'");
        // The previous round ended with both directions unbound. Binding them again gives each
        // variant an open device to close; without that, the checks for closed ports would pass
        // for no reason.
        processor->setMidiInput ("Keys");
        processor->setMidiOutput ("Keys");
        ASSERT_TRUE (devices.isInputOpen ("in-1") && devices.isOutputOpen ("out-1"));
        // The counters add up over all rounds, so the baseline is taken after this round's own
        // opens.
        const auto opensBefore = devices.counters();

        processor->setMidiInput (variant);
        processor->setMidiOutput (variant);

        EXPECT_TRUE (processor->midiInputName.isEmpty());
        EXPECT_TRUE (processor->midiOutputName.isEmpty());
        EXPECT_FALSE (devices.isInputOpen ("in-1"));
        EXPECT_FALSE (devices.isOutputOpen ("out-1"));
        EXPECT_EQ (devices.counters().inputOpens, opensBefore.inputOpens);
        EXPECT_EQ (devices.counters().outputOpens, opensBefore.outputOpens);

        // With the output unbound there is no port to send to, and sending must not open one. The
        // check after the loop covers the sends of all rounds.
        processor->sendPitchClassCC (0, true);
        EXPECT_EQ (devices.livePorts(), 0);
    }

    EXPECT_TRUE (devices.allSent().empty());
}

TEST_F (DeviceBinding, RebindingTheSameNameClosesAndReopens)
{
    bindKeysAndSynth();

    processor->setMidiInput ("Keys");
    processor->setMidiOutput ("Synth");

    EXPECT_EQ (processor->midiInputName, "Keys");
    EXPECT_EQ (processor->midiOutputName, "Synth");
    // Inputs and outputs draw their serials from one sequence: the first binding took #1 and #2,
    // so the rebind gets #3 and #4. The serials tell the old and the new port of one identifier
    // apart.
    EXPECT_EQ (devices.events(), (std::vector<std::string> {
                                     "open input in-1 #1", "start input in-1 #1", "open output out-1 #2",
                                     "open input in-1 #3", "start input in-1 #3", "stop input in-1 #1", "destroy input in-1 #1",
                                     "open output out-1 #4", "destroy output out-1 #2" }))
        << "the new device is open (an input also started) before the old one is stopped and closed, "
           "so notes and controllers keep flowing across a switch";

    ASSERT_TRUE (devices.playAndWait ("in-1", { midiFromHex ("96 3C 64") }));
    const auto sent = devices.sentTo ("out-1");
    // Has to be an ASSERT, because the next check reads the first element.
    ASSERT_EQ (sent.size(), 1u);
    EXPECT_EQ (sent[0].portSerial, 4) << "the new output device gets it";
}

TEST_F (DeviceBinding, DuplicateNamesBindTheFirstListedDeviceOnly)
{
    devices.setInputs ({ { "Keys", "in-1" }, { "Keys", "in-2" } });
    devices.setOutputs ({ { "Synth", "out-1" }, { "Synth", "out-2" } });

    processor->setMidiInput ("Keys");
    processor->setMidiOutput ("Synth");
    EXPECT_TRUE (devices.isInputStarted ("in-1"));
    EXPECT_TRUE (devices.isOutputOpen ("out-1"));
    EXPECT_FALSE (devices.isInputOpen ("in-2"));
    EXPECT_FALSE (devices.isOutputOpen ("out-2"));

    // Here just the first device of each name fails. If the processor went on to the next match,
    // in-2 or out-2 would open and livePorts would not be 0.
    devices.setFailingOpens ({ "in-1", "out-1" });
    processor->setMidiInput ("Keys");
    processor->setMidiOutput ("Synth");

    EXPECT_TRUE (processor->midiInputName.isEmpty());
    EXPECT_TRUE (processor->midiOutputName.isEmpty());
    EXPECT_EQ (devices.livePorts(), 0) << "the second device of that name is never tried";
    EXPECT_EQ (devices.counters().failedOpens, 2);
    // These are the two opens of the first binding; failed opens are counted apart.
    EXPECT_EQ (devices.counters().inputOpens + devices.counters().outputOpens, 2);
}

TEST_F (DeviceBinding, FailedOpenLeavesUnboundAndClosesThePreviousDevice)
{
    devices.setInputs ({ { "Keys", "in-1" }, { "Broken Keys", "in-9" } });
    devices.setOutputs ({ { "Synth", "out-1" }, { "Broken Synth", "out-9" } });
    devices.setFailingOpens ({ "in-9", "out-9" });
    processor->setMidiInput ("Keys");
    processor->setMidiOutput ("Synth");

    processor->setMidiInput ("Broken Keys");
    processor->setMidiOutput ("Broken Synth");

    EXPECT_TRUE (processor->midiInputName.isEmpty());
    EXPECT_TRUE (processor->midiOutputName.isEmpty());
    EXPECT_EQ (devices.livePorts(), 0);
    EXPECT_EQ (devices.counters().failedOpens, 2);

    processor->sendPitchClassCC (0, true);
    EXPECT_TRUE (devices.allSent().empty());
    // The block gets the controller even though no output device is bound.
    EXPECT_EQ (runBlock(), std::vector<std::string> { "0: B7 14 7F" });
}

TEST_F (DeviceBinding, DevicesPluggedInOrRemovedBetweenCalls)
{
    devices.setOutputs ({});
    processor->setMidiOutput ("Synth");
    EXPECT_TRUE (processor->midiOutputName.isEmpty());

    // Listing the device is not enough: the earlier request left nothing bound, so the name has to
    // be set again.
    devices.setOutputs ({ { "Synth", "out-1" } });
    processor->setMidiOutput ("Synth");
    EXPECT_EQ (processor->midiOutputName, "Synth");

    // A bound device that disappears from the list stays bound until the next set call.
    devices.setOutputs ({});
    EXPECT_TRUE (processor->getAvailableMidiOutputs().isEmpty());
    EXPECT_EQ (processor->midiOutputName, "Synth");
    processor->sendPitchClassCC (0, true);
    EXPECT_EQ (devices.sentTo ("out-1").size(), 1u);

    // Setting the name that is already bound is not skipped. It is looked up again, and as it is
    // no longer listed, the open port is closed.
    processor->setMidiOutput ("Synth");
    EXPECT_TRUE (processor->midiOutputName.isEmpty());
    EXPECT_FALSE (devices.isOutputOpen ("out-1"));

    // Plugged in again under a new identifier: bound by name, opened by the new identifier.
    devices.setOutputs ({ { "Synth", "out-2" } });
    processor->setMidiOutput ("Synth");
    EXPECT_EQ (processor->midiOutputName, "Synth");
    EXPECT_TRUE (devices.isOutputOpen ("out-2"));
}

TEST_F (DeviceBinding, EmptyNameNeverBindsEvenADeviceListedWithoutName)
{
    devices.setInputs ({ { "", "in-0" } });
    devices.setOutputs ({ { "", "out-0" } });

    // The braces make an empty juce::String. It equals the listed name exactly, so matching by
    // name alone would bind the device.
    processor->setMidiInput ({});
    processor->setMidiOutput ({});

    // Bound devices always have a name: an unnamed one could be neither shown nor saved.
    EXPECT_EQ (devices.livePorts(), 0);
    EXPECT_TRUE (devices.events().empty());
}

TEST_F (DeviceBinding, DestroyingTheProcessorStopsTheInputFirstThenClosesBoth)
{
    bindKeysAndSynth();
    // Leaves out the three events of the binding: open input, start input and open output.
    const auto eventsBefore = devices.events().size();

    // Notes from the input lead to sends on the output, so the input has to stop while the output
    // still exists.
    processor.reset();

    const auto events = devices.events();
    EXPECT_EQ (std::vector<std::string> (events.begin() + (std::ptrdiff_t) eventsBefore, events.end()),
               (std::vector<std::string> { "stop input in-1 #1", "destroy input in-1 #1", "destroy output out-1 #2" }));
    EXPECT_EQ (devices.livePorts(), 0);
}
