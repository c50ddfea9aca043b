#pragma once

#include "midi/MidiDevices.h"

class AlsaSequencerClient;

/** The system's MIDI devices on Linux, on the ALSA sequencer directly rather than through the
    framework's MIDI classes, whose sequencer client can be neither sized nor scheduled: here the
    input queue is the kernel's largest, the input thread asks for real-time scheduling, and an
    output waits (boundedly) for a full destination instead of dropping the message.

    Devices are listed exactly as the framework lists them (same walk, same names and order,
    identifiers "client-port"), so names stored by earlier builds keep matching. Opening a
    device makes a port of our own client ("Zentrel"), subscribed to that device only.

    Inputs deliver on one shared input thread (see AlsaSequencerClient). The client is opened on
    first use and stays open while this object lives. List, open and destroy devices on the
    message thread.
*/
class AlsaMidiDevices final : public MidiDevices
{
public:
    AlsaMidiDevices();
    ~AlsaMidiDevices() override;

    bool isAvailable() override;
    juce::Array<juce::MidiDeviceInfo> getInputs() override   { return listDevices (true); }
    juce::Array<juce::MidiDeviceInfo> getOutputs() override  { return listDevices (false); }

    std::unique_ptr<MidiInputPort> openInput (const juce::String& identifier, juce::MidiInputCallback& callback) override;
    std::unique_ptr<MidiOutputPort> openOutput (const juce::String& identifier) override;

private:
    /** The open client, or null while there is no sequencer (tried again at every call). */
    AlsaSequencerClient* getClient();

    juce::Array<juce::MidiDeviceInfo> listDevices (bool inputs);

    /** The (client, port) of a listed device with that identifier, or false. */
    bool findDevice (bool input, const juce::String& identifier, int& client, int& port, juce::String& name);

    std::unique_ptr<AlsaSequencerClient> client;
    bool priorityNoticeGiven = false;

    JUCE_DECLARE_NON_COPYABLE (AlsaMidiDevices)
};
