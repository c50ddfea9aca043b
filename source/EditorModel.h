#pragma once

#include "engine/ChordNames.h"
#include "engine/PlayingModes.h"
#include "engine/SettingsEditing.h"

#include <juce_core/juce_core.h>

#include <cstdint>

/** What the window shows and changes, apart from where it comes from: the processor in the app
    and in the framework's plugin formats, the LV2 plugin of our own through its UI's link in
    the other. The window calls these on the message thread and polls the live state with its
    timer; none of them calls the window back.
*/
class EditorModel
{
public:
    virtual ~EditorModel() = default;

    //==============================================================================
    // Where the window runs

    /** In a plugin the host's MIDI is an input and gets the controllers; the window has the
        "Any" entry and its Options menu. */
    virtual bool isPlugin() const = 0;

    /** The input list's entry for the host's MIDI ("Host MIDI (Ardour)"), empty in the app. */
    virtual juce::String getHostEntryName() const = 0;

    //==============================================================================
    // The settings a user changes one at a time

    /** A setting as it is now. */
    virtual std::int32_t getSetting (Setting) const = 0;

    /** A setting changed in the window: in a plugin a parameter change the host records. */
    virtual void changeSetting (Setting, std::int32_t value) = 0;

    //==============================================================================
    // Devices, bound by name

    /** False when there is no MIDI system to talk to. */
    virtual bool isMidiSystemAvailable() const = 0;

    /** False where no device can be bound at all (the devices are the host's): the device boxes
        then list the host's entries only. */
    virtual bool canBindDevices() const = 0;

    virtual juce::StringArray getAvailableMidiInputs() const = 0;
    virtual juce::StringArray getAvailableMidiOutputs() const = 0;
    virtual void setMidiInput (const juce::String& deviceName) = 0;
    virtual void setMidiOutput (const juce::String& deviceName) = 0;

    /** The bound devices' names (empty while unbound) and the names last asked for. */
    virtual juce::String getMidiInputName() const = 0;
    virtual juce::String getMidiOutputName() const = 0;
    virtual juce::String getRememberedInputName() const = 0;
    virtual juce::String getRememberedOutputName() const = 0;

    /** Another value than the one last read means the lists or the bound names changed. */
    virtual int getDeviceListGeneration() const = 0;

    //==============================================================================
    // The switches

    /** The twelve switches now, bit n for pitch class n. */
    virtual std::uint16_t getLitClasses() const = 0;

    /** A mapping button: the class's controller with 127 (and its release in tap mode). */
    virtual void sendMappingController (int pitchClass) = 0;

    virtual void sendAllSwitchStates() = 0;
    virtual void turnAllSwitchesOff() = 0;

    //==============================================================================
    // Lights and visuals

    virtual bool isShowingChord() const = 0;
    virtual void setShowingChord (bool) = 0;

    /** The name of the held chord for these states: the one the engine last told when it told
        these states (it knows the bass), else named from the states alone. */
    virtual ChordNames::Name getChordName (std::uint16_t litClasses) const = 0;

    /** Sends the held set as OSC to "HOST:PORT" with the address prefix; an empty target stops.
        Returns why the target does not work (one sentence), or an empty text. */
    virtual juce::String setOscTarget (const juce::String& hostAndPort, const juce::String& prefix) = 0;
    virtual juce::String getOscTarget() const = 0;
    virtual juce::String getOscPrefix() const = 0;
    virtual juce::String getOscProblem() const = 0;
    virtual std::uint64_t getOscDroppedCount() const = 0;

    /** The twelve states again every periodMs milliseconds; 0 for never. */
    virtual void setResendPeriod (int periodMs) = 0;
    virtual int getResendPeriod() const = 0;

    /** In a plugin, has the host take the state again (it holds the lights settings). */
    virtual void tellHostStateChanged() = 0;
};
