#pragma once

#include "EditorModel.h"

class ZentrelProcessor;

/** The window's model over the processor it runs beside: the app's, and the framework's plugin
    formats'. Every call goes straight to the processor, whose settings and switches the note
    path keeps in atomics, so the reads here take no lock. Devices can be bound (the app's, or a
    plugin's beside the host's MIDI). Message thread, as the model is.
*/
class ProcessorEditorModel final : public EditorModel
{
public:
    /** The processor must outlive the model. */
    explicit ProcessorEditorModel (ZentrelProcessor&);

    ZentrelProcessor& getProcessor() const noexcept                  { return processor; }

    bool isPlugin() const override;
    juce::String getHostEntryName() const override                   { return hostEntryName; }

    std::int32_t getSetting (Setting) const override;
    void changeSetting (Setting, std::int32_t value) override;

    bool isMidiSystemAvailable() const override;
    bool canBindDevices() const override                             { return true; }
    juce::StringArray getAvailableMidiInputs() const override;
    juce::StringArray getAvailableMidiOutputs() const override;
    void setMidiInput (const juce::String& deviceName) override;
    void setMidiOutput (const juce::String& deviceName) override;
    juce::String getMidiInputName() const override;
    juce::String getMidiOutputName() const override;
    juce::String getRememberedInputName() const override;
    juce::String getRememberedOutputName() const override;
    int getDeviceListGeneration() const override;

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

private:
    ZentrelProcessor& processor;
    const juce::String hostEntryName; // the host this process runs in, named once
};
