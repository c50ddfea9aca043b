#pragma once

#include "midi/MidiDeviceWatcher.h"

#include <juce_audio_devices/juce_audio_devices.h>

#include <functional>
#include <memory>

/** An open MIDI input. It delivers messages to its callback, on the system's MIDI thread, only
    while started. Destroying it waits for a delivery that is running.
*/
class MidiInputPort
{
public:
    virtual ~MidiInputPort() = default;

    virtual void start() = 0;

    /** No delivery starts after this returns, until the next start(). A delivery that is already
        running may still finish afterwards: only destroying the port waits for it. So always
        stop, then destroy, before anything the callback uses goes away.
    */
    virtual void stop() = 0;
};

/** An open MIDI output. */
class MidiOutputPort
{
public:
    virtual ~MidiOutputPort() = default;

    /** Sends at once. Not safe to call from two threads at the same time on one port. */
    virtual void sendMessageNow (const juce::MidiMessage&) = 0;
};

/** The processor's only door to the system's MIDI devices: list them, open them by identifier.
    The system version is AlsaMidiDevices on Linux (the ALSA sequencer, directly) and forwards to
    juce::MidiInput / juce::MidiOutput elsewhere; tests use a virtual one. Opening may fail,
    giving null. Devices are opened and destroyed on the message thread.
*/
class MidiDevices
{
public:
    virtual ~MidiDevices() = default;

    /** False when there is no MIDI system to talk to (on Linux: the ALSA sequencer cannot be
        opened); checking prints nothing. Listing then finds no devices and opening fails.
    */
    virtual bool isAvailable() { return true; }

    /** The devices present now, in the system's order; duplicate names are possible. */
    virtual juce::Array<juce::MidiDeviceInfo> getInputs() = 0;
    virtual juce::Array<juce::MidiDeviceInfo> getOutputs() = 0;

    virtual std::unique_ptr<MidiInputPort> openInput (const juce::String& identifier, juce::MidiInputCallback& callback) = 0;
    virtual std::unique_ptr<MidiOutputPort> openOutput (const juce::String& identifier) = 0;

    /** Receives a line for the user when the devices run in a way that may cost timing: on
        Linux, input delivered at normal priority because real-time scheduling was refused.
        Called on the message thread while a device is opened, at most once per kind of notice;
        set it before opening devices. Unset, notices go nowhere.
    */
    std::function<void (const juce::String&)> onNotice;

    /** While the returned watcher lives, calls onDeviceListChanged on the message thread when the
        devices may have changed. By default it watches the system's devices.
    */
    virtual std::unique_ptr<MidiDeviceWatcher> watchDeviceList (std::function<void()> onDeviceListChanged)
    {
        return MidiDeviceWatcher::forSystem (std::move (onDeviceListChanged));
    }

    /** The real devices of this machine, shared by the whole process. */
    static MidiDevices& system();
};
