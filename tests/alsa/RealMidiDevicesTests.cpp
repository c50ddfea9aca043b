// The processor on the real device layer against a real ALSA sequencer with virtual raw MIDI
// ports: bytes are written into and read from the raw devices behind the sequencer ports, so
// everything in between (sequencer, framework, processor) is the real thing.
#include "PluginProcessor.h"
#include "alsa/RawMidi.h"
#include "alsa/SequencerListing.h"

#include <gtest/gtest.h>

#include <atomic>
#include <map>
#include <mutex>
#include <thread>

using namespace std::chrono_literals;

namespace
{
// Under emulation a round trip can take a while; every wait ends as soon as its data is there.
constexpr auto arrivalTimeout = 10s;

std::vector<std::string> namesOf (const juce::Array<juce::MidiDeviceInfo>& devices)
{
    std::vector<std::string> names;

    for (const auto& device : devices)
        names.push_back (device.name.toStdString());

    return names;
}

// Client 0 is the sequencer's own "System" client (timer and announcements), not a MIDI
// device: the framework's walk over the clients starts after it.
std::vector<std::string> devicePortNamesWhere (bool (*wanted) (const SequencerPort&))
{
    std::vector<std::string> names;

    for (const auto& port : readSequencerPorts())
        if (port.client != 0 && wanted (port))
            names.push_back (port.name);

    return names;
}

bool containsInOrder (const std::vector<std::string>& list, const std::vector<std::string>& wanted)
{
    size_t next = 0;

    for (const auto& item : list)
        if (next < wanted.size() && item == wanted[next])
            ++next;

    return next == wanted.size();
}

std::vector<std::string> drainBlock (ZentrelProcessor& processor)
{
    juce::AudioBuffer<float> audio (2, 64);
    audio.clear();
    juce::MidiBuffer midi;
    processor.processBlock (audio, midi);

    std::vector<std::string> events;

    for (const auto metadata : midi)
        events.push_back (messagesFromHex (juce::String::toHexString (metadata.data, metadata.numBytes).toStdString()).front());

    return events;
}

/** Who is subscribed to the virtual port of that device number, as the kernel sees it. */
std::vector<std::string> readersOf (int device)  { return findSequencerPort (readSequencerPorts(), virtualPortName (device)).connectingTo; }
std::vector<std::string> writersTo (int device)  { return findSequencerPort (readSequencerPorts(), virtualPortName (device)).connectedFrom; }

struct RealDevices : ::testing::Test
{
    void SetUp() override
    {
        ASSERT_TRUE (keys.isOpen()) << keys.getError();
        ASSERT_TRUE (synthA.isOpen()) << synthA.getError();
        ASSERT_TRUE (synthB.isOpen()) << synthB.getError();
    }

    /** Binds input "keys" and output "synth A"; the kernel must then see exactly one port of
        ours reading the one and writing the other (an old port left open would show). */
    void bindKeysToSynthA()
    {
        processor.setMidiInput (keysName);
        processor.setMidiOutput (synthAName);

        EXPECT_EQ (processor.midiInputName, keysName);
        EXPECT_EQ (processor.midiOutputName, synthAName);
        EXPECT_EQ (readersOf (0).size(), 1u) << "one port of ours reads the keys port";
        EXPECT_EQ (writersTo (1).size(), 1u) << "one port of ours writes the synth port";
    }

    // Raw ends of the virtual ports: notes are played into port 0, controllers come out of 1 and 2.
    RawMidiPort keys { virtualRawDevice (0), RawMidiPort::Direction::write };
    RawMidiPort synthA { virtualRawDevice (1), RawMidiPort::Direction::read };
    RawMidiPort synthB { virtualRawDevice (2), RawMidiPort::Direction::read };

    const juce::String keysName { virtualPortName (0) }, synthAName { virtualPortName (1) }, synthBName { virtualPortName (2) };

    ZentrelProcessor processor;
};
} // namespace

//==============================================================================
TEST (RealDeviceListing, ShowsEverySubscribablePortInTheSequencersOrder)
{
    auto& devices = MidiDevices::system();
    const auto inputs = namesOf (devices.getInputs());
    const auto outputs = namesOf (devices.getOutputs());

    EXPECT_EQ (inputs, devicePortNamesWhere ([] (const SequencerPort& p) { return p.subscribableForReading; }))
        << "inputs are the ports others can read from, in client and port order";
    EXPECT_EQ (outputs, devicePortNamesWhere ([] (const SequencerPort& p) { return p.subscribableForWriting; }))
        << "outputs are the ports others can write to, in client and port order";

    const std::vector<std::string> expected { "Midi Through Port-0", virtualPortName (0), virtualPortName (1),
                                              virtualPortName (2), virtualPortName (3) };
    EXPECT_TRUE (containsInOrder (inputs, expected)) << "inputs: " << ::testing::PrintToString (inputs);
    EXPECT_TRUE (containsInOrder (outputs, expected)) << "outputs: " << ::testing::PrintToString (outputs);

    ZentrelProcessor processor;
    const auto asStrings = [] (const juce::StringArray& names)
    {
        std::vector<std::string> result;

        for (const auto& name : names)
            result.push_back (name.toStdString());

        return result;
    };
    EXPECT_EQ (asStrings (processor.getAvailableMidiInputs()), inputs);
    EXPECT_EQ (asStrings (processor.getAvailableMidiOutputs()), outputs);
}

TEST_F (RealDevices, BindingByExactNameOpensBothDevicesAndNotesBecomeControllers)
{
    bindKeysToSynthA();
    ASSERT_TRUE (keys.write ("96 3C 64 86 3C 00"));

    const std::vector<WireMessage> expected { "B7 14 7F", "B7 14 00" };
    EXPECT_EQ (synthA.readAtLeast (2, arrivalTimeout), expected);
    EXPECT_EQ (drainBlock (processor), expected) << "the same controllers wait for the next block";
}

TEST_F (RealDevices, NameDifferingInCaseOrSpacesBindsNothingAndClosesThePreviousDevice)
{
    const auto exact = virtualPortName (0);
    const std::vector<std::string> nearMisses { "virmidi " + exact.substr (8), "VIRMIDI " + exact.substr (8),
                                                " " + exact, exact + " ", "VirMIDI  " + exact.substr (8),
                                                "VirMIDI" + exact.substr (8), "midi through port-0", "" };

    for (const auto& name : nearMisses)
    {
        SCOPED_TRACE ("name '" + name + "'");

        processor.setMidiInput (keysName);
        processor.setMidiOutput (keysName);
        ASSERT_EQ (processor.midiInputName, keysName);
        ASSERT_EQ (processor.midiOutputName, keysName);

        processor.setMidiInput (name);
        processor.setMidiOutput (name);

        EXPECT_TRUE (processor.midiInputName.isEmpty());
        EXPECT_TRUE (processor.midiOutputName.isEmpty());
        EXPECT_TRUE (readersOf (0).empty()) << "the input was closed and nothing else subscribed";
        EXPECT_TRUE (writersTo (0).empty()) << "the output was closed and nothing else subscribed";
    }
}

TEST_F (RealDevices, RebindingTheSameNameReopensItAndMessagesFlowOnce)
{
    bindKeysToSynthA();
    bindKeysToSynthA();

    // The second note marks the end: a duplicate of the first would arrive before it.
    ASSERT_TRUE (keys.write ("96 30 64 96 32 64"));
    ASSERT_TRUE (synthA.waitFor ("B7 16 7F", arrivalTimeout));
    EXPECT_EQ (synthA.received(), (std::vector<WireMessage> { "B7 14 7F", "B7 16 7F" }));
}

TEST_F (RealDevices, SwitchingTheInputToAnotherDeviceKeepsNotesFlowing)
{
    RawMidiPort otherKeys { virtualRawDevice (3), RawMidiPort::Direction::write };
    ASSERT_TRUE (otherKeys.isOpen()) << otherKeys.getError();

    bindKeysToSynthA();
    ASSERT_TRUE (keys.write ("96 3C 64"));
    ASSERT_TRUE (synthA.waitFor ("B7 14 7F", arrivalTimeout));

    processor.setMidiInput (virtualPortName (3));
    ASSERT_EQ (processor.midiInputName, juce::String (virtualPortName (3)));

    // Notes from the old device are ignored now; the last note marks the end.
    ASSERT_TRUE (keys.write ("96 3E 64"));
    ASSERT_TRUE (otherKeys.write ("86 3C 00 96 40 64"));
    ASSERT_TRUE (synthA.waitFor ("B7 18 7F", arrivalTimeout)) << "the new input delivers";
    EXPECT_EQ (synthA.received(), (std::vector<WireMessage> { "B7 14 7F", "B7 14 00", "B7 18 7F" }));
}

//==============================================================================
namespace
{
/** The system's devices, with every output send recorded per opened port, and sends to a
    port after it was closed reported. */
class RecordingDevices final : public MidiDevices
{
public:
    struct Send
    {
        int port = 0;
        std::string device, message;
    };

    juce::Array<juce::MidiDeviceInfo> getInputs() override  { return MidiDevices::system().getInputs(); }
    juce::Array<juce::MidiDeviceInfo> getOutputs() override { return MidiDevices::system().getOutputs(); }

    /** Inputs count what they deliver. */
    std::unique_ptr<MidiInputPort> openInput (const juce::String& identifier, juce::MidiInputCallback& callback) override
    {
        auto port = std::make_unique<CountingInput> (callback, delivered);
        port->real = MidiDevices::system().openInput (identifier, *port);
        return port->real != nullptr ? std::move (port) : nullptr;
    }

    std::unique_ptr<MidiOutputPort> openOutput (const juce::String& identifier) override
    {
        juce::String name;

        for (const auto& device : getOutputs())
            if (device.identifier == identifier)
                name = device.name;

        auto real = MidiDevices::system().openOutput (identifier);

        if (real == nullptr)
            return nullptr;

        const std::lock_guard<std::mutex> lock (mutex);
        const auto serial = (int) portOpen.size();
        portOpen.push_back (true);
        return std::make_unique<Port> (*this, serial, name.toStdString(), std::move (real));
    }

    std::vector<Send> sends() const
    {
        const std::lock_guard<std::mutex> lock (mutex);
        return log;
    }

    std::vector<std::string> problems() const
    {
        const std::lock_guard<std::mutex> lock (mutex);
        return faults;
    }

    int portsOpened() const
    {
        const std::lock_guard<std::mutex> lock (mutex);
        return (int) portOpen.size();
    }

    std::atomic<int> delivered { 0 };

private:
    struct CountingInput final : public MidiInputPort,
                                 public juce::MidiInputCallback
    {
        CountingInput (juce::MidiInputCallback& t, std::atomic<int>& c) : target (t), count (c) {}
        ~CountingInput() override { real.reset(); }

        void start() override { real->start(); }
        void stop() override  { real->stop(); }

        void handleIncomingMidiMessage (juce::MidiInput* source, const juce::MidiMessage& message) override
        {
            target.handleIncomingMidiMessage (source, message);
            ++count;
        }

        juce::MidiInputCallback& target;
        std::atomic<int>& count;
        std::unique_ptr<MidiInputPort> real;
    };

    struct Port final : public MidiOutputPort
    {
        Port (RecordingDevices& o, int s, std::string d, std::unique_ptr<MidiOutputPort> r)
            : owner (o), serial (s), device (std::move (d)), real (std::move (r)) {}

        ~Port() override
        {
            real.reset();
            const std::lock_guard<std::mutex> lock (owner.mutex);
            owner.portOpen[(size_t) serial] = false;
        }

        void sendMessageNow (const juce::MidiMessage& message) override
        {
            {
                const std::lock_guard<std::mutex> lock (owner.mutex);

                if (! owner.portOpen[(size_t) serial])
                    owner.faults.push_back ("send to closed port " + std::to_string (serial));

                const auto hex = juce::String::toHexString (message.getRawData(), message.getRawDataSize());
                owner.log.push_back ({ serial, device, hex.toUpperCase().toStdString() });
            }

            real->sendMessageNow (message);
        }

        RecordingDevices& owner;
        const int serial;
        const std::string device;
        std::unique_ptr<MidiOutputPort> real;
    };

    mutable std::mutex mutex;
    std::vector<bool> portOpen;
    std::vector<Send> log;
    std::vector<std::string> faults;
};
} // namespace

// Notes stream in on the MIDI thread while the message thread keeps switching the output
// between two devices. Every note must still be tracked, every controller must go to the old
// device or the new one and come out of it, in order, and none may go to a closed port.
TEST (RealDeviceSwitchingThreads, SwitchingTheOutputWhileNotesArriveLosesNothingAndNeverSendsToAClosedPort)
{
    RawMidiPort keys { virtualRawDevice (0), RawMidiPort::Direction::write };
    RawMidiPort synthA { virtualRawDevice (1), RawMidiPort::Direction::read };
    RawMidiPort synthB { virtualRawDevice (2), RawMidiPort::Direction::read };
    ASSERT_TRUE (keys.isOpen() && synthA.isOpen() && synthB.isOpen());

    RecordingDevices devices;
    ZentrelProcessor processor (devices);
    const juce::String names[] { virtualPortName (1), virtualPortName (2) };
    processor.setMidiInput (virtualPortName (0));
    processor.setMidiOutput (names[0]);
    ASSERT_EQ (processor.midiOutputName, names[0]);

    constexpr int numNotes = 300;
    std::vector<WireMessage> expected;

    for (int i = 0; i < numNotes; ++i)
    {
        const auto controller = juce::String::toHexString (20 + i % 12).paddedLeft ('0', 2).toUpperCase().toStdString();
        expected.push_back ("B7 " + controller + " 7F");
        expected.push_back ("B7 " + controller + " 00");
    }

    std::atomic<int> switches { 0 };
    std::atomic<bool> writing { true }, writeFailed { false };

    // Every ten messages the writer lets a switch happen first, so notes and switches interleave
    // however fast either side is. It also keeps at most a few messages in flight, as a player
    // would: a flood overruns the sequencer's queue of the receiving client, which then drops
    // events before they reach the framework.
    std::thread writer ([&]
    {
        for (int i = 0; i < 2 * numNotes && ! writeFailed; ++i)
        {
            const auto handledEnough = std::chrono::steady_clock::now() + 5s;

            while (i - devices.delivered.load() > 16 && std::chrono::steady_clock::now() < handledEnough)
                std::this_thread::yield();

            const auto note = juce::String::toHexString (48 + (i / 2) % 12).toUpperCase().toStdString();

            if (! keys.write ((i % 2 == 0 ? "96 " : "86 ") + note + (i % 2 == 0 ? " 64" : " 00")))
                writeFailed = true;

            if (i % 10 == 9)
            {
                const auto target = i / 10;
                const auto giveUp = std::chrono::steady_clock::now() + 5s;

                while (switches.load() <= target && std::chrono::steady_clock::now() < giveUp)
                    std::this_thread::yield();
            }
        }

        writing = false;
    });

    while (writing)
    {
        processor.setMidiOutput (names[(switches.load() + 1) % 2]);
        ++switches;
    }

    writer.join();
    ASSERT_FALSE (writeFailed);

    // All notes handled: the processor's own MIDI output holds every controller, in order.
    std::vector<std::string> queued;
    const auto deadline = std::chrono::steady_clock::now() + arrivalTimeout;

    while (queued.size() < expected.size() && std::chrono::steady_clock::now() < deadline)
    {
        const auto more = drainBlock (processor);
        queued.insert (queued.end(), more.begin(), more.end());

        if (more.empty())
            std::this_thread::sleep_for (5ms);
    }

    EXPECT_EQ (queued, expected) << "no note is lost while the output is switched";

    processor.setMidiOutput ({});
    EXPECT_TRUE (devices.problems().empty()) << ::testing::PrintToString (devices.problems());

    const auto sends = devices.sends();
    std::map<std::string, std::vector<WireMessage>> sentTo;
    size_t matched = 0;

    for (const auto& send : sends)
    {
        const auto message = messagesFromHex (send.message).front();
        sentTo[send.device].push_back (message);

        while (matched < expected.size() && expected[matched] != message)
            ++matched;

        ASSERT_LT (matched++, expected.size()) << "sends follow the order of the notes: " << send.message;
    }

    const auto& toA = sentTo[names[0].toStdString()];
    const auto& toB = sentTo[names[1].toStdString()];
    EXPECT_EQ (synthA.readAtLeast (toA.size(), arrivalTimeout), toA) << "everything sent to A came out of A, in order";
    EXPECT_EQ (synthB.readAtLeast (toB.size(), arrivalTimeout), toB) << "everything sent to B came out of B, in order";

    EXPECT_EQ (sends.size(), expected.size()) << "every controller went to one of the two devices";
    EXPECT_GE (switches.load(), 2 * numNotes / 10) << "the switches interleaved with the notes";
    EXPECT_FALSE (toA.empty());
    EXPECT_FALSE (toB.empty());

    std::cout << "[          ] " << switches.load() << " output switches (" << devices.portsOpened() << " ports opened) while "
              << devices.delivered.load() << " notes arrived: " << queued.size() << " controllers formed, "
              << toA.size() << " sent to A, " << toB.size() << " to B" << std::endl;
}
