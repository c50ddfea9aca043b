/*
 * Hands the OSC target to the plugin's link, converting text both ways.
 */
#include "vst3ui/Vst3PanelModel.h"

Vst3PanelModel::Vst3PanelModel (Vst3PanelLink& linkToUse, juce::String entryName) :
    link (linkToUse),
    hostEntryName (std::move (entryName))
{
}

juce::String Vst3PanelModel::setOscTarget (const juce::String& hostAndPort, const juce::String& prefix)
{
    // The plain char* constructor of juce::String expects ASCII, so UTF-8 needs fromUTF8.
    return juce::String::fromUTF8 (link.setOscTarget (hostAndPort.toStdString(), prefix.toStdString()).c_str());
}
