#include "midi/AlsaMidiDevices.h"

#include "midi/AlsaInputDecoding.h"
#include "midi/AlsaSequencer.h"
#include "midi/NotePathTrace.h"

#include <alsa/asoundlib.h>

#include <chrono>
#include <thread>

#include <fcntl.h>
#include <unistd.h>

namespace
{
juce::String identifierOf (int client, int port)
{
    return juce::String (client) + "-" + juce::String (port);
}

// The capability that makes another client's port usable as our input (we read what it sends)
// or our output (we write to it).
unsigned int wantedCapability (bool input)
{
    return input ? SND_SEQ_PORT_CAP_SUBS_READ : SND_SEQ_PORT_CAP_SUBS_WRITE;
}

//==============================================================================
class AlsaMidiInputPort final : public MidiInputPort,
                                private AlsaSequencerClient::Receiver
{
public:
    // Called on the message thread: a port of ours that only accepts what it is connected to.
    AlsaMidiInputPort (AlsaSequencerClient& c, const juce::String& name, int sourceClientId, int sourcePortId,
                       juce::MidiInputCallback& cb)
        : client (c), callback (cb), sourceClient (sourceClientId), sourcePort (sourcePortId)
    {
        portId = snd_seq_create_simple_port (client.getHandle(), name.toRawUTF8(), SND_SEQ_PORT_CAP_WRITE,
                                             SND_SEQ_PORT_TYPE_MIDI_GENERIC | SND_SEQ_PORT_TYPE_APPLICATION);

        if (portId < 0 || ! decoder.isReady())
            return;

        client.addReceiver (portId, *this);
        connected = snd_seq_connect_from (client.getHandle(), portId, sourceClient, sourcePort) == 0;
    }

    ~AlsaMidiInputPort() override
    {
        stop();

        if (portId >= 0)
        {
            client.removeReceiver (portId); // waits for a delivery that is running
            snd_seq_delete_simple_port (client.getHandle(), portId);
        }
    }

    bool isConnected() const noexcept  { return connected; }

    void start() override { started.store (true, std::memory_order_release); }
    void stop() override  { started.store (false, std::memory_order_release); }

private:
    // Called on the input thread, with the delivery lock held.
    void handleEvent (const snd_seq_event_t& event) override
    {
        // Only what the device we subscribed to sends; a stray direct write to our port, or an
        // event left for a previous port of the same number, is not a message of this device.
        if (! started.load (std::memory_order_acquire)
            || event.source.client != sourceClient || event.source.port != sourcePort)
            return;

        decoder.decode (event, juce::Time::getMillisecondCounterHiRes() * 0.001, callback);
    }

    AlsaSequencerClient& client;
    juce::MidiInputCallback& callback;
    const int sourceClient, sourcePort;
    int portId = -1;
    bool connected = false;
    std::atomic<bool> started { false };
    AlsaInputDecoder decoder;                // input thread only, after construction

    JUCE_DECLARE_NON_COPYABLE (AlsaMidiInputPort)
};

//==============================================================================
class AlsaMidiOutputPort final : public MidiOutputPort
{
public:
    // Called on the message thread: a port of ours, connected to the device only.
    AlsaMidiOutputPort (AlsaSequencerClient& c, const juce::String& name, int destinationClientId, int destinationPort)
        : client (c), destinationClient (destinationClientId), destinationIsProgram (c.isProgram (destinationClientId))
    {
        if (snd_midi_event_new ((size_t) encoderSize, &encoder) < 0)
            encoder = nullptr;

        portId = snd_seq_create_simple_port (client.getHandle(), name.toRawUTF8(), SND_SEQ_PORT_CAP_READ,
                                             SND_SEQ_PORT_TYPE_MIDI_GENERIC | SND_SEQ_PORT_TYPE_APPLICATION);

        if (portId >= 0 && encoder != nullptr)
            connected = snd_seq_connect_to (client.getHandle(), portId, destinationClient, destinationPort) == 0;
    }

    ~AlsaMidiOutputPort() override
    {
        if (portId >= 0)
            snd_seq_delete_simple_port (client.getHandle(), portId);

        if (encoder != nullptr)
            snd_midi_event_free (encoder);
    }

    bool isConnected() const noexcept  { return connected; }

    // Called on the MIDI input thread or the message thread, never on both at once.
    void sendMessageNow (const juce::MidiMessage& message) override
    {
        const auto size = message.getRawDataSize();

        // A system-exclusive message goes out as one event, as long as it is.
        if (size > encoderSize)
        {
            snd_midi_event_t* larger = nullptr;

            if (snd_midi_event_new ((size_t) size, &larger) < 0)
                return;

            snd_midi_event_free (encoder);
            encoder = larger;
            encoderSize = size;
        }

        const auto* data = message.getRawData();
        auto remaining = (long) size;

        while (remaining > 0)
        {
            snd_seq_event_t event;
            snd_seq_ev_clear (&event);
            const auto used = snd_midi_event_encode (encoder, data, remaining, &event);

            if (used <= 0)
                break;

            data += used;
            remaining -= used;

            if (event.type == SND_SEQ_EVENT_NONE)
                continue; // an incomplete message: nothing to send

            snd_seq_ev_set_source (&event, (unsigned char) portId);
            snd_seq_ev_set_subs (&event);
            snd_seq_ev_set_direct (&event);
            NotePathTrace::stamp (NotePathTrace::encoded);
            deliver (event);
            NotePathTrace::stamp (NotePathTrace::sent);
        }

        snd_midi_event_reset_encode (encoder);
    }

private:
    // A receiving program takes events into a queue of its own. When that queue is full the
    // kernel refuses the event and, worse, marks the queue as overflowed: the program's next
    // read discards everything queued. So an event for a program is sent only once its queue
    // has room: the free cells are read (one request covers half of them, as another sender
    // may fill the rest) and, while there are none, waited for with short pauses. A slow
    // reader thus slows the note path down to its pace instead of losing controllers, of which
    // every lost "off" would leave a switch stuck on. A queue that stays full past the bound is
    // taken as a stuck reader: the message is dropped without touching its queue and, until
    // room appears again, later messages are dropped without waiting, so a dead reader cannot
    // hold the note path. The kernel's own clients (raw MIDI and virtual ports) take every
    // event at once and are sent to directly.
    void deliver (snd_seq_event_t& event)
    {
        if (destinationIsProgram && ! waitForRoom())
            return;

        if (client.sendDirect (event) != AlsaSequencerClient::SendResult::destinationFull)
            return;

        // The event is refused only if the queue filled up since it was read: try again,
        // boundedly. (The clock is read only here: a read can be a system call.)
        const auto start = std::chrono::steady_clock::now();

        do
        {
            std::this_thread::sleep_for (std::chrono::microseconds (100));
        }
        while (client.sendDirect (event) == AlsaSequencerClient::SendResult::destinationFull
               && std::chrono::steady_clock::now() - start < maxWaitForRoom);
    }

    bool waitForRoom()
    {
        if (knownRoom > 0)
        {
            --knownRoom;
            return true;
        }

        const auto start = std::chrono::steady_clock::now();
        auto pause = std::chrono::microseconds (50);

        for (;;)
        {
            const auto freeCells = client.getFreeInputCells (destinationClient);

            if (freeCells < 0)
                return true; // cannot tell: let the kernel decide

            if (freeCells > 0)
            {
                stuck = false;
                knownRoom = freeCells / 2;
                return true;
            }

            if (stuck || std::chrono::steady_clock::now() - start > maxWaitForRoom)
            {
                stuck = true;
                return false;
            }

            std::this_thread::sleep_for (pause);
            pause = std::min (pause * 2, std::chrono::microseconds (1000));
        }
    }

    static constexpr auto maxWaitForRoom = std::chrono::milliseconds (100);

    AlsaSequencerClient& client;
    const int destinationClient;
    const bool destinationIsProgram;
    int portId = -1, encoderSize = 256, knownRoom = 0;
    bool connected = false, stuck = false;
    snd_midi_event_t* encoder = nullptr;

    JUCE_DECLARE_NON_COPYABLE (AlsaMidiOutputPort)
};
} // namespace

//==============================================================================
AlsaMidiDevices::AlsaMidiDevices() = default;
AlsaMidiDevices::~AlsaMidiDevices() = default;

AlsaSequencerClient* AlsaMidiDevices::getClient()
{
    if (client == nullptr)
    {
        // Named like the app (the framework's choice too); the tests, without an app, get "Zentrel".
        auto* app = juce::JUCEApplicationBase::getInstance();
        auto opened = std::make_unique<AlsaSequencerClient> (app != nullptr ? app->getApplicationName() : juce::String ("Zentrel"));

        if (opened->isOpen())
            client = std::move (opened);
    }

    return client.get();
}

bool AlsaMidiDevices::isAvailable()
{
    if (client != nullptr)
        return true;

    // The device the sequencer library opens, tried directly so that no library error is printed.
    const auto fd = ::open ("/dev/snd/seq", O_RDWR | O_NONBLOCK | O_CLOEXEC);

    if (fd < 0)
        return false;

    ::close (fd);
    return true;
}

juce::Array<juce::MidiDeviceInfo> AlsaMidiDevices::listDevices (bool inputs)
{
    juce::Array<juce::MidiDeviceInfo> devices;

    if (auto* c = getClient())
        for (const auto& port : c->listPorts())
            if ((port.capabilities & wantedCapability (inputs)) != 0)
                devices.add ({ port.name, identifierOf (port.client, port.port) });

    return devices;
}

bool AlsaMidiDevices::findDevice (bool input, const juce::String& identifier, int& clientId, int& portId, juce::String& name)
{
    if (identifier.isEmpty())
        return false;

    if (auto* c = getClient())
    {
        for (const auto& port : c->listPorts())
        {
            if ((port.capabilities & wantedCapability (input)) != 0 && identifierOf (port.client, port.port) == identifier)
            {
                clientId = port.client;
                portId = port.port;
                name = port.name;
                return true;
            }
        }
    }

    return false;
}

std::unique_ptr<MidiInputPort> AlsaMidiDevices::openInput (const juce::String& identifier, juce::MidiInputCallback& callback)
{
    int sourceClient = 0, sourcePort = 0;
    juce::String name;

    if (! findDevice (true, identifier, sourceClient, sourcePort, name))
        return nullptr;

    auto port = std::make_unique<AlsaMidiInputPort> (*client, name, sourceClient, sourcePort, callback);

    if (! priorityNoticeGiven && client->getInputThreadPriority() == AlsaSequencerClient::ThreadPriority::normal)
    {
        priorityNoticeGiven = true;

        if (onNotice != nullptr)
            onNotice (client->getInputThreadNotice());
    }

    return port->isConnected() ? std::move (port) : nullptr;
}

std::unique_ptr<MidiOutputPort> AlsaMidiDevices::openOutput (const juce::String& identifier)
{
    int destinationClient = 0, destinationPort = 0;
    juce::String name;

    if (! findDevice (false, identifier, destinationClient, destinationPort, name))
        return nullptr;

    auto port = std::make_unique<AlsaMidiOutputPort> (*client, name, destinationClient, destinationPort);
    return port->isConnected() ? std::move (port) : nullptr;
}
