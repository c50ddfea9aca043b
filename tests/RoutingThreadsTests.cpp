/*
 * Runs the processor under real concurrency and then checks the order and number of what came out.
 * One thread delivers notes, a second loops over processBlock, and the test's own thread rebinds
 * the output or destroys the processor. The random notes are first run through a simple model that
 * predicts each controller, and the blocks and device logs are compared with that prediction
 * afterwards. Results gathered by the audio thread may be read only once it has been stopped.
 */
#include "support/ProcessorFixture.h"

#include <array>
#include <atomic>
#include <cstdio>
#include <map>
#include <random>
#include <set>

namespace
{
/** Plays the audio device thread: runs processBlock in a loop, each block carrying one host
    message at sample 0, and keeps every event the processor added after it.
*/
class AudioThread
{
public:
    explicit AudioThread (ZentrelProcessor& p) : processor (p), thread ([this] { run(); }) {}

    ~AudioThread() { stop(); }

    void stop()
    {
        // The flag is seen at the top of the next round, so a block in progress is finished first.
        // Calling this twice is fine, since the destructor calls it again after an explicit stop.
        keepRunning = false;

        if (thread.joinable())
            thread.join();
    }

    // Read these only after stop().
    std::vector<std::string> added;
    // Blocks whose first event was not the host's clock message; whatever those blocks carried is
    // not added to the list above.
    int blocksWithHostMessageMoved = 0;

private:
    void run()
    {
        juce::AudioBuffer<float> audio (2, 64);
        juce::MidiBuffer midi;
        const auto hostMessage = juce::MidiMessage::midiClock();

        while (keepRunning)
        {
            // The buffer is reused, so without this the previous block's events would be collected
            // again.
            midi.clear();
            midi.addEvent (hostMessage, 0);
            processor.processBlock (audio, midi);

            const auto events = eventsOf (midi);

            if (events.empty() || events.front() != "0: F8")
                ++blocksWithHostMessageMoved;
            else
                added.insert (added.end(), events.begin() + 1, events.end());

            std::this_thread::sleep_for (std::chrono::microseconds (100));
        }
    }

    ZentrelProcessor& processor;
    std::atomic<bool> keepRunning { true };
    // Declared last because the thread starts during construction and uses the members above at
    // once, so they must be initialised before it.
    std::thread thread;

    JUCE_DECLARE_NON_COPYABLE_WITH_LEAK_DETECTOR (AudioThread)
};

std::string controllerHex (int pitchClass, bool isOn) // with the initial settings
{
    char text[16];
    // Pitch class 11 gives 20 + 11 = 31, so switching it on reads "B7 1F 7F".
    std::snprintf (text, sizeof (text), "B7 %02X %s", 20 + pitchClass, isOn ? "7F" : "00");
    return text;
}

} // namespace

using RoutingThreads = ProcessorFixture;

// The MIDI input thread tracks notes, the message thread rebinds the output and sends mapping
// controllers, the audio thread drains the queue: every controller reaches one device or none,
// in order, never overlapping another send, and the blocks carry each exactly once.
TEST_F (RoutingThreads, NotesMappingSendsAndBlocksWhileTheOutputIsReboundThousandsOfTimes)
{
    devices.setInputs ({ { "Keys", "in-1" } });
    devices.setOutputs ({ { "A", "out-a" }, { "B", "out-b" }, { "Broken", "out-x" } });
    // "Broken" is listed but fails to open, while "Gone", used below, is not listed at all, so the
    // rotation covers two ways for a rebind to find no usable device.
    devices.setFailingOpens ({ "out-x" });
    // Gives each send a duration, so that two overlapping ones have a chance to meet.
    devices.setSendDuration (std::chrono::microseconds (2));
    processor->setMidiInput ("Keys");
    processor->setMidiOutput ("A");

    const auto seed = std::random_device {}();
    SCOPED_TRACE ("seed " + std::to_string (seed));
    std::mt19937 random (seed);

    // Notes of pitch classes 0..10, some on an untracked channel. Mapping sends use pitch
    // class 11, so the two streams can be told apart. Played messages are numbered from 1.
    constexpr int numNotes = 3000;
    std::vector<juce::MidiMessage> notes;
    // Maps a note's number to the single controller it must cause; a note that changes no switch
    // has no entry.
    std::map<std::uint64_t, std::string> controllerCausedBy;
    std::vector<std::string> expectedFromNotes;
    std::array<bool, 11> held {};

    for (std::uint64_t number = 1; number <= numNotes; ++number)
    {
        const auto pitchClass = (int) (random() % 11);
        // The octave is picked apart from the pitch class, so different notes share a switch. The
        // highest is 10 + 12 * 9 = 118, within the MIDI range.
        const auto note = pitchClass + 12 * (int) (random() % 10);
        const auto channel = random() % 8 == 0 ? 3 : 7;
        const auto kind = random() % 4;
        const auto isOn = kind < 2;

        // Kinds 0 and 1 are real note-ons with velocity 1 to 127. Kind 2 is a note-on with
        // velocity 0, which MIDI treats as a note-off, and kind 3 is a true note-off.
        notes.push_back (kind < 2   ? juce::MidiMessage::noteOn (channel, note, (juce::uint8) (1 + random() % 127))
                         : kind == 2 ? juce::MidiMessage::noteOn (channel, note, (juce::uint8) 0)
                                     : juce::MidiMessage::noteOff (channel, note, (juce::uint8) (random() % 128)));

        // Only a change of the switch causes a controller. If notes 4 and 16 go on in turn, the
        // second causes nothing, and the first note-off for either turns class 4 off. Notes on
        // channel 3 never count.
        if (channel == 7 && held[(size_t) pitchClass] != isOn)
        {
            held[(size_t) pitchClass] = isOn;
            controllerCausedBy[number] = controllerHex (pitchClass, isOn);
            expectedFromNotes.push_back (controllerHex (pitchClass, isOn));
        }
    }

    const auto messageThread = std::this_thread::get_id();
    const juce::String outputNames[] = { "A", "B", "Broken", "Gone" };
    constexpr int minRebinds = 3000;
    int rebinds = 0, mappingSends = 0;
    size_t played = 0;

    {
        AudioThread audio (*processor);
        // Only a bound on a hang: the loop ends as soon as every note is delivered. A loaded
        // machine (or ThreadSanitizer) can need far longer than an idle one.
        const auto deadline = std::chrono::steady_clock::now() + std::chrono::seconds (120);

        // Both goals have to be met. Two notes are handed over per round, so the 3000 are queued
        // after 1500 rounds and the remaining rebinds run against notes still being delivered.
        while ((rebinds < minRebinds || devices.counters().deliveries < numNotes)
               && std::chrono::steady_clock::now() < deadline)
        {
            if (played < notes.size())
            {
                const auto chunkEnd = std::min (notes.size(), played + 2);
                ASSERT_TRUE (devices.play ("in-1", { notes.begin() + (std::ptrdiff_t) played, notes.begin() + (std::ptrdiff_t) chunkEnd }));
                played = chunkEnd;
            }

            processor->setMidiOutput (outputNames[rebinds % 4]);
            ++rebinds;

            // Without an occasional pause, the client lock's hand-over lets the MIDI thread run
            // only while the output is closed and the next one not yet swapped in.
            if (random() % 4 == 0)
                std::this_thread::sleep_for (std::chrono::microseconds (20));

            // The counter has already gone up, so an even value means that "B" or "Gone" was asked
            // for just now. Sends therefore happen both with a listed device and with one that is
            // not there.
            if (rebinds % 2 == 0)
            {
                processor->sendPitchClassCC (11, true);
                ++mappingSends;
            }
        }

        // Unbinding the output leaves only the input open, which the port count at the end relies
        // on.
        processor->setMidiOutput ({});
        // Stopping comes before reading the collected events and before runBlock() below, which
        // calls the processor from this thread and must not overlap the audio thread.
        audio.stop();

        ASSERT_EQ (devices.counters().deliveries, numNotes) << "the input did not deliver every note in time";
        EXPECT_EQ (audio.blocksWithHostMessageMoved, 0) << "queued controllers go after the host's messages";

        auto added = audio.added;
        const auto last = runBlock();
        added.insert (added.end(), last.begin(), last.end());

        std::vector<std::string> fromNotes;
        int mappingInBlocks = 0;

        for (const auto& event : added)
        {
            // A search limited to position 0 is a prefix test: the event must sit at sample 0.
            ASSERT_EQ (event.rfind ("0: ", 0), 0u) << event;

            // How the two streams interleave depends on timing, so they are separated here. The
            // mapping controllers are only counted, while those from notes are compared in order.
            if (event == "0: " + controllerHex (11, true))
                ++mappingInBlocks;
            else
                fromNotes.push_back (event.substr (3));
        }

        EXPECT_EQ (fromNotes.size(), expectedFromNotes.size());
        EXPECT_TRUE (fromNotes == expectedFromNotes) << "the blocks carry every controller from the notes exactly once, in order";
        EXPECT_EQ (mappingInBlocks, mappingSends);
    }

    std::uint64_t lastCause = 0;
    std::set<int> portsReachedByNotes;
    int mappingOnDevices = 0;
    std::vector<std::string> faults;

    for (const auto& sent : devices.allSent())
    {
        const auto bytes = hexOf (sent.bytes);

        // A cause of 0 marks a send made outside a note delivery. Only the mapping sends may do
        // that, and only from the message thread.
        if (sent.cause == 0)
        {
            ++mappingOnDevices;

            if (sent.thread != messageThread || bytes != controllerHex (11, true))
                faults.push_back ("unexpected send " + bytes + " outside a note delivery");

            continue;
        }

        const auto expected = controllerCausedBy.find (sent.cause);

        // Causes must strictly increase, so a repeated number means a second send for one note,
        // and a smaller one means a send that was overtaken. Gaps are allowed, because a note may
        // arrive while no output is bound.
        if (sent.cause <= lastCause)
            faults.push_back ("note " + std::to_string (sent.cause) + " sent again or out of order");
        else if (expected == controllerCausedBy.end())
            faults.push_back ("note " + std::to_string (sent.cause) + " changed no flag but sent " + bytes);
        else if (expected->second != bytes)
            faults.push_back ("note " + std::to_string (sent.cause) + " sent " + bytes + " instead of " + expected->second);

        // Keeping the highest number means one late send does not hide a second one behind it.
        lastCause = std::max (lastCause, sent.cause);
        portsReachedByNotes.insert (sent.portSerial);
    }

    EXPECT_TRUE (faults.empty()) << faults.size() << " faults, first: " << (faults.empty() ? "" : faults.front());
    // At most, not equal: a mapping controller sent while no output was bound still goes into the
    // blocks but reaches no device.
    EXPECT_LE (mappingOnDevices, mappingSends);
    EXPECT_GE (rebinds, minRebinds);
    EXPECT_GT (portsReachedByNotes.size(), 1u) << "notes should have met several output devices";
    EXPECT_TRUE (devices.problems().empty());
    EXPECT_EQ (devices.livePorts(), 1) << "only the input is still open";
}

TEST_F (RoutingThreads, DestroyingTheProcessorWhileNotesArriveEndsDeliveriesFirst)
{
    devices.setSendDuration (std::chrono::microseconds (20));

    std::vector<juce::MidiMessage> notes;

    // Each on is followed by its own off, so each of the 10000 messages flips a switch and causes
    // a send. At 20 microseconds apiece, delivery takes at least 0.2 seconds, which leaves time to
    // destroy the processor in the middle.
    for (int i = 0; i < 5000; ++i)
    {
        notes.push_back (juce::MidiMessage::noteOn (7, 60 + i % 12, (juce::uint8) 100));
        notes.push_back (juce::MidiMessage::noteOff (7, 60 + i % 12));
    }

    for (int round = 0; round < 20; ++round)
    {
        SCOPED_TRACE ("round " + std::to_string (round));
        processor = std::make_unique<ZentrelProcessor> (devices);
        bindKeysAndSynth();

        // The counter runs on across rounds, so progress is measured from here.
        const auto deliveriesBefore = devices.counters().deliveries;
        ASSERT_TRUE (devices.play ("in-1", notes));

        {
            // The inner scope joins the audio thread before the processor is destroyed, because
            // that thread holds a reference to it. Notes keep arriving meanwhile.
            AudioThread audio (*processor);
            ASSERT_TRUE (waitUntil ([&] { return devices.counters().deliveries > deliveriesBefore + 20; }, std::chrono::seconds (10)));
        }

        const auto eventsBefore = devices.events().size();
        processor.reset();

        const auto events = devices.events();
        // Each round opens an input and then an output, so the numbers rise by two: round 0 has #1
        // and #2, round 3 has #7 and #8. The exact list also rules out any extra device event
        // during destruction.
        EXPECT_EQ (std::vector<std::string> (events.begin() + (std::ptrdiff_t) eventsBefore, events.end()),
                   (std::vector<std::string> { "stop input in-1 #" + std::to_string (2 * round + 1),
                                               "destroy input in-1 #" + std::to_string (2 * round + 1),
                                               "destroy output out-1 #" + std::to_string (2 * round + 2) }))
            << "the input is stopped and destroyed, ending every delivery, before anything else goes";
        EXPECT_LT (devices.counters().deliveries - deliveriesBefore, (int) notes.size())
            << "the processor should go while notes are still arriving";
    }

    EXPECT_TRUE (devices.problems().empty());
    EXPECT_EQ (devices.livePorts(), 0);
}
