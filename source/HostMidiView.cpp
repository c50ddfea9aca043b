/*
 * Builds the texts the editor shows in a plugin: the input list's host entry, and a status line
 * that the editor's timer rebuilds on each tick from the processor's current settings.
 */
#include "HostMidiView.h"

namespace HostMidiView
{
juce::String entryName (const juce::String& hostDescription)
{
    // JUCE describes a host it does not recognise as "Unknown".
    if (hostDescription.isEmpty() || hostDescription == "Unknown")
        return "Host MIDI";

    return "Host MIDI (" + hostDescription + ")";
}

juce::String entryNameForThisHost()
{
    return entryName (juce::PluginHostType().getHostDescription());
}

namespace
{
    // A bound device wins over a remembered one; with both names empty the text comes back
    // unchanged.
    juce::String withDevice (const juce::String& text, const juce::String& boundName, const juce::String& rememberedName)
    {
        if (boundName.isNotEmpty())
            return text + " + " + boundName;

        if (rememberedName.isNotEmpty())
            return text + " + " + rememberedName + " (not connected)";

        return text;
    }
} // namespace

juce::String statusText (const ZentrelProcessor& processor, const juce::String& entry)
{
    // In any-channel mode the tracker ignores the input channel, so its number is left out.
    const auto channels = processor.getPlayingModes().anyChannel
                              ? juce::String ("all Ch")
                              : "Ch" + juce::String (processor.inputChannel.load (std::memory_order_relaxed));

    const auto input = withDevice ("IN: " + entry + " " + channels, processor.midiInputName, processor.rememberedInputName);
    // Clamped as in makeControllerMessage, so a stored 0 shows as Ch1, the channel the controllers
    // really use.
    const auto output = withDevice ("OUT: Host MIDI Ch" + juce::String (juce::jlimit (1, 16, (int) processor.outputChannel.load (std::memory_order_relaxed))),
                                    processor.midiOutputName, processor.rememberedOutputName);
    return input + " | " + output;
}
} // namespace HostMidiView
