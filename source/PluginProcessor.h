#pragma once

#include "HeldSetOutputs.h"
#include "engine/ControllerListener.h"
#include "engine/MappingTaps.h"
#include "engine/SettingsEditing.h"
#include "engine/StateCodec.h"
#include "engine/SwitchBoard.h"
#include "midi/BoundDevices.h"
#include "midi/SwitchSending.h"
#include "osc/PeriodicResend.h"

#include <juce_audio_processors/juce_audio_processors.h>


#include <array>
#include <atomic>
#include <cstdint>
#include <memory>

/** Tracks the twelve pitch classes held on one MIDI input channel and turns every change into
    one Control Change, sent to the bound MIDI output and into the processor's MIDI output.

    The framework's side of the units that do the work: the switch board (the switches, the
    tracking rules and playing modes, the controllers), the device binding (input and output by
    name, reconnection) and the way controllers leave, which depends on where the processor runs
    (DirectSending in the app, OutboxSending in a plugin).
*/
class ZentrelProcessor : public juce::AudioProcessor,
                         public juce::MidiInputCallback
{
public:
    static constexpr int numPitchClasses = SwitchBoard::numPitchClasses;

    /** Where the processor runs. In the standalone app its notes come from the bound input
        device only. In a plugin the notes in the host's MIDI input drive the switches too, each
        controller lands in the host's MIDI output right after the note that caused it, a new
        instance follows notes on every input channel, the settings are host parameters (see
        HostParameters) and there are no audio buses. */
    enum class Hosting
    {
        standalone,
        plugin
    };

    /** Opens no device; devices are bound later by name. */
    explicit ZentrelProcessor (MidiDevices& devices = MidiDevices::system(), Hosting hosting = Hosting::standalone);
    ~ZentrelProcessor() override;

    bool isPlugin() const noexcept                                   { return hosting == Hosting::plugin; }

    //==============================================================================
    const juce::String getName() const override                      { return "Zentrel"; }
    void prepareToPlay (double, int) override;
    void releaseResources() override                                 {}
    void processBlock (juce::AudioBuffer<float>&, juce::MidiBuffer&) override;
    using AudioProcessor::processBlock;
    double getTailLengthSeconds() const override                     { return 0.0; }
    bool acceptsMidi() const override                                { return true; }
    bool producesMidi() const override                               { return true; }
    bool isMidiEffect() const override                               { return true; }
    juce::AudioProcessorEditor* createEditor() override;
    bool hasEditor() const override                                  { return true; }
    int getNumPrograms() override                                    { return 1; }
    int getCurrentProgram() override                                 { return 0; }
    void setCurrentProgram (int) override                            {}
    const juce::String getProgramName (int) override                 { return programName; }
    void changeProgramName (int, const juce::String&) override       {}
    void getStateInformation (juce::MemoryBlock& destData) override;
    void setStateInformation (const void* data, int sizeInBytes) override;
    bool isBusesLayoutSupported (const BusesLayout& layouts) const override;

    /** Called on the MIDI input thread of the bound input device. */
    void handleIncomingMidiMessage (juce::MidiInput* source, const juce::MidiMessage& message) override;

    //==============================================================================
    /** Forms the controller message for a pitch class, sends it to the bound output device and
        queues it for the next block. Called on the MIDI input thread (note changes) and on the
        message thread (mapping buttons). Leaves the pitch-class flags alone.
    */
    void sendPitchClassCC (int pitchClass, bool isOn);

    /** A mapping button: sends the class's controller with 127 as sendPitchClassCC does and, in
        tap mode, the same controller with 0 about 150 ms later (see MappingTaps). Called on the
        message thread. Leaves the pitch-class flags alone.
    */
    void sendMappingController (int pitchClass);

    /** The releases of tapped mapping buttons still to be sent (for tests, which drive its clock). */
    MappingTaps& getMappingTaps() noexcept { return mappingTaps; }

    // Playing modes, on the message thread; the MIDI thread picks a change up with its next
    // message. All off initially.
    PlayingModes getPlayingModes() const noexcept;
    void setPlayingModes (const PlayingModes&);

    /** The controller message for a pitch class with the given settings: the channel is clamped
        into 1..16 and the controller number keeps its low 7 bits.
    */
    static juce::MidiMessage makeControllerMessage (int channel, int firstController, int pitchClass, bool isOn) noexcept;

    /** False when there is no MIDI system to talk to (see MidiDevices::isAvailable). */
    bool isMidiSystemAvailable() const                               { return binding.getDevices().isAvailable(); }

    // Device binding, on the message thread. A device is chosen by its exact display name (first
    // match in the system's list) and opened by identifier. The name asked for is remembered for
    // the direction whether or not it binds, and is what the state stores; a failed bind leaves
    // the direction unbound (an empty bound name). The previous device is closed in every case.
    juce::StringArray getAvailableMidiInputs() const;
    juce::StringArray getAvailableMidiOutputs() const;
    void setMidiInput (const juce::String& deviceName);
    void setMidiOutput (const juce::String& deviceName);

    // Reconnect mode, on the message thread (off unless switched on). While on, the processor
    // follows the system's device-list notifications: a bound device that disappears is closed
    // (the input first released: every lit pitch class is turned off), and a device with the
    // remembered name that appears is bound again (an output then gets all twelve switch states).
    void setReconnectDevices (bool shouldReconnect);
    bool isReconnectingDevices() const noexcept                      { return binding.isReconnecting(); }

    /** Closes bound devices that are no longer listed and binds remembered ones that are. Called
        on the message thread for each device-list notification while reconnecting. */
    void refreshDeviceBindings();

    /** Counts the device-list notifications handled while reconnecting: a reader that saw
        another value fetches the lists and the bound names again. */
    int getDeviceListGeneration() const noexcept                     { return binding.getDeviceListGeneration(); }

    // The switch states as a whole, on the message thread, safe while notes arrive.
    /** Sends the twelve controllers of the current states (127 lit, 0 not), to the bound output
        and into the processor's MIDI output. */
    void sendAllSwitchStates();

    /** Turns every pitch class off and sends all twelve value-0 controllers, whatever was lit
        (a mapping button lights a receiver's switch without lighting a class). */
    void turnAllSwitchesOff();

    /** A setting changed in the window, on the message thread: in a plugin a parameter change
        the host records, in the app stored as it is. */
    void changeSetting (Setting setting, std::int32_t value)         { settingsEditing->change (setting, value); }

    /** A setting as it is now, any thread. */
    std::int32_t getSetting (Setting setting) noexcept               { return settingsStore().read (setting); }

    // Settings as a whole, on the message thread: what the state block holds. Applying binds the
    // named devices (an empty name keeps the current binding) and stores the numbers as given.
    ZentrelSettings getSettings() const;
    void applySettings (const ZentrelSettings&);

    /** Applies a state block if it can be read as a whole; false, changing nothing, if not.
        setStateInformation does the same without the answer. In a plugin the numbers are
        limited to the parameters' ranges first. */
    bool applyState (const void* data, int sizeInBytes);

    /** From now on records every controller sent, and every note ignored for its channel, into
        the listener (null, the default, records nothing). Message thread. The listener must
        outlive the processor.
    */
    void setControllerListener (ControllerListener* listener) noexcept   { sending->setControllerListener (listener); }

    /** "C", "C#/Db", ... "B", indexed by pitch class. */
    static const juce::StringArray& getPitchClassNames();

    //==============================================================================
    // Outputs beside the controllers, on the message thread; each is off until chosen and is
    // part of the state block.

    /** Sends the switches and the chord as OSC to "HOST:PORT" with the address prefix (see
        HeldSetOutputs::startOsc); an empty target stops. The target and prefix asked for are
        remembered and stored whether or not they work; returns why they do not (one sentence),
        or an empty text. A host name may wait on the system's resolver. */
    juce::String setOscTarget (const juce::String& hostAndPort, const juce::String& prefix);
    juce::String getOscTarget() const                                { return oscTarget; }
    juce::String getOscPrefix() const                                { return oscPrefix; }

    /** Why the remembered OSC target does not work, or an empty text. */
    juce::String getOscProblem() const                               { return oscProblem; }

    /** Sends the twelve states again every periodMs milliseconds (to the output device, the
        processor's MIDI output and the OSC target), for receivers on lossy links; 0 stops. */
    void setResendPeriod (int periodMs);
    int getResendPeriod() const noexcept                             { return resendPeriodMs; }

    /** Whether the window (and the app's monitor) names the held chord. */
    void setShowingChord (bool shouldShow);
    bool isShowingChord() const noexcept                             { return showingChord.load (std::memory_order_relaxed); }

    /** The held set's chord, OSC counts, and a listener beside them (the app's monitor). */
    HeldSetOutputs& getHeldSetOutputs() noexcept                     { return heldSetOutputs; }
    const HeldSetOutputs& getHeldSetOutputs() const noexcept         { return heldSetOutputs; }

private:
    static BusesProperties busesFor (Hosting);

    const Hosting hosting;

    // A host lists the one program by this name (a plugin's factory preset); the app's is unnamed.
    const juce::String programName { hosting == Hosting::plugin ? "Default" : "" };

    /** What the binding asks of the switches: the release of a vanished input's notes, and the
        sender and the twelve states for a bound output. */
    class BindingEvents final : public BoundDevices::Listener
    {
    public:
        explicit BindingEvents (ZentrelProcessor& p) : owner (p) {}
        void inputVanished() override;
        void outputBound (bool reconnected) override;

    private:
        ZentrelProcessor& owner;
    };

public:
    // Settings: plain public fields; assigning one has no side effect. Writers decide about
    // ranges, readers tolerate any value.
    juce::String midiInputName;           // the bound device's name, empty while unbound
    juce::String midiOutputName;
    juce::String rememberedInputName;     // the name last asked for, bound or not
    juce::String rememberedOutputName;
    std::atomic<std::int32_t> inputChannel { 7 };
    std::atomic<std::int32_t> outputChannel { 8 };
    std::atomic<std::int32_t> baseCC { 20 };

    /** The switches: changed by the switch board during its turns, read by the editor. */
    std::array<std::atomic<bool>, numPitchClasses> pitchClassActive {};

private:
    // Declared in the order they depend on each other: the binding outlives what sends to it,
    // and the held set's outputs outlive the sending that tells them.
    HeldSetOutputs heldSetOutputs;
    juce::String oscTarget, oscPrefix { OscAddressPrefix::standard.data() }, oscProblem;
    int resendPeriodMs = 0;
    std::atomic<bool> showingChord { false };

    BindingEvents bindingEvents { *this };
    BoundDevices binding;
    std::unique_ptr<SwitchSending> sending;
    SwitchBoard board;

    MappingTaps mappingTaps;
    PeriodicResend resend; // last: its thread calls the board

    // How the window's changes and loaded states reach the settings (see Hosting).
    std::unique_ptr<SettingsEditing> settingsEditing;
    ZentrelSettings (*limitLoadedSettings) (ZentrelSettings) = nullptr;

    SettingsStore settingsStore() noexcept                            { return { inputChannel, outputChannel, baseCC, board }; }

    /** A controller for its own sake (mapping buttons and their releases). */
    void sendController (int pitchClass, const juce::MidiMessage&);

    /** The board tells the held set only while the chord is shown or OSC is sent: with both
        off the note path does nothing for them. Message thread. */
    void updateHeldSetListening();

    JUCE_DECLARE_NON_COPYABLE_WITH_LEAK_DETECTOR (ZentrelProcessor)
};
