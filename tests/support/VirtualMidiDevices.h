#pragma once

#include "midi/MidiDevices.h"

#include <atomic>
#include <chrono>
#include <cstdint>
#include <functional>
#include <memory>
#include <string>
#include <thread>
#include <vector>

/** A scripted stand-in for the system's MIDI devices, for tests and benchmarks.

    - Device rows are set by the test (duplicate names allowed) and may change between calls,
      like devices plugged in or removed.
    - Opens of chosen identifiers can be made to fail.
    - An open input has a thread of its own; it delivers what the test plays into it, and only
      while started. As on the real system, stop() only ends further deliveries: a delivery
      already running may finish after it returns. Destroying the port waits for it.
    - The system's MIDI client lock is modelled: every delivery holds it, and opening or
      destroying any port takes it. A caller that holds a lock of its own across an open or a
      close, while a delivery waits for that lock, would deadlock on the real system; here the
      open or close gives up after a few seconds and reports the problem instead of hanging.
    - An open output records every message with the thread that sent it, the port it went to
      and the played message whose delivery caused it. It reports sends that overlap on one
      port and a port destroyed while a send on it is running.
    - Every open, start, stop, destruction and delivery is counted and logged in order; a port
      destroyed while started, or still open when the layer goes, is reported as a problem.
    - Devices can be plugged in and unplugged: the rows change, and every device-list watcher
      is called at once, on the calling thread (the test's message thread), as the system's
      notification would be. An unplugged device's open ports stay open but are dead, as on the
      real system: an input delivers nothing, an output drops what is sent (counted).
      A watcher still alive when the layer goes is reported.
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
        int portSerial = 0;       // which opened port (1, 2, ... in opening order, inputs and outputs alike)
        std::uint64_t cause = 0;  // number of the played message being delivered on the sending thread, 0 if none
    };

    struct Counters
    {
        int inputOpens = 0, inputStarts = 0, inputStops = 0, inputDestructions = 0;
        int outputOpens = 0, outputDestructions = 0;
        int failedOpens = 0;
        int deliveries = 0;       // calls of an input callback
        int sendsToUnplugged = 0; // sends on an open output whose device was unplugged
    };

    VirtualMidiDevices();
    ~VirtualMidiDevices() override;

    //==============================================================================
    // Scripting
    void setInputs (std::vector<Row> rows);
    void setOutputs (std::vector<Row> rows);
    void setFailingOpens (std::vector<juce::String> identifiers);

    /** Add a row at the end of the list, or remove every row of an identifier (its open ports
        go dead), then notify every device-list watcher. */
    void plugInInput (Row row);
    void plugInOutput (Row row);
    void unplugInput (const juce::String& identifier);
    void unplugOutput (const juce::String& identifier);

    /** Calls every device-list watcher, on this thread, without changing anything. */
    void notifyDeviceListChanged();

    /** Stands for a machine with no MIDI system at all (isAvailable() false) or one with it. The
        lists stay as scripted: with no MIDI system, script them empty too. */
    void setAvailable (bool available) noexcept      { systemAvailable = available; }

    /** Every send on an output spins this long, to widen race windows in threaded tests. */
    void setSendDuration (std::chrono::nanoseconds duration);

    /** Called for every problem as it is found, on the thread that found it (default: printed
        to stderr). Problems are collected in any case. */
    void setProblemHandler (std::function<void (const std::string&)> handler);

    //==============================================================================
    /** Plays messages into the most recently opened input of that identifier, without waiting.
        Played messages are numbered 1, 2, ... across all plays of this layer; a send made while
        one of them is being delivered carries its number as the cause.
        False if no such input is open.
    */
    bool play (const juce::String& identifier, const std::vector<juce::MidiMessage>& messages);

    /** Like play(), then waits (at most the timeout) until the input's thread has handled them:
        delivered if started, dropped if not. False if no such input is open or on timeout.
    */
    bool playAndWait (const juce::String& identifier, const std::vector<juce::MidiMessage>& messages,
                      std::chrono::milliseconds timeout = std::chrono::seconds (10));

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
    int liveWatchers() const;

    /** Port events in the order they happened, e.g. "open input in-1 #1", "start input in-1 #1",
        "stop input in-1 #1", "destroy input in-1 #1", "open output out-1 #2", "failed open out-2",
        "unplug input in-1", "plug in output out-1", "notify".
    */
    std::vector<std::string> events() const;

    //==============================================================================
    bool isAvailable() override                      { return systemAvailable; }
    juce::Array<juce::MidiDeviceInfo> getInputs() override;
    juce::Array<juce::MidiDeviceInfo> getOutputs() override;
    std::unique_ptr<MidiInputPort> openInput (const juce::String& identifier, juce::MidiInputCallback& callback) override;
    std::unique_ptr<MidiOutputPort> openOutput (const juce::String& identifier) override;
    std::unique_ptr<MidiDeviceWatcher> watchDeviceList (std::function<void()> onDeviceListChanged) override;

    struct State;

private:
    std::shared_ptr<State> state;
    std::atomic<bool> systemAvailable { true };

    JUCE_DECLARE_NON_COPYABLE_WITH_LEAK_DETECTOR (VirtualMidiDevices)
};
