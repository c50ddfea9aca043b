#pragma once

#include "midi/MidiDevices.h"

#include <algorithm>
#include <cstdint>
#include <memory>
#include <string>
#include <vector>

/** A device layer for fuzzers: the listing, failing opens and bookkeeping of the virtual device
    layer of the unit tests, without its threads. An input never delivers on its own (the fuzzer
    calls the processor's handler itself), so opening one costs an allocation instead of a
    thread, and a fuzzer runs thousands of inputs a second. Everything runs on the thread that
    calls it; a plugin's processor sends from its own output sender thread, so the messages sent
    are read once that thread has ended (the processor is gone).

    What the fuzzers check through it: opens and destructions counted, every message sent by
    output identifier and by port (the number of the open that made it), and problems: a port destroyed while started, a port or watcher still
    alive when the layer goes (livePorts, liveWatchers before that).
*/
class InlineMidiDevices final : public MidiDevices
{
public:
    struct Row
    {
        juce::String name, identifier;
    };

    // Running totals that only grow. A refused open adds to failedOpens alone, whether it was for
    // an input or an output.
    struct Counters
    {
        int inputOpens = 0, inputDestructions = 0, outputOpens = 0, outputDestructions = 0, failedOpens = 0;
    };

    struct Sent
    {
        juce::String identifier;
        std::vector<std::uint8_t> bytes;
        int port; // 1 for the first output opened, 2 for the next, ...
    };

    InlineMidiDevices() : state (std::make_shared<State>()) {}

    // Each setter replaces its whole list. Ports already open keep working, since the lists are
    // consulted only when listing or opening.
    void setInputs (std::vector<Row> rows)                   { state->inputs = std::move (rows); }
    void setOutputs (std::vector<Row> rows)                  { state->outputs = std::move (rows); }
    void setFailingOpens (std::vector<juce::String> ids)     { state->failing = std::move (ids); }

    Counters counters() const                        { return state->counters; }
    // A reference into the shared state, not a snapshot: later sends show up in it and may move
    // its elements.
    const std::vector<Sent>& allSent() const         { return state->sent; }
    const std::vector<std::string>& problems() const { return state->problems; }
    int livePorts() const                            { return state->livePorts; }
    int liveWatchers() const                         { return state->liveWatchers; }

    // Copies the matching messages in the order they were sent; an identifier nothing was sent to
    // gives an empty result.
    std::vector<std::vector<std::uint8_t>> sentTo (const juce::String& identifier) const
    {
        std::vector<std::vector<std::uint8_t>> bytes;

        for (const auto& message : state->sent)
            if (message.identifier == identifier)
                bytes.push_back (message.bytes);

        return bytes;
    }

    //==============================================================================
    juce::Array<juce::MidiDeviceInfo> getInputs() override   { return listOf (state->inputs); }
    juce::Array<juce::MidiDeviceInfo> getOutputs() override  { return listOf (state->outputs); }

    std::unique_ptr<MidiInputPort> openInput (const juce::String& identifier, juce::MidiInputCallback&) override
    {
        if (! canOpen (state->inputs, identifier))
            return nullptr;

        ++state->counters.inputOpens;
        return std::make_unique<Input> (state);
    }

    std::unique_ptr<MidiOutputPort> openOutput (const juce::String& identifier) override
    {
        if (! canOpen (state->outputs, identifier))
            return nullptr;

        ++state->counters.outputOpens;
        return std::make_unique<Output> (state, identifier, state->counters.outputOpens);
    }

    // The callback is dropped, so changing the lists later notifies nobody; the watcher only
    // counts as alive.
    std::unique_ptr<MidiDeviceWatcher> watchDeviceList (std::function<void()>) override
    {
        return std::make_unique<Watcher> (state);
    }

private:
    // Held by shared pointer from the layer and from every port and watcher, so a destructor that
    // runs after the layer is gone still has valid counters to write to.
    struct State
    {
        std::vector<Row> inputs, outputs;
        std::vector<juce::String> failing;
        Counters counters;
        std::vector<Sent> sent;
        std::vector<std::string> problems;
        int livePorts = 0, liveWatchers = 0;
    };

    struct Input final : MidiInputPort
    {
        explicit Input (std::shared_ptr<State> s) : state (std::move (s)) { ++state->livePorts; }

        // A port must be stopped before it is destroyed, or a problem is recorded; one that was
        // never started passes.
        ~Input() override
        {
            if (started)
                state->problems.push_back ("input destroyed while started");

            ++state->counters.inputDestructions;
            --state->livePorts;
        }

        void start() override { started = true; }
        void stop() override  { started = false; }

        std::shared_ptr<State> state;
        bool started = false;
    };

    struct Output final : MidiOutputPort
    {
        Output (std::shared_ptr<State> s, juce::String id, int number)
            : state (std::move (s)), identifier (std::move (id)), port (number)
        {
            ++state->livePorts;
        }

        ~Output() override
        {
            ++state->counters.outputDestructions;
            --state->livePorts;
        }

        void sendMessageNow (const juce::MidiMessage& message) override
        {
            const auto* raw = message.getRawData();
            state->sent.push_back ({ identifier, { raw, raw + message.getRawDataSize() }, port });
        }

        std::shared_ptr<State> state;
        juce::String identifier;
        int port;
    };

    struct Watcher final : MidiDeviceWatcher
    {
        explicit Watcher (std::shared_ptr<State> s) : state (std::move (s)) { ++state->liveWatchers; }
        ~Watcher() override { --state->liveWatchers; }

        std::shared_ptr<State> state;
    };

    static juce::Array<juce::MidiDeviceInfo> listOf (const std::vector<Row>& rows)
    {
        juce::Array<juce::MidiDeviceInfo> list;

        for (const auto& row : rows)
            list.add ({ row.name, row.identifier });

        return list;
    }

    // Matches identifiers, not names, and counts the refusal itself. With "out-1" listed and also
    // set as failing, the open is refused and failedOpens goes from 0 to 1, just as for an
    // unlisted identifier.
    bool canOpen (const std::vector<Row>& rows, const juce::String& identifier)
    {
        const auto present = std::any_of (rows.begin(), rows.end(), [&] (const Row& row) { return row.identifier == identifier; });
        const auto failing = std::find (state->failing.begin(), state->failing.end(), identifier) != state->failing.end();

        if (present && ! failing)
            return true;

        ++state->counters.failedOpens;
        return false;
    }

    std::shared_ptr<State> state;
};
