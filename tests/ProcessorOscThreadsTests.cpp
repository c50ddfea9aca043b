/*
 * Plays scripted notes into the processor and compares, message by message, what reaches a UDP
 * receiver and the virtual output device. Each test opens its own receiver or gives targets that
 * must be refused, sets a target on the processor, then acts on it and reads the decoded datagrams
 * as text. Reading has two halves: one helper takes the expected number of messages, the other
 * drains the socket until it falls silent, which proves that nothing extra came or clears it for
 * the next step. Resending has to be off before a drain, or the silence may never come.
 */
#include "engine/StateCodec.h"
#include "support/LoopbackOsc.h"
#include "support/ProcessorFixture.h"

#include <string>
#include <vector>

// The app's processor with its OSC output and resend wired in, on virtual MIDI devices, sending
// over real UDP to a receiver on the loopback; liblo decodes what arrives.
namespace
{
// Stops at count, so surplus messages stay in the socket for receiveMore to find. After five
// seconds it returns what it has, and a lost message shows as a failed comparison instead of a
// hang. The short wait for each datagram lets the deadline be checked even when nothing arrives.
std::vector<std::string> receive (const LoopbackSocket& receiver, size_t count)
{
    std::vector<std::string> messages;
    const auto deadline = std::chrono::steady_clock::now() + std::chrono::seconds (5);

    while (messages.size() < count && std::chrono::steady_clock::now() < deadline)
        if (const auto datagram = receiver.receive (std::chrono::milliseconds (50)))
            messages.push_back (decode (*datagram));

    return messages;
}

/** Whatever else arrives within a short while: nothing, when all was received. */
std::vector<std::string> receiveMore (const LoopbackSocket& receiver)
{
    std::vector<std::string> messages;

    // Each datagram restarts the 150 ms wait, so a sender repeating faster than that, such as a 50
    // ms resend, would keep this loop going.
    while (const auto datagram = receiver.receive (std::chrono::milliseconds (150)))
        messages.push_back (decode (*datagram));

    return messages;
}

juce::String loopbackTarget (const LoopbackSocket& receiver)
{
    return "127.0.0.1:" + juce::String (receiver.port);
}

struct ProcessorOscThreads : ProcessorFixture
{
    // Builds messages on channel 7, the one the tests expect to be heard; a velocity of 0 stands
    // for a note-off, so { 64, 0 } releases note 64.
    std::vector<juce::MidiMessage> notes (std::initializer_list<std::pair<int, int>> noteAndVelocity)
    {
        std::vector<juce::MidiMessage> messages;

        for (const auto& [note, velocity] : noteAndVelocity)
            messages.push_back (velocity > 0 ? juce::MidiMessage::noteOn (7, note, (juce::uint8) velocity)
                                             : juce::MidiMessage::noteOff (7, note));

        return messages;
    }
};
} // namespace

TEST_F (ProcessorOscThreads, AScriptedNoteStreamArrivesAsExactlyItsMessages)
{
    LoopbackSocket receiver;
    bindKeysAndSynth();
    EXPECT_EQ (processor->setOscTarget (loopbackTarget (receiver), "/zentrel"), "");

    // E, C below it (C/E turns into C once the bass is C), G: C major; then E released; then a
    // note on another channel (ignored), and C released: G alone, a set class.
    ASSERT_TRUE (devices.playAndWait ("in-1", notes ({ { 64, 100 }, { 60, 100 }, { 67, 100 }, { 64, 0 } })));
    // Note 50 is pitch class 2 (50 % 12), so if channel 3 were heard, a "/zentrel/pc/2" message
    // would break the expected list.
    auto ignored = juce::MidiMessage::noteOn (3, 50, (juce::uint8) 100);
    ASSERT_TRUE (devices.playAndWait ("in-1", { ignored }));
    ASSERT_TRUE (devices.playAndWait ("in-1", notes ({ { 60, 0 } })));

    // Every change gives three messages in this order: the pitch class, the set, the chord. The
    // set has bit p on for pitch class p: E gives 1 << 4 = 16, C adds 1 for 17, G adds 128 for
    // 145; releasing E leaves 129, and releasing C leaves 128.
    const std::vector<std::string> expected {
        "/zentrel/pc/4 i 1", "/zentrel/set i 16",  "/zentrel/chord s [0] <0,0,0,0,0,0>",
        "/zentrel/pc/0 i 1", "/zentrel/set i 17",  "/zentrel/chord s [0,4] <0,0,0,1,0,0>",
        "/zentrel/pc/7 i 1", "/zentrel/set i 145", "/zentrel/chord s C",
        "/zentrel/pc/4 i 0", "/zentrel/set i 129", "/zentrel/chord s C5",
        "/zentrel/pc/0 i 0", "/zentrel/set i 128", "/zentrel/chord s [0] <0,0,0,0,0,0>",
    };
    EXPECT_EQ (receive (receiver, expected.size()), expected);
    EXPECT_EQ (receiveMore (receiver), std::vector<std::string>());

    // The controllers are those of a build without OSC.
    EXPECT_EQ (hexesOf (devices.sentTo ("out-1")),
               (std::vector<std::string> { "B7 18 7F", "B7 14 7F", "B7 1B 7F", "B7 18 00", "B7 14 00" }));
    EXPECT_EQ (processor->getHeldSetOutputs().getOsc().getDroppedCount(), 0u);
}

TEST_F (ProcessorOscThreads, ThePrefixAndTheResendReachTheReceiverAndStopWhenSwitchedOff)
{
    LoopbackSocket receiver;
    bindKeysAndSynth();
    EXPECT_EQ (processor->setOscTarget (loopbackTarget (receiver), "/lights/keys"), "");
    ASSERT_TRUE (devices.playAndWait ("in-1", notes ({ { 62, 100 } })));
    EXPECT_EQ (receive (receiver, 3), (std::vector<std::string> { "/lights/keys/pc/2 i 1", "/lights/keys/set i 4", "/lights/keys/chord s [0] <0,0,0,0,0,0>" }));

    // Marks where the resent controllers begin in the device's list, so it has to be read before
    // the resend is switched on.
    const auto sentBefore = devices.sentTo ("out-1").size();
    processor->setResendPeriod (50);

    // A resend: the twelve states to the output device, the whole state to the OSC target.
    std::vector<std::string> state;

    for (int p = 0; p < 12; ++p)
        state.push_back ("/lights/keys/pc/" + std::to_string (p) + " i " + (p == 2 ? "1" : "0"));

    state.insert (state.end(), { "/lights/keys/set i 4", "/lights/keys/chord s [0] <0,0,0,0,0,0>" });
    EXPECT_EQ (receive (receiver, state.size()), state);
    EXPECT_EQ (receive (receiver, state.size()), state) << "the next period";
    // Two resends of twelve controllers make 24; the device is polled because its messages arrive
    // independently of the OSC ones.
    ASSERT_TRUE (waitUntil ([&] { return devices.sentTo ("out-1").size() >= sentBefore + 24; }, std::chrono::seconds (5)));

    const auto sent = hexesOf (devices.sentTo ("out-1"));

    for (int p = 0; p < 12; ++p)
        EXPECT_EQ (sent[sentBefore + (size_t) p], hexOf (ZentrelProcessor::makeControllerMessage (8, 20, p, p == 2))) << p;

    processor->setResendPeriod (0);
    EXPECT_EQ (processor->setOscTarget ({}, "/lights/keys"), "");
    receiveMore (receiver); // what was on its way
    // Counted after the drain, whose silence of at least 150 ms gives controllers from a last
    // resend time to arrive. The release of note 62 then adds exactly one.
    const auto sentAfterStop = devices.sentTo ("out-1").size();
    ASSERT_TRUE (devices.playAndWait ("in-1", notes ({ { 62, 0 } })));
    EXPECT_EQ (receiveMore (receiver), std::vector<std::string>()) << "no OSC once the target is taken away";
    EXPECT_EQ (devices.sentTo ("out-1").size(), sentAfterStop + 1) << "no resend once switched off";
}

TEST_F (ProcessorOscThreads, ATargetThatDoesNotWorkSaysWhyIsKeptAndSendsNothing)
{
    struct Case
    {
        const char* target;
        const char* prefix;
        const char* problemStart;
    };

    // In turn: no port, a port above 65535, a host name under the reserved .invalid domain, which
    // never resolves, and a prefix without the leading slash that OSC addresses need.
    const std::vector<Case> cases {
        { "127.0.0.1", "/zentrel", "" },
        { "127.0.0.1:99999", "/zentrel", "" },
        { "no-such-host.invalid:7700", "/zentrel", "The OSC host 'no-such-host.invalid' cannot be found" },
        { "127.0.0.1:7700", "zentrel", "" },
    };

    // One processor takes all the cases in turn, so the problem and the stored target must be
    // replaced each time, not left from the case before.
    for (const auto& c : cases)
    {
        const auto problem = processor->setOscTarget (c.target, c.prefix);
        EXPECT_TRUE (problem.isNotEmpty()) << c.target << " " << c.prefix;
        EXPECT_TRUE (problem.startsWith (c.problemStart)) << problem;
        EXPECT_EQ (processor->getOscProblem(), problem);
        EXPECT_FALSE (processor->getHeldSetOutputs().isSendingOsc());
        EXPECT_EQ (processor->getSettings().oscTarget, juce::String (c.target)) << "kept as asked, as a device name is";
    }
}

TEST_F (ProcessorOscThreads, TheOutputsAreStoredOnlyWhenChosenAndComeBackWithTheState)
{
    juce::MemoryBlock defaults;
    processor->getStateInformation (defaults);
    EXPECT_EQ (defaults.getSize(), 137u) << "the default block is unchanged";

    LoopbackSocket receiver;
    processor->setOscTarget (loopbackTarget (receiver), "/stage");
    processor->setResendPeriod (250);
    processor->setShowingChord (true);

    juce::MemoryBlock chosen;
    processor->getStateInformation (chosen);
    // The text starts 8 bytes into the block and the last byte is left out, hence the 9: a block
    // of 137 bytes would hold 128 bytes of text.
    const auto text = juce::String::fromUTF8 (static_cast<const char*> (chosen.getData()) + 8, (int) chosen.getSize() - 9);
    EXPECT_TRUE (text.contains ("oscTarget=\"" + loopbackTarget (receiver) + "\"")) << text;
    EXPECT_TRUE (text.contains ("oscPrefix=\"/stage\"")) << text;
    EXPECT_TRUE (text.contains ("resendEveryMs=\"250\"")) << text;
    EXPECT_TRUE (text.contains ("showChord=\"1\"")) << text;

    // Another processor given the block sends to the same receiver, with the same prefix, and
    // resends at the same period.
    processor->setResendPeriod (0);
    // The first processor must fall silent, or its messages would mix with the other's at the
    // shared receiver. The block was saved before this, so it still carries the target and the 250
    // ms period.
    processor->setOscTarget ({}, "/stage");
    receiveMore (receiver);

    // Declared before the processor that is built on it, so it is destroyed after it.
    VirtualMidiDevices otherDevices;
    ZentrelProcessor other (otherDevices);
    other.setStateInformation (chosen.getData(), (int) chosen.getSize());
    EXPECT_EQ (other.getSettings().oscTarget, loopbackTarget (receiver));
    EXPECT_EQ (other.getSettings().resendEveryMs, 250);
    EXPECT_TRUE (other.isShowingChord());
    EXPECT_TRUE (other.getHeldSetOutputs().isSendingOsc());

    // No note is played to the second processor, so its whole state is twelve zeros and a set with
    // no bit on.
    std::vector<std::string> nothingHeld;

    for (int p = 0; p < 12; ++p)
        nothingHeld.push_back ("/stage/pc/" + std::to_string (p) + " i 0");

    nothingHeld.insert (nothingHeld.end(), { "/stage/set i 0", "/stage/chord s " });
    EXPECT_EQ (receive (receiver, nothingHeld.size()), nothingHeld);
}
