#include "midi/BoundDevices.h"

namespace
{
juce::StringArray namesOf (const juce::Array<juce::MidiDeviceInfo>& devices)
{
    juce::StringArray names;

    for (const auto& device : devices)
        names.add (device.name);

    return names;
}

// Exact, case-sensitive comparison; later devices of the same name are never considered. An
// empty name matches nothing, not even a device listed without a name: a bound device must have
// a name, or it could be neither shown as bound nor saved and restored.
const juce::MidiDeviceInfo* findFirstNamed (const juce::Array<juce::MidiDeviceInfo>& devices, const juce::String& name)
{
    if (name.isEmpty())
        return nullptr;

    for (const auto& device : devices)
        if (device.name == name)
            return &device;

    return nullptr;
}

bool isListed (const juce::Array<juce::MidiDeviceInfo>& devices, const juce::String& name, const juce::String& identifier)
{
    for (const auto& device : devices)
        if (device.identifier == identifier && device.name == name)
            return true;

    return false;
}
} // namespace

//==============================================================================
BoundDevices::BoundDevices (MidiDevices& devicesToUse, juce::MidiInputCallback& handler, Names namesToKeep, Listener& listenerToTell) :
    devices (devicesToUse),
    noteHandler (handler),
    names (namesToKeep),
    listener (listenerToTell)
{
}

BoundDevices::~BoundDevices()
{
    closeInputForShutdown();
}

// Called on the message thread.
void BoundDevices::closeInputForShutdown()
{
    // No device-list notification may arrive while the devices go.
    watcher.reset();

    // Once it is stopped and destroyed, no note handler call is running or can start.
    if (input != nullptr)
        input->stop();

    input.reset();
}

juce::StringArray BoundDevices::getAvailableInputs() const  { return namesOf (devices.getInputs()); }
juce::StringArray BoundDevices::getAvailableOutputs() const { return namesOf (devices.getOutputs()); }

void BoundDevices::setInput (const juce::String& deviceName)
{
    names.rememberedInput = deviceName;
    bindInput (devices.getInputs(), deviceName);
}

void BoundDevices::setOutput (const juce::String& deviceName)
{
    names.rememberedOutput = deviceName;
    bindOutput (devices.getOutputs(), deviceName, false);
}

// Called on the message thread.
void BoundDevices::bindInput (const juce::Array<juce::MidiDeviceInfo>& listed, const juce::String& deviceName)
{
    // The new device is opened and started before the old one is stopped, so a switch has no gap
    // in delivery. (The framework's own inputs need this: they share one MIDI thread that begins
    // to exit when the last started input stops, and in JUCE 7 a start during that exit is lost.)
    std::unique_ptr<MidiInputPort> opened;
    const auto* match = findFirstNamed (listed, deviceName);

    if (match != nullptr)
        opened = devices.openInput (match->identifier, noteHandler);

    if (opened != nullptr)
        opened->start();

    closeInput();

    if (opened != nullptr)
    {
        input = std::move (opened);
        names.boundInput = deviceName;
        boundInputIdentifier = match->identifier;
    }
}

// Called on the message thread.
void BoundDevices::bindOutput (const juce::Array<juce::MidiDeviceInfo>& listed, const juce::String& deviceName, bool reconnecting)
{
    // The new device is opened before the old one is closed and the two are swapped under the
    // lock, so a controller sent during a switch goes to the old device or the new one. Neither
    // opening nor closing happens under the lock (see getOutputLock).
    std::unique_ptr<MidiOutputPort> opened;
    const auto* match = findFirstNamed (listed, deviceName);

    if (match != nullptr)
        opened = devices.openOutput (match->identifier);

    std::unique_ptr<MidiOutputPort> closing;

    {
        const juce::ScopedLock sl (outputLock);
        closing = std::move (output);
        output = std::move (opened);
    }

    names.boundOutput = output != nullptr ? deviceName : juce::String();
    boundOutputIdentifier = output != nullptr ? match->identifier : juce::String();
    closing.reset();

    if (output != nullptr)
        listener.outputBound (reconnecting);
}

// Called on the message thread: stop, then destroy, so that no delivery runs afterwards.
void BoundDevices::closeInput()
{
    if (input != nullptr)
    {
        input->stop();
        input.reset();
    }

    names.boundInput = {};
    boundInputIdentifier = {};
}

// Called on the message thread: swapped out under the lock, destroyed outside it.
void BoundDevices::closeOutput()
{
    std::unique_ptr<MidiOutputPort> closing;

    {
        const juce::ScopedLock sl (outputLock);
        closing = std::move (output);
    }

    names.boundOutput = {};
    boundOutputIdentifier = {};
    closing.reset();
}

//==============================================================================
void BoundDevices::setReconnecting (bool shouldReconnect)
{
    if (shouldReconnect == isReconnecting())
        return;

    if (! shouldReconnect)
    {
        watcher.reset();
        return;
    }

    watcher = devices.watchDeviceList ([this] { refresh(); });

    // Devices may have come or gone since they were last bound.
    refresh();
}

void BoundDevices::refresh()
{
    const auto inputs = devices.getInputs();
    const auto outputs = devices.getOutputs();

    // A vanished output goes first, so that the release after a vanished input goes to a device
    // still there.
    if (output != nullptr && ! isListed (outputs, names.boundOutput, boundOutputIdentifier))
        closeOutput();

    if (input != nullptr && ! isListed (inputs, names.boundInput, boundInputIdentifier))
    {
        // Once stopped and destroyed the input delivers nothing more, so nothing turns a switch
        // back on after the release: the receiver is left with every switch off.
        closeInput();
        listener.inputVanished();
    }

    if (input == nullptr && findFirstNamed (inputs, names.rememberedInput) != nullptr)
        bindInput (inputs, names.rememberedInput);

    if (output == nullptr && findFirstNamed (outputs, names.rememberedOutput) != nullptr)
        bindOutput (outputs, names.rememberedOutput, true);

    // After the changes, so that a reader sees the lists and bindings as they are now.
    deviceListGeneration.fetch_add (1, std::memory_order_relaxed);
}
