#pragma once

#include <juce_events/juce_events.h>

#include <memory>

/*  Makes sure window-system input that has already arrived is handled.

    On X11 the framework reads its display connection when the connection's socket becomes
    readable. A request that waits for a reply, made outside that reading (from a timer or an
    asynchronous repaint), can pull input events off the socket into the X library's queue, where
    nothing looks at them until more traffic arrives: a key released while a dialog opened stayed
    "held", so Escape did not close the dialog until the pointer moved.

    While it exists, this looks at that queue on a short message-thread timer; when events are
    waiting there, it sends the app a harmless event of its own, which wakes the framework's
    reader, and the reader then handles everything queued, in order. Nothing happens on other
    platforms or without a display.

    Created, used and destroyed on the message thread.
*/
class PendingWindowEventsWake : private juce::Timer
{
public:
    /** Watches the framework's own display connection. */
    PendingWindowEventsWake();

    /** Watches the given X display connection (a ::Display*); null watches nothing. */
    explicit PendingWindowEventsWake (void* xDisplay);

    ~PendingWindowEventsWake() override;

    /** How often the queue is looked at. */
    static constexpr int intervalMs = 100;

    /** Looks at the queue now and wakes the reader if events wait there; true if it did. */
    bool wakeIfEventsAreWaiting();

private:
    void timerCallback() override;

    struct Connection;
    std::unique_ptr<Connection> connection;

    JUCE_DECLARE_NON_COPYABLE_WITH_LEAK_DETECTOR (PendingWindowEventsWake)
};
