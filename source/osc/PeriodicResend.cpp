#include "osc/PeriodicResend.h"

#include <pthread.h>

void PeriodicResend::start (int periodMs, Resend resend)
{
    stop();

    if (periodMs <= 0 || resend == nullptr)
        return;

    resendFunction = std::move (resend);
    shouldExit = false; // no thread runs here
    thread = std::thread ([this, periodMs] { run (std::chrono::milliseconds (periodMs)); });
}

void PeriodicResend::stop()
{
    if (! thread.joinable())
        return;

    {
        const std::lock_guard<std::mutex> lock (mutex);
        shouldExit = true;
    }

    wakeUp.notify_one();
    thread.join();
    resendFunction = nullptr;
}

// Called on the resend thread.
void PeriodicResend::run (std::chrono::milliseconds period)
{
    pthread_setname_np (pthread_self(), "Zentrel resend");

    // Due times follow a fixed grid, so the period does not grow by the time each resend takes;
    // after a stall (a suspended machine) the grid starts again from now instead of catching up.
    auto due = std::chrono::steady_clock::now() + period;

    for (;;)
    {
        {
            std::unique_lock<std::mutex> lock (mutex);

            if (wakeUp.wait_until (lock, due, [this] { return shouldExit; }))
                return;
        }

        resendFunction();

        due += period;
        const auto now = std::chrono::steady_clock::now();

        if (due <= now)
            due = now + period;
    }
}
