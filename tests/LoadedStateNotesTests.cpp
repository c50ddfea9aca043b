/*
 * Checks the lines that describe a loaded state. Each case's XML is packed into a binary block,
 * decoded by StateCodec::read, and then passed to LoadedStateNotes::describe as both the block and
 * the decoded settings. The lines that come back must match the case's list exactly, in number,
 * wording and order.
 */
#include "app/LoadedStateNotes.h"

#include <juce_audio_processors/juce_audio_processors.h>

#include <gtest/gtest.h>

namespace
{
// Packs the text with JUCE's own XML-to-binary helper. The parse result is dereferenced at once,
// so the text must be well-formed XML.
juce::MemoryBlock blockOf (const juce::String& xmlText)
{
    juce::MemoryBlock block;
    juce::AudioProcessor::copyXmlToBinary (*juce::parseXML (xmlText), block);
    return block;
}
} // namespace

// What a user is told after a load: each value the pickers cannot show, with what it does, and a
// state written by another program; nothing for a usual state.
TEST (LoadedStateNotes, SayWhatUnusualValuesDo)
{
    struct Case
    {
        const char* what;
        const char* xml;
        std::vector<std::string> expected;
    };

    // Twelve controllers follow from a base, so 116 is the highest that fits: 116 + 11 = 127. Base
    // 500 keeps its low 7 bits, 500 - 3 * 128 = 116, giving 116-127. Base 119 would run to 130,
    // and 128-130 come out as 0-2.
    const Case cases[] {
        { "usual", R"(<ZentrelState midiInput="" midiOutput="" inputChannel="3" outputChannel="16" baseCC="116"/>)", {} },
        { "out of range",
          R"(<ZentrelState midiInput="" midiOutput="" inputChannel="99" outputChannel="0" baseCC="500"/>)",
          { "input channel 99 is outside 1-16: no note is followed",
            "output channel 0 is outside 1-16: the controllers go out on channel 1",
            "base CC 500 is outside 0-116: the controllers sent are CC 116-127 (the number's low 7 bits)" } },
        { "a base that wraps", R"(<ZentrelState inputChannel="7" outputChannel="30" baseCC="119"/>)",
          { "output channel 30 is outside 1-16: the controllers go out on channel 16",
            "base CC 119 is outside 0-116: the controllers sent are CC 119-127 and then 0-2 (the number's low 7 bits)" } },
        { "any channel on", R"(<ZentrelState inputChannel="0" outputChannel="8" baseCC="20" anyChannel="1"/>)",
          { "input channel 0 is outside 1-16: no note is followed once \"Any input channel\" is off" } },
        { "another program's state", R"(<OtherSynth volume="3" preset="Pad"/>)",
          { "it is the state of another kind (\"OtherSynth\"), not of Zentrel: what Zentrel does not know was ignored, "
            "and every setting it lacks took its initial value" } },
    };

    for (const auto& c : cases)
    {
        SCOPED_TRACE (c.what);
        const auto block = blockOf (c.xml);
        const auto settings = StateCodec::read (block.getData(), (int) block.getSize());
        // Stops here on a failed read, since the settings are dereferenced below.
        ASSERT_TRUE (settings.has_value()) << "the processor loads every one of these";

        std::vector<std::string> lines;

        for (const auto& line : LoadedStateNotes::describe (block, *settings))
            lines.push_back (line.toStdString());

        EXPECT_EQ (lines, c.expected);
    }
}
