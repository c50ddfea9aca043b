#include "osc/OscOutput.h"
#include "osc/PeriodicResend.h"
#include "support/LoopbackOsc.h"

#include <gtest/gtest.h>
#include <lo/lo.h>

#include <arpa/inet.h>
#include <dirent.h>
#include <netinet/in.h>
#include <poll.h>
#include <sys/socket.h>
#include <unistd.h>

#include <array>
#include <atomic>
#include <chrono>
#include <condition_variable>
#include <cstdio>
#include <cstdlib>
#include <map>
#include <mutex>
#include <optional>
#include <random>
#include <string>
#include <thread>
#include <vector>

// The OSC output with real parts: UDP sockets on the loopback, liblo encoding on the way out and
// decoding on the way in, the sender and resend threads.
namespace
{
using Clock = std::chrono::steady_clock;

std::vector<std::string> receiveMessages (const LoopbackSocket& receiver, size_t count)
{
    std::vector<std::string> messages;
    const auto deadline = Clock::now() + std::chrono::seconds (5);

    while (messages.size() < count && Clock::now() < deadline)
        if (const auto datagram = receiver.receive (std::chrono::milliseconds (50)))
            messages.push_back (decode (*datagram));

    return messages;
}

std::unique_ptr<OscTransport> udpTo (int port)
{
    const auto resolved = ResolvedOscTarget::resolve ({ "127.0.0.1", port });
    EXPECT_EQ (resolved.error, "");
    return OscTransport::udp (resolved);
}

int threadsOfThisProcess()
{
    int count = 0;

    if (auto* tasks = opendir ("/proc/self/task"))
    {
        while (const auto* entry = readdir (tasks))
            count += entry->d_name[0] != '.' ? 1 : 0;

        closedir (tasks);
    }

    return count;
}

/** What an owner of the output writes for one note change: the switch that changed, then the
    set with the lowest held note. */
struct ScriptedOwner
{
    explicit ScriptedOwner (OscOutput& o) : output (o) {}

    OscOutput& output;
    std::uint16_t held = 0;

    void note (int pitchClass, bool isOn, int lowest)
    {
        held = (std::uint16_t) (isOn ? held | 1u << pitchClass : held & ~(1u << pitchClass));
        output.writeSwitch (pitchClass, isOn);
        output.writeSet (held, lowest);
    }
};
} // namespace

TEST (OscMessageQueueThreads, AWriterAndAReaderAtFullSpeedKeepOrderAndCountEveryLoss)
{
    // Each write carries its own number in the message's fields (21 bits of them), so the
    // reader sees any message that comes twice, out of order, or from a slot that was being
    // overwritten as it was copied.
    const auto encode = [] (int n)
    {
        OscMessage message;
        message.states = (std::uint16_t) (n & 0xfff);
        message.pitchClass = (std::uint8_t) (n >> 12 & 0xf);
        message.isOn = (n >> 16 & 1) != 0;
        message.resendChord = (n >> 17 & 1) != 0;
        message.lowestPitchClass = (std::int8_t) (n >> 18);
        return message;
    };
    const auto decode = [] (const OscMessage& message)
    {
        return message.states | message.pitchClass << 12 | (message.isOn ? 1 : 0) << 16 | (message.resendChord ? 1 : 0) << 17
               | message.lowestPitchClass << 18;
    };

    auto queue = std::make_unique<OscMessageQueue>();
    const auto written = 12 << 18; // lowestPitchClass goes up to 11
    std::atomic<bool> writerDone { false };

    std::thread writer ([&]
    {
        for (int n = 0; n < written; ++n)
        {
            queue->write (encode (n));

            if (n % 4096 == 0)
                std::this_thread::yield(); // now and then let the reader catch up
        }

        writerDone.store (true);
    });

    std::uint64_t received = 0, lost = 0;
    int previous = -1, outOfOrder = 0;

    for (;;)
    {
        const auto wasDone = writerDone.load();
        lost += queue->drain ([&] (const OscMessage& message)
        {
            const auto number = decode (message);
            outOfOrder += number <= previous ? 1 : 0;
            previous = number;
            ++received;
        });

        if (wasDone)
            break;
    }

    writer.join();
    EXPECT_EQ (received + lost, (std::uint64_t) written) << received << " received, " << lost << " counted lost";
    EXPECT_EQ (outOfOrder, 0) << "messages that came twice or out of order";
    EXPECT_EQ (previous, written - 1) << "the newest message did not get through";
    std::printf ("%llu of %d received, %llu lost\n", (unsigned long long) received, written, (unsigned long long) lost);
}

TEST (OscOutputThreads, AScriptedSequenceArrivesAsExactlyItsMessages)
{
    struct Case
    {
        const char* prefix;
        const char* shown; // the prefix as the expected messages below spell it
    };

    for (const auto& c : { Case { "/zentrel", "/zentrel" }, Case { "/stage/keys", "/stage/keys" }, Case { "", "" } })
    {
        SCOPED_TRACE (std::string ("prefix '") + c.prefix + "'");
        LoopbackSocket receiver;
        OscOutput output;
        output.start (udpTo (receiver.port), c.prefix);

        // C3, E3 and G3 pressed in that order, then C4 (the set stays, the chord too), E3
        // released (the set changes, the chord: C5), C3 released (C4 holds its class: nothing
        // changes but the bass), C4 and G3 released.
        ScriptedOwner owner (output);
        owner.note (0, true, 0);
        owner.note (4, true, 0);
        owner.note (7, true, 0);
        output.writeSet (owner.held, 0); // another note of a held class: the set again, same chord
        owner.note (4, false, 0);
        output.writeSet (owner.held, 7); // the lowest note now a G: C5 over G
        owner.note (0, false, 7);
        owner.note (7, false, -1);

        // A resend of C E G, twice: the whole state each time, the unchanged chord name too.
        output.writeState (145, 0);
        output.writeState (145, 0);
        output.wake();

        const auto p = std::string (c.shown);
        std::vector<std::string> expected {
            p + "/pc/0 i 1", p + "/set i 1", p + "/chord s [0] <0,0,0,0,0,0>",
            p + "/pc/4 i 1", p + "/set i 17", p + "/chord s [0,4] <0,0,0,1,0,0>",
            p + "/pc/7 i 1", p + "/set i 145", p + "/chord s C",
            p + "/set i 145",
            p + "/pc/4 i 0", p + "/set i 129", p + "/chord s C5",
            p + "/set i 129", p + "/chord s C5/G",
            p + "/pc/0 i 0", p + "/set i 128", p + "/chord s [0] <0,0,0,0,0,0>",
            p + "/pc/7 i 0", p + "/set i 0", p + "/chord s ",
        };

        for (int resend = 0; resend < 2; ++resend)
        {
            for (int pitchClass = 0; pitchClass < 12; ++pitchClass)
                expected.push_back (p + "/pc/" + std::to_string (pitchClass) + " i " + (pitchClass == 0 || pitchClass == 4 || pitchClass == 7 ? "1" : "0"));

            expected.push_back (p + "/set i 145");
            expected.push_back (p + "/chord s C");
        }

        EXPECT_EQ (receiveMessages (receiver, expected.size()), expected);
        EXPECT_FALSE (receiver.receive (std::chrono::milliseconds (100)).has_value()) << "a message more than the script gives";

        output.stop();
        EXPECT_EQ (output.getSentCount(), expected.size());
        EXPECT_EQ (output.getDroppedCount(), 0u);
        EXPECT_EQ (output.getFailedCount(), 0u);
    }
}

TEST (OscOutputThreads, NoThreadRunsWhileNoTargetIsSetOrNoPeriod)
{
    const auto before = threadsOfThisProcess();
    OscOutput output;
    PeriodicResend resend;
    output.writeSet (5, 0); // writing with no target sends nothing and starts nothing
    output.start (OscTransport::udp (ResolvedOscTarget::resolve ({ "no-such-host.invalid", 7700 })));
    resend.start (0, [] {});
    EXPECT_EQ (threadsOfThisProcess(), before);
    EXPECT_FALSE (output.isRunning());
    EXPECT_FALSE (resend.isRunning());

    LoopbackSocket receiver;
    output.start (udpTo (receiver.port));
    resend.start (50, [] {});
    EXPECT_EQ (threadsOfThisProcess(), before + 2) << "one sender thread and one resend thread";

    output.stop();
    resend.stop();
    EXPECT_EQ (threadsOfThisProcess(), before);
    EXPECT_FALSE (receiver.receive (std::chrono::milliseconds (20)).has_value()) << "what was written before the start went out";
}

namespace
{
/** What a slow target lets through: the first send waits until the test opens the gate. It
    belongs to the test, as the transport goes with the sender. */
class Gate
{
public:
    void pass (std::string message)
    {
        std::unique_lock<std::mutex> lock (mutex);
        isInsideSend = true;
        changed.notify_all();
        changed.wait (lock, [this] { return isOpen; });
        received.push_back (std::move (message));
    }

    void waitUntilInsideSend()
    {
        std::unique_lock<std::mutex> lock (mutex);
        changed.wait (lock, [this] { return isInsideSend; });
    }

    void open()
    {
        const std::lock_guard<std::mutex> lock (mutex);
        isOpen = true;
        changed.notify_all();
    }

    bool isStillClosed()
    {
        const std::lock_guard<std::mutex> lock (mutex);
        return ! isOpen;
    }

    std::vector<std::string> received; // read after the sender ended

private:
    std::mutex mutex;
    std::condition_variable changed;
    bool isInsideSend = false, isOpen = false;
};

class GatedTransport final : public OscTransport
{
public:
    explicit GatedTransport (Gate& g) : gate (g) {}

    bool send (const std::string& address, char, std::int32_t number, std::string_view) override
    {
        gate.pass (address + " " + std::to_string (number));
        return true;
    }

private:
    Gate& gate;
};
} // namespace

TEST (OscOutputThreads, ASlowTargetLosesTheOldestWithACountAndNeverHoldsTheWriter)
{
    Gate transport;
    OscOutput output;
    output.start (std::make_unique<GatedTransport> (transport));

    // Write n is pitch class n % 12, on in even rounds of twelve.
    const auto writeSwitch = [&output] (int n) { output.writeSwitch (n % 12, n / 12 % 2 == 0); };
    const auto sentForm = [] (int n) { return "/zentrel/pc/" + std::to_string (n % 12) + " " + (n / 12 % 2 == 0 ? "1" : "0"); };

    writeSwitch (0);
    output.wake();
    transport.waitUntilInsideSend(); // the sender is now stuck in the target

    const auto written = 5000;

    for (int n = 1; n <= written; ++n)
        writeSwitch (n);

    EXPECT_TRUE (transport.isStillClosed()) << "a write waited for the target";

    transport.open();
    output.stop();

    // The message in flight, then (the sender being more than a ring behind) the newest half
    // ring, in order.
    const auto kept = (int) OscOutput::queueCapacity / 2;
    std::vector<std::string> expected { sentForm (0) };

    for (int n = written - kept + 1; n <= written; ++n)
        expected.push_back (sentForm (n));

    EXPECT_EQ (transport.received, expected);
    EXPECT_EQ (output.getDroppedCount(), (std::uint64_t) (written - kept));
    EXPECT_EQ (output.getSentCount(), (std::uint64_t) kept + 1);
}

namespace
{
/** A target that takes a while for each message, as a slow link does. */
class SlowTransport final : public OscTransport
{
public:
    bool send (const std::string&, char, std::int32_t, std::string_view) override
    {
        std::this_thread::sleep_for (std::chrono::microseconds (50));
        return true;
    }
};
} // namespace

TEST (OscOutputThreads, LossesAreCountedWhileWritersThatNeverPauseKeepTheSenderBehind)
{
    OscOutput output;
    output.start (std::make_unique<SlowTransport>());

    // The writer goes on until the count shows a loss (or gives up): a count kept back until the
    // sender catches up would never show while it writes.
    std::atomic<bool> stop { false };
    std::atomic<std::uint64_t> written { 0 };
    std::thread writer ([&]
    {
        for (int pitchClass = 0; ! stop.load (std::memory_order_relaxed); pitchClass = (pitchClass + 1) % 12)
        {
            output.writeSwitch (pitchClass, true);
            written.fetch_add (1, std::memory_order_relaxed);
        }
    });

    const auto deadline = Clock::now() + std::chrono::seconds (5);

    while (output.getDroppedCount() == 0 && Clock::now() < deadline)
        std::this_thread::sleep_for (std::chrono::milliseconds (1));

    const auto droppedWhileWriting = output.getDroppedCount();
    stop = true;
    writer.join();
    output.stop();

    EXPECT_GT (droppedWhileWriting, 0u) << "no loss counted while " << written.load() << " messages were written";
    EXPECT_EQ (output.getSentCount() + output.getDroppedCount(), written.load()) << "every message sent or counted as lost";
}

TEST (OscOutputThreads, AnUnreachableTargetNeverHoldsTheWriterAndEveryMessageIsAccountedFor)
{
    // A port on the loopback that nobody listens on: the system answers each datagram with a
    // refusal, which liblo may report on a later send.
    int closedPort = 0;
    {
        LoopbackSocket gone;
        closedPort = gone.port;
    }

    OscOutput output;
    output.start (udpTo (closedPort));
    const auto written = 20000;

    for (int value = 0; value < written; ++value)
    {
        output.writeSwitch (value % 12, value % 2 == 0);

        if (value % 1000 == 0)
            output.wake();
    }

    output.stop();
    EXPECT_EQ (output.getSentCount() + output.getFailedCount() + output.getDroppedCount(), (std::uint64_t) written)
        << "sent " << output.getSentCount() << ", refused " << output.getFailedCount() << ", lost " << output.getDroppedCount();

    // It still works afterwards, towards a target that listens.
    LoopbackSocket receiver;
    output.start (udpTo (receiver.port));
    output.writeSet (0x284, 2); // D, G, A over D
    output.wake();
    const std::vector<std::string> expected { "/zentrel/set i 644", "/zentrel/chord s Dsus4" };
    EXPECT_EQ (receiveMessages (receiver, 2), expected);
}

TEST (OscOutputThreads, TheResendCallsAtItsPeriodAndNeverAfterStop)
{
    PeriodicResend resend;
    std::atomic<int> calls { 0 };
    const auto period = std::chrono::milliseconds (10);
    const auto started = Clock::now();
    resend.start ((int) period.count(), [&] { calls.fetch_add (1); });
    std::this_thread::sleep_for (std::chrono::milliseconds (200));
    resend.stop();
    const auto elapsed = Clock::now() - started;
    const auto afterStop = calls.load();

    // A busy machine may delay calls, never bring them forward.
    EXPECT_LE (afterStop, (int) (elapsed / period)) << "called more often than every period";
    EXPECT_GE (afterStop, 5) << "hardly called at all in 20 periods";

    std::this_thread::sleep_for (std::chrono::milliseconds (30));
    EXPECT_EQ (calls.load(), afterStop) << "called after stop() returned";
}

//==============================================================================
namespace
{
/** Forwards datagrams from its own port to the receiver, dropping each with the given
    probability (its own seeded generator). */
class LossyRelay
{
public:
    LossyRelay (int receiverPort, double lossProbability, std::uint32_t seed)
        : targetPort (receiverPort), loss (lossProbability), random (seed), thread ([this] { run(); })
    {
    }

    ~LossyRelay()
    {
        shouldExit = true;
        thread.join();
    }

    int port() const { return inbound.port; }

    std::atomic<std::uint64_t> forwarded { 0 }, dropped { 0 };

private:
    void run()
    {
        while (! shouldExit)
        {
            if (const auto datagram = inbound.receive (std::chrono::milliseconds (5)))
            {
                if (std::bernoulli_distribution (loss) (random))
                {
                    ++dropped;
                    continue;
                }

                ++forwarded;
                inbound.sendTo (targetPort, *datagram);
            }
        }
    }

    LoopbackSocket inbound;
    const int targetPort;
    const double loss;
    std::mt19937 random;
    std::atomic<bool> shouldExit { false };
    std::thread thread;
};

std::uint32_t lossSeed()
{
    if (const auto* given = std::getenv ("ZENTREL_LOSS_SEED"))
        return (std::uint32_t) std::strtoul (given, nullptr, 10);

    return std::random_device {}();
}
} // namespace

TEST (OscResendOverALossyLinkThreads, TheReceiverIsRightAgainAfterEveryChange)
{
    // 20 % of all datagrams are lost, the resend's too. A class that changed is right within
    // one period unless both its change and the resend after it were lost (4 %); the view is
    // right within one period in about ((1 + 0.96) / 2)^12 = 78.5 % of random changes
    // (binomial spread over 1000 trials: 1.3 %), against ((1 + 0.8) / 2)^12 = 28 % without the
    // resend. Every trial must end right, as each later resend is another chance.
    const auto seed = lossSeed();
    std::printf ("loss seed %u (set ZENTREL_LOSS_SEED to repeat)\n", (unsigned) seed);

    const auto period = std::chrono::milliseconds (5);
    const auto patience = 40; // resends; 0.2^40: no honest trial runs out of them
    const auto trials = 1000;

    LoopbackSocket receiver;
    LossyRelay relay (receiver.port, 0.2, seed);
    OscOutput output;
    output.start (udpTo (relay.port()));

    std::mutex switchLock; // serialises the writers, as the owner's switch lock does
    std::uint16_t states = 0;
    int resends = 0;       // under switchLock: rounds of the whole state written
    PeriodicResend resend;
    resend.start ((int) period.count(), [&]
    {
        const std::lock_guard<std::mutex> lock (switchLock);
        output.writeState (states, -1);
        ++resends;
    });
    const auto resendsSoFar = [&]
    {
        const std::lock_guard<std::mutex> lock (switchLock);
        return resends;
    };

    std::mt19937 changes (seed ^ 0x5a5a5a5au);
    std::array<int, 12> view;
    view.fill (-1); // nothing heard yet
    const auto viewIsRight = [&]
    {
        for (int pitchClass = 0; pitchClass < 12; ++pitchClass)
            if (view[(size_t) pitchClass] != (states >> pitchClass & 1))
                return false;

        return true;
    };

    int rightWithinOnePeriod = 0, rightInTheEnd = 0;
    std::map<int, int> resendsTaken;

    for (int trial = 0; trial < trials; ++trial)
    {
        const auto before = states;
        std::uint16_t after;

        do
            after = (std::uint16_t) (changes() & 0xfff);
        while (after == before);

        int resendsBefore = 0;
        {
            const std::lock_guard<std::mutex> lock (switchLock);
            resendsBefore = resends;
            states = after;

            for (int pitchClass = 0; pitchClass < 12; ++pitchClass)
                if (((before ^ after) >> pitchClass & 1) != 0)
                    output.writeSwitch (pitchClass, (after >> pitchClass & 1) != 0);

            output.writeSet (after, -1);
        }

        // Counted in resends rather than in time, so that a busy machine (or a sanitizer)
        // slowing every thread does not change what is measured.
        auto isRight = false;
        const auto giveUpAt = Clock::now() + std::chrono::seconds (2);

        while (! isRight && resendsSoFar() - resendsBefore <= patience && Clock::now() < giveUpAt)
        {
            if (const auto datagram = receiver.receive (std::chrono::milliseconds (1)))
            {
                const auto text = decode (*datagram);
                int pitchClass = -1, value = -1;

                if (std::sscanf (text.c_str(), "/zentrel/pc/%d i %d", &pitchClass, &value) == 2 && pitchClass >= 0 && pitchClass < 12)
                    view[(size_t) pitchClass] = value;
            }

            isRight = viewIsRight();
        }

        // Right within one period: before a second resend after the change was written.
        const auto taken = resendsSoFar() - resendsBefore;
        rightInTheEnd += isRight ? 1 : 0;
        rightWithinOnePeriod += isRight && taken <= 1 ? 1 : 0;
        ++resendsTaken[taken];

        if (trial + 1 - rightInTheEnd >= 5)
        {
            ADD_FAILURE() << "five receivers stayed wrong; trial " << trial << " of " << trials << " was the last";
            break;
        }
    }

    resend.stop();
    output.stop();

    std::printf ("right within one period: %d of %d; right in the end: %d; relay dropped %llu of %llu;"
                 " OSC output: %llu sent, %llu lost in the queue\n",
                 rightWithinOnePeriod, trials, rightInTheEnd, (unsigned long long) relay.dropped.load(),
                 (unsigned long long) (relay.dropped.load() + relay.forwarded.load()), (unsigned long long) output.getSentCount(),
                 (unsigned long long) output.getDroppedCount());

    for (const auto& [taken, count] : resendsTaken)
        std::printf ("  right with %d resends written since the change: %d trials\n", taken, count);

    EXPECT_EQ (rightInTheEnd, trials) << "a receiver stayed wrong although the state was resent for 40 periods";
    EXPECT_GE (rightWithinOnePeriod, 700) << "far fewer trials right within one period than a resend at the period gives (~785)";
}
