#include "osc/OscOutput.h"

#include "engine/ChordNames.h"

#include <lo/lo.h>
#include <pthread.h>

#include <array>
#include <chrono>

namespace
{
/** liblo's UDP sending. lo_address opens its socket at the first send and keeps it. */
class LibloUdpTransport final : public OscTransport
{
public:
    explicit LibloUdpTransport (const ResolvedOscTarget& target)
        : address (lo_address_new_with_proto (LO_UDP, target.numericHost.c_str(), std::to_string (target.port).c_str()))
    {
    }

    ~LibloUdpTransport() override
    {
        if (address != nullptr)
            lo_address_free (address);
    }

    bool send (const std::string& path, char type, std::int32_t number, std::string_view text) override
    {
        if (address == nullptr)
            return false;

        const auto message = lo_message_new();

        if (message == nullptr)
            return false;

        if (type == 's')
            lo_message_add_string (message, std::string (text).c_str());
        else
            lo_message_add_int32 (message, number);

        const auto result = lo_send_message (address, path.c_str(), message);
        lo_message_free (message);
        return result >= 0;
    }

private:
    lo_address address;

    LibloUdpTransport (const LibloUdpTransport&) = delete;
    LibloUdpTransport& operator= (const LibloUdpTransport&) = delete;
};
} // namespace

std::unique_ptr<OscTransport> OscTransport::udp (const ResolvedOscTarget& target)
{
    if (! target.error.empty() || target.numericHost.empty())
        return {};

    return std::make_unique<LibloUdpTransport> (target);
}

OscTransport::Opened OscTransport::open (std::string_view targetText, std::string_view prefix)
{
    if (auto problem = OscAddressPrefix::check (prefix); ! problem.empty())
        return { nullptr, std::move (problem) };

    const auto parsed = OscTarget::parse (targetText);

    if (! parsed.error.empty())
        return { nullptr, parsed.error };

    const auto resolved = ResolvedOscTarget::resolve (parsed.target);

    if (! resolved.error.empty())
        return { nullptr, resolved.error };

    if (auto transport = udp (resolved))
        return { std::move (transport), {} };

    return { nullptr, "the OSC target " + std::string (targetText) + " cannot be sent to." };
}

//==============================================================================
/** The thread that empties the queue into the transport: it looks every millisecond (the
    audio thread never signals) and at once when woken. */
class OscOutput::Sender
{
public:
    Sender (OscOutput& o, std::unique_ptr<OscTransport> t, std::string_view prefix)
        : owner (o), transport (std::move (t))
    {
        const auto base = std::string (prefix);

        for (std::size_t pitchClass = 0; pitchClass < switchAddresses.size(); ++pitchClass)
            switchAddresses[pitchClass] = base + "/pc/" + std::to_string (pitchClass);

        setAddress = base + "/set";
        chordAddress = base + "/chord";
        thread = std::thread ([this] { run(); });
    }

    /** Sends what waits, then ends the thread. Called on the message thread. */
    ~Sender()
    {
        {
            const std::lock_guard<std::mutex> lock (owner.wakeMutex);
            owner.shouldExit = true;
        }

        owner.wakeUp.notify_one();
        thread.join();
    }

private:
    void run()
    {
        pthread_setname_np (pthread_self(), "Zentrel OSC");

        for (;;)
        {
            sendWaiting();

            std::unique_lock<std::mutex> lock (owner.wakeMutex);
            owner.wakeUp.wait_for (lock, std::chrono::milliseconds (1), [this] { return owner.woken || owner.shouldExit; });
            owner.woken = false;

            if (owner.shouldExit)
                break;
        }

        // What was written before the end was asked for still goes out.
        while (! sendWaiting())
        {
        }
    }

    // Called on the sender thread. Returns false when it stopped after a loss: when the writers
    // outrun the target, it pauses until its next look rather than send flat out beside them.
    bool sendWaiting()
    {
        return owner.queue.drain ([this] (const OscMessage& message)
        {
            switch (message.kind)
            {
                case OscMessage::Kind::pitchClass:
                    sendSwitch (message.pitchClass, message.isOn);
                    break;

                case OscMessage::Kind::change:
                    for (auto changed = (std::uint32_t) message.changedClasses; changed != 0; changed &= changed - 1)
                    {
                        const auto pitchClass = __builtin_ctz (changed);
                        sendSwitch (pitchClass, ((message.states >> pitchClass) & 1) != 0);
                    }

                    sendSet (message);
                    break;

                case OscMessage::Kind::set:
                    sendSet (message);
                    break;
            }
        },
        // Counted at once: the writers may keep the sender from catching up for a long while.
        [this] (std::uint64_t lost) { owner.dropped.fetch_add (lost, std::memory_order_relaxed); });
    }

    void sendSwitch (int pitchClass, bool isOn)
    {
        count ((std::size_t) pitchClass < switchAddresses.size()
               && transport->send (switchAddresses[(std::size_t) pitchClass], 'i', isOn ? 1 : 0, {}));
    }

    // P/set, then P/chord when the name changed or a resend asks for it.
    void sendSet (const OscMessage& message)
    {
        count (transport->send (setAddress, 'i', message.states, {}));
        const auto name = ChordNames::name (message.states, message.lowestPitchClass);

        if (message.resendChord || name.view() != chord.view())
        {
            chord = name;
            count (transport->send (chordAddress, 's', 0, chord.view()));
        }
    }

    void count (bool wasSent) noexcept
    {
        (wasSent ? owner.sent : owner.failed).fetch_add (1, std::memory_order_relaxed);
    }

    OscOutput& owner;
    std::unique_ptr<OscTransport> transport;
    std::array<std::string, 12> switchAddresses;
    std::string setAddress, chordAddress;
    ChordNames::Name chord; // the last name sent: none at first, as when nothing is held

    std::thread thread; // last: it starts once the members above exist
};

//==============================================================================
OscOutput::OscOutput() = default;

OscOutput::~OscOutput()
{
    stop();
}

void OscOutput::start (std::unique_ptr<OscTransport> transport, std::string_view addressPrefix)
{
    stop();

    if (transport == nullptr)
        return;
    queue.skipWritten();
    shouldExit = false; // no sender runs here
    sender = std::make_unique<Sender> (*this, std::move (transport), addressPrefix);
}

void OscOutput::stop()
{
    sender.reset();
}

void OscOutput::wake()
{
    {
        const std::lock_guard<std::mutex> lock (wakeMutex);
        woken = true;
    }

    wakeUp.notify_one();
}

void OscOutput::writeState (std::uint16_t states, int lowestPitchClass) noexcept
{
    // Every class as changed: all twelve switches, the set and the chord, as one write.
    OscMessage message;
    message.kind = OscMessage::Kind::change;
    message.changedClasses = 0xfff;
    message.states = (std::uint16_t) (states & 0xfff);
    message.lowestPitchClass = (std::int8_t) (lowestPitchClass >= 0 && lowestPitchClass < 12 ? lowestPitchClass : -1);
    message.resendChord = true;
    queue.write (message);
}
