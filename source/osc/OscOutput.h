#pragma once

#include "osc/OscMessageQueue.h"
#include "osc/OscTarget.h"

#include <atomic>
#include <condition_variable>
#include <cstdint>
#include <memory>
#include <mutex>
#include <string>
#include <string_view>
#include <thread>

/** Sends one OSC message to the target. The real one is liblo over UDP; tests give their own
    (a slow target, recorded messages). Called on the OSC sender thread only. */
class OscTransport
{
public:
    virtual ~OscTransport() = default;

    /** Sends one plain message (no bundle) with one argument: an int32 for 'i', a string for
        's'. Returns false if it could not be sent. */
    virtual bool send (const std::string& address, char type, std::int32_t number, std::string_view text) = 0;

    /** liblo over UDP to a resolved target; none for a target that was not found. */
    static std::unique_ptr<OscTransport> udp (const ResolvedOscTarget&);

    struct Opened;

    /** A UDP transport for a target as a user types it (HOST:PORT) and an address prefix: the
        prefix checked, the target parsed, resolved (this may wait on the resolver for a host
        name) and opened; or, with no transport, the reason in a sentence. */
    static Opened open (std::string_view targetText, std::string_view prefix);
};

struct OscTransport::Opened
{
    std::unique_ptr<OscTransport> transport;
    std::string error; // empty when transport is set
};

/** The switch states and the chord name as OSC messages, sent off the note path.

    The messages, with the prefix P ("/zentrel" by default), each a plain message (no bundle):
        P/pc/N  i 1|0    a switch changed (N = 0..11)
        P/set   i MASK   the switch states, bit N = class N
        P/chord s NAME   after P/set, when the chord name changed (ChordNames; empty when
                         nothing is held)

    Writers (the note path, the audio thread, a resend) put messages into a fixed ring; the
    sender thread, which exists only while a target is set, sends them in order, and names the
    chord of each set it sends, so naming costs the note path nothing. A write is two atomic
    stores: no allocation, no lock, no system call. When the target is slow, the writers never
    wait: once more than a ring's worth is waiting, the oldest messages are lost, and counted.

    Writers take turns: the owner calls the write functions from one thread at a time (under
    the lock that serialises its switch changes), so that the messages are in the order of the
    changes.
*/
class OscOutput
{
public:
    OscOutput();
    ~OscOutput();

    //==============================================================================
    /** Starts sending to the transport, with the given address prefix (see OscAddressPrefix),
        on a sender thread of its own; what was written before is not sent. Replaces a running
        target; with no transport, only stops. Called on the message thread. */
    void start (std::unique_ptr<OscTransport>, std::string_view addressPrefix = OscAddressPrefix::standard);

    /** Sends what is still waiting, then ends the sender thread. Called on the message thread. */
    void stop();

    bool isRunning() const noexcept { return sender != nullptr; }

    //==============================================================================
    // Writer side: one writer at a time, any thread, the audio thread included.

    /** P/pc/N for a switch that changed. */
    void writeSwitch (int pitchClass, bool isOn) noexcept;

    /** P/set with the states of all twelve switches, then P/chord if the name changed.
        lowestPitchClass: the lowest held note's class (-1 if not known), for the chord's bass. */
    void writeSet (std::uint16_t states, int lowestPitchClass) noexcept;

    /** One change of the held set, as one write: P/pc/N for each class in changedClasses
        (lowest first, to its state in states), then P/set and P/chord as writeSet does. */
    void writeChange (std::uint16_t changedClasses, std::uint16_t states, int lowestPitchClass) noexcept;

    /** The whole state again, for a resend: P/pc/N for each of the twelve, P/set, P/chord. */
    void writeState (std::uint16_t states, int lowestPitchClass) noexcept;

    /** Lets the sender start at once instead of at its next look (every millisecond). It may
        make a system call: any thread but the audio thread. */
    void wake();

    //==============================================================================
    // Counts since construction, any thread.

    std::uint64_t getSentCount() const noexcept    { return sent.load (std::memory_order_relaxed); }
    std::uint64_t getFailedCount() const noexcept  { return failed.load (std::memory_order_relaxed); }  // the transport refused
    std::uint64_t getDroppedCount() const noexcept { return dropped.load (std::memory_order_relaxed); } // overwritten while waiting

    static constexpr std::uint64_t queueCapacity = OscMessageQueue::capacity;

private:
    class Sender;

    OscMessageQueue queue;
    std::unique_ptr<Sender> sender; // message thread

    // The sender's wake-ups; they outlive every sender, so wake() is safe from any thread.
    std::mutex wakeMutex; // guards the two flags below; never held while sending
    std::condition_variable wakeUp;
    bool woken = false, shouldExit = false;

    std::atomic<std::uint64_t> sent { 0 }, failed { 0 }, dropped { 0 };

    OscOutput (const OscOutput&) = delete;
    OscOutput& operator= (const OscOutput&) = delete;
};

//==============================================================================
// Defined here so that the note path's writes compile inline into it.
inline void OscOutput::writeSwitch (int pitchClass, bool isOn) noexcept
{
    OscMessage message;
    message.kind = OscMessage::Kind::pitchClass;
    message.pitchClass = (std::uint8_t) pitchClass;
    message.isOn = isOn;
    queue.write (message);
}

inline void OscOutput::writeSet (std::uint16_t states, int lowestPitchClass) noexcept
{
    OscMessage message;
    message.kind = OscMessage::Kind::set;
    message.states = (std::uint16_t) (states & 0xfff);
    message.lowestPitchClass = (std::int8_t) (lowestPitchClass >= 0 && lowestPitchClass < 12 ? lowestPitchClass : -1);
    queue.write (message);
}

inline void OscOutput::writeChange (std::uint16_t changedClasses, std::uint16_t states, int lowestPitchClass) noexcept
{
    OscMessage message;
    message.kind = OscMessage::Kind::change;
    message.changedClasses = (std::uint16_t) (changedClasses & 0xfff);
    message.states = (std::uint16_t) (states & 0xfff);
    message.lowestPitchClass = (std::int8_t) (lowestPitchClass >= 0 && lowestPitchClass < 12 ? lowestPitchClass : -1);
    queue.write (message);
}
