#include "PluginProcessor.h"

#include "PluginEditor.h"
#include "engine/MidiBufferSplicing.h"
#include "engine/StateCodec.h"
#include "midi/NotePathTrace.h"

#include <thread>

//==============================================================================
/** In a plugin, sends the outbox's controllers to the bound output device: the audio thread
    must not wait for the device, and the order of the flag changes must hold on the device too,
    so every thread's controllers go this one way. It wakes when another thread asks, and every
    millisecond to see what the audio thread (which never signals) left there.

    A standard thread rather than a juce::Thread: its end is joined at once, where the framework's
    stopThread polls in steps of 2 ms, which every removal of a plugin instance with a bound
    output paid on the message thread.
*/
class ZentrelProcessor::OutputSender
{
public:
    /** Starts the thread. Called on the message thread. */
    explicit OutputSender (ZentrelProcessor& p) : owner (p), thread ([this] { run(); }) {}

    /** Ends the thread after it sent what the outbox holds. Called on the message thread. */
    ~OutputSender()
    {
        shouldExit.store (true, std::memory_order_release);
        wakeUp.signal();
        thread.join();
    }

    /** Called on the MIDI input thread and the message thread. */
    void wake() { wakeUp.signal(); }

private:
    void run()
    {
        juce::Thread::setCurrentThreadName ("Zentrel MIDI output");

        while (! shouldExit.load (std::memory_order_acquire))
        {
            wakeUp.wait (1);
            owner.sendOutbox();
        }

        // What was written before the end was asked for still goes out.
        owner.sendOutbox();
    }

    ZentrelProcessor& owner;
    juce::WaitableEvent wakeUp;
    std::atomic<bool> shouldExit { false };
    std::thread thread; // last: it starts once the members above exist
};

//==============================================================================
ZentrelProcessor::ZentrelProcessor (MidiDevices& devices, Hosting hostingToUse)
    : AudioProcessor (BusesProperties()
                          .withInput ("Input", juce::AudioChannelSet::stereo(), true)
                          .withOutput ("Output", juce::AudioChannelSet::stereo(), true)),
      midiDevices (devices),
      hosting (hostingToUse)
{
    if (isPlugin())
    {
        // A DAW track sends on channel 1 more often than not: a new instance follows them all.
        PlayingModes modes;
        modes.anyChannel = true;
        setPlayingModes (modes);

        // So that processBlock works before (or without) prepareToPlay, too.
        prepareToPlay (0.0, 0);
    }
}

ZentrelProcessor::~ZentrelProcessor()
{
    // No device-list notification may arrive while the devices go.
    deviceWatcher.reset();

    // First of all end every delivery from the input device: once it is stopped and destroyed,
    // no note handler call is running or can start, so nothing below is touched by the MIDI thread.
    if (midiInputDevice != nullptr)
        midiInputDevice->stop();

    midiInputDevice.reset();

    // A tapped controller gets its 0 even when the processor goes away before it was due.
    mappingTaps.sendAll();

    // Ends after sending what the outbox still holds, while the output device is still there.
    runningSender.store (nullptr, std::memory_order_release);
    outputSender.reset();
}

// Called on the message thread.
void ZentrelProcessor::prepareToPlay (double, int)
{
    if (! isPlugin())
        return;

    // Room reserved here so that the audio thread does not allocate: the queue never grows past
    // its capacity (see emitWithSwitchLockHeld), the block's buffer only for a block of more
    // events than fit (see processHostMidi).
    const juce::SpinLock::ScopedLockType sl (switchLock);
    pendingMidi.ensureSize ((size_t) queueCapacityBytes);
    blockMidi.ensureSize ((size_t) blockCapacityBytes);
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
    NotePathTrace::stamp (NotePathTrace::handlerEntered);

    if (isPlugin())
    {
        {
            const juce::SpinLock::ScopedLockType sl (switchLock);
            const auto changes = tracker.handle (message.getRawData(),
                                                 message.getRawDataSize(),
                                                 inputChannel.load (std::memory_order_relaxed),
                                                 playingModeWord.load (std::memory_order_relaxed));

            for (auto remaining = (std::uint32_t) (changes.turnedOn | changes.turnedOff); remaining != 0; remaining &= remaining - 1)
            {
                const auto pitchClass = juce::findHighestSetBit (remaining & (0u - remaining));
                changeSwitchWithSwitchLockHeld (pitchClass, ((changes.turnedOn >> pitchClass) & 1) != 0, &pendingMidi, 0);
            }
        }

        wakeOutputSender();

        return;
    }

    const auto changes = tracker.handle (message.getRawData(),
                                         message.getRawDataSize(),
                                         inputChannel.load (std::memory_order_relaxed),
                                         playingModeWord.load (std::memory_order_relaxed));
    NotePathTrace::stamp (NotePathTrace::trackerDone);

    if (changes.ignoredNoteChannel != 0)
    {
        if (auto* listener = controllerListener.load (std::memory_order_acquire))
            listener->recordIgnoredNote (changes.ignoredNoteChannel);

        return;
    }

    if (changes.isEmpty())
        return;

    // One class for a note; every lit class, in order, for All Notes Off. Only the changed
    // classes are visited, lowest first: a note costs one step, not twelve tests.
    for (auto remaining = (std::uint32_t) (changes.turnedOn | changes.turnedOff); remaining != 0; remaining &= remaining - 1)
    {
        const auto pitchClass = juce::findHighestSetBit (remaining & (0u - remaining)); // the lowest set bit
        changeSwitch (pitchClass, ((changes.turnedOn >> pitchClass) & 1) != 0);
    }
}

// Inlined into its callers: it is on the note path.
forcedinline void ZentrelProcessor::emitControllerWithOutputLockHeld (int pitchClass, const juce::MidiMessage& message, bool alsoQueue)
{
    if (midiOutputDevice != nullptr)
        midiOutputDevice->sendMessageNow (message);

    // Under the output lock, so that the listener has one caller at a time.
    if (auto* listener = controllerListener.load (std::memory_order_acquire))
        listener->recordController (pitchClass, message);

    if (alsoQueue)
    {
        // Every queued message lies at sample 0, so appending at the end is where addEvent
        // would put it, without walking the queue. The queue's lock nests inside the output
        // lock, never the other way round.
        const juce::ScopedLock ql (pendingMidiLock);
        MidiBufferSplicing::appendAtSampleZero (pendingMidi, message);
    }
}

void ZentrelProcessor::changeSwitch (int pitchClass, bool isOn)
{
    if (isPlugin())
    {
        {
            const juce::SpinLock::ScopedLockType sl (switchLock);
            changeSwitchWithSwitchLockHeld (pitchClass, isOn, &pendingMidi, 0);
        }

        wakeOutputSender();

        return;
    }

    auto& flag = pitchClassActive[(size_t) pitchClass];
    const auto message = makeControllerMessage (outputChannel.load (std::memory_order_relaxed),
                                                baseCC.load (std::memory_order_relaxed),
                                                pitchClass,
                                                isOn);

    // The flag, the send and the queue change as one step: whichever thread changes a flag
    // next sends after this controller, so the receiver ends in the state the flags show.
    const juce::ScopedLock sl (midiOutputLock);
    NotePathTrace::stamp (NotePathTrace::outputLockHeld);

    if (flag.load (std::memory_order_relaxed) == isOn)
        return;

    flag.store (isOn, std::memory_order_relaxed);
    emitControllerWithOutputLockHeld (pitchClass, message, true);
}

// Called on the message thread.
void ZentrelProcessor::sendSwitchStates (bool alsoQueue)
{
    const auto channel = outputChannel.load (std::memory_order_relaxed);
    const auto firstController = baseCC.load (std::memory_order_relaxed);

    if (isPlugin())
    {
        {
            const juce::SpinLock::ScopedLockType sl (switchLock);

            for (int pitchClass = 0; pitchClass < numPitchClasses; ++pitchClass)
            {
                const auto isOn = pitchClassActive[(size_t) pitchClass].load (std::memory_order_relaxed);
                emitWithSwitchLockHeld (pitchClass, makeControllerMessage (channel, firstController, pitchClass, isOn),
                                        alsoQueue ? &pendingMidi : nullptr, 0);
            }
        }

        wakeOutputSender();

        return;
    }

    // Under the lock no flag changes, so the twelve controllers are one consistent picture and
    // a note's controller goes before or after all of them.
    const juce::ScopedLock sl (midiOutputLock);

    for (int pitchClass = 0; pitchClass < numPitchClasses; ++pitchClass)
    {
        const auto isOn = pitchClassActive[(size_t) pitchClass].load (std::memory_order_relaxed);
        emitControllerWithOutputLockHeld (pitchClass, makeControllerMessage (channel, firstController, pitchClass, isOn), alsoQueue);
    }
}

void ZentrelProcessor::sendAllSwitchStates()
{
    sendSwitchStates (true);
}

void ZentrelProcessor::turnAllSwitchesOff()
{
    for (int pitchClass = 0; pitchClass < numPitchClasses; ++pitchClass)
        changeSwitch (pitchClass, false);
}

juce::MidiMessage ZentrelProcessor::makeControllerMessage (int channel, int firstController, int pitchClass, bool isOn) noexcept
{
    // Unsigned arithmetic: any base and pitch class give a controller in 0..127 without overflow.
    const auto controller = (int) (((std::uint32_t) firstController + (std::uint32_t) pitchClass) & 0x7fu);
    return juce::MidiMessage::controllerEvent (juce::jlimit (1, 16, channel), controller, isOn ? 127 : 0);
}

void ZentrelProcessor::sendPitchClassCC (int pitchClass, bool isOn)
{
    sendController (pitchClass,
                    makeControllerMessage (outputChannel.load (std::memory_order_relaxed),
                                           baseCC.load (std::memory_order_relaxed),
                                           pitchClass,
                                           isOn));
}

void ZentrelProcessor::sendController (int pitchClass, const juce::MidiMessage& message)
{
    if (isPlugin())
    {
        {
            const juce::SpinLock::ScopedLockType sl (switchLock);
            emitWithSwitchLockHeld (pitchClass, message, &pendingMidi, 0);
        }

        wakeOutputSender();

        return;
    }

    const juce::ScopedLock sl (midiOutputLock);
    emitControllerWithOutputLockHeld (pitchClass, message, true);
}

void ZentrelProcessor::sendMappingController (int pitchClass)
{
    const auto channel = outputChannel.load (std::memory_order_relaxed);
    const auto firstController = baseCC.load (std::memory_order_relaxed);
    sendController (pitchClass, makeControllerMessage (channel, firstController, pitchClass, true));

    // The release goes to the controller just sent, whatever the settings are by then.
    if (getPlayingModes().tapMapping)
        mappingTaps.tapped (pitchClass, makeControllerMessage (channel, firstController, pitchClass, false));
}

PlayingModes ZentrelProcessor::getPlayingModes() const noexcept
{
    return PitchClassTracker::modesOf (playingModeWord.load (std::memory_order_relaxed));
}

void ZentrelProcessor::setPlayingModes (const PlayingModes& modes)
{
    // Only the message thread writes the word.
    playingModeWord.store (PitchClassTracker::withModes (playingModeWord.load (std::memory_order_relaxed), modes),
                           std::memory_order_relaxed);
}

void ZentrelProcessor::processBlock (juce::AudioBuffer<float>& audio, juce::MidiBuffer& midiMessages)
{
    if (isPlugin())
    {
        processHostMidi (midiMessages, audio.getNumSamples());
        return;
    }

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
// Called on the audio thread.
void ZentrelProcessor::processHostMidi (juce::MidiBuffer& midiMessages, int numSamples)
{
    // The block is rebuilt in blockMidi: first the queue (controllers of flag changes made
    // before this block, so they go before every controller of the block's notes), then each
    // host event as it came, each directly followed by the controllers it caused. The whole
    // block is one step under switchLock, so no other thread's flag change falls between its
    // notes: such a change is queued either before the block (and sent at its start) or after.
    blockMidi.data.clearQuick();

    {
        const juce::SpinLock::ScopedLockType sl (switchLock);

        blockMidi.data.addArray (pendingMidi.data.begin(), pendingMidi.data.size());
        pendingMidi.data.clearQuick();

        if (queueOverflowed)
        {
            // Single controllers were refused: the twelve states put the receiver right.
            queueOverflowed = false;
            const auto channel = outputChannel.load (std::memory_order_relaxed);
            const auto firstController = baseCC.load (std::memory_order_relaxed);

            for (int pitchClass = 0; pitchClass < numPitchClasses; ++pitchClass)
            {
                const auto message = makeControllerMessage (channel, firstController, pitchClass,
                                                            pitchClassActive[(size_t) pitchClass].load (std::memory_order_relaxed));
                MidiBufferSplicing::appendEvent (blockMidi, 0, message.getRawData(), message.getRawDataSize());
            }
        }

        const auto channel = inputChannel.load (std::memory_order_relaxed);
        const auto modeWord = playingModeWord.load (std::memory_order_relaxed);

        // A host can only place events inside the block and in order (some refuse others, some
        // write past their buffer): an event outside the block, or ahead of the one before it,
        // goes to the nearest position that keeps both, with its controllers.
        const auto lastSample = juce::jmax (0, numSamples - 1);
        int position = 0;

        for (const auto metadata : midiMessages)
        {
            position = juce::jlimit (position, lastSample, metadata.samplePosition);
            MidiBufferSplicing::appendEvent (blockMidi, position, metadata.data, metadata.numBytes);

            const auto changes = tracker.handle (metadata.data, metadata.numBytes, channel, modeWord);

            for (auto remaining = (std::uint32_t) (changes.turnedOn | changes.turnedOff); remaining != 0; remaining &= remaining - 1)
            {
                const auto pitchClass = juce::findHighestSetBit (remaining & (0u - remaining));
                changeSwitchWithSwitchLockHeld (pitchClass, ((changes.turnedOn >> pitchClass) & 1) != 0,
                                                &blockMidi, position);
            }
        }
    }

    // The host's buffer keeps its storage: it grows only if the block is bigger than any before.
    midiMessages.data.clearQuick();
    midiMessages.data.addArray (blockMidi.data.begin(), blockMidi.data.size());
}

// Called on any thread that changes switches in a plugin, with switchLock held.
void ZentrelProcessor::changeSwitchWithSwitchLockHeld (int pitchClass, bool isOn, juce::MidiBuffer* target, int samplePosition)
{
    auto& flag = pitchClassActive[(size_t) pitchClass];

    if (flag.load (std::memory_order_relaxed) == isOn)
        return;

    flag.store (isOn, std::memory_order_relaxed);
    emitWithSwitchLockHeld (pitchClass,
                            makeControllerMessage (outputChannel.load (std::memory_order_relaxed),
                                                   baseCC.load (std::memory_order_relaxed),
                                                   pitchClass,
                                                   isOn),
                            target,
                            samplePosition);
}

void ZentrelProcessor::emitWithSwitchLockHeld (int pitchClass, const juce::MidiMessage& message, juce::MidiBuffer* target, int samplePosition)
{
    const auto* bytes = message.getRawData();

    if (target == &pendingMidi)
    {
        // The queue never grows past the room reserved for it, so this never allocates. A
        // controller it refuses is made good by the twelve states at the next block's start.
        if (pendingMidi.data.size() + MidiBufferSplicing::eventHeaderBytes + message.getRawDataSize() > queueCapacityBytes)
            queueOverflowed = true;
        else
            MidiBufferSplicing::appendEvent (pendingMidi, 0, bytes, message.getRawDataSize());
    }
    else if (target != nullptr)
    {
        MidiBufferSplicing::appendEvent (*target, samplePosition, bytes, message.getRawDataSize());
    }

    if (runningSender.load (std::memory_order_acquire) != nullptr)
        outbox.push ({ (std::uint8_t) pitchClass, bytes[0], bytes[1], bytes[2] });
}

// Called on the output sender thread.
void ZentrelProcessor::sendOutbox()
{
    const juce::ScopedLock sl (midiOutputLock);

    outbox.drain ([this] (const ControllerRing::Entry& entry)
                  {
                      emitControllerWithOutputLockHeld (entry.pitchClass,
                                                        juce::MidiMessage (entry.status, entry.controller, entry.value),
                                                        false);
                  });

    if (outbox.takeOverflow())
    {
        const auto channel = outputChannel.load (std::memory_order_relaxed);
        const auto firstController = baseCC.load (std::memory_order_relaxed);

        for (int pitchClass = 0; pitchClass < numPitchClasses; ++pitchClass)
            emitControllerWithOutputLockHeld (pitchClass,
                                              makeControllerMessage (channel, firstController, pitchClass,
                                                                     pitchClassActive[(size_t) pitchClass].load (std::memory_order_relaxed)),
                                              false);
    }
}

// Called on the message thread, after an output device was bound.
void ZentrelProcessor::startOutputSenderIfNeeded()
{
    if (! isPlugin() || outputSender != nullptr)
        return;

    outputSender = std::make_unique<OutputSender> (*this);
    runningSender.store (outputSender.get(), std::memory_order_release);
}

void ZentrelProcessor::wakeOutputSender()
{
    if (auto* sender = runningSender.load (std::memory_order_acquire))
        sender->wake();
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
    rememberedInputName = deviceName;
    bindInput (midiDevices.getInputs(), deviceName);
}

void ZentrelProcessor::setMidiOutput (const juce::String& deviceName)
{
    rememberedOutputName = deviceName;
    bindOutput (midiDevices.getOutputs(), deviceName);
}

// Called on the message thread.
void ZentrelProcessor::bindInput (const juce::Array<juce::MidiDeviceInfo>& devices, const juce::String& deviceName)
{
    // The new device is opened and started before the old one is stopped, so a switch has no gap
    // in delivery. (The framework's own inputs need this: they share one MIDI thread that begins
    // to exit when the last started input stops, and in JUCE 7 a start during that exit is lost.)
    std::unique_ptr<MidiInputPort> opened;
    const auto* match = findFirstNamed (devices, deviceName);

    if (match != nullptr)
        opened = midiDevices.openInput (match->identifier, *this);

    if (opened != nullptr)
        opened->start();

    closeInput();

    if (opened != nullptr)
    {
        midiInputDevice = std::move (opened);
        midiInputName = deviceName;
        boundInputIdentifier = match->identifier;
    }
}

// Called on the message thread.
void ZentrelProcessor::bindOutput (const juce::Array<juce::MidiDeviceInfo>& devices, const juce::String& deviceName)
{
    // The new device is opened before the old one is closed and the two are swapped under the
    // lock, so a controller formed during a switch goes to the old device or the new one. Opening
    // and closing an ALSA port take the lock that the MIDI thread holds while our note handler
    // runs, and the handler may be waiting for midiOutputLock: so neither happens under it.
    std::unique_ptr<MidiOutputPort> opened;
    const auto* match = findFirstNamed (devices, deviceName);

    if (match != nullptr)
        opened = midiDevices.openOutput (match->identifier);

    std::unique_ptr<MidiOutputPort> closing;

    {
        const juce::ScopedLock sl (midiOutputLock);
        closing = std::move (midiOutputDevice);
        midiOutputDevice = std::move (opened);
    }

    midiOutputName = midiOutputDevice != nullptr ? deviceName : juce::String();
    boundOutputIdentifier = midiOutputDevice != nullptr ? match->identifier : juce::String();
    closing.reset();

    if (midiOutputDevice != nullptr)
        startOutputSenderIfNeeded();
}

// Called on the message thread: stop, then destroy, so that no delivery runs afterwards.
void ZentrelProcessor::closeInput()
{
    if (midiInputDevice != nullptr)
    {
        midiInputDevice->stop();
        midiInputDevice.reset();
    }

    midiInputName = {};
    boundInputIdentifier = {};
}

// Called on the message thread: swapped out under the lock, destroyed outside it.
void ZentrelProcessor::closeOutput()
{
    std::unique_ptr<MidiOutputPort> closing;

    {
        const juce::ScopedLock sl (midiOutputLock);
        closing = std::move (midiOutputDevice);
    }

    midiOutputName = {};
    boundOutputIdentifier = {};
    closing.reset();
}

//==============================================================================
void ZentrelProcessor::setReconnectDevices (bool shouldReconnect)
{
    if (shouldReconnect == isReconnectingDevices())
        return;

    if (! shouldReconnect)
    {
        deviceWatcher.reset();
        return;
    }

    deviceWatcher = midiDevices.watchDeviceList ([this] { refreshDeviceBindings(); });

    // Devices may have come or gone since they were last bound.
    refreshDeviceBindings();
}

namespace
{
bool isListed (const juce::Array<juce::MidiDeviceInfo>& devices, const juce::String& name, const juce::String& identifier)
{
    for (const auto& device : devices)
        if (device.identifier == identifier && device.name == name)
            return true;

    return false;
}
} // namespace

void ZentrelProcessor::refreshDeviceBindings()
{
    const auto inputs = midiDevices.getInputs();
    const auto outputs = midiDevices.getOutputs();

    // A vanished output goes first, so that the release below sends to a device still there.
    if (midiOutputDevice != nullptr && ! isListed (outputs, midiOutputName, boundOutputIdentifier))
        closeOutput();

    if (midiInputDevice != nullptr && ! isListed (inputs, midiInputName, boundInputIdentifier))
    {
        // Once stopped and destroyed the input delivers nothing more, so nothing turns a switch
        // back on after the release: the receiver is left with every switch off.
        closeInput();
        turnAllSwitchesOff();
    }

    if (midiInputDevice == nullptr && findFirstNamed (inputs, rememberedInputName) != nullptr)
        bindInput (inputs, rememberedInputName);

    if (midiOutputDevice == nullptr && findFirstNamed (outputs, rememberedOutputName) != nullptr)
    {
        bindOutput (outputs, rememberedOutputName);

        // The receiver missed whatever changed while it was away.
        if (midiOutputDevice != nullptr)
            sendSwitchStates (false);
    }

    // After the changes, so that a reader sees the lists and bindings as they are now.
    deviceListGeneration.fetch_add (1, std::memory_order_relaxed);
}

//==============================================================================
ZentrelSettings ZentrelProcessor::getSettings() const
{
    ZentrelSettings settings;
    settings.midiInput = rememberedInputName;
    settings.midiOutput = rememberedOutputName;
    settings.inputChannel = inputChannel.load (std::memory_order_relaxed);
    settings.outputChannel = outputChannel.load (std::memory_order_relaxed);
    settings.baseCC = baseCC.load (std::memory_order_relaxed);
    settings.playingModes = getPlayingModes();
    return settings;
}

void ZentrelProcessor::applySettings (const ZentrelSettings& settings)
{
    inputChannel.store (settings.inputChannel, std::memory_order_relaxed);
    outputChannel.store (settings.outputChannel, std::memory_order_relaxed);
    baseCC.store (settings.baseCC, std::memory_order_relaxed);
    setPlayingModes (settings.playingModes);

    // An empty name keeps the current binding; a name that can't be bound leaves the direction
    // unbound, with the name remembered.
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
    // The wrappers say which format they load before they call this.
    const auto hosting = juce::PluginHostType::getPluginLoadedAs() == juce::AudioProcessor::wrapperType_Standalone
                             ? ZentrelProcessor::Hosting::standalone
                             : ZentrelProcessor::Hosting::plugin;
    return new ZentrelProcessor (MidiDevices::system(), hosting);
}
