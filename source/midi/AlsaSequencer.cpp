#include "midi/AlsaSequencer.h"
#include "midi/NotePathTrace.h"
#include "midi/RealtimeKit.h"

#include <alsa/asoundlib.h>

#include <cerrno>
#include <cstring>
#include <pthread.h>
#include <sched.h>
#include <sys/ioctl.h>
#include <sys/resource.h>
#include <sys/syscall.h>
#include <unistd.h>

namespace
{
// The kernel's largest pools (SNDRV_SEQ_MAX_CLIENT_EVENTS, SNDRV_SEQ_MAX_EVENTS). The input pool
// holds what arrives while our thread is not reading: with the default of 200 a fast player or
// a sequencer's burst overflows it, and an overflow makes the kernel discard everything queued.
constexpr int largestPool = 2000;

// SCHED_FIFO priority of the input thread: above every normal thread, below the audio threads
// of common audio setups (50 and up) and the kernel's interrupt threads (50).
constexpr int inputThreadRealTimePriority = 10;

// Asks for real-time scheduling of a thread; 0 or the error. Where the user's rtprio limit is
// below our priority (the limit is what an "audio" group grants), that limit is used instead.
int requestRealTimeSchedulingDirectly (pthread_t thread)
{
    sched_param parameters {};
    parameters.sched_priority = inputThreadRealTimePriority;
    auto result = pthread_setschedparam (thread, SCHED_FIFO, &parameters);

    rlimit limit {};

    if (result == EPERM && getrlimit (RLIMIT_RTPRIO, &limit) == 0
        && limit.rlim_cur > 0 && limit.rlim_cur < (rlim_t) inputThreadRealTimePriority)
    {
        parameters.sched_priority = (int) limit.rlim_cur;
        result = pthread_setschedparam (thread, SCHED_FIFO, &parameters);
    }

    return result;
}

// Asks for real-time scheduling of a thread (threadId is its kernel id): directly, else from
// the real-time kit service. Empty when granted, else what was tried and why it failed.
juce::String requestRealTimeScheduling (pthread_t thread, pid_t threadId)
{
    const auto result = requestRealTimeSchedulingDirectly (thread);

    if (result == 0)
        return {};

    const auto refused = juce::String ("real-time scheduling refused: ") + juce::String (std::strerror (result));

    if (result != EPERM)
        return refused;

    const auto kit = RealtimeKit::makeThreadRealTime (threadId, inputThreadRealTimePriority);
    return kit.wasOk() ? juce::String() : refused + "; real-time kit: " + kit.getErrorMessage();
}

// What the kernel says about the thread, whoever changed its scheduling.
bool runsRealTime (pid_t threadId)
{
    const auto policy = sched_getscheduler (threadId);
    return policy >= 0 && ((policy & ~SCHED_RESET_ON_FORK) == SCHED_FIFO || (policy & ~SCHED_RESET_ON_FORK) == SCHED_RR);
}

// The kernel's SNDRV_SEQ_IOCTL_GET_CLIENT_POOL, which answers for any client; libasound only
// asks it about the caller's own client. Its layout is the kernel's interface and stays.
struct KernelClientPool
{
    int client, outputPool, inputPool, outputRoom, outputFree, inputFree;
    char reserved[64];
};

const unsigned long getClientPoolRequest = _IOWR ('S', 0x4b, KernelClientPool);
} // namespace

//==============================================================================
AlsaSequencerClient::AlsaSequencerClient (const juce::String& clientName)
{
    if (snd_seq_open (&handle, "default", SND_SEQ_OPEN_DUPLEX, 0) < 0)
    {
        handle = nullptr;
        return;
    }

    // The handle stays in blocking mode: the input thread waits for input in its read, the one
    // system call a note needs to arrive (see runInputThread). Sending is not affected: the
    // kernel hands a direct event on at once or refuses it, in either mode, and a full
    // destination is handled by the sender (see sendDirect).
    snd_seq_set_client_name (handle, clientName.toRawUTF8());
    clientId = snd_seq_client_id (handle);

    snd_seq_set_client_pool_input (handle, (size_t) largestPool);
    snd_seq_set_client_pool_output (handle, (size_t) largestPool);
    snd_seq_set_input_buffer_size (handle, (size_t) largestPool * sizeof (snd_seq_event_t));

    snd_seq_client_pool_t* pool = nullptr;
    snd_seq_client_pool_alloca (&pool);

    if (snd_seq_get_client_pool (handle, pool) == 0)
    {
        inputPoolSize = (int) snd_seq_client_pool_get_input_pool (pool);
        outputPoolSize = (int) snd_seq_client_pool_get_output_pool (pool);
    }
}

AlsaSequencerClient::~AlsaSequencerClient()
{
    jassert (receivers.empty());

    if (inputThread.joinable())
    {
        stopping.store (true, std::memory_order_release);

        if (! wakeInputThread())
        {
            // Only if the kernel refuses us a port: never hang the exit over it. The thread may
            // still be reading, so the handle stays open until the process ends.
            inputThread.detach();
            return;
        }

        inputThread.join();
    }

    if (handle != nullptr)
        snd_seq_close (handle);
}

// Called on the message thread, with the stop flag set: an event to a port of ours, made for it,
// ends the input thread's wait. True when the thread will see the flag: the event was taken,
// or our queue is full, so the thread has input to read and is not waiting.
bool AlsaSequencerClient::wakeInputThread()
{
    const auto port = snd_seq_create_simple_port (handle, "stop", SND_SEQ_PORT_CAP_WRITE, SND_SEQ_PORT_TYPE_APPLICATION);

    if (port < 0)
        return false;

    snd_seq_event_t event;
    snd_seq_ev_clear (&event);
    event.type = SND_SEQ_EVENT_USR0;
    snd_seq_ev_set_source (&event, (unsigned char) port);
    snd_seq_ev_set_dest (&event, (unsigned char) clientId, (unsigned char) port);
    snd_seq_ev_set_direct (&event);
    return sendDirect (event) != SendResult::failed;
}

//==============================================================================
std::vector<AlsaSequencerClient::Port> AlsaSequencerClient::listPorts() const
{
    std::vector<Port> ports;

    if (handle == nullptr)
        return ports;

    snd_seq_system_info_t* systemInfo = nullptr;
    snd_seq_client_info_t* clientInfo = nullptr;
    snd_seq_port_info_t* portInfo = nullptr;
    snd_seq_system_info_alloca (&systemInfo);
    snd_seq_client_info_alloca (&clientInfo);
    snd_seq_port_info_alloca (&portInfo);

    if (snd_seq_system_info (handle, systemInfo) != 0)
        return ports;

    // The framework's walk, step for step: as many queries as there are clients, starting after
    // client 0 (the zeroed query asks for the client after 0), and as many port queries as the
    // client reports ports. Names are read as the framework reads them: byte for byte.
    for (auto numClients = snd_seq_system_info_get_cur_clients (systemInfo); --numClients >= 0;)
    {
        if (snd_seq_query_next_client (handle, clientInfo) != 0)
            continue;

        const auto client = snd_seq_client_info_get_client (clientInfo);
        snd_seq_port_info_set_client (portInfo, client);
        snd_seq_port_info_set_port (portInfo, -1);

        for (auto numPorts = snd_seq_client_info_get_num_ports (clientInfo); --numPorts >= 0;)
        {
            if (snd_seq_query_next_port (handle, portInfo) != 0)
                continue;

            ports.push_back ({ client,
                               snd_seq_port_info_get_port (portInfo),
                               juce::String (snd_seq_port_info_get_name (portInfo)),
                               snd_seq_port_info_get_capability (portInfo) });
        }
    }

    return ports;
}

//==============================================================================
void AlsaSequencerClient::addReceiver (int port, Receiver& receiver)
{
    if (handle == nullptr)
        return;

    {
        const std::lock_guard<std::mutex> lock (receiversLock);
        receivers[port] = &receiver;
    }

    if (! inputThread.joinable())
        startInputThread();
}

void AlsaSequencerClient::removeReceiver (int port)
{
    const std::lock_guard<std::mutex> lock (receiversLock);
    receivers.erase (port);
}

// Called on the message thread, once.
void AlsaSequencerClient::startInputThread()
{
    pollfd descriptor {};

    if (snd_seq_poll_descriptors (handle, &descriptor, 1, POLLIN) != 1)
        return;

    inputFd = descriptor.fd;

    // The real-time kit names threads by their kernel id, which only the thread can tell.
    std::promise<pid_t> started;
    auto threadId = started.get_future();

    inputThread = std::thread (&AlsaSequencerClient::runInputThread, this, std::move (started));

    // Set from here rather than by the thread itself, so the outcome is known when the first
    // input is opened. Nothing else in the app changes a thread's scheduling.
    const auto id = threadId.get();
    priorityRefusal = requestRealTimeScheduling (inputThread.native_handle(), id);

    if (priorityRefusal.isEmpty() && ! runsRealTime (id))
        priorityRefusal = "real-time scheduling was granted but is not in effect";

    inputThreadPriority.store (priorityRefusal.isEmpty() ? ThreadPriority::realTime : ThreadPriority::normal,
                               std::memory_order_relaxed);
}

juce::String AlsaSequencerClient::getInputThreadNotice() const
{
    if (getInputThreadPriority() != ThreadPriority::normal)
        return {};

    return "MIDI input runs at normal priority (" + priorityRefusal + "); notes may come late while the machine is busy.";
}

// Called on the input thread. It waits for input in a blocking read of the client's queue, which
// gives everything queued once anything is: a single note costs that one system call to arrive,
// as little as any reader of the sequencer can spend. The destructor ends the wait with an
// event of its own (wakeInputThread).
void AlsaSequencerClient::runInputThread (std::promise<pid_t> started)
{
    started.set_value ((pid_t) syscall (SYS_gettid));
    pthread_setname_np (pthread_self(), "MIDI input");

    while (! stopping.load (std::memory_order_acquire))
    {
        NotePathTrace::stamp (NotePathTrace::waitEntered);
        readIntoBacklog (true);
        NotePathTrace::stamp (NotePathTrace::woke);
        deliverPendingEvents();
    }
}

// Called on the input thread, after a read: delivers until the backlog is empty. The kernel's
// queue is read again (without waiting) after every few events delivered, so that a burst waits
// in our backlog rather than in the kernel's queue, whose overflow would discard all of it.
void AlsaSequencerClient::deliverPendingEvents()
{
    constexpr int eventsBetweenReads = 16;

    for (;;)
    {
        snd_seq_event_t event;

        for (int i = 0; i < eventsBetweenReads && backlog.takeNext (event); ++i)
        {
            const std::lock_guard<std::mutex> lock (receiversLock);
            const auto found = receivers.find (event.dest.port);

            NotePathTrace::stamp (NotePathTrace::delivering);

            if (found != receivers.end())
                found->second->handleEvent (event);

            NotePathTrace::stamp (NotePathTrace::delivered);
        }

        if (backlog.isEmpty())
        {
            backlog.clear();
            return;
        }

        readIntoBacklog (false);
    }
}

// Called on the input thread: moves what one read of the client's queue gives into the backlog
// (nothing while the backlog is at its bound). With mayWait the read waits for input; without,
// it reads only what the queue already holds.
void AlsaSequencerClient::readIntoBacklog (bool mayWait)
{
    if (! backlog.hasRoom())
        return;

    if (! mayWait)
    {
        pollfd descriptor { inputFd, POLLIN, 0 };

        if (poll (&descriptor, 1, 0) != 1 || (descriptor.revents & POLLIN) == 0)
            return;
    }

    NotePathTrace::stamp (NotePathTrace::readEntered);

    do
    {
        snd_seq_event_t* event = nullptr;
        const auto result = snd_seq_event_input (handle, &event);

        // The queue overflowed and the kernel emptied it: what is lost is lost, go on reading.
        if (result == -ENOSPC)
            continue;

        if (result < 0 || event == nullptr)
            break;

        backlog.append (*event);
    }
    while (snd_seq_event_input_pending (handle, 0) > 0);

    NotePathTrace::stamp (NotePathTrace::readDone);
}

//==============================================================================
AlsaSequencerClient::SendResult AlsaSequencerClient::sendDirect (snd_seq_event_t& event)
{
    if (handle == nullptr)
        return SendResult::failed;

    int result = 0;

    {
        const std::lock_guard<std::mutex> lock (outputLock);
        result = snd_seq_event_output_direct (handle, &event);
    }

    if (result >= 0)
        return SendResult::sent;

    // A receiving client's queue without a free cell: the kernel refuses the event (nothing is
    // delivered to a port with a single subscriber, so trying again cannot double it).
    return result == -EAGAIN || result == -ENOMEM ? SendResult::destinationFull : SendResult::failed;
}

bool AlsaSequencerClient::isProgram (int client) const
{
    if (handle == nullptr)
        return false;

    snd_seq_client_info_t* info = nullptr;
    snd_seq_client_info_alloca (&info);
    return snd_seq_get_any_client_info (handle, client, info) == 0
           && snd_seq_client_info_get_type (info) == SND_SEQ_USER_CLIENT;
}

int AlsaSequencerClient::getFreeInputCells (int client) const
{
    pollfd descriptor {};

    if (handle == nullptr || snd_seq_poll_descriptors (handle, &descriptor, 1, POLLOUT) != 1)
        return -1;

    KernelClientPool pool {};
    pool.client = client;

    if (ioctl (descriptor.fd, getClientPoolRequest, &pool) < 0)
        return -1;

    return pool.inputFree;
}
