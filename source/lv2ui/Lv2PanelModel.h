#pragma once

#include "EditorModel.h"
#include "plugin/Lv2PanelLink.h"
#include "plugin/Lv2Ports.h"

#include <lv2/ui/ui.h>

#include <array>

/** The window's model in the LV2 plugin of our own's UI: the settings are the plugin's control
    ports (a change is written through the host, which records it as automation, inside a touch
    gesture where the host offers one; the host's port events move the boxes), everything else
    goes through the plugin's link. The devices are the host's: none can be bound.

    Everything here runs on the host's UI thread, which is the framework's message thread while
    the UI is open.
*/
class Lv2PanelModel final : public EditorModel
{
public:
    /** What the host gave the UI. touch may be null (a host without ui:touch). */
    struct Host
    {
        LV2UI_Write_Function write = nullptr;
        LV2UI_Controller controller = nullptr;
        const LV2UI_Touch* touch = nullptr;
    };

    /** The link and the plugin must outlive the model. */
    Lv2PanelModel (const Lv2PanelLink::Functions& link, void* plugin, Host host, juce::String hostEntryName);

    /** A control port's value as the host tells it (port_event); other ports are ignored. */
    void portChanged (std::uint32_t portIndex, float value) noexcept;

    /** Ends the OSC senders the plugin let go of; the UI's idle callback calls it. */
    void collectRetired();

    //==============================================================================
    bool isPlugin() const override { return true; }
    juce::String getHostEntryName() const override { return hostEntryName; }

    std::int32_t getSetting (Setting) const override;
    void changeSetting (Setting, std::int32_t value) override;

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

    std::uint16_t getLitClasses() const override;
    void sendMappingController (int pitchClass) override;
    void sendAllSwitchStates() override;
    void turnAllSwitchesOff() override;

    bool isShowingChord() const override;
    void setShowingChord (bool) override;
    ChordNames::Name getChordName (std::uint16_t litClasses) const override;
    juce::String setOscTarget (const juce::String& hostAndPort, const juce::String& prefix) override;
    juce::String getOscTarget() const override;
    juce::String getOscPrefix() const override;
    juce::String getOscProblem() const override;
    std::uint64_t getOscDroppedCount() const override;
    void setResendPeriod (int periodMs) override;
    int getResendPeriod() const override;
    void tellHostStateChanged() override;

    /** The control port of a setting. */
    static std::uint32_t portOf (Setting) noexcept;

private:
    struct OscTexts
    {
        juce::String target, prefix, problem;
    };

    OscTexts readOscTexts() const;

    const Lv2PanelLink::Functions& link;
    void* const plugin;
    const Host host;
    const juce::String hostEntryName;

    // The control ports' values as last told or written, by setting; the plugin's defaults
    // until the host tells them.
    std::array<float, 7> portValues { 7.0f, 1.0f, 8.0f, 20.0f, 0.0f, 0.0f, 0.0f };
};
