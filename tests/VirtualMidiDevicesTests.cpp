/*
 * Checks that the simulated MIDI layer reports misuse of its ports and delivers input only between
 * start and stop. Each test builds its own VirtualMidiDevices, registers devices as name and
 * identifier pairs, opens ports by identifier and plays messages into the input. Two tests break a
 * rule on purpose and read the report, one from problems() and one through its own handler. The
 * last keeps to the rules and checks messages, threads and counters.
 */
#include "support/ProcessorFixture.h"

#include <atomic>
#include <mutex>
#include <set>

// The device layer itself: the threaded routing tests rely on it to catch these faults.

namespace
{
/** A note handler that needs a lock of the test's own, as a processor's handler needs its send lock. */
struct LockingCallback final : juce::MidiInputCallback
{
    explicit LockingCallback (std::mutex& l) : lock (l) {}

    void handleIncomingMidiMessage (juce::MidiInput*, const juce::MidiMessage&) override
    {
        // Set before locking, so the test can see that a delivery is under way while it still
        // holds the lock itself.
        entered = true;
        const std::lock_guard<std::mutex> sl (lock);
    }

    std::mutex& lock;
    std::atomic<bool> entered { false };
};
} // namespace

TEST (VirtualMidiDevices, ClosingAPortUnderALockThatADeliveryWaitsForIsReportedInsteadOfHanging)
{
    VirtualMidiDevices devices;
    // The report is expected here, so the handler ignores it and the test reads it from problems()
    // at the end.
    devices.setProblemHandler ([] (const std::string&) {});
    devices.setInputs ({ { "Keys", "in-1" } });
    devices.setOutputs ({ { "Synth", "out-1" } });

    std::mutex projectLock;
    LockingCallback callback (projectLock);
    auto input = devices.openInput ("in-1", callback);
    auto output = devices.openOutput ("out-1");
    input->start();

    {
        const std::lock_guard<std::mutex> held (projectLock);
        // Not playAndWait: the delivery cannot finish while this thread holds projectLock, so
        // waiting for it here would block both.
        ASSERT_TRUE (devices.play ("in-1", { midiFromHex ("96 3C 64") }));
        ASSERT_TRUE (waitUntil ([&] { return callback.entered.load(); }, std::chrono::seconds (10)));

        // The delivery holds the client lock and waits for projectLock: on the real system
        // this close would never return.
        output.reset();
    }

    // projectLock is free again by now, so the blocked callback can return before the input is
    // stopped and destroyed.
    input->stop();
    input.reset();

    const auto problems = devices.problems();
    ASSERT_EQ (problems.size(), 1u);
    EXPECT_NE (problems[0].find ("deadlock"), std::string::npos) << problems[0];
}

TEST (VirtualMidiDevices, ReportsAStartedInputDestroyedAndPortsOutlivingTheLayer)
{
    struct Ignore final : juce::MidiInputCallback
    {
        void handleIncomingMidiMessage (juce::MidiInput*, const juce::MidiMessage&) override {}
    } callback;

    // Declared outside the inner scope, as the handler keeps a reference to it and the surviving
    // port is destroyed after the layer.
    std::vector<std::string> problems;
    std::unique_ptr<MidiOutputPort> survivor;

    {
        VirtualMidiDevices devices;
        devices.setProblemHandler ([&problems] (const std::string& problem) { problems.push_back (problem); });
        devices.setInputs ({ { "Keys", "in-1" } });
        devices.setOutputs ({ { "Synth", "out-1" } });

        auto input = devices.openInput ("in-1", callback);
        input->start();
        // Destroyed without stop(), which gives the first of the two problems.
        input.reset();

        survivor = devices.openOutput ("out-1");
    }

    survivor.reset();

    ASSERT_EQ (problems.size(), 2u);
    EXPECT_NE (problems[0].find ("destroyed while started"), std::string::npos) << problems[0];
    EXPECT_NE (problems[1].find ("still open"), std::string::npos) << problems[1];
}

TEST (VirtualMidiDevices, InputDeliversOnlyWhileStartedOnItsOwnThread)
{
    struct Recorder final : juce::MidiInputCallback
    {
        void handleIncomingMidiMessage (juce::MidiInput*, const juce::MidiMessage& message) override
        {
            const std::lock_guard<std::mutex> sl (lock);
            received.push_back (hexOf (message));
            threads.insert (std::this_thread::get_id());
        }

        std::mutex lock;
        std::vector<std::string> received;
        std::set<std::thread::id> threads;
    } recorder;

    VirtualMidiDevices devices;
    devices.setInputs ({ { "Keys", "in-1" } });
    auto input = devices.openInput ("in-1", recorder);

    // An open input accepts notes before start(), so this succeeds, yet 90 01 01 never reaches the
    // recorder.
    ASSERT_TRUE (devices.playAndWait ("in-1", { midiFromHex ("90 01 01") }));
    input->start();
    ASSERT_TRUE (devices.playAndWait ("in-1", { midiFromHex ("90 02 02") }));
    input->stop();
    ASSERT_TRUE (devices.playAndWait ("in-1", { midiFromHex ("90 03 03") }));
    input.reset();

    EXPECT_FALSE (devices.play ("in-1", { midiFromHex ("90 04 04") })) << "a closed input takes nothing";
    EXPECT_EQ (recorder.received, std::vector<std::string> { "90 02 02" });
    ASSERT_EQ (recorder.threads.size(), 1u);
    EXPECT_NE (*recorder.threads.begin(), std::this_thread::get_id());

    const auto counters = devices.counters();
    EXPECT_EQ (counters.inputOpens, 1);
    EXPECT_EQ (counters.inputStarts, 1);
    EXPECT_EQ (counters.inputStops, 1);
    EXPECT_EQ (counters.inputDestructions, 1);
    // Three notes were accepted while the input was open, but just the one played between start()
    // and stop() counts as a delivery.
    EXPECT_EQ (counters.deliveries, 1);
}
