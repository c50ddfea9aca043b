#pragma once

#include <juce_core/juce_core.h>

#include <cstdint>
#include <sys/types.h>

/** Real-time scheduling granted by the system's real-time kit: the service on the system bus
    (org.freedesktop.RealtimeKit1) through which desktop systems let a user's threads run
    real-time when the user's own limits allow none.
*/
namespace RealtimeKit
{
/** The priority to ask the service for: ours, lowered to the most it grants; 0 when it grants none. */
int choosePriority (int wanted, int serviceMaximum) noexcept;

/** Lowers this process's limit on the CPU time a real-time thread may take without blocking
    (RLIMIT_RTTIME, soft and hard) to at most maxMicroseconds: the service only serves
    processes with such a limit. Lower limits already set are kept. */
juce::Result limitRealTimeCpuTime (std::int64_t maxMicroseconds);

/** Asks the service to run the thread of this process with that kernel thread id (gettid) at
    real-time priority `priority`, lowered to what the service grants; sets the CPU time limit
    it wants first. Each call on the bus waits at most timeoutMilliseconds, so a missing or
    hung service cannot hold the caller for long. Fails with a short reason (no system bus,
    service not running, no answer, refused).

    The system bus is the one libdbus would use: $DBUS_SYSTEM_BUS_ADDRESS, else the standard
    socket. Any thread; blocks while it asks.
*/
juce::Result makeThreadRealTime (pid_t threadId, int priority, int timeoutMilliseconds = 1000);
} // namespace RealtimeKit
