#include "engine/MidiBufferSplicing.h"
#include "support/ProcessorFixture.h"

#include <random>

namespace
{
juce::MidiMessage randomMessage (std::mt19937& random)
{
    // Controllers mostly, with the odd 1- and 2-byte message and a sysex of any length.
    switch (random() % 4)
    {
        case 0:  return juce::MidiMessage::programChange (1 + (int) (random() % 16), (int) (random() % 128));
        case 1:  return juce::MidiMessage (0xf8);
        case 2:
        {
            std::vector<juce::uint8> body (1 + random() % 40, 0x11);
            return juce::MidiMessage::createSysExMessage (body.data(), (int) body.size());
        }
        default: return juce::MidiMessage::controllerEvent (1 + (int) (random() % 16), (int) (random() % 128), (int) (random() % 128));
    }
}
} // namespace

// The fast placements must give byte for byte what juce::MidiBuffer::addEvent gives, for host
// buffers with events before, at and after sample 0, and any number of queued messages.
TEST (MidiBufferSplicing, PlacesMessagesExactlyWhereAddEventWould)
{
    const auto seed = std::random_device{}();
    SCOPED_TRACE ("seed " + std::to_string (seed));
    std::mt19937 random (seed);

    for (int round = 0; round < 300; ++round)
    {
        juce::MidiBuffer host;
        const auto hostEvents = (int) (random() % 12);

        for (int i = 0; i < hostEvents; ++i)
            host.addEvent (randomMessage (random), (int) (random() % 5) - 1); // samples -1 .. 3

        juce::MidiBuffer queueFast, queueFramework;
        const auto queued = (int) (random() % 70);

        for (int i = 0; i < queued; ++i)
        {
            const auto message = randomMessage (random);
            MidiBufferSplicing::appendAtSampleZero (queueFast, message);
            queueFramework.addEvent (message, 0);
        }

        ASSERT_EQ (eventsOf (queueFast), eventsOf (queueFramework)) << "round " << round;

        auto hostFast = host, hostFramework = host;
        MidiBufferSplicing::insertAfterSampleZero (hostFast, queueFast);
        hostFramework.addEvents (queueFramework, 0, -1, 0);

        ASSERT_EQ (eventsOf (hostFast), eventsOf (hostFramework)) << "round " << round;
        ASSERT_EQ (hostFast.getNumEvents(), hostEvents + queued);
    }
}
