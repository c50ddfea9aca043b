/*
 * Stands between the window and the processor: a read such as getSetting fetches the processor's
 * value at the moment of the call, and a command such as setMidiInput acts on it at once. Nothing
 * is cached but the host's entry name, so the panel notices changes made elsewhere by asking again
 * on its timer and comparing the answers with what it last showed. Beyond forwarding, the code
 * packs the twelve switch flags into one mask, picks a chord name that fits such a mask, and tells
 * a plugin's host about changed state.
 */
#include "ProcessorEditorModel.h"

#include "HostMidiView.h"
#include "PluginProcessor.h"

// The host is asked for its description only in a plugin; in the app the entry name stays empty.
ProcessorEditorModel::ProcessorEditorModel (ZentrelProcessor& processorToShow)
    : processor (processorToShow),
      hostEntryName (processorToShow.isPlugin() ? HostMidiView::entryName (juce::PluginHostType().getHostDescription())
                                                : juce::String())
{
}

bool ProcessorEditorModel::isPlugin() const                       { return processor.isPlugin(); }

std::int32_t ProcessorEditorModel::getSetting (Setting setting) const        { return processor.getSetting (setting); }
void ProcessorEditorModel::changeSetting (Setting setting, std::int32_t value) { processor.changeSetting (setting, value); }

bool ProcessorEditorModel::isMidiSystemAvailable() const          { return processor.isMidiSystemAvailable(); }
juce::StringArray ProcessorEditorModel::getAvailableMidiInputs() const  { return processor.getAvailableMidiInputs(); }
juce::StringArray ProcessorEditorModel::getAvailableMidiOutputs() const { return processor.getAvailableMidiOutputs(); }
void ProcessorEditorModel::setMidiInput (const juce::String& deviceName)  { processor.setMidiInput (deviceName); }
void ProcessorEditorModel::setMidiOutput (const juce::String& deviceName) { processor.setMidiOutput (deviceName); }
// Empty while unbound, even when getRememberedInputName still holds a name; the panel shows that
// pair as not connected.
juce::String ProcessorEditorModel::getMidiInputName() const       { return processor.midiInputName; }
juce::String ProcessorEditorModel::getMidiOutputName() const      { return processor.midiOutputName; }
juce::String ProcessorEditorModel::getRememberedInputName() const { return processor.rememberedInputName; }
juce::String ProcessorEditorModel::getRememberedOutputName() const { return processor.rememberedOutputName; }
int ProcessorEditorModel::getDeviceListGeneration() const         { return processor.getDeviceListGeneration(); }

// Bit n stands for pitch class n, so C and E lit give 1 + 16 = 17. The flags are loaded one after
// another, so a note arriving during the loop can leave a mix of old and new states, which the
// next call replaces.
std::uint16_t ProcessorEditorModel::getLitClasses() const
{
    std::uint16_t states = 0;

    for (int pitchClass = 0; pitchClass < ZentrelProcessor::numPitchClasses; ++pitchClass)
        if (processor.pitchClassActive[(size_t) pitchClass].load (std::memory_order_relaxed))
            states = (std::uint16_t) (states | (1u << pitchClass));

    return states;
}

void ProcessorEditorModel::sendMappingController (int pitchClass) { processor.sendMappingController (pitchClass); }
void ProcessorEditorModel::sendAllSwitchStates()                  { processor.sendAllSwitchStates(); }
void ProcessorEditorModel::turnAllSwitchesOff()                   { processor.turnAllSwitchesOff(); }

bool ProcessorEditorModel::isShowingChord() const                 { return processor.isShowingChord(); }
void ProcessorEditorModel::setShowingChord (bool shouldShow)      { processor.setShowingChord (shouldShow); }

// The caller passes the mask it draws its lights from, and the name has to fit that mask. If the
// last told set is 17 (C, E) but the caller saw 145 (C, E, G), the name is formed from 145 alone.
ChordNames::Name ProcessorEditorModel::getChordName (std::uint16_t litClasses) const
{
    // The set last told, unless the switches moved on since (the chord was just switched on).
    const auto latest = processor.getHeldSetOutputs().getLatest();
    return latest.states == litClasses ? HeldSetOutputs::nameOf (latest) : ChordNames::name (litClasses, -1);
}

juce::String ProcessorEditorModel::setOscTarget (const juce::String& hostAndPort, const juce::String& prefix)
{
    return processor.setOscTarget (hostAndPort, prefix);
}

juce::String ProcessorEditorModel::getOscTarget() const           { return processor.getOscTarget(); }
juce::String ProcessorEditorModel::getOscPrefix() const           { return processor.getOscPrefix(); }
juce::String ProcessorEditorModel::getOscProblem() const          { return processor.getOscProblem(); }
std::uint64_t ProcessorEditorModel::getOscDroppedCount() const    { return processor.getHeldSetOutputs().getOsc().getDroppedCount(); }
void ProcessorEditorModel::setResendPeriod (int periodMs)         { processor.setResendPeriod (periodMs); }
int ProcessorEditorModel::getResendPeriod() const                 { return processor.getResendPeriod(); }

// For state that is saved but is no host parameter, such as device names or the OSC target: the
// host cannot see these change by itself.
void ProcessorEditorModel::tellHostStateChanged()
{
    // The app's settings file follows the processor by itself (SettingsAutosave).
    if (processor.isPlugin())
        processor.updateHostDisplay (juce::AudioProcessor::ChangeDetails().withNonParameterStateChanged (true));
}
