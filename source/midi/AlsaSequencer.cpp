#include "midi/AlsaSequencer.h"
#include "midi/NotePathTrace.h"
#include "midi/RealtimeKit.h"

#include <alsa/asoundlib.h>

#include <cerrno>
#include <cstring>
#include <pthread.h>
#include <sched.h>
#include <sys/eventfd.h>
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

    // Never block: reads end when the queue is empty, and a full destination is handled by the
    // sender (see sendDirect) instead of stalling the thread that sends.
    snd_seq_nonblock (handle, 1);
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
        const std::uint64_t one = 1;

        if (write (wakeFd, &one, sizeof (one)) == (ssize_t) sizeof (one))
            inputThread.join();
        else
            inputThread.detach(); // cannot happen with an eventfd; never hang the exit over it
    }

    if (wakeFd >= 0)
        close (wakeFd);

    if (handle != nullptr)
        snd_seq_close (handle);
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
    wakeFd = eventfd (0, EFD_CLOEXEC);

    if (wakeFd < 0)
        return;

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

// Called on the input thread.
void AlsaSequencerClient::runInputThread (std::promise<pid_t> started)
{
    started.set_value ((pid_t) syscall (SYS_gettid));
    pthread_setname_np (pthread_self(), "MIDI input");

    const auto count = snd_seq_poll_descriptors_count (handle, POLLIN);

    if (count <= 0)
        return;

    std::vector<pollfd> descriptors ((size_t) count + 1);
    snd_seq_poll_descriptors (handle, descriptors.data(), (unsigned int) count, POLLIN);
    descriptors.back() = { wakeFd, POLLIN, 0 };

    for (;;)
    {
        NotePathTrace::stamp (NotePathTrace::waitEntered);
        const auto polled = poll (descriptors.data(), (nfds_t) descriptors.size(), -1);
        NotePathTrace::stamp (NotePathTrace::woke);

        if (polled < 0)
        {
            if (errno == EINTR)
                continue;

            return;
        }

        if (descriptors.back().revents != 0)
            return;

        deliverPendingEvents();
    }
}

// Called on the input thread, woken by input: reads the client's queue and delivers until the
// backlog is empty. The kernel's queue is read again after every few events delivered, so that
// a burst waits in our backlog rather than in the kernel's queue, whose overflow would discard
// all of it. Once everything read is delivered the thread goes back to its wait, which returns
// at once if more has come meanwhile: reading again here instead would cost every single note
// a second system call that finds the queue empty.
void AlsaSequencerClient::deliverPendingEvents()
{
    constexpr int eventsBetweenReads = 16;

    for (;;)
    {
        readIntoBacklog();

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
    }
}

// Called on the input thread: moves what one read of the client's queue gives into the backlog
// (nothing while the backlog is at its bound).
void AlsaSequencerClient::readIntoBacklog()
{
    if (! backlog.hasRoom())
        return;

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
