#include "AllocationCounter.h"
#include "BenchDevices.h"
#include "app/ControllerMonitor.h"
#include "osc/OscOutput.h"
#include "PluginProcessor.h"

#include <benchmark/benchmark.h>

#include <arpa/inet.h>
#include <netinet/in.h>
#include <sys/socket.h>
#include <unistd.h>

#include <functional>
#include <vector>

// One note event through the whole path: the note handler, the controller message on the output
// device and in the queue. Each event changes a flag, so each one sends; the queue is drained by
// a block every 16 events (a dense chord per 5 ms block), and that drain is part of the measured
// time. The queue's length matters: juce::MidiBuffer::addEvent scans the buffer from its start.
namespace
{
constexpr std::int64_t eventsPerBlock = 16;

std::vector<juce::MidiMessage> notesTurningEveryClassOnThenOff()
{
    std::vector<juce::MidiMessage> messages;

    for (int note = 60; note < 72; ++note)
        messages.push_back (juce::MidiMessage::noteOn (7, note, (juce::uint8) 100));

    for (int note = 60; note < 72; ++note)
        messages.push_back (juce::MidiMessage::noteOff (7, note, (juce::uint8) 64));

    return messages;
}

struct NothingMore
{
    void operator() (const juce::MidiMessage&) const noexcept {}
};

// With a monitor (--monitor), its queue is also drained into lines once per block, on this
// thread: that part runs on the message thread in the app. afterEvent runs after the note
// handler, on the same thread, for work the note path is to take on.
template <typename AfterEvent = NothingMore>
void runNotePath (benchmark::State& state, ControllerMonitor* monitor, const PlayingModes& modes = {}, AfterEvent&& afterEvent = {},
                  const std::function<void (ZentrelProcessor&)>& prepare = {})
{
    BenchDevices devices;
    ZentrelProcessor processor (devices);
    processor.setMidiOutput ("Bench Out");
    processor.setControllerListener (monitor);
    processor.setPlayingModes (modes);

    if (prepare)
        prepare (processor);
    BenchHost host;
    const auto messages = notesTurningEveryClassOnThenOff();
    std::int64_t event = 0;
    juce::StringArray controllerLines, noticeLines;

    const auto deliver = [&]
    {
        const auto& message = messages[(size_t) (event % (std::int64_t) messages.size())];
        processor.handleIncomingMidiMessage (nullptr, message);
        afterEvent (message);

        if (++event % eventsPerBlock == 0)
        {
            host.runBlock (processor);

            if (monitor != nullptr)
            {
                monitor->collect (controllerLines, noticeLines, 7, 0);
                controllerLines.clearQuick();
                noticeLines.clearQuick();
            }
        }
    };

    // Warm-up: the queue and the host's buffer reach their working size.
    for (int i = 0; i < 64 * eventsPerBlock; ++i)
        deliver();

    const auto sendsBefore = devices.sends.load();
    const auto& osc = processor.getHeldSetOutputs().getOsc();
    const auto oscLostBefore = osc.getDroppedCount();
    const auto oscSentBefore = osc.getSentCount();
    const auto allocationsBefore = AllocationCount::now();

    for (auto _ : state)
        deliver();

    const auto allocations = AllocationCount::now() - allocationsBefore;
    const auto events = (double) state.iterations();

    if (devices.sends.load() - sendsBefore != (std::uint64_t) state.iterations())
        state.SkipWithError ("not every event reached the output device");

    state.counters["heap_allocs_per_event"] = (double) allocations.heap / events;
    state.counters["new_per_event"] = (double) allocations.operatorNew / events;

    if (processor.getHeldSetOutputs().isSendingOsc())
    {
        // What the sender has reached so far: it is still running, far behind events this dense.
        state.counters["osc_sent_per_event"] = (double) (osc.getSentCount() - oscSentBefore) / events;
        state.counters["osc_lost_per_event"] = (double) (osc.getDroppedCount() - oscLostBefore) / events;
    }
}

void NotePath (benchmark::State& state)
{
    runNotePath (state, nullptr);
}

void NotePathWithMonitor (benchmark::State& state)
{
    ControllerMonitor monitor;
    runNotePath (state, &monitor);
}

// The same events with every playing mode on: each note is counted as held and released, on
// any channel; the tracker also watches for All Notes Off.
void NotePathAllModes (benchmark::State& state)
{
    PlayingModes modes;
    modes.countHeld = true;
    modes.anyChannel = true;
    modes.obeyAllNotesOff = true;
    modes.tapMapping = true;
    runNotePath (state, nullptr, modes);
}

/** A UDP socket on the loopback that never reads: the OSC sender's target. */
struct LoopbackSink
{
    LoopbackSink()
    {
        descriptor = socket (AF_INET, SOCK_DGRAM, 0);
        sockaddr_in address {};
        address.sin_family = AF_INET;
        address.sin_addr.s_addr = htonl (INADDR_LOOPBACK);
        socklen_t length = sizeof (address);
        bind (descriptor, (const sockaddr*) &address, sizeof (address));
        getsockname (descriptor, (sockaddr*) &address, &length);
        port = ntohs (address.sin_port);
    }

    ~LoopbackSink() { close (descriptor); }

    int descriptor = -1, port = 0;
};

// The same events through the app's note path with chord naming and OSC on, as --show-chord
// --osc set them: the board keeps the lowest held note and tells the held set after each change,
// and the processor's OSC output writes the switch and the set into its queue. The OSC sender
// thread runs meanwhile, naming the chords and sending to a socket on the loopback that never
// reads; it cannot keep up with events this dense, so most messages are overwritten in the queue
// (the counter osc_lost_per_event), and the heap counters include its allocations (liblo's).
void NotePathChordAndOsc (benchmark::State& state)
{
    LoopbackSink sink;

    runNotePath (state, nullptr, {}, NothingMore {}, [&] (ZentrelProcessor& processor)
    {
        processor.setShowingChord (true);

        if (processor.setOscTarget ("127.0.0.1:" + juce::String (sink.port), "/zentrel").isNotEmpty())
            state.SkipWithError ("the OSC target on the loopback was refused");
    });
}

// The irreducible part of the same work: one 3-byte event appended to a buffer under a lock.
void LockedMidiBufferAppend (benchmark::State& state)
{
    juce::CriticalSection lock;
    juce::MidiBuffer buffer;
    const std::uint8_t bytes[] { 0xb7, 0x14, 0x7f };
    std::int64_t event = 0;

    const auto append = [&]
    {
        {
            const juce::ScopedLock sl (lock);
            buffer.addEvent (bytes, 3, 0);
        }

        if (++event % eventsPerBlock == 0)
            buffer.clear();
    };

    for (int i = 0; i < 64 * eventsPerBlock; ++i)
        append();

    const auto allocationsBefore = AllocationCount::now();

    for (auto _ : state)
        append();

    state.counters["heap_allocs_per_event"] = (double) (AllocationCount::now() - allocationsBefore).heap / (double) state.iterations();
}
} // namespace

BENCHMARK (NotePath);
BENCHMARK (NotePathWithMonitor)->Name ("NotePath/WithMonitor");
BENCHMARK (NotePathAllModes)->Name ("NotePath/AllModes");
BENCHMARK (NotePathChordAndOsc)->Name ("NotePath/ChordAndOsc");
BENCHMARK (LockedMidiBufferAppend)->Name ("Baseline/LockedMidiBufferAppend");
