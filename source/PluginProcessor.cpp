#include "PluginProcessor.h"

#include "PitchClassNames.h"
#include "PluginEditor.h"
#include "midi/DirectSending.h"
#include "midi/NotePathTrace.h"
#include "plugin/HostParameters.h"
#include "plugin/OutboxSending.h"

namespace
{
// Where the processor runs decides, once, how its controllers leave it: sent at once on the
// thread that changes a switch in the app (for the note's latency), through the outbox and its
// sender thread in a plugin (the audio thread must not wait for a device).
std::unique_ptr<SwitchSending> makeSending (ZentrelProcessor::Hosting hosting,
                                            BoundDevices& binding,
                                            const SwitchBoard::Flags& flags,
                                            SwitchBoard::Settings settings)
{
    if (hosting == ZentrelProcessor::Hosting::plugin)
        return std::make_unique<OutboxSending> (binding, flags, settings);

    return std::make_unique<DirectSending> (binding);
}

// A DAW track sends on channel 1 more often than not: a new plugin instance follows them all.
PlayingModes initialModes (ZentrelProcessor::Hosting hosting)
{
    PlayingModes modes;
    modes.anyChannel = hosting == ZentrelProcessor::Hosting::plugin;
    return modes;
}

ZentrelSettings initialSettings (ZentrelProcessor::Hosting hosting)
{
    ZentrelSettings settings;
    settings.playingModes = initialModes (hosting);
    return settings;
}

ZentrelSettings keepAsRead (ZentrelSettings settings) { return settings; }
} // namespace

//==============================================================================
juce::AudioProcessor::BusesProperties ZentrelProcessor::busesFor (Hosting hosting)
{
    // The app keeps its stereo buses; a plugin is a MIDI effect with no audio at all, so a MIDI
    // track it is put on stays a MIDI track.
    if (hosting == Hosting::plugin)
        return {};

    return BusesProperties()
        .withInput ("Input", juce::AudioChannelSet::stereo(), true)
        .withOutput ("Output", juce::AudioChannelSet::stereo(), true);
}

ZentrelProcessor::ZentrelProcessor (MidiDevices& devices, Hosting hostingToUse) :
    AudioProcessor (busesFor (hostingToUse)),
    hosting (hostingToUse),
    binding (devices, *this, { midiInputName, midiOutputName, rememberedInputName, rememberedOutputName }, bindingEvents),
    sending (makeSending (hosting, binding, pitchClassActive, { inputChannel, outputChannel, baseCC })),
    board (pitchClassActive, { inputChannel, outputChannel, baseCC }, *sending),
    mappingTaps ([this] (int pitchClass, const juce::MidiMessage& release) { sendController (pitchClass, release); })
{
    setPlayingModes (initialModes (hosting));

    // A plugin's settings are its host parameters; the app's window writes them directly, and a
    // state it loads keeps its numbers as they are.
    if (hosting == Hosting::plugin)
    {
        settingsEditing = std::make_unique<HostParameters> (*this, settingsStore(), initialSettings (hosting));
        limitLoadedSettings = HostParameters::limitedToRanges;
    }
    else
    {
        settingsEditing = std::make_unique<DirectSettingsEditing> (settingsStore());
        limitLoadedSettings = keepAsRead;
    }
}


ZentrelProcessor::~ZentrelProcessor()
{
    // First of all end every delivery from the input device, so nothing below is touched by
    // the MIDI thread.
    binding.closeInputForShutdown();
    resend.stop();

    // A tapped controller gets its 0 even when the processor goes away before it was due.
    mappingTaps.sendAll();

    // What is still on its way goes to the output device while it is still there.
    sending->finish();
    sending->setHeldSetListener (nullptr);
    heldSetOutputs.stopOsc();
}

void ZentrelProcessor::prepareToPlay (double, int)
{
    // Nothing to do: the room the audio thread writes into is reserved when the units are made,
    // so processBlock works before (or without) this call too.
}

void ZentrelProcessor::processBlock (juce::AudioBuffer<float>& audio, juce::MidiBuffer& midiMessages)
{
    sending->processBlock (midiMessages, audio.getNumSamples(), board);
}

//==============================================================================
bool ZentrelProcessor::isBusesLayoutSupported (const BusesLayout& layouts) const
{
    // A processor made without buses (a plugin) takes only that.
    if (getBusCount (true) == 0 && getBusCount (false) == 0)
        return layouts.inputBuses.isEmpty() && layouts.outputBuses.isEmpty();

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
    sending->handleMessage (board, message.getRawData(), message.getRawDataSize());
}

void ZentrelProcessor::sendPitchClassCC (int pitchClass, bool isOn)
{
    board.sendController (pitchClass, board.controllerFor (pitchClass, isOn));
}

void ZentrelProcessor::sendController (int pitchClass, const juce::MidiMessage& message)
{
    const auto* bytes = message.getRawData();
    board.sendController (pitchClass, { bytes[0], bytes[1], bytes[2] });
}

void ZentrelProcessor::sendMappingController (int pitchClass)
{
    const auto channel = outputChannel.load (std::memory_order_relaxed);
    const auto firstController = baseCC.load (std::memory_order_relaxed);
    board.sendController (pitchClass, SwitchBoard::makeController (channel, firstController, pitchClass, true));

    // The release goes to the controller just sent, whatever the settings are by then.
    if (getPlayingModes().tapMapping)
        mappingTaps.tapped (pitchClass, makeControllerMessage (channel, firstController, pitchClass, false));
}

void ZentrelProcessor::sendAllSwitchStates()
{
    board.sendAllStates (SwitchBoard::Placement::nextBlock());
}

void ZentrelProcessor::turnAllSwitchesOff()
{
    board.turnAllOff();
}

juce::MidiMessage ZentrelProcessor::makeControllerMessage (int channel, int firstController, int pitchClass, bool isOn) noexcept
{
    return SwitchSending::toMidiMessage (SwitchBoard::makeController (channel, firstController, pitchClass, isOn));
}

PlayingModes ZentrelProcessor::getPlayingModes() const noexcept  { return board.getPlayingModes(); }
void ZentrelProcessor::setPlayingModes (const PlayingModes& modes) { board.setPlayingModes (modes); }

//==============================================================================
juce::StringArray ZentrelProcessor::getAvailableMidiInputs() const  { return binding.getAvailableInputs(); }
juce::StringArray ZentrelProcessor::getAvailableMidiOutputs() const { return binding.getAvailableOutputs(); }
void ZentrelProcessor::setMidiInput (const juce::String& deviceName)  { binding.setInput (deviceName); }
void ZentrelProcessor::setMidiOutput (const juce::String& deviceName) { binding.setOutput (deviceName); }
void ZentrelProcessor::setReconnectDevices (bool shouldReconnect)     { binding.setReconnecting (shouldReconnect); }
void ZentrelProcessor::refreshDeviceBindings()                       { binding.refresh(); }

void ZentrelProcessor::BindingEvents::inputVanished()
{
    // What the input held is let go, as its note-offs would have done.
    owner.board.releaseLit();
}

void ZentrelProcessor::BindingEvents::outputBound (bool reconnected)
{
    owner.sending->outputBound();

    // The receiver missed whatever changed while it was away.
    if (reconnected)
        owner.board.sendAllStates (SwitchBoard::Placement::nowhere());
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
    settings.oscTarget = oscTarget;
    settings.oscPrefix = oscPrefix;
    settings.resendEveryMs = resendPeriodMs;
    settings.showChord = isShowingChord();
    return settings;
}

void ZentrelProcessor::applySettings (const ZentrelSettings& settings)
{
    inputChannel.store (settings.inputChannel, std::memory_order_relaxed);
    outputChannel.store (settings.outputChannel, std::memory_order_relaxed);
    baseCC.store (settings.baseCC, std::memory_order_relaxed);
    setPlayingModes (settings.playingModes);
    setShowingChord (settings.showChord);

    if (settings.oscTarget != oscTarget || settings.oscPrefix != oscPrefix)
        setOscTarget (settings.oscTarget, settings.oscPrefix);

    if (settings.resendEveryMs != resendPeriodMs)
        setResendPeriod (settings.resendEveryMs);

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

    applySettings (limitLoadedSettings (*settings));
    settingsEditing->replacedAsWhole();
    return true;
}

void ZentrelProcessor::setStateInformation (const void* data, int sizeInBytes)
{
    applyState (data, sizeInBytes);
}

//==============================================================================
juce::String ZentrelProcessor::setOscTarget (const juce::String& hostAndPort, const juce::String& prefix)
{
    oscTarget = hostAndPort;
    oscPrefix = prefix;
    oscProblem = heldSetOutputs.startOsc (hostAndPort.toStdString(), prefix.toStdString());
    updateHeldSetListening();
    return oscProblem;
}

void ZentrelProcessor::setShowingChord (bool shouldShow)
{
    showingChord.store (shouldShow, std::memory_order_relaxed);
    updateHeldSetListening();
}

void ZentrelProcessor::updateHeldSetListening()
{
    const auto wanted = isShowingChord() || heldSetOutputs.isSendingOsc();
    sending->setHeldSetListener (wanted ? &heldSetOutputs : nullptr);
    board.setTellingHeldSet (wanted);
}

void ZentrelProcessor::setResendPeriod (int periodMs)
{
    resendPeriodMs = juce::jmax (0, periodMs);

    // Under the board's turn, so a resend never overtakes a change. In a plugin the host's
    // output is the MIDI output, so the states go into the next block; the app's processor
    // output may have no audio device to take it away, so there they go to the device only.
    const auto placement = isPlugin() ? SwitchBoard::Placement::nextBlock() : SwitchBoard::Placement::nowhere();
    resend.start (resendPeriodMs, [this, placement] { board.sendAllStates (placement); });
}

//==============================================================================
const juce::StringArray& ZentrelProcessor::getPitchClassNames()
{
    return pitchClassNames();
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
