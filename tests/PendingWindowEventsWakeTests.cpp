// The X11 declarations of the framework (the X library functions it loads) are only visible with
// this set before its first include.
#define JUCE_GUI_BASICS_INCLUDE_XHEADERS 1

#include "ui/PendingWindowEventsWake.h"

#include <gtest/gtest.h>
#include <juce_gui_basics/juce_gui_basics.h>

#include <poll.h>

namespace
{
// A private X server and a connection to it: the unit tests' own DISPLAY is unreachable on purpose.
class PrivateXServer
{
public:
    PrivateXServer()
    {
        // The framework loads the X library when it first needs a display; these tests use it first.
        if (! juce::X11Symbols::getInstance()->loadAllSymbols())
            return;

        // With -displayfd the server writes its display number once it accepts connections.
        if (! server.start (juce::StringArray { "Xvfb", "-displayfd", "1", "-nolisten", "tcp", "-screen", "0", "64x64x24" },
                            juce::ChildProcess::wantStdOut))
            return;

        juce::String number;
        char c = 0;

        while (! number.endsWithChar ('\n') && server.readProcessOutput (&c, 1) == 1)
            number += juce::String::charToString (c);

        if (number.trim().isNotEmpty())
            display = juce::X11Symbols::getInstance()->xOpenDisplay ((":" + number.trim()).toRawUTF8());
    }

    ~PrivateXServer()
    {
        if (display != nullptr)
            juce::X11Symbols::getInstance()->xCloseDisplay (display);

        server.kill();
    }

    // Whether the connection's socket has something to read: what wakes the framework's reader.
    bool socketIsReadable (int timeoutMs) const
    {
        pollfd descriptor { juce::X11Symbols::getInstance()->xConnectionNumber (display), POLLIN, 0 };
        return poll (&descriptor, 1, timeoutMs) == 1;
    }

    int eventsInLibraryQueue() const
    {
        return juce::X11Symbols::getInstance()->xEventsQueued (display, QueuedAlready);
    }

    // An event of ours pulled into the library's queue by a round trip, as a request made
    // outside the framework's reader does, so the socket has nothing left to read.
    void queueEventBehindRoundTrip()
    {
        auto* x = juce::X11Symbols::getInstance();
        const auto window = x->xCreateWindow (display, x->xDefaultRootWindow (display), 0, 0, 1, 1, 0, 0, InputOnly, nullptr, 0, nullptr);
        XEvent event {};
        event.xclient.type = ClientMessage;
        event.xclient.window = window;
        event.xclient.message_type = XA_STRING;
        event.xclient.format = 32;
        x->xSendEvent (display, window, False, NoEventMask, &event);
        x->xSync (display, False);
    }

    ::Display* display = nullptr;

private:
    juce::ChildProcess server;
};
} // namespace

TEST (PendingWindowEvents, QueuedEventWakesTheReaderAndAnEmptyQueueSendsNothing)
{
    PrivateXServer x;
    ASSERT_NE (x.display, nullptr) << "no private X server (Xvfb) could be started";

    PendingWindowEventsWake wake (x.display);

    // Nothing waiting: no wake-up, and no traffic that would wake the reader for nothing.
    EXPECT_FALSE (wake.wakeIfEventsAreWaiting());
    EXPECT_FALSE (x.socketIsReadable (200));

    // The stuck case: an event in the library's queue and nothing on the socket to announce it.
    x.queueEventBehindRoundTrip();
    ASSERT_GE (x.eventsInLibraryQueue(), 1);
    ASSERT_FALSE (x.socketIsReadable (200));

    // One wake-up is enough: it goes through a connection of its own, so nothing reads it into
    // the watched connection's queue on the way.
    EXPECT_TRUE (wake.wakeIfEventsAreWaiting());
    EXPECT_TRUE (x.socketIsReadable (5000));
}

TEST (PendingWindowEvents, WithoutADisplayNothingHappens)
{
    PendingWindowEventsWake wake (nullptr);
    EXPECT_FALSE (wake.wakeIfEventsAreWaiting());
}
