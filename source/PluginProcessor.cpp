#include "PluginProcessor.h"

#include "ControllerMonitor.h"
#include "MidiBufferSplicing.h"
#include "PluginEditor.h"
#include "StateCodec.h"


ZentrelProcessor::ZentrelProcessor (MidiDevices& devices)
    : AudioProcessor (BusesProperties()
                          .withInput ("Input", juce::AudioChannelSet::stereo(), true)
                          .withOutput ("Output", juce::AudioChannelSet::stereo(), true)),
      midiDevices (devices)
{
}

ZentrelProcessor::~ZentrelProcessor()
{
    // First of all end every delivery from the input device: once it is stopped and destroyed,
    // no note handler call is running or can start, so nothing below is touched by the MIDI thread.
    if (midiInputDevice != nullptr)
        midiInputDevice->stop();

    midiInputDevice.reset();
}

//==============================================================================
bool ZentrelProcessor::isBusesLayoutSupported (const BusesLayout& layouts) const
{
    const auto mainOutput = layouts.getMainOutputChannelSet();

    if (mainOutput != juce::AudioChannelSet::mono() && mainOutput != juce::AudioChannelSet::stereo())
        return false;

    return layouts.getMainInputChannelSet() == mainOutput;
}

juce::AudioProcessorEditor* ZentrelProcessor::createEditor()
{
    return new ZentrelEditor (*this);
}

//==============================================================================
void ZentrelProcessor::handleIncomingMidiMessage (juce::MidiInput*, const juce::MidiMessage& message)
{
    const auto* bytes = message.getRawData();
    const auto size = message.getRawDataSize();

    // Only note messages matter, and they always carry their two data bytes.
    if (size < 3)
        return;

    const auto status = bytes[0];
    const auto kind = status & 0xf0;

    if (kind != 0x80 && kind != 0x90)
        return;

    if ((status & 0x0f) + 1 != inputChannel.load (std::memory_order_relaxed))
    {
        if (auto* monitor = controllerMonitor.load (std::memory_order_acquire))
            monitor->recordIgnoredNote ((status & 0x0f) + 1);

        return;
    }

    const auto pitchClass = bytes[1] % numPitchClasses;
    const auto isOn = kind == 0x90 && bytes[2] != 0;
    auto& flag = pitchClassActive[(size_t) pitchClass];

    // Only this thread writes the flags, so a load followed by a store is enough.
    if (flag.load (std::memory_order_relaxed) == isOn)
        return;

    flag.store (isOn, std::memory_order_relaxed);
    sendPitchClassCC (pitchClass, isOn);
}

juce::MidiMessage ZentrelProcessor::makeControllerMessage (int channel, int firstController, int pitchClass, bool isOn) noexcept
{
    // Unsigned arithmetic: any base and pitch class give a controller in 0..127 without overflow.
    const auto controller = (int) (((std::uint32_t) firstController + (std::uint32_t) pitchClass) & 0x7fu);
    return juce::MidiMessage::controllerEvent (juce::jlimit (1, 16, channel), controller, isOn ? 127 : 0);
}

void ZentrelProcessor::sendPitchClassCC (int pitchClass, bool isOn)
{
    const auto message = makeControllerMessage (outputChannel.load (std::memory_order_relaxed),
                                                baseCC.load (std::memory_order_relaxed),
                                                pitchClass,
                                                isOn);
    {
        const juce::ScopedLock sl (midiOutputLock);

        if (midiOutputDevice != nullptr)
            midiOutputDevice->sendMessageNow (message);

        // Under the lock, so that the monitor's queue has one writer at a time.
        if (auto* monitor = controllerMonitor.load (std::memory_order_acquire))
            monitor->recordController (pitchClass, message);
    }

    {
        // Every queued message lies at sample 0, so appending at the end is where addEvent
        // would put it, without walking the queue.
        const juce::ScopedLock sl (pendingMidiLock);
        MidiBufferSplicing::appendAtSampleZero (pendingMidi, message);
    }
}

void ZentrelProcessor::processBlock (juce::AudioBuffer<float>&, juce::MidiBuffer& midiMessages)
{
    // Queued messages go after the host's own messages at sample 0, in one copy whatever the
    // queue's length; the audio passes untouched. clear() keeps the queue's storage, so steady
    // use does not allocate.
    const juce::ScopedLock sl (pendingMidiLock);

    if (pendingMidi.isEmpty())
        return;

    MidiBufferSplicing::insertAfterSampleZero (midiMessages, pendingMidi);
    pendingMidi.clear();
}

//==============================================================================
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
} // namespace

juce::StringArray ZentrelProcessor::getAvailableMidiInputs() const  { return namesOf (midiDevices.getInputs()); }
juce::StringArray ZentrelProcessor::getAvailableMidiOutputs() const { return namesOf (midiDevices.getOutputs()); }

void ZentrelProcessor::setMidiInput (const juce::String& deviceName)
{
    // The new device is opened and started before the old one is stopped. On ALSA all inputs
    // share one framework MIDI thread, which begins to exit when the last started input stops;
    // in JUCE 7 a start during that exit is lost (the thread is not restarted, then it ends), so
    // a plain stop-then-start switch left the new input silent. Overlapping keeps the thread alive.
    std::unique_ptr<MidiInputPort> opened;
    const auto devices = midiDevices.getInputs();

    if (const auto* match = findFirstNamed (devices, deviceName))
        opened = midiDevices.openInput (match->identifier, *this);

    if (opened != nullptr)
        opened->start();

    if (midiInputDevice != nullptr)
    {
        midiInputDevice->stop();
        midiInputDevice.reset();
    }

    midiInputDevice = std::move (opened);
    midiInputName = midiInputDevice != nullptr ? deviceName : juce::String();
}

void ZentrelProcessor::setMidiOutput (const juce::String& deviceName)
{
    // The new device is opened before the old one is closed and the two are swapped under the
    // lock, so a controller formed during a switch goes to the old device or the new one. Opening
    // and closing an ALSA port take the lock that the MIDI thread holds while our note handler
    // runs, and the handler may be waiting for midiOutputLock: so neither happens under it.
    std::unique_ptr<MidiOutputPort> opened;
    const auto devices = midiDevices.getOutputs();

    if (const auto* match = findFirstNamed (devices, deviceName))
        opened = midiDevices.openOutput (match->identifier);

    std::unique_ptr<MidiOutputPort> closing;

    {
        const juce::ScopedLock sl (midiOutputLock);
        closing = std::move (midiOutputDevice);
        midiOutputDevice = std::move (opened);
    }

    midiOutputName = midiOutputDevice != nullptr ? deviceName : juce::String();
    closing.reset();
}

//==============================================================================
ZentrelSettings ZentrelProcessor::getSettings() const
{
    ZentrelSettings settings;
    settings.midiInput = midiInputName;
    settings.midiOutput = midiOutputName;
    settings.inputChannel = inputChannel.load (std::memory_order_relaxed);
    settings.outputChannel = outputChannel.load (std::memory_order_relaxed);
    settings.baseCC = baseCC.load (std::memory_order_relaxed);
    return settings;
}

void ZentrelProcessor::applySettings (const ZentrelSettings& settings)
{
    inputChannel.store (settings.inputChannel, std::memory_order_relaxed);
    outputChannel.store (settings.outputChannel, std::memory_order_relaxed);
    baseCC.store (settings.baseCC, std::memory_order_relaxed);

    // An empty name keeps the current binding; a name that can't be bound leaves it unbound.
    if (settings.midiInput.isNotEmpty())
        setMidiInput (settings.midiInput);

    if (settings.midiOutput.isNotEmpty())
        setMidiOutput (settings.midiOutput);
}

void ZentrelProcessor::getStateInformation (juce::MemoryBlock& destData)
{
    destData = StateCodec::write (getSettings());
}

bool ZentrelProcessor::applyState (const void* data, int sizeInBytes)
{
    // Nothing changes unless the whole block reads; see StateCodec::read.
    const auto settings = StateCodec::read (data, sizeInBytes);

    if (! settings.has_value())
        return false;

    applySettings (*settings);
    return true;
}

void ZentrelProcessor::setStateInformation (const void* data, int sizeInBytes)
{
    applyState (data, sizeInBytes);
}

//==============================================================================
const juce::StringArray& ZentrelProcessor::getPitchClassNames()
{
    static const juce::StringArray names { "C", "C#/Db", "D", "D#/Eb", "E", "F",
                                           "F#/Gb", "G", "G#/Ab", "A", "A#/Bb", "B" };
    return names;
}

//==============================================================================
juce::AudioProcessor* JUCE_CALLTYPE createPluginFilter()
{
    return new ZentrelProcessor();
}
