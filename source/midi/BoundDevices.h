#pragma once

#include "midi/MidiDevices.h"

#include <atomic>
#include <memory>

/** The input and output device a processor is bound to, by name, and their reconnection.

    A device is chosen by its exact display name (first match in the system's list) and opened by
    identifier. The name asked for is remembered for the direction whether or not it binds; a
    failed bind leaves the direction unbound (an empty bound name). The previous device is closed
    in every case. In reconnect mode the binding follows the system's device-list notifications:
    a bound device that disappears is closed, and a device with the remembered name that appears
    is bound again.

    Devices are opened, swapped and destroyed on the message thread only. The output device is
    used under the output lock (see getOutputLock) by whichever thread sends to it.
*/
class BoundDevices
{
public:
    /** Where the binding keeps the names it shows and stores (the processor's settings). */
    struct Names
    {
        juce::String& boundInput;   // the bound device's name, empty while unbound
        juce::String& boundOutput;
        juce::String& rememberedInput; // the name last asked for, bound or not
        juce::String& rememberedOutput;
    };

    /** Told of bindings that change what the switches must do. Called on the message thread. */
    class Listener
    {
    public:
        virtual ~Listener() = default;

        /** A bound input vanished and was closed: nothing it delivered is held any more. */
        virtual void inputVanished() = 0;

        /** An output device was bound; reconnected is true when it came back by itself, having
            missed whatever changed while it was away. */
        virtual void outputBound (bool reconnected) = 0;
    };

    /** Opens nothing. The input's messages go to noteHandler; devices, names, handler and
        listener must outlive the binding. */
    BoundDevices (MidiDevices& devices, juce::MidiInputCallback& noteHandler, Names names, Listener& listener);

    /** Closes both devices (the input first, see closeInputForShutdown). */
    ~BoundDevices();

    MidiDevices& getDevices() const noexcept                       { return devices; }

    // Message thread.
    juce::StringArray getAvailableInputs() const;
    juce::StringArray getAvailableOutputs() const;
    void setInput (const juce::String& deviceName);
    void setOutput (const juce::String& deviceName);

    /** Stops following the device list and closes the input, so that no delivery runs or starts
        after this returns. First thing when the processor goes away. */
    void closeInputForShutdown();

    // Reconnect mode, on the message thread (off unless switched on).
    void setReconnecting (bool shouldReconnect);
    bool isReconnecting() const noexcept                           { return watcher != nullptr; }

    /** Closes bound devices that are no longer listed and binds remembered ones that are. Called
        on the message thread for each device-list notification while reconnecting. */
    void refresh();

    /** Counts the device-list notifications handled while reconnecting. */
    int getDeviceListGeneration() const noexcept                   { return deviceListGeneration.load (std::memory_order_relaxed); }

    //==============================================================================
    /** Serialises sends on the output device with each other and with its replacement: a send
        uses the old device before it is destroyed, the new one, or none. Held only by threads
        that send (never the audio thread), around sends or one pointer swap, and never while a
        device is opened or closed: the system takes its MIDI client lock to open or close a
        port, and the MIDI input thread holds that lock while it may wait here, so opening or
        closing under this lock could deadlock. */
    juce::CriticalSection& getOutputLock() noexcept                { return outputLock; }

    /** Sends to the bound output device, if any. The caller holds the output lock. */
    void sendWithOutputLockHeld (const juce::MidiMessage& message)
    {
        if (output != nullptr)
            output->sendMessageNow (message);
    }

private:
    void bindInput (const juce::Array<juce::MidiDeviceInfo>&, const juce::String& deviceName);
    void bindOutput (const juce::Array<juce::MidiDeviceInfo>&, const juce::String& deviceName, bool reconnecting);
    void closeInput();
    void closeOutput();

    MidiDevices& devices;
    juce::MidiInputCallback& noteHandler;
    const Names names;
    Listener& listener;

    juce::CriticalSection outputLock;
    std::unique_ptr<MidiInputPort> input;
    std::unique_ptr<MidiOutputPort> output;
    juce::String boundInputIdentifier, boundOutputIdentifier; // message thread only

    std::unique_ptr<MidiDeviceWatcher> watcher; // only in reconnect mode
    std::atomic<int> deviceListGeneration { 0 };

    JUCE_DECLARE_NON_COPYABLE_WITH_LEAK_DETECTOR (BoundDevices)
};
