/*
 * Builds the texts that present the host's MIDI as an input and output beside the devices. The
 * status line is put together from the model's channel settings and device names, with the
 * caller's entry text as the input's name.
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

namespace
{
    // A bound device wins over a remembered one, which is marked as not connected; with neither,
    // the text stays as it was.
    juce::String withDevice (const juce::String& text, const juce::String& boundName, const juce::String& rememberedName)
    {
        if (boundName.isNotEmpty())
            return text + " + " + boundName;

        if (rememberedName.isNotEmpty())
            return text + " + " + rememberedName + " (not connected)";

        return text;
    }
} // namespace

juce::String statusText (const EditorModel& model, const juce::String& entry)
{
    const auto channels = model.getSetting (Setting::anyChannel) != 0
                              ? juce::String ("all Ch")
                              : "Ch" + juce::String (model.getSetting (Setting::inputChannel));

    // Clamped for display: a setting of 0 shows as Ch1, 20 as Ch16.
    const auto outputChannel = juce::jlimit (1, 16, (int) model.getSetting (Setting::outputChannel));
    const auto input = withDevice ("IN: " + entry + " " + channels, model.getMidiInputName(), model.getRememberedInputName());
    const auto output = withDevice ("OUT: Host MIDI Ch" + juce::String (outputChannel), model.getMidiOutputName(),
                                    model.getRememberedOutputName());
    return input + " | " + output;
}
} // namespace HostMidiView
