/*
 * Follows one note from a bound input to the bound output and into the next block.
 */
#include "support/ProcessorFixture.h"

TEST_F (ProcessorFixture, NoteFromBoundInputReachesBoundOutputAndBlock)
{
    devices.setInputs ({ { "Keys", "in-1" } });
    devices.setOutputs ({ { "Synth", "out-1" } });
    processor->setMidiInput ("Keys");
    processor->setMidiOutput ("Synth");

    ASSERT_TRUE (devices.playAndWait ("in-1", { midiFromHex ("96 3C 64") }));

    const auto sent = devices.sentTo ("out-1");
    ASSERT_EQ (sent.size(), 1u);
    // Note 3C is 60, pitch class 0, so the controller is 20 + 0, hex 14; output channel 8 gives
    // status B7, and a switch turned on sends 7F.
    EXPECT_EQ (hexOf (sent[0].bytes), "B7 14 7F");
    EXPECT_EQ (runBlock(), std::vector<std::string> { "0: B7 14 7F" });
}
