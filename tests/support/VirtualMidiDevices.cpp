/*
 * Simulates MIDI ports in memory. Played messages enter an open input's queue, that input's thread
 * takes them out one at a time and calls the callback under a shared client lock, and what gets
 * sent on an output is recorded with its cause. The device layer, its ports and its watchers share
 * one State through shared_ptr, so it lives until the last of them is gone. Locks nest in one
 * order: clientLock, then lock, then queueLock. State::report() takes lock itself and must be
 * called without it, while State::log() needs it held.
 */
#include "VirtualMidiDevices.h"

#include <algorithm>
#include <atomic>
#include <condition_variable>
#include <cstdio>
#include <deque>
#include <mutex>

namespace
{
// How long opening or closing a port waits for the MIDI client lock before it reports a deadlock
// and goes on without the lock. Deliveries are short, so a real wait never comes near this.
constexpr auto clientLockPatience = std::chrono::seconds (3);

// Number of the played message whose delivery is running on this thread (0 when none), so that
// a send made by the callback can be traced back to the note that caused it.
thread_local std::uint64_t messageBeingDelivered = 0;

// Copies the bytes, because the record of a send outlives the message. The two pointers select the
// vector's range constructor.
std::vector<std::uint8_t> bytesOf (const juce::MidiMessage& message)
{
    const auto* data = message.getRawData();
    return { data, data + message.getRawDataSize() };
}

// The serial keeps ports opened on the same identifier apart in logs and problems: "in-1" with
// serial 3 gives "in-1 #3".
std::string portName (const juce::String& identifier, int serial)
{
    return identifier.toStdString() + " #" + std::to_string (serial);
}
} // namespace

//==============================================================================
struct VirtualMidiDevices::State
{
    // What one open input shares between its port object, its thread and the list of open inputs.
    // openInput() fills in identifier, serial and callback before the thread starts and they stay
    // unchanged, so the thread reads them without a lock. The flags are atomic because they are
    // set and read under different locks, or none.
    struct InputEntry
    {
        juce::String identifier;
        int serial = 0;
        juce::MidiInputCallback* callback = nullptr;
        std::atomic<bool> started { false };
        std::atomic<bool> closed { false }; // set under clientLock: no delivery starts afterwards
        std::atomic<bool> unplugged { false }; // its device is gone: nothing more to deliver

        std::mutex queueLock; // guards the members below
        std::condition_variable queueChanged;
        std::deque<std::pair<juce::MidiMessage, std::uint64_t>> queue;
        // Both hold numbers from the layer-wide count, so they may skip: if messages 1 and 2 go
        // here, 3 to another input and 4 here, lastQueued goes 1, 2, 4. Everything queued so far
        // is handled once lastHandled has reached lastQueued.
        std::uint64_t lastQueued = 0, lastHandled = 0;
        bool quitting = false;
    };

    mutable std::mutex lock; // guards everything below except clientLock; taken after clientLock, never before
    std::vector<Row> inputs, outputs;
    std::vector<juce::String> failing;
    std::chrono::nanoseconds sendDuration { 0 };
    Counters counters;
    std::vector<std::string> problems, events;
    std::function<void (const std::string&)> problemHandler;
    std::vector<std::pair<juce::String, SentMessage>> sent;
    std::uint64_t lastPlayed = 0;
    // Grows with each successful open and is never reused, so an old serial left in
    // unpluggedOutputs cannot match a later port.
    int nextSerial = 1;
    // Inputs and outputs opened and not yet destroyed. Unplugged ports still count until their
    // objects go.
    int live = 0;
    std::vector<std::shared_ptr<InputEntry>> openInputs;
    std::vector<std::pair<juce::String, int>> openOutputs; // identifier, serial
    std::vector<int> unpluggedOutputs; // serials of open outputs whose device is gone
    std::vector<std::pair<int, std::function<void()>>> watchers; // id, callback
    int nextWatcherId = 1;

    // The system's MIDI client lock: held while an input delivers, taken to open or close a port.
    // Recursive like the real one, so a callback may open or close ports itself.
    std::recursive_mutex clientLock;

    // Must be called without lock held, since it takes that non-recursive mutex itself.
    void report (const std::string& problem)
    {
        std::function<void (const std::string&)> handler;
        {
            const std::lock_guard<std::mutex> sl (lock);
            problems.push_back (problem);
            // Copied so that the handler runs after lock is released and may itself query the
            // device layer.
            handler = problemHandler;
        }

        if (handler)
            handler (problem);
        else
            std::fprintf (stderr, "virtual MIDI devices: %s\n", problem.c_str());
    }

    void log (std::string event) // with lock held
    {
        events.push_back (std::move (event));
    }

    // Called with lock held, like log(), because setFailingOpens() can replace the list from
    // another thread.
    bool isFailing (const juce::String& identifier) const
    {
        return std::find (failing.begin(), failing.end(), identifier) != failing.end();
    }

    std::shared_ptr<InputEntry> findOpenInput (const juce::String& identifier) const // with lock held
    {
        // New inputs are appended, so searching from the back finds the most recently opened one
        // when several share an identifier.
        for (auto it = openInputs.rbegin(); it != openInputs.rend(); ++it)
            if ((*it)->identifier == identifier)
                return *it;

        return nullptr;
    }
};

namespace
{
using State = VirtualMidiDevices::State;

/** Takes the client lock for opening or closing a port. Instead of hanging in a deadlock it
    reports one after a while and carries on without the lock.
*/
class PortChangeLock
{
public:
    // Returns at once when the lock is free or already held by this thread, as in a callback that
    // opens a port. Otherwise it retries about every 10 microseconds until the deadline, and the
    // caller must then cope with running unlocked.
    PortChangeLock (State& s, const std::string& what) : state (s)
    {
        // Polls try_lock(): ThreadSanitizer (GCC 12) does not see the lock taken by a timed
        // mutex's try_lock_for, and would then report its unlock.
        const auto deadline = std::chrono::steady_clock::now() + clientLockPatience;

        while (! (owns = state.clientLock.try_lock()) && std::chrono::steady_clock::now() < deadline)
            std::this_thread::sleep_for (std::chrono::microseconds (10));

        if (! owns)
            state.report ("the MIDI client lock stayed taken while trying to " + what
                          + ": a delivery holds it and waits for something the caller holds (deadlock on a real system)");
    }

    ~PortChangeLock()
    {
        // After a timeout the mutex belongs to another thread, and unlocking it from here would be
        // undefined behaviour.
        if (owns)
            state.clientLock.unlock();
    }

private:
    State& state;
    bool owns = false;

    JUCE_DECLARE_NON_COPYABLE_WITH_LEAK_DETECTOR (PortChangeLock)
};

class VirtualInput final : public MidiInputPort
{
public:
    VirtualInput (std::shared_ptr<State> s, std::shared_ptr<State::InputEntry> e)
        : state (std::move (s)), entry (std::move (e))
    {
        // The lambda holds its own shared_ptrs, so the references given to run() stay valid for
        // the whole life of the thread. Messages queued before the thread first waits are not
        // lost, as the wait checks the queue before sleeping.
        thread = std::thread ([st = state, en = entry] { run (*st, *en); });
    }

    // Works in a fixed order: bar new deliveries, leave the list of open inputs, tell the thread
    // to quit, then join it. The client lock is released before the join, because the thread may
    // still need it to finish a message it has already taken from the queue.
    ~VirtualInput() override
    {
        const auto name = portName (entry->identifier, entry->serial);

        {
            const PortChangeLock client (*state, "destroy input " + name);

            if (entry->started.load())
                state->report ("input " + name + " destroyed while started");

            entry->closed = true;
        }

        {
            const std::lock_guard<std::mutex> sl (state->lock);
            auto& open = state->openInputs;
            open.erase (std::remove (open.begin(), open.end(), entry), open.end());
            ++state->counters.inputDestructions;
            --state->live;
            state->log ("destroy input " + name);
        }

        {
            const std::lock_guard<std::mutex> ql (entry->queueLock);
            // Set under queueLock, so the thread cannot check its wait condition, miss this change
            // and then sleep through the notification.
            entry->quitting = true;
            entry->queue.clear();
            // Counts the dropped messages as handled, which releases a playAndWait() still waiting
            // for them instead of leaving it to time out.
            entry->lastHandled = entry->lastQueued;
        }
        entry->queueChanged.notify_all();
        thread.join();
    }

    // Like the system's: start and stop flip a switch that each delivery checks under the
    // client lock. A delivery already past that check finishes after stop() returns.
    void start() override
    {
        // Neither start() nor stop() takes the client lock, so they do not wait for a running
        // delivery, even when the caller holds a lock which that delivery wants.
        entry->started = true;
        const std::lock_guard<std::mutex> sl (state->lock);
        ++state->counters.inputStarts;
        state->log ("start input " + portName (entry->identifier, entry->serial));
    }

    void stop() override
    {
        entry->started = false;
        const std::lock_guard<std::mutex> sl (state->lock);
        ++state->counters.inputStops;
        state->log ("stop input " + portName (entry->identifier, entry->serial));
    }

private:
    // Runs on the input's own thread.
    static void run (State& state, State::InputEntry& entry)
    {
        for (;;)
        {
            std::pair<juce::MidiMessage, std::uint64_t> item;

            {
                std::unique_lock<std::mutex> ql (entry.queueLock);
                entry.queueChanged.wait (ql, [&entry] { return entry.quitting || ! entry.queue.empty(); });

                // Checked before the queue is touched, since the destructor has emptied it and
                // front() on an empty deque is undefined.
                if (entry.quitting)
                    return;

                // Taken out of the queue so that queueLock is free during the callback and play()
                // can go on adding messages.
                item = std::move (entry.queue.front());
                entry.queue.pop_front();
            }

            {
                // Taken before the flags are checked. A port being destroyed sets closed under
                // this same lock, so a delivery either has finished by then or sees the flag and
                // is dropped.
                const std::lock_guard<std::recursive_mutex> client (state.clientLock);

                if (entry.started.load() && ! entry.closed.load() && ! entry.unplugged.load())
                {
                    // Set just around the callback, so a send the callback makes on this thread
                    // carries the number, and sends outside a delivery carry 0.
                    messageBeingDelivered = item.second;
                    entry.callback->handleIncomingMidiMessage (nullptr, item.first);
                    messageBeingDelivered = 0;

                    const std::lock_guard<std::mutex> sl (state.lock);
                    ++state.counters.deliveries;
                }
            }

            {
                const std::lock_guard<std::mutex> ql (entry.queueLock);
                // The maximum matters when the port is destroyed during a delivery. With message 2
                // running and 5 queued last, the destructor sets lastHandled to 5, and finishing
                // message 2 must not pull it back. Dropped messages count as handled too.
                entry.lastHandled = std::max (entry.lastHandled, item.second);
            }
            // The input thread and playAndWait() callers wait on the same condition variable, so
            // waking just one waiter could pick the wrong one.
            entry.queueChanged.notify_all();
        }
    }

    std::shared_ptr<State> state;
    std::shared_ptr<State::InputEntry> entry;
    std::thread thread;

    JUCE_DECLARE_NON_COPYABLE_WITH_LEAK_DETECTOR (VirtualInput)
};

class VirtualOutput final : public MidiOutputPort
{
public:
    VirtualOutput (std::shared_ptr<State> s, const juce::String& id, int serialNumber)
        : state (std::move (s)), identifier (id), serial (serialNumber)
    {
    }

    // Holds the client lock to the end, so the port leaves the list while no input is delivering,
    // unless the wait for the lock timed out. The check for a running send comes before lock is
    // taken, because report() needs lock.
    ~VirtualOutput() override
    {
        const auto name = portName (identifier, serial);
        const PortChangeLock client (*state, "destroy output " + name);

        if (sending.load())
            state->report ("output " + name + " destroyed while a send on it was running");

        const std::lock_guard<std::mutex> sl (state->lock);
        auto& open = state->openOutputs;
        open.erase (std::remove (open.begin(), open.end(), std::make_pair (identifier, serial)), open.end());
        ++state->counters.outputDestructions;
        --state->live;
        state->log ("destroy output " + name);
    }

    void sendMessageNow (const juce::MidiMessage& message) override
    {
        // exchange() returns the previous value, so true means another send had already set the
        // flag and not yet cleared it. The overlap is reported, but the message is still
        // processed.
        if (sending.exchange (true))
            state->report ("two sends overlapped on output " + portName (identifier, serial));

        std::chrono::nanoseconds duration;
        {
            const std::lock_guard<std::mutex> sl (state->lock);
            duration = state->sendDuration;

            const auto& dead = state->unpluggedOutputs;

            // A dead port drops the message before the spin and leaves no SentMessage, just a
            // higher sendsToUnplugged. The flag must be cleared on this early return too, or the
            // next send would be reported as an overlap.
            if (std::find (dead.begin(), dead.end(), serial) != dead.end())
            {
                ++state->counters.sendsToUnplugged;
                sending.store (false);
                return;
            }
        }

        // Spins without holding lock, so other threads can reach the port meanwhile and an overlap
        // can show. With the default duration of 0 the loop ends almost at once.
        const auto until = std::chrono::steady_clock::now() + duration;
        while (std::chrono::steady_clock::now() < until) {}

        {
            const std::lock_guard<std::mutex> sl (state->lock);
            // Recorded after the spin, so the list follows the order in which sends finish. The
            // cause is thread-local: a message handed to another thread and sent from there,
            // outside any delivery, gets cause 0.
            state->sent.push_back ({ identifier, { bytesOf (message), std::this_thread::get_id(), serial, messageBeingDelivered } });
        }

        sending.store (false);
    }

private:
    std::shared_ptr<State> state;
    juce::String identifier;
    int serial;
    std::atomic<bool> sending { false };

    JUCE_DECLARE_NON_COPYABLE_WITH_LEAK_DETECTOR (VirtualOutput)
};

// Keeps row order and duplicates, so tests can script lists with repeated names. Callers hold lock
// while the rows are read.
juce::Array<juce::MidiDeviceInfo> toInfos (const std::vector<VirtualMidiDevices::Row>& rows)
{
    juce::Array<juce::MidiDeviceInfo> infos;

    for (const auto& row : rows)
        infos.add ({ row.name, row.identifier });

    return infos;
}
} // namespace

//==============================================================================
VirtualMidiDevices::VirtualMidiDevices() : state (std::make_shared<State>()) {}

namespace
{
// Stands for one registration: the callback itself sits in State::watchers, and destroying this
// object removes it.
class VirtualWatcher final : public MidiDeviceWatcher
{
public:
    VirtualWatcher (std::shared_ptr<State> s, int watcherId) : state (std::move (s)), id (watcherId) {}

    ~VirtualWatcher() override
    {
        const std::lock_guard<std::mutex> sl (state->lock);
        auto& watchers = state->watchers;
        // Matched by id, because std::function objects cannot be compared with each other.
        watchers.erase (std::remove_if (watchers.begin(), watchers.end(), [this] (const auto& w) { return w.first == id; }),
                        watchers.end());
    }

private:
    std::shared_ptr<State> state;
    int id;

    JUCE_DECLARE_NON_COPYABLE_WITH_LEAK_DETECTOR (VirtualWatcher)
};
} // namespace

// Each count takes and releases lock before report() takes it again. Ports that outlive this
// object still work on the shared State, so their later destruction remains valid.
VirtualMidiDevices::~VirtualMidiDevices()
{
    if (const auto live = livePorts(); live > 0)
        state->report (std::to_string (live) + " MIDI port(s) still open when the device layer was destroyed");

    if (const auto watching = liveWatchers(); watching > 0)
        state->report (std::to_string (watching) + " device-list watcher(s) still alive when the device layer was destroyed");
}

void VirtualMidiDevices::plugInInput (Row row)
{
    {
        const std::lock_guard<std::mutex> sl (state->lock);
        // Logged before the row is moved into the list, as the move may leave its identifier
        // empty.
        state->log ("plug in input " + row.identifier.toStdString());
        state->inputs.push_back (std::move (row));
    }

    // Called once the block above has released lock, which notifyDeviceListChanged() takes again.
    notifyDeviceListChanged();
}

void VirtualMidiDevices::plugInOutput (Row row)
{
    {
        const std::lock_guard<std::mutex> sl (state->lock);
        state->log ("plug in output " + row.identifier.toStdString());
        state->outputs.push_back (std::move (row));
    }

    notifyDeviceListChanged();
}

void VirtualMidiDevices::unplugInput (const juce::String& identifier)
{
    {
        const std::lock_guard<std::mutex> sl (state->lock);
        state->log ("unplug input " + identifier.toStdString());
        auto& rows = state->inputs;
        rows.erase (std::remove_if (rows.begin(), rows.end(), [&] (const Row& r) { return r.identifier == identifier; }), rows.end());

        // Marks the ports open now. The flag is never cleared, so plugging the same identifier in
        // again does not revive them; a new open is needed.
        for (const auto& entry : state->openInputs)
            if (entry->identifier == identifier)
                entry->unplugged = true;
    }

    notifyDeviceListChanged();
}

void VirtualMidiDevices::unplugOutput (const juce::String& identifier)
{
    {
        const std::lock_guard<std::mutex> sl (state->lock);
        state->log ("unplug output " + identifier.toStdString());
        auto& rows = state->outputs;
        rows.erase (std::remove_if (rows.begin(), rows.end(), [&] (const Row& r) { return r.identifier == identifier; }), rows.end());

        // Outputs have no shared entry to flag, so their serials are noted and sendMessageNow()
        // looks its own up. The ports stay in openOutputs, and isOutputOpen() still returns true
        // for them.
        for (const auto& [id, serial] : state->openOutputs)
            if (id == identifier)
                state->unpluggedOutputs.push_back (serial);
    }

    notifyDeviceListChanged();
}

void VirtualMidiDevices::notifyDeviceListChanged()
{
    // A copy, because a callback may add or destroy watchers and so change the list while this
    // loop runs.
    std::vector<std::function<void()>> callbacks;

    {
        const std::lock_guard<std::mutex> sl (state->lock);
        state->log ("notify");

        for (const auto& watcher : state->watchers)
            callbacks.push_back (watcher.second);
    }

    // Without the lock: a callback lists and opens devices.
    for (const auto& callback : callbacks)
        callback();
}

std::unique_ptr<MidiDeviceWatcher> VirtualMidiDevices::watchDeviceList (std::function<void()> onDeviceListChanged)
{
    const std::lock_guard<std::mutex> sl (state->lock);
    const auto id = state->nextWatcherId++;
    state->watchers.emplace_back (id, std::move (onDeviceListChanged));
    return std::make_unique<VirtualWatcher> (state, id);
}

int VirtualMidiDevices::liveWatchers() const
{
    const std::lock_guard<std::mutex> sl (state->lock);
    return (int) state->watchers.size();
}

// Replaces the list without notifying watchers or touching open ports; plugInInput() and
// unplugInput() do those things.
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

// Replaces the earlier list and affects later opens only. An empty list lets opens succeed again.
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

// Whether an open succeeds depends on the failing list alone, not on the scripted rows. The client
// lock is held throughout, so the open waits for a running delivery on any input. The callback is
// kept as a pointer and must outlive the port.
std::unique_ptr<MidiInputPort> VirtualMidiDevices::openInput (const juce::String& identifier, juce::MidiInputCallback& callback)
{
    const PortChangeLock client (*state, "open input " + identifier.toStdString());
    auto entry = std::make_shared<State::InputEntry>();

    {
        const std::lock_guard<std::mutex> sl (state->lock);

        if (state->isFailing (identifier))
        {
            ++state->counters.failedOpens;
            state->log ("failed open " + identifier.toStdString());
            return nullptr;
        }

        entry->identifier = identifier;
        // A failed open uses up no serial: opening "in-1", failing "out-2" and then opening
        // "out-1" gives #1 and #2.
        entry->serial = state->nextSerial++;
        entry->callback = &callback;
        state->openInputs.push_back (entry);
        ++state->counters.inputOpens;
        ++state->live;
        state->log ("open input " + portName (identifier, entry->serial));
    }

    return std::make_unique<VirtualInput> (state, std::move (entry));
}

std::unique_ptr<MidiOutputPort> VirtualMidiDevices::openOutput (const juce::String& identifier)
{
    const PortChangeLock client (*state, "open output " + identifier.toStdString());
    const std::lock_guard<std::mutex> sl (state->lock);

    if (state->isFailing (identifier))
    {
        ++state->counters.failedOpens;
        state->log ("failed open " + identifier.toStdString());
        return nullptr;
    }

    const auto serial = state->nextSerial++;
    state->openOutputs.emplace_back (identifier, serial);
    ++state->counters.outputOpens;
    ++state->live;
    state->log ("open output " + portName (identifier, serial));
    return std::make_unique<VirtualOutput> (state, identifier, serial);
}

//==============================================================================
bool VirtualMidiDevices::play (const juce::String& identifier, const std::vector<juce::MidiMessage>& messages)
{
    // Held while queueing, so numbers are handed out and queued in one step. Within a queue they
    // therefore always rise, which the comparison in playAndWait() relies on.
    const std::lock_guard<std::mutex> sl (state->lock);
    const auto entry = state->findOpenInput (identifier);

    if (entry == nullptr)
        return false;

    {
        const std::lock_guard<std::mutex> ql (entry->queueLock);

        for (const auto& message : messages)
        {
            // The count runs across inputs: two messages to "in-1" get 1 and 2, and the next one
            // to "in-2" gets 3.
            entry->lastQueued = ++state->lastPlayed;
            entry->queue.emplace_back (message, entry->lastQueued);
        }
    }

    entry->queueChanged.notify_all();
    return true;
}

bool VirtualMidiDevices::playAndWait (const juce::String& identifier, const std::vector<juce::MidiMessage>& messages,
                                      std::chrono::milliseconds timeout)
{
    // Sharing ownership keeps the mutex and condition variable alive if the port is destroyed
    // during the wait.
    std::shared_ptr<State::InputEntry> entry;

    {
        const std::lock_guard<std::mutex> sl (state->lock);
        entry = state->findOpenInput (identifier);
    }

    if (entry == nullptr || ! play (identifier, messages))
        return false;

    std::unique_lock<std::mutex> ql (entry->queueLock);
    // Read after play(), so messages queued meanwhile by another thread are waited for as well.
    // With an empty message list this waits for whatever was queued earlier.
    const auto last = entry->lastQueued;
    // wait_for() releases queueLock while it sleeps, which lets the input thread update
    // lastHandled. It returns the condition's final value, so a timeout gives false.
    return entry->queueChanged.wait_for (ql, timeout, [&] { return entry->lastHandled >= last; });
}

//==============================================================================
std::vector<VirtualMidiDevices::SentMessage> VirtualMidiDevices::sentTo (const juce::String& identifier) const
{
    const std::lock_guard<std::mutex> sl (state->lock);
    std::vector<SentMessage> result;

    // Gathers the sends of all ports ever opened on the identifier; portSerial tells them apart.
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
    return state->findOpenInput (identifier) != nullptr;
}

bool VirtualMidiDevices::isInputStarted (const juce::String& identifier) const
{
    const std::lock_guard<std::mutex> sl (state->lock);
    // True if any open input of the identifier is started, not just the most recent one that
    // play() would use.
    return std::any_of (state->openInputs.begin(), state->openInputs.end(),
                        [&] (const auto& entry) { return entry->identifier == identifier && entry->started.load(); });
}

VirtualMidiDevices::Counters VirtualMidiDevices::counters() const
{
    const std::lock_guard<std::mutex> sl (state->lock);
    // Returns a copy taken under lock, so the numbers belong to one moment and do not change
    // afterwards.
    return state->counters;
}

std::vector<std::string> VirtualMidiDevices::problems() const
{
    const std::lock_guard<std::mutex> sl (state->lock);
    return state->problems;
}

std::vector<std::string> VirtualMidiDevices::events() const
{
    const std::lock_guard<std::mutex> sl (state->lock);
    return state->events;
}

int VirtualMidiDevices::livePorts() const
{
    const std::lock_guard<std::mutex> sl (state->lock);
    return state->live;
}
