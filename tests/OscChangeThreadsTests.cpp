#include "osc/OscOutput.h"

#include <gtest/gtest.h>

#include <memory>
#include <mutex>
#include <string>
#include <vector>

// A change of the held set is one write, and the sender makes of it what the switches, the set
// and the chord were before: each changed class, lowest first, then the set and its chord.
namespace
{
struct Sent
{
    std::mutex mutex;
    std::vector<std::string> messages;
};

class RecordingTransport final : public OscTransport
{
public:
    explicit RecordingTransport (Sent& s) : sent (s) {}

    bool send (const std::string& address, char type, std::int32_t number, std::string_view text) override
    {
        const std::lock_guard<std::mutex> lock (sent.mutex);
        sent.messages.push_back (address + " " + (type == 's' ? std::string (text) : std::to_string (number)));
        return true;
    }

private:
    Sent& sent;
};
} // namespace

TEST (OscChangeThreads, AChangeSendsItsSwitchesLowestFirstThenTheSetAndTheChord)
{
    Sent sent;
    OscOutput output;
    output.start (std::make_unique<RecordingTransport> (sent), "/z");

    output.writeChange (0x091, 0x091, 0); // C, E and G at once (a chord from a host's block)
    output.writeChange (0x000, 0x091, 4); // no switch changed, the bass moved: C/E
    output.writeChange (0x011, 0x080, 7); // C and E off, G stays: a set class
    output.writeChange (0x080, 0x000, -1);
    output.writeState (0x004, 2);         // a resend: the twelve, the set, the chord even if unchanged
    output.stop();

    std::vector<std::string> expected { "/z/pc/0 1", "/z/pc/4 1", "/z/pc/7 1", "/z/set 145", "/z/chord C",
                                        "/z/set 145", "/z/chord C/E",
                                        "/z/pc/0 0", "/z/pc/4 0", "/z/set 128", "/z/chord [0] <0,0,0,0,0,0>",
                                        "/z/pc/7 0", "/z/set 0", "/z/chord " };

    for (int pitchClass = 0; pitchClass < 12; ++pitchClass)
        expected.push_back ("/z/pc/" + std::to_string (pitchClass) + (pitchClass == 2 ? " 1" : " 0"));

    expected.insert (expected.end(), { "/z/set 4", "/z/chord [0] <0,0,0,0,0,0>" });
    EXPECT_EQ (sent.messages, expected);
    EXPECT_EQ (output.getSentCount(), expected.size());
    EXPECT_EQ (output.getDroppedCount(), 0u);
}
