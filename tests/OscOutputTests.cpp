/*
 * Checks the parts of the OSC output that can be tested without a sender thread: reading and
 * resolving a target, checking an address prefix, and the ring of messages between writer and
 * reader. The target and prefix tests are tables of texts, where an empty error means the text was
 * accepted. The queue tests write and then drain on the same thread, so how far the reader falls
 * behind, and with it each expected loss, is exact and repeatable. Those losses are worked out
 * from OscMessageQueue::capacity, so the ring may change its size without new numbers here.
 */
#include "osc/OscMessageQueue.h"
#include "osc/OscTarget.h"

#include <gtest/gtest.h>

#include <memory>
#include <string>
#include <vector>

TEST (OscTarget, ReadsHostAndPort)
{
    struct Case
    {
        const char* text;
        const char* host;
        int port;
    };

    // Ports 1 and 65535 are the ends of the accepted range. The brackets around an IPv6 host are
    // taken off, and leading zeros do not make a port octal: 007 is 7.
    const Case cases[] {
        { "127.0.0.1:7700", "127.0.0.1", 7700 },
        { "lights.local:9000", "lights.local", 9000 },
        { "localhost:1", "localhost", 1 },
        { "10.0.0.2:65535", "10.0.0.2", 65535 },
        { "[::1]:7700", "::1", 7700 },
        { "host:007", "host", 7 },
    };

    for (const auto& c : cases)
    {
        SCOPED_TRACE (c.text);
        const auto parsed = OscTarget::parse (c.text);
        // Success is an empty error text; the host and port are compared in any case.
        EXPECT_EQ (parsed.error, "");
        EXPECT_EQ (parsed.target.host, c.host);
        EXPECT_EQ (parsed.target.port, c.port);
    }
}

TEST (OscTarget, TextsThatCannotBeReadSayWhy)
{
    struct Case
    {
        const char* text;
        const char* error;
    };

    // The port rows sit just outside the range at 0 and 65536, and the twenty nines exceed 64
    // bits, so a number that wraps round must not pass as a port. An IPv6 address without brackets
    // gets its own text, since its last colon could belong to the address or the port.
    const Case cases[] {
        { "", "No OSC target given: expected HOST:PORT, e.g. 127.0.0.1:7700." },
        { "localhost", "The OSC target 'localhost' has no port: expected HOST:PORT, e.g. 127.0.0.1:7700." },
        { ":7700", "The OSC target ':7700' has no host: expected HOST:PORT, e.g. 127.0.0.1:7700." },
        { "host:", "The OSC target 'host:' cannot be read: the port must be a number from 1 to 65535." },
        { "host:0", "The OSC target 'host:0' cannot be read: the port must be a number from 1 to 65535." },
        { "host:65536", "The OSC target 'host:65536' cannot be read: the port must be a number from 1 to 65535." },
        { "host:99999999999999999999", "The OSC target 'host:99999999999999999999' cannot be read: the port must be a number from 1 to 65535." },
        { "host:-1", "The OSC target 'host:-1' cannot be read: the port must be a number from 1 to 65535." },
        { "host:77 00", "The OSC target 'host:77 00' cannot be read: the port must be a number from 1 to 65535." },
        { "::1:7700", "The OSC target '::1:7700' cannot be read: an IPv6 address goes in brackets, e.g. [::1]:7700." },
        { "[::1]7700", "The OSC target '[::1]7700' cannot be read: expected HOST:PORT, e.g. 127.0.0.1:7700, or [IPv6]:PORT." },
        { "[::1", "The OSC target '[::1' cannot be read: expected HOST:PORT, e.g. 127.0.0.1:7700, or [IPv6]:PORT." },
        { "[]:7700", "The OSC target '[]:7700' has no host: expected HOST:PORT, e.g. 127.0.0.1:7700." },
        { "my host:7700", "The OSC target 'my host:7700' cannot be read: the host holds a space or a character that is not plain ASCII." },
    };

    for (const auto& c : cases)
    {
        SCOPED_TRACE (c.text);
        // The whole sentence is compared, so a new wording in OscTarget::parse() has to be entered
        // in the table as well.
        EXPECT_EQ (OscTarget::parse (c.text).error, c.error);
    }
}

TEST (OscTarget, ResolvesToANumericAddressOrSaysTheHostCannotBeFound)
{
    // A numeric host comes back unchanged, with the port passed through.
    const auto numeric = ResolvedOscTarget::resolve ({ "127.0.0.1", 7700 });
    EXPECT_EQ (numeric.error, "");
    EXPECT_EQ (numeric.numericHost, "127.0.0.1");
    EXPECT_EQ (numeric.port, 7700);

    const auto named = ResolvedOscTarget::resolve ({ "localhost", 9000 });
    EXPECT_EQ (named.error, "");
    // Which loopback address the name gives depends on the machine's own set-up, so both are
    // accepted.
    EXPECT_TRUE (named.numericHost == "127.0.0.1" || named.numericHost == "::1") << named.numericHost;

    // The .invalid domain never resolves.
    const auto missing = ResolvedOscTarget::resolve ({ "no-such-host.invalid", 7700 });
    // rfind() with position 0 tests that the text starts this way. The reason inside the
    // parentheses is left open.
    EXPECT_EQ (missing.error.rfind ("The OSC host 'no-such-host.invalid' cannot be found (", 0), 0u) << missing.error;
    EXPECT_EQ (missing.numericHost, "");
}

TEST (OscAddressPrefix, AcceptsPlainPathsAndRefusesWhatAnAddressCannotCarry)
{
    // An empty prefix is valid: the addresses then start directly with their own part, as in
    // /pc/0.
    for (const auto* valid : { "/zentrel", "", "/stage/keys", "/a-b_c.d/1" })
    {
        SCOPED_TRACE (valid);
        EXPECT_EQ (OscAddressPrefix::check (valid), "");
    }

    // Besides spaces and non-ASCII bytes, these hold the characters OSC reserves for address
    // patterns. A slash at the end is refused because the parts appended to the prefix start with
    // one, which would give /zentrel//pc/0.
    for (const auto* invalid : { "zentrel", "/zentrel/", "/", "/a b", "/a*", "/a?", "/a[1]", "/a{b}", "/a,b", "/a#", "/a//b", "/caf\xc3\xa9" })
    {
        SCOPED_TRACE (invalid);
        EXPECT_NE (OscAddressPrefix::check (invalid), "") << "an address with this prefix is not a plain OSC address";
    }
}

//==============================================================================
namespace
{
// Sets the fields a switch uses and leaves the others at their defaults, which describe() prints
// too.
OscMessage switchMessage (int pitchClass, bool isOn)
{
    OscMessage message;
    message.kind = OscMessage::Kind::pitchClass;
    message.pitchClass = (std::uint8_t) pitchClass;
    message.isOn = isOn;
    return message;
}

// Bit n of states stands for pitch class n, so 0x891 holds 0, 4, 7 and 11. The lowest class is
// cast to a signed type to keep -1, the value that goes with an empty set.
OscMessage setMessage (int states, int lowestPitchClass = -1, bool resendChord = false)
{
    OscMessage message;
    message.kind = OscMessage::Kind::set;
    message.states = (std::uint16_t) states;
    message.lowestPitchClass = (std::int8_t) lowestPitchClass;
    message.resendChord = resendChord;
    return message;
}

// Leaves changedClasses out and prints each kind other than pitchClass as "set", so change
// messages have to be compared with == instead. std::to_string takes the small fields as numbers,
// where a stream would print the 8-bit ones as characters.
std::string describe (const OscMessage& message)
{
    return (message.kind == OscMessage::Kind::pitchClass ? "pc " : "set ") + std::to_string (message.pitchClass) + " "
           + std::to_string (message.isOn) + " " + std::to_string (message.states) + " "
           + std::to_string (message.lowestPitchClass) + " " + std::to_string (message.resendChord);
}

// Hands over what is waiting in the order the queue gives it, and overwrites lost with the count
// of this drain.
std::vector<std::string> drainAll (OscMessageQueue& queue, std::uint64_t& lost)
{
    std::vector<std::string> seen;
    lost = queue.drain ([&] (const OscMessage& message) { seen.push_back (describe (message)); });
    return seen;
}
} // namespace

TEST (OscMessageQueue, GivesEachMessageOnceInOrderWithItsContent)
{
    auto queue = std::make_unique<OscMessageQueue>();
    // Takes the fields to their ends: the highest and lowest class, all twelve held, none held
    // with -1, and resendChord both ways.
    const OscMessage written[] {
        switchMessage (11, true),
        switchMessage (0, false),
        setMessage (0xfff, 11),
        setMessage (0x891, 0, true),
        setMessage (0, -1),
        setMessage (0x800, 11, false),
    };

    std::vector<std::string> expected;

    for (const auto& message : written)
    {
        queue->write (message);
        expected.push_back (describe (message));
    }

    // Starts at a wrong value, so the 0 expected below has to come from the drain.
    std::uint64_t lost = 99;
    EXPECT_EQ (drainAll (*queue, lost), expected);
    EXPECT_EQ (lost, 0u);

    EXPECT_TRUE (drainAll (*queue, lost).empty()) << "a message was handed out twice";

    // A queue that has been drained empty must still take up the next write.
    queue->write (switchMessage (3, true));
    EXPECT_EQ (drainAll (*queue, lost), std::vector<std::string> { describe (switchMessage (3, true)) });
}

TEST (OscMessageQueue, AReaderMoreThanARingBehindLosesTheOldestAndCountsThem)
{
    auto queue = std::make_unique<OscMessageQueue>();
    const auto capacity = (int) OscMessageQueue::capacity;

    struct Case
    {
        int written, kept;
    };

    // Up to a whole ring waits without loss; beyond it the reader goes on with the newest half.
    const Case cases[] {
        { 100, 100 },
        { capacity, capacity },
        { capacity + 1, capacity / 2 },
        { capacity + 300, capacity / 2 },
        { 6 * capacity + 17, capacity / 2 },
        { capacity, capacity }, // after all that, a full ring is still kept whole
    };

    // The cases share one queue, so each starts at the ring position where the last one ended,
    // with everything before it drained.
    for (const auto& c : cases)
    {
        SCOPED_TRACE (c.written);

        // The number of the write travels in the twelve bits of states, so it starts again at 0
        // after 4095; the expected values below are masked in the same way.
        for (int value = 0; value < c.written; ++value)
            queue->write (setMessage (value & 0xfff));

        std::uint64_t lost = 0;
        const auto seen = drainAll (*queue, lost);
        EXPECT_EQ (lost, (std::uint64_t) (c.written - c.kept));
        ASSERT_EQ (seen.size(), (size_t) c.kept);
        // With k of w messages kept, the first one seen is write w - k, counted from 0: for
        // capacity + 300 written, that is capacity / 2 + 300.
        EXPECT_EQ (seen.front(), describe (setMessage ((c.written - c.kept) & 0xfff))) << "the newest are kept";
        EXPECT_EQ (seen.back(), describe (setMessage ((c.written - 1) & 0xfff)));
    }
}

TEST (OscMessageQueue, SkippingWrittenMessagesStartsAfterThem)
{
    auto queue = std::make_unique<OscMessageQueue>();

    for (int value = 0; value < 5000; ++value)
        queue->write (setMessage (value & 0xfff));

    // Moves the reader past everything written so far. The drain below must neither hand those
    // messages out nor count them.
    queue->skipWritten();
    queue->write (setMessage (7));

    std::uint64_t lost = 0;
    EXPECT_EQ (drainAll (*queue, lost), std::vector<std::string> { describe (setMessage (7)) });
    EXPECT_EQ (lost, 0u) << "skipped messages are not losses";
}

namespace
{
// changedClasses marks the switches that moved, one bit per pitch class, and states is the held
// set after the change.
OscMessage changeMessage (int changedClasses, int states, int lowestPitchClass = -1, bool resendChord = false)
{
    OscMessage message;
    message.kind = OscMessage::Kind::change;
    message.changedClasses = (std::uint16_t) changedClasses;
    message.states = (std::uint16_t) states;
    message.lowestPitchClass = (std::int8_t) lowestPitchClass;
    message.resendChord = resendChord;
    return message;
}
} // namespace

TEST (OscMessageQueue, AChangeIsOneWriteWithAllItsContent)
{
    auto queue = std::make_unique<OscMessageQueue>();
    // The two masks are chosen to differ, so that a mix-up in packing shows: 0xfff changed with
    // 0x891 held, two classes changed with none held, and none changed with one held.
    const OscMessage written[] {
        changeMessage (0x001, 0x001, 0),
        changeMessage (0xfff, 0x891, 11, true), // a resend: every class
        changeMessage (0x090, 0x000, -1),       // All Notes Off of two classes
        changeMessage (0x000, 0x800, 11),
        switchMessage (5, true),                // the other kinds beside it keep theirs
        setMessage (0x284, 2),
    };

    for (const auto& message : written)
        queue->write (message);

    // Keeps the messages themselves, as describe() would hide a wrong changedClasses.
    std::vector<OscMessage> seen;
    EXPECT_EQ (queue->drain ([&] (const OscMessage& message) { seen.push_back (message); }), 0u);
    // Stops the test on a wrong count, as the loop below indexes written by the size of seen.
    ASSERT_EQ (seen.size(), std::size (written));

    for (size_t i = 0; i < seen.size(); ++i)
        EXPECT_TRUE (seen[i] == written[i]) << "message " << i << " came back as " << describe (seen[i]) << " changed "
                                            << seen[i].changedClasses;
}

TEST (OscMessageQueue, LostChangesAreCountedInTheMessagesTheyStoodFor)
{
    // A change of k classes stands for k switch messages and the set. Lost whole, it is counted
    // as all of them, so the count stays what the target missed however the writes were cut.
    struct Case
    {
        int changedClasses, messagesEach;
    };

    const auto capacity = (int) OscMessageQueue::capacity;

    // 0x090 has the bits of classes 4 and 7, so it stands for two switches and the set, 3
    // messages. All twelve give 13, and a change of the bass alone gives 1, the set.
    for (const auto& c : { Case { 0x001, 2 }, Case { 0x090, 3 }, Case { 0xfff, 13 }, Case { 0x000, 1 } })
    {
        SCOPED_TRACE (c.changedClasses);
        auto queue = std::make_unique<OscMessageQueue>();
        // Goes round the ring three times and a little more. By the drain, 2 * capacity + 5
        // changes have been overwritten, so their weight cannot be read from the slots any more.
        const auto written = 3 * capacity + 5;

        for (int n = 0; n < written; ++n)
            queue->write (changeMessage (c.changedClasses, n & 0xfff));

        std::vector<OscMessage> seen;
        const auto lost = queue->drain ([&] (const OscMessage& message) { seen.push_back (message); });
        ASSERT_EQ (seen.size(), (size_t) capacity / 2) << "the newest half ring is kept";
        EXPECT_EQ (seen.back().states, (written - 1) & 0xfff);
        // The writes lost number 2.5 * capacity + 5, and each counts with its full weight; for
        // 0x090 the drain must return three times that.
        EXPECT_EQ (lost, (std::uint64_t) ((written - capacity / 2) * c.messagesEach));
    }
}
