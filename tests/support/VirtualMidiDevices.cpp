#include "VirtualMidiDevices.h"

#include <algorithm>
#include <atomic>
#include <cstdio>

namespace
{
std::vector<std::uint8_t> bytesOf (const juce::MidiMessage& message)
{
    const auto* data = message.getRawData();
    return { data, data + message.getRawDataSize() };
}
} // namespace

//==============================================================================
struct VirtualMidiDevices::State
{
    mutable std::mutex lock; // guards everything below except clientLock
    std::vector<Row> inputs, outputs;
    std::vector<juce::String> failing;
    std::chrono::nanoseconds sendDuration { 0 };
    Counters counters;
    std::vector<std::string> problems;
    std::function<void (const std::string&)> problemHandler;
    std::vector<std::pair<juce::String, SentMessage>> sent;
    int nextSerial = 1;
    int live = 0;

    struct InputEntry;
    std::vector<InputEntry*> openInputs;
    std::vector<std::pair<juce::String, int>> openOutputs; // identifier, serial

    // Like the system's MIDI client lock: held while an input delivers, and taken to open,
    // close, start or stop any port. Holding a lock of our own across a close would deadlock.
    std::recursive_mutex clientLock;

    void report (const std::string& problem)
    {
        std::function<void (const std::string&)> handler;
        {
            const std::lock_guard<std::mutex> sl (lock);
            problems.push_back (problem);
            handler = problemHandler;
        }

        if (handler)
            handler (problem);
        else
            std::fprintf (stderr, "virtual MIDI devices: %s\n", problem.c_str());
    }

    bool isFailing (const juce::String& identifier) const
    {
        return std::find (failing.begin(), failing.end(), identifier) != failing.end();
    }
};

//==============================================================================
struct VirtualMidiDevices::State::InputEntry
{
    juce::String identifier;
    juce::MidiInputCallback* callback = nullptr;
    bool started = false; // under clientLock

    std::mutex queueLock;
    std::condition_variable queueChanged;
    std::deque<std::pair<std::vector<juce::MidiMessage>, std::uint64_t>> queue;
    std::uint64_t queuedBatches = 0, handledBatches = 0;
    bool quitting = false;
    std::thread thread;
};

namespace
{
using State = VirtualMidiDevices::State;

class VirtualInput final : public MidiInputPort
{
public:
    VirtualInput (std::shared_ptr<State> s, const juce::String& identifier, juce::MidiInputCallback& callback)
        : state (std::move (s))
    {
        entry.identifier = identifier;
        entry.callback = &callback;
        entry.thread = std::thread ([this] { run(); });

        const std::lock_guard<std::mutex> sl (state->lock);
        state->openInputs.push_back (&entry);
        ++state->live;
    }

    ~VirtualInput() override
    {
        {
            const std::lock_guard<std::recursive_mutex> client (state->clientLock);

            if (entry.started)
                state->report ("input '" + entry.identifier.toStdString() + "' destroyed while started");
        }

        {
            const std::lock_guard<std::mutex> sl (entry.queueLock);
            entry.quitting = true;
        }
        entry.queueChanged.notify_all();
        entry.thread.join();

        const std::lock_guard<std::mutex> sl (state->lock);
        auto& open = state->openInputs;
        open.erase (std::remove (open.begin(), open.end(), &entry), open.end());
        ++state->counters.inputDestructions;
        --state->live;
    }

    void start() override
    {
        const std::lock_guard<std::recursive_mutex> client (state->clientLock);
        entry.started = true;
        const std::lock_guard<std::mutex> sl (state->lock);
        ++state->counters.inputStarts;
    }

    void stop() override
    {
        const std::lock_guard<std::recursive_mutex> client (state->clientLock);
        entry.started = false;
        const std::lock_guard<std::mutex> sl (state->lock);
        ++state->counters.inputStops;
    }

private:
    void run()
    {
        for (;;)
        {
            std::vector<juce::MidiMessage> batch;
            std::uint64_t number = 0;

            {
                std::unique_lock<std::mutex> sl (entry.queueLock);
                entry.queueChanged.wait (sl, [this] { return entry.quitting || ! entry.queue.empty(); });

                if (entry.queue.empty())
                    return;

                batch = std::move (entry.queue.front().first);
                number = entry.queue.front().second;
                entry.queue.pop_front();
            }

            for (const auto& message : batch)
            {
                const std::lock_guard<std::recursive_mutex> client (state->clientLock);

                if (entry.started)
                    entry.callback->handleIncomingMidiMessage (nullptr, message);
            }

            {
                const std::lock_guard<std::mutex> sl (entry.queueLock);
                entry.handledBatches = number;
            }
            entry.queueChanged.notify_all();
        }
    }

    std::shared_ptr<State> state;
    State::InputEntry entry;
};

class VirtualOutput final : public MidiOutputPort
{
public:
    VirtualOutput (std::shared_ptr<State> s, const juce::String& id, int serialNumber)
        : state (std::move (s)), identifier (id), serial (serialNumber)
    {
    }

    ~VirtualOutput() override
    {
        const std::lock_guard<std::recursive_mutex> client (state->clientLock);
        const std::lock_guard<std::mutex> sl (state->lock);
        auto& open = state->openOutputs;
        open.erase (std::remove (open.begin(), open.end(), std::make_pair (identifier, serial)), open.end());
        ++state->counters.outputDestructions;
        --state->live;
    }

    void sendMessageNow (const juce::MidiMessage& message) override
    {
        if (sending.exchange (true))
            state->report ("two sends overlapped on output '" + identifier.toStdString() + "'");

        std::chrono::nanoseconds duration;
        {
            const std::lock_guard<std::mutex> sl (state->lock);
            duration = state->sendDuration;
        }

        const auto until = std::chrono::steady_clock::now() + duration;
        while (std::chrono::steady_clock::now() < until) {}

        {
            const std::lock_guard<std::mutex> sl (state->lock);
            state->sent.push_back ({ identifier, { bytesOf (message), std::this_thread::get_id(), serial } });
        }

        sending.store (false);
    }

private:
    std::shared_ptr<State> state;
    juce::String identifier;
    int serial;
    std::atomic<bool> sending { false };
};
} // namespace

//==============================================================================
VirtualMidiDevices::VirtualMidiDevices() : state (std::make_shared<State>()) {}

VirtualMidiDevices::~VirtualMidiDevices()
{
    if (const auto live = livePorts(); live > 0)
        state->report (std::to_string (live) + " MIDI port(s) still open when the device layer was destroyed");
}

void VirtualMidiDevices::setInputs (std::vector<Row> rows)
{
    const std::lock_guard<std::mutex> sl (state->lock);
    state->inputs = std::move (rows);
}

void VirtualMidiDevices::setOutputs (std::vector<Row> rows)
{
    const std::lock_guard<std::mutex> sl (state->lock);
    state->outputs = std::move (rows);
}

void VirtualMidiDevices::setFailingOpens (std::vector<juce::String> identifiers)
{
    const std::lock_guard<std::mutex> sl (state->lock);
    state->failing = std::move (identifiers);
}

void VirtualMidiDevices::setSendDuration (std::chrono::nanoseconds duration)
{
    const std::lock_guard<std::mutex> sl (state->lock);
    state->sendDuration = duration;
}

void VirtualMidiDevices::setProblemHandler (std::function<void (const std::string&)> handler)
{
    const std::lock_guard<std::mutex> sl (state->lock);
    state->problemHandler = std::move (handler);
}

//==============================================================================
namespace
{
juce::Array<juce::MidiDeviceInfo> toInfos (const std::vector<VirtualMidiDevices::Row>& rows)
{
    juce::Array<juce::MidiDeviceInfo> infos;

    for (const auto& row : rows)
        infos.add ({ row.name, row.identifier });

    return infos;
}
} // namespace

juce::Array<juce::MidiDeviceInfo> VirtualMidiDevices::getInputs()
{
    const std::lock_guard<std::mutex> sl (state->lock);
    return toInfos (state->inputs);
}

juce::Array<juce::MidiDeviceInfo> VirtualMidiDevices::getOutputs()
{
    const std::lock_guard<std::mutex> sl (state->lock);
    return toInfos (state->outputs);
}

std::unique_ptr<MidiInputPort> VirtualMidiDevices::openInput (const juce::String& identifier, juce::MidiInputCallback& callback)
{
    const std::lock_guard<std::recursive_mutex> client (state->clientLock);
    {
        const std::lock_guard<std::mutex> sl (state->lock);

        if (state->isFailing (identifier))
        {
            ++state->counters.failedOpens;
            return nullptr;
        }

        ++state->counters.inputOpens;
    }

    return std::make_unique<VirtualInput> (state, identifier, callback);
}

std::unique_ptr<MidiOutputPort> VirtualMidiDevices::openOutput (const juce::String& identifier)
{
    const std::lock_guard<std::recursive_mutex> client (state->clientLock);
    const std::lock_guard<std::mutex> sl (state->lock);

    if (state->isFailing (identifier))
    {
        ++state->counters.failedOpens;
        return nullptr;
    }

    ++state->counters.outputOpens;
    const auto serial = state->nextSerial++;
    state->openOutputs.emplace_back (identifier, serial);
    ++state->live;
    return std::make_unique<VirtualOutput> (state, identifier, serial);
}

//==============================================================================
bool VirtualMidiDevices::play (const juce::String& identifier, const std::vector<juce::MidiMessage>& messages)
{
    const std::lock_guard<std::mutex> sl (state->lock);

    for (auto it = state->openInputs.rbegin(); it != state->openInputs.rend(); ++it)
    {
        auto& entry = **it;

        if (entry.identifier != identifier)
            continue;

        {
            const std::lock_guard<std::mutex> ql (entry.queueLock);
            entry.queue.emplace_back (messages, ++entry.queuedBatches);
        }
        entry.queueChanged.notify_all();
        return true;
    }

    return false;
}

bool VirtualMidiDevices::playAndWait (const juce::String& identifier, const std::vector<juce::MidiMessage>& messages)
{
    State::InputEntry* target = nullptr;
    std::uint64_t number = 0;

    {
        const std::lock_guard<std::mutex> sl (state->lock);

        for (auto it = state->openInputs.rbegin(); it != state->openInputs.rend() && target == nullptr; ++it)
            if ((*it)->identifier == identifier)
                target = *it;

        if (target == nullptr)
            return false;

        {
            const std::lock_guard<std::mutex> ql (target->queueLock);
            number = ++target->queuedBatches;
            target->queue.emplace_back (messages, number);
        }
        target->queueChanged.notify_all();
    }

    // The caller owns the input's lifetime (it is not destroyed while we wait here).
    std::unique_lock<std::mutex> ql (target->queueLock);
    target->queueChanged.wait (ql, [&] { return target->handledBatches >= number; });
    return true;
}

//==============================================================================
std::vector<VirtualMidiDevices::SentMessage> VirtualMidiDevices::sentTo (const juce::String& identifier) const
{
    const std::lock_guard<std::mutex> sl (state->lock);
    std::vector<SentMessage> result;

    for (const auto& [id, message] : state->sent)
        if (id == identifier)
            result.push_back (message);

    return result;
}

std::vector<VirtualMidiDevices::SentMessage> VirtualMidiDevices::allSent() const
{
    const std::lock_guard<std::mutex> sl (state->lock);
    std::vector<SentMessage> result;

    for (const auto& entry : state->sent)
        result.push_back (entry.second);

    return result;
}

bool VirtualMidiDevices::isOutputOpen (const juce::String& identifier) const
{
    const std::lock_guard<std::mutex> sl (state->lock);
    return std::any_of (state->openOutputs.begin(), state->openOutputs.end(),
                        [&] (const auto& open) { return open.first == identifier; });
}

bool VirtualMidiDevices::isInputOpen (const juce::String& identifier) const
{
    const std::lock_guard<std::mutex> sl (state->lock);
    return std::any_of (state->openInputs.begin(), state->openInputs.end(),
                        [&] (const auto* entry) { return entry->identifier == identifier; });
}

bool VirtualMidiDevices::isInputStarted (const juce::String& identifier) const
{
    const std::lock_guard<std::recursive_mutex> client (state->clientLock);
    const std::lock_guard<std::mutex> sl (state->lock);
    return std::any_of (state->openInputs.begin(), state->openInputs.end(),
                        [&] (const auto* entry) { return entry->identifier == identifier && entry->started; });
}

VirtualMidiDevices::Counters VirtualMidiDevices::counters() const
{
    const std::lock_guard<std::mutex> sl (state->lock);
    return state->counters;
}

std::vector<std::string> VirtualMidiDevices::problems() const
{
    const std::lock_guard<std::mutex> sl (state->lock);
    return state->problems;
}

int VirtualMidiDevices::livePorts() const
{
    const std::lock_guard<std::mutex> sl (state->lock);
    return state->live;
}
