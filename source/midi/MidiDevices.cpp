/*
 * Gives the process its one set of system MIDI devices: AlsaMidiDevices on Linux, elsewhere a thin
 * layer over JUCE. In that layer a caller passes a listed identifier to an open call and gets a
 * port that owns the opened juce device, or null when opening failed. The ports forward their
 * calls straight to that device, with no lock or queue.
 */
#include "midi/MidiDevices.h"

#if JUCE_LINUX
 #include "midi/AlsaMidiDevices.h"
#else
namespace
{
class SystemMidiInputPort final : public MidiInputPort
{
public:
    explicit SystemMidiInputPort (std::unique_ptr<juce::MidiInput> d) : device (std::move (d)) {}

    // juce::MidiInput::stop() does not wait for a callback that is running; destroying the
    // device does. Stopping then destroying therefore ends every delivery.
    ~SystemMidiInputPort() override
    {
        device->stop();
        device.reset();
    }

    void start() override { device->start(); }
    void stop() override  { device->stop(); }

private:
    std::unique_ptr<juce::MidiInput> device;

    JUCE_DECLARE_NON_COPYABLE_WITH_LEAK_DETECTOR (SystemMidiInputPort)
};

class SystemMidiOutputPort final : public MidiOutputPort
{
public:
    explicit SystemMidiOutputPort (std::unique_ptr<juce::MidiOutput> d) : device (std::move (d)) {}

    void sendMessageNow (const juce::MidiMessage& message) override { device->sendMessageNow (message); }

private:
    std::unique_ptr<juce::MidiOutput> device;

    JUCE_DECLARE_NON_COPYABLE_WITH_LEAK_DETECTOR (SystemMidiOutputPort)
};

class SystemMidiDevices final : public MidiDevices
{
public:
    juce::Array<juce::MidiDeviceInfo> getInputs() override  { return juce::MidiInput::getAvailableDevices(); }
    juce::Array<juce::MidiDeviceInfo> getOutputs() override { return juce::MidiOutput::getAvailableDevices(); }

    // The port comes back stopped: JUCE delivers nothing to the callback until start(). Only the
    // callback's address is passed on, so it must outlive the port.
    std::unique_ptr<MidiInputPort> openInput (const juce::String& identifier, juce::MidiInputCallback& callback) override
    {
        if (auto device = juce::MidiInput::openDevice (identifier, &callback))
            return std::make_unique<SystemMidiInputPort> (std::move (device));

        return nullptr;
    }

    std::unique_ptr<MidiOutputPort> openOutput (const juce::String& identifier) override
    {
        if (auto device = juce::MidiOutput::openDevice (identifier))
            return std::make_unique<SystemMidiOutputPort> (std::move (device));

        return nullptr;
    }
};
} // namespace
#endif

// Built once, on the first call, even if threads race for it, and destroyed at process exit.
// Callers share the object, so an onNotice set by one replaces another's.
MidiDevices& MidiDevices::system()
{
   #if JUCE_LINUX
    static AlsaMidiDevices devices;
   #else
    static SystemMidiDevices devices;
   #endif
    return devices;
}
