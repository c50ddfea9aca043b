/*
 * Tests how the app obtains real-time scheduling on Linux, from lowering the CPU time limit to
 * reading the service's answer. A case starts a private bus, puts a scripted service on it from a
 * worker thread, and then makes the request from the main thread as the app would. The service
 * notes the request together with the limit in force at that moment, which shows the order of the
 * steps as well as their result. The outcome is printed to stderr as one line, and the parent
 * process matches it against a pattern.
 */
#if defined(__linux__)

#include "midi/RealtimeKit.h"

#include <dbus/dbus.h>
#include <gtest/gtest.h>

#include <atomic>
#include <cstdio>
#include <cstdlib>
#include <sys/resource.h>
#include <sys/syscall.h>
#include <thread>
#include <unistd.h>

// What the app asks of the real-time kit, against a bus of the test's own with a scripted
// service on it. Lowering a process's RLIMIT_RTTIME cannot be undone, so every case runs in a
// fresh child process (a death test run "threadsafe" re-executes the test binary) and reports
// one line that the parent matches.

namespace
{
// This is the kernel's thread number, which differs from a pthread_t and is what the service
// receives in the request.
pid_t currentThreadId() { return (pid_t) syscall (SYS_gettid); }

// Ends the child at once with code 0, running no destructors or exit handlers, so nothing else can
// add to the output. Whatever needs tearing down must be gone before the call.
[[noreturn]] void report (const juce::String& line)
{
    std::fprintf (stderr, "%s\n", line.toRawUTF8());
    std::fflush (stderr);
    std::_Exit (0);
}

juce::String realTimeCpuTimeLimit()
{
    rlimit limit {};
    getrlimit (RLIMIT_RTTIME, &limit);
    // RLIM_INFINITY is handled by name because the cast to a signed 64-bit number would print it
    // as -1.
    const auto text = [] (rlim_t value)
    { return value == RLIM_INFINITY ? juce::String ("unlimited") : juce::String ((juce::int64) value); };
    return "soft " + text (limit.rlim_cur) + " hard " + text (limit.rlim_max);
}

// A message bus of our own (dbus-daemon with the session configuration), made the "system bus"
// of this process through DBUS_SYSTEM_BUS_ADDRESS.
struct PrivateBus
{
    PrivateBus()
    {
        // With --nofork the daemon stays our direct child, so killing it in the destructor ends
        // the bus itself. If it cannot start, the address stays empty, and callers test for that.
        if (! daemon.start ("dbus-daemon --session --nofork --print-address --address=unix:tmpdir=/tmp",
                            juce::ChildProcess::wantStdOut))
            return;

        char line[512] {};
        int got = 0;

        // Reads a single byte at a time up to the newline. The daemon keeps its output open while
        // it runs, so asking for more than the address line could block. The limit of 511 bytes
        // leaves the last zero in place as the terminator.
        while (got < (int) sizeof (line) - 1 && (got == 0 || line[got - 1] != '\n'))
        {
            const auto n = daemon.readProcessOutput (line + got, 1);

            if (n <= 0)
                break;

            got += n;
        }

        address = juce::String (line).trim();
        // The variable must be set before the code under test connects. It holds for the whole
        // process, which is harmless here because the child ends with its case.
        setenv ("DBUS_SYSTEM_BUS_ADDRESS", address.toRawUTF8(), 1);
    }

    ~PrivateBus() { daemon.kill(); }

    juce::ChildProcess daemon;
    juce::String address;
};

// The service, scripted: its two limits, and whether it grants, refuses or never answers. It
// records what it was asked and the caller's real-time CPU time limit at that moment (the
// caller is this very process).
struct ScriptedKit
{
    enum class Answer
    {
        grant,
        refuse,
        silence
    };

    ScriptedKit (const juce::String& busAddress, dbus_int32_t maxPriorityToReport, dbus_int64_t maxCpuTimeToReport, Answer answerToGive) :
        maxPriority (maxPriorityToReport), maxCpuTime (maxCpuTimeToReport), answer (answerToGive)
    {
        DBusError error;
        dbus_error_init (&error);
        // A private connection is not shared with the code under test in the same process, so it
        // can be closed here without cutting the other side off.
        connection = dbus_connection_open_private (busAddress.toRawUTF8(), &error);

        // The steps depend on each other: a connection must be registered before it can own a
        // name, and the worker starts only once the name is owned. A failure anywhere leaves the
        // worker unstarted, which isServing() reports.
        if (connection != nullptr && dbus_bus_register (connection, &error)
            && dbus_bus_request_name (connection, "org.freedesktop.RealtimeKit1", DBUS_NAME_FLAG_DO_NOT_QUEUE, &error)
                   == DBUS_REQUEST_NAME_REPLY_PRIMARY_OWNER)
            worker = std::thread ([this]
                                  { serve(); });

        dbus_error_free (&error);
    }

    ~ScriptedKit()
    {
        // The worker uses the connection, so it has to be joined before the connection is closed.
        stopServing();

        if (connection != nullptr)
        {
            // libdbus requires a private connection to be closed before its last reference is
            // dropped.
            dbus_connection_close (connection);
            dbus_connection_unref (connection);
        }
    }

    // False if the name was never obtained, and false again after stopServing() has joined the
    // worker.
    bool isServing() const { return worker.joinable(); }

    // What the kit was asked, once it has stopped serving.
    juce::String stopServing()
    {
        stop = true;

        // The check makes a second call harmless: askScriptedKit() stops the kit to read the
        // record, and the destructor then stops it again.
        if (worker.joinable())
            worker.join();

        return asked;
    }

    void serve()
    {
        // The wait is capped at 20 ms so that the stop flag is noticed soon even when no message
        // comes. The same call also writes out queued replies, and it returns false once the
        // connection is lost.
        while (! stop && dbus_connection_read_write (connection, 20))
        {
            // One read can bring in several messages, so the queue is emptied before waiting
            // again. Each popped message belongs to this loop and must be released.
            while (auto* message = dbus_connection_pop_message (connection))
            {
                handle (message);
                dbus_message_unref (message);
            }
        }
    }

    void handle (DBusMessage* message)
    {
        // Stays null for messages that are neither of the two calls below, such as the bus's own
        // signals, and nothing is sent for those.
        DBusMessage* reply = nullptr;

        if (dbus_message_is_method_call (message, DBUS_INTERFACE_PROPERTIES, "Get"))
        {
            const char *interfaceName = nullptr, *property = nullptr;
            dbus_message_get_args (message, nullptr, DBUS_TYPE_STRING, &interfaceName, DBUS_TYPE_STRING, &property, DBUS_TYPE_INVALID);
            reply = dbus_message_new_method_return (message);
            DBusMessageIter arguments, variant;
            dbus_message_iter_init_append (reply, &arguments);

            // Properties.Get answers with a variant, so the value is wrapped in a container that
            // has to be closed before sending. The priority is a 32-bit integer; a request for any
            // other property gets the 64-bit CPU time limit.
            if (juce::String (property) == "MaxRealtimePriority")
            {
                dbus_message_iter_open_container (&arguments, DBUS_TYPE_VARIANT, DBUS_TYPE_INT32_AS_STRING, &variant);
                dbus_message_iter_append_basic (&variant, DBUS_TYPE_INT32, &maxPriority);
            }
            else
            {
                dbus_message_iter_open_container (&arguments, DBUS_TYPE_VARIANT, DBUS_TYPE_INT64_AS_STRING, &variant);
                dbus_message_iter_append_basic (&variant, DBUS_TYPE_INT64, &maxCpuTime);
            }

            dbus_message_iter_close_container (&arguments, &variant);
        }
        else if (dbus_message_is_method_call (message, "org.freedesktop.RealtimeKit1", "MakeThreadRealtime"))
        {
            dbus_uint64_t thread = 0;
            dbus_uint32_t priority = 0;

            // The record is written only if the arguments have the expected types. The limit can
            // be read from this worker thread because resource limits belong to the whole process.
            if (dbus_message_get_args (message, nullptr, DBUS_TYPE_UINT64, &thread, DBUS_TYPE_UINT32, &priority, DBUS_TYPE_INVALID))
                asked = "thread " + juce::String (thread == (dbus_uint64_t) callerThread ? "right" : "wrong") + " priority "
                        + juce::String (priority) + " with " + realTimeCpuTimeLimit();

            // Returning after the record is made lets a test see that the request arrived although
            // the caller gets no answer.
            if (answer == Answer::silence)
                return;

            reply = answer == Answer::grant ? dbus_message_new_method_return (message)
                                            : dbus_message_new_error (message, DBUS_ERROR_ACCESS_DENIED, "Operation not permitted");
        }

        if (reply != nullptr)
        {
            // Sending only queues the reply and takes its own reference, so ours is released
            // straight away.
            dbus_connection_send (connection, reply, nullptr);
            dbus_message_unref (reply);
        }
    }

    dbus_int32_t maxPriority;
    dbus_int64_t maxCpuTime;
    Answer answer;
    // Initialised on the thread that constructs the kit, which is also the one that makes the
    // request; the worker's own number would never match.
    pid_t callerThread = currentThreadId();
    DBusConnection* connection = nullptr;
    std::atomic<bool> stop { false };
    std::thread worker;
    juce::String asked { "nothing asked" }; // the worker's until it is joined
};

// Asks the scripted kit from this thread: what the kit was asked, and what the caller got.
juce::String askScriptedKit (dbus_int32_t maxPriority, dbus_int64_t maxCpuTime, ScriptedKit::Answer answer, bool serviceRunning)
{
    // Declared before the kit, so it is destroyed after it, and the kit can close its connection
    // while the daemon still runs.
    PrivateBus bus;

    if (bus.address.isEmpty())
        return "no bus address from dbus-daemon";

    std::unique_ptr<ScriptedKit> kit;

    if (serviceRunning)
    {
        kit = std::make_unique<ScriptedKit> (bus.address, maxPriority, maxCpuTime, answer);

        if (! kit->isServing())
            return "the scripted kit could not take its name";
    }

    // Asks for priority 10 and waits at most 2000 ms. A kit with a lower maximum should see that
    // maximum instead.
    const auto result = RealtimeKit::makeThreadRealTime (currentThreadId(), 10, 2000);
    // The kit is stopped first because the worker owns the record until it has been joined.
    const auto asked = kit != nullptr ? kit->stopServing() : juce::String ("nothing asked");
    return "asked: " + asked + "; got: " + (result.wasOk() ? juce::String ("granted") : result.getErrorMessage());
}

bool hasDbusDaemon()
{
    return juce::File ("/usr/bin/dbus-daemon").existsAsFile();
}
} // namespace

//==============================================================================
TEST (RealtimeKit, RealTimeCpuTimeLimitIsLoweredToTheKitsMaximumAndNeverRaised)
{
    GTEST_FLAG_SET (death_test_style, "threadsafe");
    constexpr auto unlimited = RLIM_INFINITY;

    // The kit's maximum caps both limits, and a lower value is kept. With soft 100000, hard
    // unlimited and a maximum of 200000, only the hard limit moves. With 50000 and 100000 nothing
    // moves. A maximum of 0 must fail and leave both unlimited.
    const struct
    {
        rlim_t soft, hard;
        std::int64_t kitMaximum;
        const char* expected;
    } cases[] = {
        { unlimited, unlimited, 200000, "ok soft 200000 hard 200000" },
        { 300000, 300000, 200000, "ok soft 200000 hard 200000" },
        { 100000, unlimited, 200000, "ok soft 100000 hard 200000" },
        { 50000, 100000, 200000, "ok soft 50000 hard 100000" },
        { unlimited, unlimited, 0, "failed soft unlimited hard unlimited" },
    };

    for (const auto& c : cases)
    {
        SCOPED_TRACE (juce::String ("soft ") + juce::String ((juce::int64) c.soft) + ", hard " + juce::String ((juce::int64) c.hard)
                      + ", the kit's maximum " + juce::String (c.kitMaximum));
        // Runs only in the child. A process whose hard limit is already lower may be unable to set
        // the starting values, and then the line reported here matches no expectation.
        const auto limitInChild = [&c]
        {
            const rlimit start { c.soft, c.hard };

            if (setrlimit (RLIMIT_RTTIME, &start) != 0)
                report ("cannot set up the case");

            const auto result = RealtimeKit::limitRealTimeCpuTime (c.kitMaximum);
            report ((result.wasOk() ? "ok " : "failed ") + realTimeCpuTimeLimit());
        };

        // The pattern is anchored at both ends, so any further output on stderr fails the case
        // too.
        EXPECT_EXIT (limitInChild(),
                     testing::ExitedWithCode (0),
                     (juce::String ("^") + c.expected + "\n$").toStdString())
            << "the limit the kit checks is the hard one; a lower limit already set must stay";
    }
}

TEST (RealtimeKit, WithoutASystemBusTheReasonNamesItAndTheLimitsStayUntouched)
{
    GTEST_FLAG_SET (death_test_style, "threadsafe");

    // The variable is set inside the death-test statement, so only the child sees it. The path
    // does not exist, and the expected message has to quote it.
    EXPECT_EXIT (
        {
            setenv ("DBUS_SYSTEM_BUS_ADDRESS", "unix:path=/nonexistent/zentrel-test-bus", 1);
            const auto result = RealtimeKit::makeThreadRealTime (currentThreadId(), 10);
            report ((result.wasOk() ? "granted " : "failed: ") + result.getErrorMessage() + "; " + realTimeCpuTimeLimit());
        },
        testing::ExitedWithCode (0),
        "^failed: no system bus \\(.*/nonexistent/zentrel-test-bus.*\\); soft unlimited hard unlimited\n$")
        << "no bus: a reason that names it, and the process's limits untouched";
}

TEST (RealtimeKit, AsksForThisThreadAtMostTheKitsPriorityWithTheLimitItWantsSet)
{
    if (! hasDbusDaemon())
        GTEST_SKIP() << "no /usr/bin/dbus-daemon (package dbus-daemon) for a bus of our own";

    GTEST_FLAG_SET (death_test_style, "threadsafe");

    // The kit's maximum caps the requested 10, so a kit that allows 5 is asked for 5, and one that
    // allows 0 is not asked at all. Where a request is made, the recorded limit is already 150000,
    // which proves that the limit was lowered before asking.
    const struct
    {
        const char* what;
        dbus_int32_t maxPriority;
        ScriptedKit::Answer answer;
        bool running;
        const char* expected;
    } cases[] = {
        { "grants up to 20", 20, ScriptedKit::Answer::grant, true, "asked: thread right priority 10 with soft 150000 hard 150000; got: granted" },
        { "grants up to 5", 5, ScriptedKit::Answer::grant, true, "asked: thread right priority 5 with soft 150000 hard 150000; got: granted" },
        { "refuses", 20, ScriptedKit::Answer::refuse, true, "asked: thread right priority 10 with soft 150000 hard 150000; got: refused: Operation not permitted" },
        { "never answers", 20, ScriptedKit::Answer::silence, true, "asked: thread right priority 10 with soft 150000 hard 150000; got: refused: no answer within 2000 ms" },
        { "grants no real-time priority", 0, ScriptedKit::Answer::grant, true, "asked: nothing asked; got: it grants no real-time priority" },
        { "is not running", 20, ScriptedKit::Answer::grant, false, "asked: nothing asked; got: not running" },
    };

    for (const auto& c : cases)
    {
        SCOPED_TRACE (juce::String ("the kit ") + c.what);
        // askScriptedKit() returns before report() exits, so the kit and the daemon are already
        // torn down; exiting earlier would skip their destructors.
        EXPECT_EXIT (report (askScriptedKit (c.maxPriority, 150000, c.answer, c.running)),
                     testing::ExitedWithCode (0),
                     (juce::String ("^") + c.expected + "\n$").toStdString());
    }
}

#endif
