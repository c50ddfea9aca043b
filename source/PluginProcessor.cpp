#include "PluginProcessor.h"

#include "MidiBufferSplicing.h"
#include "PluginEditor.h"
#include "XmlSafety.h"

#include <algorithm>
#include <cstring>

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
        return;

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
namespace
{
namespace StateKeys
{
    constexpr const char* type          = "ZentrelState";
    constexpr const char* midiInput     = "midiInput";
    constexpr const char* midiOutput    = "midiOutput";
    constexpr const char* inputChannel  = "inputChannel";
    constexpr const char* outputChannel = "outputChannel";
    constexpr const char* baseCC        = "baseCC";
}

// The header that AudioProcessor::copyXmlToBinary writes before the XML text.
constexpr std::uint32_t xmlStateMagic = 0x21324356;

/** The tree held in a state block, or an invalid tree when the block can't be read.

    This is the envelope reading of AudioProcessor::getXmlFromBinary, done here so that the text
    can be screened before JUCE's XML parser sees it: a damaged settings file or a hostile state
    file must not crash or hang the app.
*/
juce::ValueTree readStateTree (const void* data, int sizeInBytes)
{
    if (data == nullptr || sizeInBytes <= 8)
        return {};

    const auto* bytes = static_cast<const char*> (data);

    if (juce::ByteOrder::littleEndianInt (bytes) != xmlStateMagic)
        return {};

    const auto length = (std::int32_t) juce::ByteOrder::littleEndianInt (bytes + 4);

    if (length <= 0)
        return {};

    // A length past the end of the data only means that the text ends with the data.
    const auto* text = bytes + 8;
    auto textSize = (std::size_t) std::min (length, sizeInBytes - 8);

    if (const auto* zero = std::memchr (text, 0, textSize))
        textSize = (std::size_t) (static_cast<const char*> (zero) - text);

    if (! isSafeToParseAsXml (text, textSize))
        return {};

    const auto xml = juce::parseXML (juce::String::fromUTF8 (text, (int) textSize));

    if (xml == nullptr)
        return {};

    return juce::ValueTree::fromXml (*xml);
}

/** Reads an integer as atoi does: leading white space, an optional sign, then decimal digits up
    to the first other character; no digits give 0. Values beyond the 32-bit range give the
    nearest 32-bit value rather than wrapping around to an unrelated one.
*/
std::int32_t readLeadingInteger (const juce::String& text)
{
    constexpr std::int64_t limit = std::int64_t { 1 } << 31;
    auto p = text.getCharPointer();

    while (*p == ' ' || (*p >= '\t' && *p <= '\r'))
        ++p;

    const auto isNegative = *p == '-';

    if (*p == '-' || *p == '+')
        ++p;

    std::int64_t magnitude = 0;

    for (; *p >= '0' && *p <= '9'; ++p)
        magnitude = std::min (limit, magnitude * 10 + (*p - '0'));

    const auto value = isNegative ? -magnitude : std::min (limit - 1, magnitude);
    return (std::int32_t) value;
}
} // namespace

void ZentrelProcessor::getStateInformation (juce::MemoryBlock& destData)
{
    juce::ValueTree state (StateKeys::type);
    state.setProperty (StateKeys::midiInput, midiInputName, nullptr);
    state.setProperty (StateKeys::midiOutput, midiOutputName, nullptr);
    state.setProperty (StateKeys::inputChannel, (int) inputChannel.load (std::memory_order_relaxed), nullptr);
    state.setProperty (StateKeys::outputChannel, (int) outputChannel.load (std::memory_order_relaxed), nullptr);
    state.setProperty (StateKeys::baseCC, (int) baseCC.load (std::memory_order_relaxed), nullptr);

    if (const auto xml = state.createXml())
        copyXmlToBinary (*xml, destData);
}

void ZentrelProcessor::setStateInformation (const void* data, int sizeInBytes)
{
    // Called on the message thread. Nothing changes unless the whole block reads as XML; the
    // root's name is not checked and unknown attributes and children are ignored.
    const auto state = readStateTree (data, sizeInBytes);

    if (! state.isValid())
        return;

    const auto readInteger = [&state] (const char* name, std::int32_t fallback)
    {
        return state.hasProperty (name) ? readLeadingInteger (state.getProperty (name).toString()) : fallback;
    };

    const auto inputName = state.getProperty (StateKeys::midiInput).toString();
    const auto outputName = state.getProperty (StateKeys::midiOutput).toString();

    // Stored as read, whatever the range: every reader of these settings tolerates any value.
    inputChannel.store (readInteger (StateKeys::inputChannel, 7), std::memory_order_relaxed);
    outputChannel.store (readInteger (StateKeys::outputChannel, 8), std::memory_order_relaxed);
    baseCC.store (readInteger (StateKeys::baseCC, 20), std::memory_order_relaxed);

    // An empty name keeps the current binding; a name that can't be bound leaves it unbound.
    if (inputName.isNotEmpty())
        setMidiInput (inputName);

    if (outputName.isNotEmpty())
        setMidiOutput (outputName);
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
