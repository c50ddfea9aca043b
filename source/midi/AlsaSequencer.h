#pragma once

#include "midi/AlsaInputDecoding.h"

#include <juce_core/juce_core.h>

#include <atomic>
#include <cstdint>
#include <future>
#include <map>
#include <mutex>
#include <thread>
#include <vector>

typedef struct _snd_seq snd_seq_t;
typedef struct snd_seq_event snd_seq_event_t;

/** This process's one client of the ALSA sequencer: its handle, the listing of other clients'
    ports, the thread that reads every event arriving at our ports, and sending with a bounded
    wait when a destination is full.

    Input is held against bursts by the kernel's largest input pool (2000 events), by reading
    on a thread of our own that asks for real-time scheduling (of the kernel, else of the
    real-time kit service; source/RealtimeKit.h), and by moving what arrives into a
    backlog of ours between deliveries, so that the kernel's queue stays short while a burst is
    being delivered. The thread waits in a blocking read: a single note costs it one system
    call to arrive and one to send its controller, no more than the least a reader can spend.
    Whatever reads events (a MIDI input, and later perhaps a listener on the sequencer's
    announcement port) registers a receiver for one of our ports.

    Open, list, create ports and register receivers on the message thread; send from any thread.
*/
class AlsaSequencerClient
{
public:
    /** Opens the client under that name. Without a sequencer (no /dev/snd/seq) isOpen() is false
        and every other call does nothing. */
    explicit AlsaSequencerClient (const juce::String& clientName);

    /** Ends the input thread, then closes the client. Remove every receiver first. */
    ~AlsaSequencerClient();

    bool isOpen() const noexcept            { return handle != nullptr; }
    snd_seq_t* getHandle() const noexcept   { return handle; }
    int getClientId() const noexcept        { return clientId; }

    /** The pool sizes the kernel granted: events that can wait for our input thread, and events
        of ours in flight. */
    int getInputPoolSize() const noexcept   { return inputPoolSize; }
    int getOutputPoolSize() const noexcept  { return outputPoolSize; }

    //==============================================================================
    struct Port
    {
        int client = 0, port = 0;
        juce::String name;
        unsigned int capabilities = 0;
    };

    /** Every port of every client but the sequencer's own "System" client, in client and port
        order: the walk the framework's ALSA layer makes, so names and order match it exactly. */
    std::vector<Port> listPorts() const;

    //==============================================================================
    /** Something that takes the events arriving at one of our ports. */
    struct Receiver
    {
        virtual ~Receiver() = default;

        /** Called on the input thread, one event at a time, in arrival order. */
        virtual void handleEvent (const snd_seq_event_t& event) = 0;
    };

    /** Routes the events of our port to the receiver; starts the input thread on first use. */
    void addReceiver (int port, Receiver& receiver);

    /** When this returns, the receiver's handleEvent is not running and is not called again.
        Not to be called from handleEvent. */
    void removeReceiver (int port);

    //==============================================================================
    enum class ThreadPriority
    {
        notStarted,
        realTime,   // SCHED_FIFO, or SCHED_RR as the real-time kit grants it
        normal      // real-time scheduling was refused
    };

    /** How the input thread runs, and why, as one line for the user (empty when real-time). */
    ThreadPriority getInputThreadPriority() const noexcept { return inputThreadPriority.load (std::memory_order_relaxed); }
    juce::String getInputThreadNotice() const;

    //==============================================================================
    /** The outcome of one event handed to the sequencer. */
    enum class SendResult
    {
        sent,
        destinationFull,   // a receiving client's queue had no room
        failed
    };

    /** Hands one event (source port, destination, direct delivery set) to the sequencer, once.
        Any thread: writes on the handle are serialised here. */
    SendResult sendDirect (snd_seq_event_t& event);

    /** True for a client that is a program, with a queue of its own that can fill up; false for
        the kernel's clients (raw MIDI ports, virtual ports), which take every event at once. */
    bool isProgram (int client) const;

    /** The free cells in another client's input queue, or -1 when that cannot be read. Any thread. */
    int getFreeInputCells (int client) const;

private:
    void startInputThread();
    void runInputThread (std::promise<pid_t> started);   // tells its kernel thread id first
    void deliverPendingEvents();
    void readIntoBacklog (bool mayWait);
    bool wakeInputThread();

    snd_seq_t* handle = nullptr;
    int clientId = -1, inputPoolSize = 0, outputPoolSize = 0;

    std::mutex outputLock;      // serialises writes on the handle

    // Guards the receivers; the input thread holds it while it delivers one event, so removing
    // a receiver waits for a delivery that is running.
    std::mutex receiversLock;
    std::map<int, Receiver*> receivers;

    // Input thread only: events read from the client's queue and not yet delivered.
    AlsaEventBacklog backlog;

    std::thread inputThread;
    int inputFd = -1;                   // the client's descriptor for input
    std::atomic<bool> stopping { false };   // set to end the input thread
    std::atomic<ThreadPriority> inputThreadPriority { ThreadPriority::notStarted };
    juce::String priorityRefusal;   // why the input thread runs at normal priority; message thread only

    JUCE_DECLARE_NON_COPYABLE (AlsaSequencerClient)
};
