#pragma once

#include "MidiDevices.h"
#include "StateCodec.h"

#include <juce_audio_processors/juce_audio_processors.h>

class ControllerMonitor;

#include <array>
#include <atomic>
#include <cstdint>

/** Tracks the twelve pitch classes held on one MIDI input channel and turns every change into
    one Control Change, sent at once to the bound MIDI output and queued for the next block.
*/
class ZentrelProcessor : public juce::AudioProcessor,
                         public juce::MidiInputCallback
{
public:
    static constexpr int numPitchClasses = 12;

    /** Opens no device; devices are bound later by name. */
    explicit ZentrelProcessor (MidiDevices& devices = MidiDevices::system());
    ~ZentrelProcessor() override;

    //==============================================================================
    const juce::String getName() const override                      { return "Zentrel"; }
    void prepareToPlay (double, int) override                        {}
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
    const juce::String getProgramName (int) override                 { return {}; }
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

    /** The controller message for a pitch class with the given settings: the channel is clamped
        into 1..16 and the controller number keeps its low 7 bits.
    */
    static juce::MidiMessage makeControllerMessage (int channel, int firstController, int pitchClass, bool isOn) noexcept;

    // Device binding, on the message thread. A device is chosen by its exact display name (first
    // match in the system's list) and opened by identifier. A failed bind leaves the direction
    // unbound with an empty name; the previous device is closed in every case.
    juce::StringArray getAvailableMidiInputs() const;
    juce::StringArray getAvailableMidiOutputs() const;
    void setMidiInput (const juce::String& deviceName);
    void setMidiOutput (const juce::String& deviceName);

    // Settings as a whole, on the message thread: what the state block holds. Applying binds the
    // named devices (an empty name keeps the current binding) and stores the numbers as given.
    ZentrelSettings getSettings() const;
    void applySettings (const ZentrelSettings&);

    /** Applies a state block if it can be read as a whole; false, changing nothing, if not.
        setStateInformation does the same without the answer. */
    bool applyState (const void* data, int sizeInBytes);

    /** From now on records every controller sent, and every note ignored for its channel, into
        the monitor (see ControllerMonitor; null, the default, records nothing). Message thread.
        The monitor must outlive the processor.
    */
    void setControllerMonitor (ControllerMonitor* monitor) noexcept   { controllerMonitor.store (monitor, std::memory_order_release); }

    /** "C", "C#/Db", ... "B", indexed by pitch class. */
    static const juce::StringArray& getPitchClassNames();

private:
    MidiDevices& midiDevices;

    // Serialises sends on the output device with each other and with its replacement: a send
    // uses the old device before it is destroyed, the new one, or none. Held only by the MIDI
    // input thread and the message thread, around one send or one pointer swap, never by the
    // audio thread, and never while a device is opened or closed: the system takes its MIDI
    // client lock to open or close a port, and the MIDI input thread holds that lock while it
    // waits here, so opening or closing under this lock could deadlock.
    juce::CriticalSection midiOutputLock;

    std::unique_ptr<MidiInputPort> midiInputDevice;
    std::unique_ptr<MidiOutputPort> midiOutputDevice;

    std::atomic<ControllerMonitor*> controllerMonitor { nullptr };

public:
    // Settings: plain public fields; assigning one has no side effect. Writers decide about
    // ranges, readers tolerate any value.
    juce::String midiInputName;
    juce::String midiOutputName;
    std::atomic<std::int32_t> inputChannel { 7 };
    std::atomic<std::int32_t> outputChannel { 8 };
    std::atomic<std::int32_t> baseCC { 20 };

    /** Written on the MIDI input thread only, read by the editor. */
    std::array<std::atomic<bool>, numPitchClasses> pitchClassActive {};

private:
    juce::CriticalSection pendingMidiLock; // guards pendingMidi and nothing else
    juce::MidiBuffer pendingMidi;

    JUCE_DECLARE_NON_COPYABLE_WITH_LEAK_DETECTOR (ZentrelProcessor)
};
