#include "app/QuitSignalWatcher.h"

#include <atomic>
#include <cerrno>
#include <fcntl.h>
#include <unistd.h>

namespace
{
    // The write end of the current watcher's pipe: the signal handler's only way out.
    std::atomic<int> signalPipeWriteEnd { -1 };
    static_assert (std::atomic<int>::is_always_lock_free, "the signal handler needs a lock-free atomic");

    // Runs on whichever thread the signal interrupts: async-signal-safe calls only.
    void writeQuitByte (int)
    {
        const auto savedErrno = errno;

        if (const auto fd = signalPipeWriteEnd.load (std::memory_order_relaxed); fd >= 0)
        {
            const char byte = 1;
            [[maybe_unused]] const auto written = ::write (fd, &byte, 1); // a full pipe already wakes the loop
        }

        errno = savedErrno;
    }
}

// Called on the message thread.
QuitSignalWatcher::QuitSignalWatcher (std::function<void()> callback)
    : onQuitSignal (std::move (callback))
{
    jassert (signalPipeWriteEnd.load() < 0); // one watcher at a time

    int ends[2];

    if (::pipe2 (ends, O_CLOEXEC | O_NONBLOCK) != 0)
        return;

    readEnd = ends[0];
    writeEnd = ends[1];
    signalPipeWriteEnd.store (writeEnd);

    juce::LinuxEventLoop::registerFdCallback (readEnd, [this] (int) { drainAndNotify(); });

    struct sigaction action {};
    action.sa_handler = writeQuitByte;
    sigemptyset (&action.sa_mask);
    action.sa_flags = SA_RESTART;

    for (size_t i = 0; i < std::size (quitSignals); ++i)
        sigaction (quitSignals[i], &action, &previousActions[i]);
}

// Called on the message thread.
QuitSignalWatcher::~QuitSignalWatcher()
{
    if (! isActive())
        return;

    // Handlers first, so that no new signal reaches the pipe while it is being closed.
    for (size_t i = 0; i < std::size (quitSignals); ++i)
        sigaction (quitSignals[i], &previousActions[i], nullptr);
    signalPipeWriteEnd.store (-1);

    juce::LinuxEventLoop::unregisterFdCallback (readEnd);
    ::close (writeEnd);
    ::close (readEnd);
}

// Called on the message thread by the message loop when the pipe has bytes.
void QuitSignalWatcher::drainAndNotify()
{
    char buffer[64];
    auto signalled = false;

    while (::read (readEnd, buffer, sizeof (buffer)) > 0)
        signalled = true;

    if (signalled && onQuitSignal != nullptr)
        onQuitSignal();
}
