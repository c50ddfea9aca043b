#include "app/StartReport.h"

#include <gtest/gtest.h>

namespace
{
std::string joined (const juce::StringArray& lines)
{
    return lines.joinIntoString ("\n").toStdString();
}
} // namespace

// What the app without a window says at start: every device asked for that is not bound, with
// the real next step, and a summary that agrees with it.
TEST (StartReport, NamesEachUnboundDeviceAndTheNextStep)
{
    using Direction = StartReport::Direction;
    const std::string tail = ", controllers 20-31; modes: none; reconnect: ";

    struct Case
    {
        const char* what;
        bool midiSystem, reconnecting;
        Direction input, output;
        std::string expected;
    };

    const Case cases[] {
        { "nothing asked for", true, false, {}, {},
          "running without a window; no MIDI input or output is bound: list the devices with --list-devices, "
          "choose them with --input NAME and --output NAME; input channel 7, output channel 8" + tail + "off" },
        { "both bound", true, false, { "Keys", "Keys", true }, { "Synth", "Synth", true },
          "running without a window; input \"Keys\" channel 7, output \"Synth\" channel 8" + tail + "off" },
        { "a stored output absent, no reconnect", true, false, { "Keys", "Keys", true }, { "Synth", {}, false },
          "MIDI output \"Synth\" is not present\n"
          "running without a window; input \"Keys\" channel 7, output none (choose one with --output NAME) channel 8" + tail + "off" },
        { "a present output that did not open", true, false, {}, { "Synth", {}, true },
          "MIDI output \"Synth\" could not be opened\n"
          "running without a window; no MIDI input or output is bound: list the devices with --list-devices, "
          "choose them with --input NAME and --output NAME; input channel 7, output channel 8" + tail + "off" },
        // Reconnect mode from the stored settings: the absent device is awaited, and the summary
        // says so instead of "none".
        { "a stored output absent, reconnecting", true, true, { "Keys", "Keys", true }, { "Net Client", {}, false },
          "MIDI output \"Net Client\" is not present; waiting for it\n"
          "running without a window; input \"Keys\" channel 7, output \"Net Client\" (waiting for it) channel 8" + tail + "on" },
        // The command line's absent device was named at start already: only the summary.
        { "the command line's output absent, reconnecting", true, true, {}, { "Net Client", {}, false, true },
          "running without a window; input none (choose one with --input NAME) channel 7, "
          "output \"Net Client\" (waiting for it) channel 8" + tail + "on" },
        // Without a MIDI system, listing or choosing devices cannot help: that was said already.
        { "no MIDI system", false, false, {}, {},
          "running without a window; no MIDI input or output is bound; input channel 7, output channel 8" + tail + "off" },
    };

    for (const auto& c : cases)
    {
        SCOPED_TRACE (c.what);
        StartReport::Situation situation;
        situation.midiSystemAvailable = c.midiSystem;
        situation.reconnecting = c.reconnecting;
        situation.input = c.input;
        situation.output = c.output;
        EXPECT_EQ (joined (StartReport::describe (situation)), c.expected);
    }
}

TEST (StartReport, StoredDevicesWithoutAMidiSystemSayWhatToDo)
{
    EXPECT_EQ (StartReport::describeStoredDevicesWithoutMidiSystem ({}, {}), juce::String()) << "nothing stored: nothing to stop for";
    EXPECT_EQ (StartReport::describeStoredDevicesWithoutMidiSystem ("Keys", {}),
               "the stored MIDI input \"Keys\" cannot be bound without it, so Zentrel stops (exit status 1); start it again "
               "once the sequencer is there (sudo modprobe snd-seq), or forget it with --no-input");
    EXPECT_EQ (StartReport::describeStoredDevicesWithoutMidiSystem ("Keys", "Synth"),
               "the stored MIDI input \"Keys\" and output \"Synth\" cannot be bound without it, so Zentrel stops (exit status 1); "
               "start it again once the sequencer is there (sudo modprobe snd-seq), or forget them with --no-input --no-output");
}
