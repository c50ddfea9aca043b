/*
 * Pins down how the playing modes are stored in the saved state. Settings go through
 * StateCodec::write() to a binary block and back through StateCodec::read(), and the helpers
 * convert between such blocks and their XML text so tests can compare or craft it. A mode that is
 * off leaves no trace in the text, so settings without modes keep their exact bytes. The last test
 * repeats the round trip through whole processors.
 */
#include "engine/StateCodec.h"
#include "engine/XmlSafety.h"
#include "support/ProcessorFixture.h"

namespace
{
const std::string declaration = R"(<?xml version="1.0" encoding="UTF-8"?> )";
const std::string todaysAttributes = R"(midiInput="" midiOutput="" inputChannel="7" outputChannel="8" baseCC="20")";

// JUCE's binary form of XML is an 8-byte header, the text and a closing zero byte. A 137-byte
// block therefore yields 128 characters, and a block of 9 bytes or fewer holds no text.
std::string textOf (const juce::MemoryBlock& block)
{
    const auto* bytes = static_cast<const char*> (block.getData());
    return block.getSize() > 9 ? std::string (bytes + 8, bytes + block.getSize() - 1) : std::string();
}

// Parses the text and lets JUCE write it out again, so the block has a valid header. Text that
// does not parse is reported as a failure and gives an empty block.
juce::MemoryBlock blockOf (const std::string& text)
{
    juce::MemoryBlock block;
    juce::XmlDocument document (text);
    const auto xml = document.getDocumentElement();
    EXPECT_NE (xml, nullptr) << text;

    if (xml != nullptr)
        juce::AudioProcessor::copyXmlToBinary (*xml, block);

    return block;
}

std::optional<ZentrelSettings> readText (const std::string& text)
{
    const auto block = blockOf (text);
    return StateCodec::read (block.getData(), (int) block.getSize());
}

PlayingModes modesWith (bool countHeld, bool anyChannel, bool obeyAllNotesOff, bool tapMapping)
{
    PlayingModes modes;
    modes.countHeld = countHeld;
    modes.anyChannel = anyChannel;
    modes.obeyAllNotesOff = obeyAllNotesOff;
    modes.tapMapping = tapMapping;
    return modes;
}
} // namespace

TEST (PlayingModesState, ModesAreExtraAttributesWrittenOnlyWhenOn)
{
    struct Case
    {
        PlayingModes modes;
        std::string extra;
    };

    // The extra text starts with a space because it is appended straight after baseCC="20", and
    // the last row fixes the order of the attributes.
    const Case cases[] = {
        { {}, "" },
        { modesWith (true, false, false, false), R"( countHeld="1")" },
        { modesWith (false, true, false, false), R"( anyChannel="1")" },
        { modesWith (false, false, true, false), R"( obeyAllNotesOff="1")" },
        { modesWith (false, false, false, true), R"( tapMapping="1")" },
        { modesWith (true, true, true, true), R"( countHeld="1" anyChannel="1" obeyAllNotesOff="1" tapMapping="1")" },
    };

    for (const auto& c : cases)
    {
        SCOPED_TRACE ("extra attributes '" + c.extra + "'");
        ZentrelSettings settings;
        settings.playingModes = c.modes;

        const auto block = StateCodec::write (settings);
        const auto text = textOf (block);
        EXPECT_EQ (text, declaration + "<ZentrelState " + todaysAttributes + c.extra + "/>");
        // Each extra character adds one byte: the countHeld text is 14 characters, so that block
        // has 151 bytes.
        EXPECT_EQ (block.getSize(), 137 + c.extra.size()) << "every mode off is today's 137-byte block";

        // Today's reading rules take the block: it passes the screen before parsing, and reading
        // it back gives the same settings, so a save-load-save round trip is exact.
        EXPECT_TRUE (isSafeToParseAsXml (text.data(), text.size()));
        const auto read = StateCodec::read (block.getData(), (int) block.getSize());
        // Fatal, since the lines below dereference the optional.
        ASSERT_TRUE (read.has_value());
        EXPECT_TRUE (*read == settings);
        EXPECT_EQ (StateCodec::write (*read), block);
    }
}

TEST (PlayingModesState, ModeAttributesAreReadAsIntegersNonzeroMeaningOn)
{
    // Leading space, a sign and trailing text are tolerated, so " 7x" is on. "0x1" is off because
    // reading stops at the x after a 0, and "true" and "abc" are off because they hold no digits.
    // A number too big for 32 bits still counts as on.
    const std::vector<std::pair<std::string, bool>> values {
        { "1", true }, { "2", true }, { "-1", true }, { " 7x", true }, { "+1", true }, { "99999999999", true },
        { "0", false }, { "", false }, { "abc", false }, { "00", false }, { "- 1", false }, { "true", false }, { "0x1", false },
    };

    for (const auto& [value, isOn] : values)
    {
        SCOPED_TRACE ("value \"" + value + "\"");

        for (const auto* name : { "countHeld", "anyChannel", "obeyAllNotesOff", "tapMapping" })
        {
            SCOPED_TRACE (name);
            // Only this one attribute is present, which shows both that the others may be missing
            // and that a value does not spill over into another mode.
            const auto settings = readText (declaration + "<ZentrelState " + name + "=\"" + value + "\"/>");
            ASSERT_TRUE (settings.has_value());

            const auto& modes = settings->playingModes;
            const std::string which = name;
            EXPECT_EQ (modes.countHeld, which == "countHeld" && isOn);
            EXPECT_EQ (modes.anyChannel, which == "anyChannel" && isOn);
            EXPECT_EQ (modes.obeyAllNotesOff, which == "obeyAllNotesOff" && isOn);
            EXPECT_EQ (modes.tapMapping, which == "tapMapping" && isOn);
        }
    }

    // A block of today (no mode attributes) turns every mode off.
    const auto today = readText (declaration + "<ZentrelState " + todaysAttributes + "/>");
    ASSERT_TRUE (today.has_value());
    EXPECT_FALSE (today->playingModes.anyOn());
}

using PlayingModesStateFixture = ProcessorFixture;

TEST_F (PlayingModesStateFixture, ProcessorSavesAndRestoresItsModes)
{
    const auto allOn = modesWith (true, true, true, true);
    processor->setPlayingModes (allOn);

    juce::MemoryBlock saved;
    processor->getStateInformation (saved);
    EXPECT_NE (textOf (saved).find (R"(countHeld="1" anyChannel="1" obeyAllNotesOff="1" tapMapping="1")"), std::string::npos);

    // A second processor on the same devices, with its modes still at their defaults, so what it
    // reports after loading must come from the block.
    ZentrelProcessor restored (devices);
    restored.setStateInformation (saved.getData(), (int) saved.getSize());
    EXPECT_TRUE (restored.getPlayingModes() == allOn);

    // Loading a block of today turns the modes off again; so does switching each one off.
    const auto today = StateCodec::write ({});
    restored.setStateInformation (today.getData(), (int) today.getSize());
    EXPECT_FALSE (restored.getPlayingModes().anyOn());

    processor->setPlayingModes ({});
    juce::MemoryBlock again;
    processor->getStateInformation (again);
    // Compares whole blocks, so the device names, channels and base controller must also still be
    // at their defaults. This test therefore binds no devices.
    EXPECT_EQ (again, today) << "a processor whose modes were switched off again saves today's block";
    EXPECT_EQ (again.getSize(), 137u);
}
