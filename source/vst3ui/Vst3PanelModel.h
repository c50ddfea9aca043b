#pragma once

#include "EditorModel.h"
#include "plugin/Vst3PanelLink.h"

/** The window's model in the VST3 plugin of our own: everything through the plugin's link (the
    settings are its controller's parameters, the rest its processor's). The devices are the
    host's: none can be bound.

    Everything here runs on the host's UI thread, which is the framework's message thread while
    the window is open.
*/
class Vst3PanelModel final : public EditorModel
{
public:
    /** The link must outlive the model. */
    Vst3PanelModel (Vst3PanelLink& link, juce::String hostEntryName);

    bool isPlugin() const override { return true; }
    juce::String getHostEntryName() const override { return hostEntryName; }

    std::int32_t getSetting (Setting setting) const override        { return link.getSetting (setting); }
    void changeSetting (Setting setting, std::int32_t value) override { link.changeSetting (setting, value); }

    bool isMidiSystemAvailable() const override { return true; }
    bool canBindDevices() const override { return false; }
    juce::StringArray getAvailableMidiInputs() const override { return {}; }
    juce::StringArray getAvailableMidiOutputs() const override { return {}; }
    void setMidiInput (const juce::String&) override {}
    void setMidiOutput (const juce::String&) override {}
    juce::String getMidiInputName() const override { return {}; }
    juce::String getMidiOutputName() const override { return {}; }
    juce::String getRememberedInputName() const override { return {}; }
    juce::String getRememberedOutputName() const override { return {}; }
    int getDeviceListGeneration() const override { return 0; }

    std::uint16_t getLitClasses() const override         { return link.getLitClasses(); }
    void sendMappingController (int pitchClass) override { link.sendMappingController (pitchClass); }
    void sendAllSwitchStates() override                  { link.sendAllSwitchStates(); }
    void turnAllSwitchesOff() override                   { link.turnAllSwitchesOff(); }

    bool isShowingChord() const override            { return link.isShowingChord(); }
    void setShowingChord (bool shouldShow) override { link.setShowingChord (shouldShow); }

    /** Named from the states alone: the plugin does not tell the window its bass. */
    ChordNames::Name getChordName (std::uint16_t litClasses) const override { return ChordNames::name (litClasses, -1); }

    juce::String setOscTarget (const juce::String& hostAndPort, const juce::String& prefix) override;
    juce::String getOscTarget() const override { return juce::String::fromUTF8 (link.getOscTarget().c_str()); }
    juce::String getOscPrefix() const override { return juce::String::fromUTF8 (link.getOscPrefix().c_str()); }
    juce::String getOscProblem() const override { return juce::String::fromUTF8 (link.getOscProblem().c_str()); }
    std::uint64_t getOscDroppedCount() const override { return link.getOscDroppedCount(); }
    void setResendPeriod (int periodMs) override { link.setResendPeriod (periodMs); }
    int getResendPeriod() const override { return link.getResendPeriod(); }
    void tellHostStateChanged() override { link.tellHostStateChanged(); }

private:
    Vst3PanelLink& link;
    const juce::String hostEntryName;
};
