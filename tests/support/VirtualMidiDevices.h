#pragma once

#include "MidiDevices.h"

#include <condition_variable>
#include <cstdint>
#include <deque>
#include <functional>
#include <memory>
#include <mutex>
#include <string>
#include <thread>
#include <vector>

/** A scripted stand-in for the system's MIDI devices, for tests and benchmarks.

    - Device rows are set by the test (duplicate names allowed) and may change between calls.
    - Opens of chosen identifiers can be made to fail.
    - An open input has a thread of its own; it delivers what the test plays into it, and only
      while started. stop() waits for a running delivery, as the real device does.
    - An open output records every message with the thread that sent it, and notices a send
      that overlaps another one or reaches a closed port.
    - Every open, start, stop and destruction is counted; a port destroyed while started, or
      still open when the layer goes, is reported as a problem.
*/
class VirtualMidiDevices final : public MidiDevices
{
public:
    struct Row
    {
        juce::String name, identifier;
    };

    struct SentMessage
    {
        std::vector<std::uint8_t> bytes;
        std::thread::id thread;
        int portSerial = 0;   // which opened port (1, 2, ... in opening order) sent it
    };

    struct Counters
    {
        int inputOpens = 0, inputStarts = 0, inputStops = 0, inputDestructions = 0;
        int outputOpens = 0, outputDestructions = 0;
        int failedOpens = 0;
    };

    VirtualMidiDevices();
    ~VirtualMidiDevices() override;

    //==============================================================================
    // Scripting
    void setInputs (std::vector<Row> rows);
    void setOutputs (std::vector<Row> rows);
    void setFailingOpens (std::vector<juce::String> identifiers);

    /** Every send on an output spins this long, to widen race windows in threaded tests. */
    void setSendDuration (std::chrono::nanoseconds duration);

    /** Called for every problem as it is found, on the thread that found it (default: the
        problem is only collected). */
    void setProblemHandler (std::function<void (const std::string&)> handler);

    //==============================================================================
    /** Plays messages into the open input of that identifier and waits until its thread has
        handled them (delivered if started, dropped if not). False if no such input is open. */
    bool playAndWait (const juce::String& identifier, const std::vector<juce::MidiMessage>& messages);

    /** Plays messages without waiting. False if no such input is open. */
    bool play (const juce::String& identifier, const std::vector<juce::MidiMessage>& messages);

    //==============================================================================
    // Inspection
    std::vector<SentMessage> sentTo (const juce::String& identifier) const;
    std::vector<SentMessage> allSent() const;
    bool isOutputOpen (const juce::String& identifier) const;
    bool isInputOpen (const juce::String& identifier) const;
    bool isInputStarted (const juce::String& identifier) const;
    Counters counters() const;
    std::vector<std::string> problems() const;
    int livePorts() const;

    //==============================================================================
    juce::Array<juce::MidiDeviceInfo> getInputs() override;
    juce::Array<juce::MidiDeviceInfo> getOutputs() override;
    std::unique_ptr<MidiInputPort> openInput (const juce::String& identifier, juce::MidiInputCallback& callback) override;
    std::unique_ptr<MidiOutputPort> openOutput (const juce::String& identifier) override;

    struct State;

private:
    std::shared_ptr<State> state;
};
