/*
 * Turns a plain description of a windowless start into the lines to report, without touching a
 * device or printing anything itself. describe puts up to two failure lines first, input before
 * output, and then exactly one summary line, whose form depends on whether the MIDI system is
 * there and whether a device is bound or awaited. A separate function words the case where stored
 * devices meet a missing MIDI system. No state is kept between calls, so the result depends on the
 * arguments alone.
 */
#include "app/StartReport.h"

namespace StartReport
{
namespace
{
juce::String quoted (const juce::String& text)
{
    return "\"" + text + "\"";
}

// A device that was asked for but is not bound, and why; empty when there is nothing to say.
juce::String describeFailure (const juce::String& direction, const Direction& device, const Situation& situation)
{
    // A missing MIDI system silences the per-device lines, since the summary in describe covers
    // both directions at once.
    if (device.wanted.isEmpty() || device.bound.isNotEmpty() || ! situation.midiSystemAvailable)
        return {};

    const auto name = "MIDI " + direction + " " + quoted (device.wanted);

    if (device.listed)
        return name + " could not be opened" + (situation.reconnecting ? "; trying again when it returns" : "");

    // absenceSaid counts only while reconnecting; without reconnect, an absent device is named
    // even if the flag is set.
    if (situation.reconnecting)
        return device.absenceSaid ? juce::String() : name + " is not present; waiting for it";

    return name + " is not present";
}

// option serves as the flag's name too, so it must be spelled as on the command line: "output"
// yields --output NAME. A wanted device that is unbound without reconnect also reads as "none"
// here; its name then appears only in the failure line.
juce::String describeDirection (const juce::String& option, const Direction& device, bool reconnecting)
{
    if (device.bound.isNotEmpty())
        return quoted (device.bound);

    // In reconnect mode an absent device is not given up: it is bound when it appears.
    if (device.wanted.isNotEmpty() && reconnecting)
        return quoted (device.wanted) + " (waiting for it)";

    return "none (choose one with --" + option + " NAME)";
}
} // namespace

juce::StringArray describe (const Situation& situation)
{
    juce::StringArray lines;

    for (const auto& failure : { describeFailure ("input", situation.input, situation),
                                 describeFailure ("output", situation.output, situation) })
        if (failure.isNotEmpty())
            lines.add (failure);

    // Shared by the two summaries with nothing bound. The last branch sets each channel beside its
    // device and so spells out the same values again: a change of wording belongs in both places.
    const auto numbersAndModes = "input channel " + juce::String (situation.inputChannel)
                                 + ", output channel " + juce::String (situation.outputChannel)
                                 + ", controllers " + juce::String (situation.firstController) + "-" + juce::String (situation.lastController)
                                 + "; modes: " + situation.modes + "; reconnect: " + (situation.reconnecting ? "on" : "off");

    const auto nothingBound = situation.input.bound.isEmpty() && situation.output.bound.isEmpty();
    // With reconnect on and only input "A" wanted, this is false, so the last branch reports input
    // "A" (waiting for it) and output none.
    const auto nothingAwaited = ! situation.reconnecting || (situation.input.wanted.isEmpty() && situation.output.wanted.isEmpty());

    if (! situation.midiSystemAvailable)
    {
        // Listing or choosing devices cannot help until the MIDI system is there (said already).
        lines.add ("running without a window; no MIDI input or output is bound; " + numbersAndModes);
    }
    else if (nothingBound && nothingAwaited)
    {
        lines.add ("running without a window; no MIDI input or output is bound: list the devices with "
                   "--list-devices, choose them with --input NAME and --output NAME; " + numbersAndModes);
    }
    else
    {
        lines.add ("running without a window; input " + describeDirection ("input", situation.input, situation.reconnecting)
                   + " channel " + juce::String (situation.inputChannel)
                   + ", output " + describeDirection ("output", situation.output, situation.reconnecting)
                   + " channel " + juce::String (situation.outputChannel)
                   + ", controllers " + juce::String (situation.firstController) + "-" + juce::String (situation.lastController)
                   + "; modes: " + situation.modes + "; reconnect: " + (situation.reconnecting ? "on" : "off"));
    }

    return lines;
}

juce::String describeStoredDevicesWithoutMidiSystem (const juce::String& input, const juce::String& output)
{
    if (input.isEmpty() && output.isEmpty())
        return {};

    // Both strings grow in step, so the advice names just the options for the devices listed: with
    // both stored, --no-input --no-output.
    juce::String devices, forget;

    if (input.isNotEmpty())
    {
        devices << "input " << quoted (input);
        forget << "--no-input";
    }

    if (output.isNotEmpty())
    {
        devices << (devices.isNotEmpty() ? " and output " : "output ") << quoted (output);
        forget << (forget.isNotEmpty() ? " " : "") << "--no-output";
    }

    return "the stored MIDI " + devices + " cannot be bound without it, so Zentrel stops (exit status 1); "
           "start it again once the sequencer is there (sudo modprobe snd-seq), or forget "
           + (input.isNotEmpty() && output.isNotEmpty() ? "them" : "it") + " with " + forget;
}
} // namespace StartReport
