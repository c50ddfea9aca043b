#pragma once

#include <chrono>
#include <condition_variable>
#include <functional>
#include <mutex>
#include <thread>

/** Calls the owner's resend every period, for receivers on lossy links: a receiver that lost
    a message is right again at the next resend that reaches it. The owner's function sends the
    twelve states again (to the MIDI output, and to the OSC target through OscOutput::writeState),
    under the lock that serialises its switch changes, so that a resend never overtakes a change.

    A thread of its own runs while a period is set, none while it is off.
*/
class PeriodicResend
{
public:
    using Resend = std::function<void()>;

    PeriodicResend() = default;
    ~PeriodicResend() { stop(); }

    /** Calls resend every periodMs milliseconds from now on (1 or more; 0 or less stops), on
        the resend thread. Replaces a running period. Called on the message thread. */
    void start (int periodMs, Resend resend);

    /** Ends the thread; no call runs once this returns. Called on the message thread, never
        under a lock the resend function takes (it waits for a running call). */
    void stop();

    bool isRunning() const noexcept { return thread.joinable(); }

private:
    void run (std::chrono::milliseconds period);

    Resend resendFunction;
    std::mutex mutex; // guards shouldExit
    std::condition_variable wakeUp;
    bool shouldExit = false;
    std::thread thread;

    PeriodicResend (const PeriodicResend&) = delete;
    PeriodicResend& operator= (const PeriodicResend&) = delete;
};
