// The framework's X11 declarations (its window system and the X library functions it loads) are
// only visible with this set before its first include.
#define JUCE_GUI_BASICS_INCLUDE_XHEADERS 1

#include "ui/PendingWindowEventsWake.h"

#include <juce_gui_basics/juce_gui_basics.h>

#if JUCE_LINUX || JUCE_BSD

// An unmapped input-only window of our own, made on the watched connection, receives the
// wake-up events, so no window of the framework sees them (its reader drops events for windows it
// does not know). They are sent through a second connection of our own: a flush on the watched
// connection reads whatever has already arrived into the library's queue, so a wake-up sent there
// could itself end up waiting unseen. That connection is opened when the first wake-up is needed:
// most runs never need one, and an idle connection costs memory on both ends.
struct PendingWindowEventsWake::Connection
{
    ::Display* display = nullptr;
    ::Display* sender = nullptr;
    ::Window window = 0;
    bool senderFailed = false;
};

static ::Display* getFrameworkDisplay()
{
    auto* windowSystem = juce::XWindowSystem::getInstanceWithoutCreating();
    return windowSystem != nullptr ? windowSystem->getDisplay() : nullptr;
}

PendingWindowEventsWake::PendingWindowEventsWake() :
    PendingWindowEventsWake (getFrameworkDisplay())
{
}

PendingWindowEventsWake::PendingWindowEventsWake (void* xDisplay)
{
    auto* display = static_cast<::Display*> (xDisplay);

    if (display == nullptr)
        return;

    auto* x = juce::X11Symbols::getInstance();
    juce::XWindowSystemUtilities::ScopedXLock lock;

    XSetWindowAttributes attributes {};
    const auto window = x->xCreateWindow (display, x->xDefaultRootWindow (display), 0, 0, 1, 1, 0, 0, InputOnly, nullptr, 0, &attributes);

    if (window == 0)
        return;

    // The window must exist on the server before the other connection names it.
    x->xSync (display, False);

    connection = std::make_unique<Connection>();
    connection->display = display;
    connection->window = window;
    startTimer (intervalMs);
}

PendingWindowEventsWake::~PendingWindowEventsWake()
{
    stopTimer();

    if (connection != nullptr)
    {
        auto* x = juce::X11Symbols::getInstance();

        if (connection->sender != nullptr)
            x->xCloseDisplay (connection->sender);

        juce::XWindowSystemUtilities::ScopedXLock lock;
        x->xDestroyWindow (connection->display, connection->window);
    }
}

bool PendingWindowEventsWake::wakeIfEventsAreWaiting()
{
    if (connection == nullptr)
        return false;

    auto* x = juce::X11Symbols::getInstance();

    {
        juce::XWindowSystemUtilities::ScopedXLock lock;

        // QueuedAlready only counts what the library holds: no request, no reading.
        if (x->xEventsQueued (connection->display, QueuedAlready) == 0)
            return false;
    }

    if (connection->sender == nullptr)
    {
        if (connection->senderFailed)
            return false;

        {
            juce::XWindowSystemUtilities::ScopedXLock lock;
            connection->sender = x->xOpenDisplay (DisplayString (connection->display));
        }

        if (connection->sender == nullptr)
        {
            connection->senderFailed = true;   // tried once; the server refuses more connections
            return false;
        }
    }

    // A client message sent with an empty event mask goes to the window's creator: the watched
    // connection, whose socket then has something to read.
    XEvent event {};
    event.xclient.type = ClientMessage;
    event.xclient.window = connection->window;
    event.xclient.message_type = XA_STRING;
    event.xclient.format = 32;
    x->xSendEvent (connection->sender, connection->window, False, NoEventMask, &event);
    x->xFlush (connection->sender);
    return true;
}

#else

struct PendingWindowEventsWake::Connection
{
};

PendingWindowEventsWake::PendingWindowEventsWake() = default;
PendingWindowEventsWake::PendingWindowEventsWake (void*) {}
PendingWindowEventsWake::~PendingWindowEventsWake() = default;

bool PendingWindowEventsWake::wakeIfEventsAreWaiting()
{
    return false;
}

#endif

void PendingWindowEventsWake::timerCallback()
{
    wakeIfEventsAreWaiting();
}
