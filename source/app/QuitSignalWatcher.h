#pragma once

#include <juce_events/juce_events.h>

#include <csignal>
#include <functional>
#include <iterator>

/*  Turns SIGINT, SIGTERM, SIGHUP and SIGQUIT into a call on the message thread, so that Ctrl-C or
    Ctrl-\ in a terminal, closing that terminal and a service manager stopping a headless Zentrel
    all end the app through the same orderly quit as the window's close button (state stored,
    settings written, exit status 0).

    The signal handler only writes one byte into a pipe; the pipe's read end is watched by the
    message loop (no polling), which drains it and then runs the callback. While a watcher exists
    it replaces the handlers that were installed before it (the framework's own SIGINT handler
    quits without storing anything); its destructor puts them back.

    Linux only, like the rest of the app. At most one watcher exists at a time. Create and destroy
    it on the message thread, while the message manager exists.
*/
class QuitSignalWatcher
{
public:
    /** Installs the handlers. onQuitSignal runs on the message thread, once per batch of signals
        that arrived since the message loop last looked.
    */
    explicit QuitSignalWatcher (std::function<void()> onQuitSignal);
    ~QuitSignalWatcher();

    /** False when the pipe could not be made; the framework's handling then stays in place. */
    bool isActive() const noexcept    { return readEnd >= 0; }

private:
    void drainAndNotify();

    std::function<void()> onQuitSignal;
    int readEnd = -1, writeEnd = -1;
    static constexpr int quitSignals[] { SIGINT, SIGTERM, SIGHUP, SIGQUIT };
    struct sigaction previousActions[std::size (quitSignals)] {};

    JUCE_DECLARE_NON_COPYABLE_WITH_LEAK_DETECTOR (QuitSignalWatcher)
};
