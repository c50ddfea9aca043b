#pragma once

#include "engine/ControllerListener.h"
#include "engine/ControllerRing.h"
#include "engine/MappingTaps.h"
#include "engine/PitchClassTracker.h"
#include "engine/StateCodec.h"
#include "midi/MidiDevices.h"

#include <juce_audio_processors/juce_audio_processors.h>


#include <array>
#include <atomic>
#include <cstdint>

/** Tracks the twelve pitch classes held on one MIDI input channel and turns every change into
    one Control Change, sent at once to the bound MIDI output and queued for the next block.
    The tracking rules, and the playing modes that extend them, are PitchClassTracker's.
*/
class ZentrelProcessor : public juce::AudioProcessor,
                         public juce::MidiInputCallback
{
public:
    static constexpr int numPitchClasses = PitchClassTracker::numPitchClasses;

    /** Where the processor runs. In the standalone app its notes come from the bound input
        device only. In a plugin the notes in the host's MIDI input drive the switches too, each
        controller lands in the host's MIDI output right after the note that caused it, and a new
        instance follows notes on every input channel. */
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
    const juce::String getProgramName (int) override                 { return isPlugin() ? "Default" : juce::String(); }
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
    bool isMidiSystemAvailable() const                               { return midiDevices.isAvailable(); }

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
    bool isReconnectingDevices() const noexcept                      { return deviceWatcher != nullptr; }

    /** Closes bound devices that are no longer listed and binds remembered ones that are. Called
        on the message thread for each device-list notification while reconnecting. */
    void refreshDeviceBindings();

    /** Counts the device-list notifications handled while reconnecting: a reader that saw
        another value fetches the lists and the bound names again. */
    int getDeviceListGeneration() const noexcept                     { return deviceListGeneration.load (std::memory_order_relaxed); }

    // The switch states as a whole, on the message thread, safe while notes arrive.
    /** Sends the twelve controllers of the current states (127 lit, 0 not), to the bound output
        and into the processor's MIDI output. */
    void sendAllSwitchStates();

    /** Turns every lit pitch class off, sending its value-0 controller as a note-off would. */
    void turnAllSwitchesOff();

    // Settings as a whole, on the message thread: what the state block holds. Applying binds the
    // named devices (an empty name keeps the current binding) and stores the numbers as given.
    ZentrelSettings getSettings() const;
    void applySettings (const ZentrelSettings&);

    /** Applies a state block if it can be read as a whole; false, changing nothing, if not.
        setStateInformation does the same without the answer. */
    bool applyState (const void* data, int sizeInBytes);

    /** From now on records every controller sent, and every note ignored for its channel, into
        the listener (null, the default, records nothing). Message thread. The listener must
        outlive the processor.
    */
    void setControllerListener (ControllerListener* listener) noexcept   { controllerListener.store (listener, std::memory_order_release); }

    /** "C", "C#/Db", ... "B", indexed by pitch class. */
    static const juce::StringArray& getPitchClassNames();

private:
    MidiDevices& midiDevices;
    const Hosting hosting;

    // Serialises sends on the output device with each other and with its replacement: a send
    // uses the old device before it is destroyed, the new one, or none. A change of a pitch-class
    // flag happens under it together with its send, so the controllers leave in the order the
    // flags changed, whichever thread changes them. Held only by the MIDI input thread and the
    // message thread, around a flag change with its sends, the twelve states' sends, or one
    // pointer swap, never by the audio thread, and never while a device is opened or closed:
    // the system takes its MIDI client lock to open or close a port, and the MIDI input thread
    // holds that lock while it waits here, so opening or closing under this lock could deadlock.
    juce::CriticalSection midiOutputLock;

    std::unique_ptr<MidiInputPort> midiInputDevice;
    std::unique_ptr<MidiOutputPort> midiOutputDevice;
    juce::String boundInputIdentifier, boundOutputIdentifier; // message thread only

    std::unique_ptr<MidiDeviceWatcher> deviceWatcher; // only in reconnect mode
    std::atomic<int> deviceListGeneration { 0 };

    void bindInput (const juce::Array<juce::MidiDeviceInfo>& devices, const juce::String& deviceName);
    void bindOutput (const juce::Array<juce::MidiDeviceInfo>& devices, const juce::String& deviceName);
    void closeInput();
    void closeOutput();

    /** Sets one pitch class's flag and, if it changed, sends and queues its controller, as one
        step under midiOutputLock. Called on the MIDI input thread and on the message thread. */
    void changeSwitch (int pitchClass, bool isOn);

    /** Sends the twelve current states, to the output device and, if asked, into the queue. */
    void sendSwitchStates (bool alsoQueue);

    std::atomic<ControllerListener*> controllerListener { nullptr };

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

    /** Written under midiOutputLock (MIDI input thread and message thread) in the app, under
        switchLock (those and the audio thread) in a plugin; read by the editor. */
    std::array<std::atomic<bool>, numPitchClasses> pitchClassActive {};

private:
    /** Sends a controller message to the bound output and queues it for the next block. */
    void sendController (int pitchClass, const juce::MidiMessage&);

    /** The one way a controller leaves the processor: to the bound output device, to the
        controller listener and, if asked, into the queue for the next block. The caller holds
        midiOutputLock, which keeps the device's order, the listener's single caller and the
        queue's order the same. */
    void emitControllerWithOutputLockHeld (int pitchClass, const juce::MidiMessage&, bool alsoQueue);

    juce::CriticalSection pendingMidiLock; // guards pendingMidi and nothing else (standalone)
    juce::MidiBuffer pendingMidi;

    //==============================================================================
    // In a plugin three threads change the switches: the audio thread (host notes), the MIDI
    // input thread (a bound device's notes) and the message thread (mapping buttons, menu items).
    // None of them sends to the output device itself: each flag change, with the controller it
    // causes, happens under switchLock, which also guards the tracker, the queue for the next
    // block and the writing side of the outbox. Every section under it is a few dozen
    // instructions per controller, allocates nothing and does no I/O, so the audio thread never
    // waits long for it. The output sender thread takes the controllers from the outbox, in the
    // order the flags changed, and sends them through emitControllerWithOutputLockHeld.
    juce::SpinLock switchLock;
    ControllerRing outbox;
    bool queueOverflowed = false;            // under switchLock: the queue refused a controller
    juce::MidiBuffer blockMidi;              // audio thread only: the block's output being built

    class OutputSender;
    std::unique_ptr<OutputSender> outputSender; // plugin only, from the first bound output on
    std::atomic<OutputSender*> runningSender { nullptr }; // set once it runs: write into the outbox

    /** Tells the output sender, if one runs, that the outbox has news. Not the audio thread. */
    void wakeOutputSender();

    static constexpr int queueCapacityBytes = 64 * 1024;  // ~7000 controllers waiting for a block
    static constexpr int blockCapacityBytes = 256 * 1024; // the block's events plus controllers

    /** The plugin's processBlock for a block of numSamples. Called on the audio thread. */
    void processHostMidi (juce::MidiBuffer&, int numSamples);

    /** Sets one flag and, if it changed, places its controller (see emitWithSwitchLockHeld). */
    void changeSwitchWithSwitchLockHeld (int pitchClass, bool isOn, juce::MidiBuffer* target, int samplePosition);

    /** Places a controller in a plugin: into target at samplePosition (the block being built by
        the audio thread, or the queue for the next block at 0, or nowhere if null) and into the
        outbox for the output device. */
    void emitWithSwitchLockHeld (int pitchClass, const juce::MidiMessage&, juce::MidiBuffer* target, int samplePosition);

    /** Sends what the outbox holds (and, after an overflow, the twelve states). Output sender thread. */
    void sendOutbox();

    void startOutputSenderIfNeeded();

    // The modes as PitchClassTracker::withModes packs them: written on the message thread, read
    // by the MIDI thread with each message.
    std::atomic<std::uint32_t> playingModeWord { 0 };
    PitchClassTracker tracker { pitchClassActive }; // the MIDI input thread's; in a plugin, under switchLock
    MappingTaps mappingTaps { [this] (int pitchClass, const juce::MidiMessage& release) { sendController (pitchClass, release); } };

    JUCE_DECLARE_NON_COPYABLE_WITH_LEAK_DETECTOR (ZentrelProcessor)
};
