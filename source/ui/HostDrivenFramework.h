#pragma once

#include <juce_events/juce_events.h>

// The framework's Linux event loop: dispatches one X event, message or descriptor callback; with
// returnIfNoPendingMessages, returns false at once when nothing is pending. JUCE 8 moved it into
// its detail namespace.
namespace juce
{
#if JUCE_MAJOR_VERSION >= 8
namespace detail
{
bool dispatchNextMessageOnSystemQueue (bool returnIfNoPendingMessages);
}
using detail::dispatchNextMessageOnSystemQueue;
#else
bool dispatchNextMessageOnSystemQueue (bool returnIfNoPendingMessages);
#endif
} // namespace juce

/** The framework in a plugin's window library, where the host's UI thread drives its events and
    the framework has no message thread of its own.

    Held by each open window: the framework is initialised with the first one and shut down after
    the last, so that a host that never opens a window never starts it. Host's UI thread.
*/
class HostDrivenFramework
{
public:
    HostDrivenFramework()
    {
        if (count++ == 0)
            juce::initialiseJuce_GUI();

        juce::MessageManager::getInstance()->setCurrentThreadAsMessageThread();
    }

    ~HostDrivenFramework()
    {
        if (--count == 0)
            juce::shutdownJuce_GUI();
    }

    HostDrivenFramework (const HostDrivenFramework&) = delete;
    HostDrivenFramework& operator= (const HostDrivenFramework&) = delete;

    /** Makes the calling thread the message thread and dispatches everything pending. */
    static void dispatchPending()
    {
        juce::MessageManager::getInstance()->setCurrentThreadAsMessageThread();

        while (juce::dispatchNextMessageOnSystemQueue (true))
        {
        }
    }

private:
    static inline int count = 0;
};
