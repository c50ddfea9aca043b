// The VST3 component state as the VST3 of our own writes and reads it without the framework
// (plugin/Vst3State), against what the framework's VST3 wrapper makes of the same block with
// its own value tree: the same bytes out, the bypass and the settings read back, and a state
// that cannot be read refused as a whole.

#include "engine/StateCodec.h"
#include "plugin/Vst3State.h"

#include <juce_data_structures/juce_data_structures.h>

#include <gtest/gtest.h>

namespace
{
// Builds component states from two parts, the StateCodec block and a private-data trailer written
// with a real juce::ValueTree, and compares Vst3State with them in both directions. Writing must
// give the same bytes for default and changed settings, with bypass on and off. Reading must give
// back the settings and the bypass, and must yield no value at all when the block or the trailer's
// size field is broken. The helpers turn everything into std::string, so that states can be
// joined, cut and patched byte by byte.
std::string bytesOf (const void* data, size_t size)
{
    // The explicit length keeps zero bytes, such as the eight that open the trailer; building from
    // the pointer alone would stop at the first one.
    return { static_cast<const char*> (data), size };
}

/** The wrapper's private data, as its getStateInformation appends it, around a given tree. */
std::string frameworkTrailer (const juce::ValueTree& privateData)
{
    juce::MemoryOutputStream extra;
    extra.writeInt64 (0);
    privateData.writeToStream (extra);
    // The size is taken before this field is written and leaves out the leading eight zero bytes,
    // so it counts the tree's bytes alone.
    extra.writeInt64 ((juce::int64) (extra.getDataSize() - sizeof (juce::int64)));
    extra << "JUCEPrivateData";
    return bytesOf (extra.getData(), extra.getDataSize());
}

// Takes a var rather than a bool because the stored type matters: true and 1 serialise
// differently, and the read test needs both forms.
juce::ValueTree bypassTree (const juce::var& bypass)
{
    juce::ValueTree tree ("JUCEPrivateData");
    tree.setProperty ("Bypass", bypass, nullptr);
    return tree;
}

std::string blockOf (const ZentrelSettings& settings)
{
    const auto block = StateCodec::write (settings);
    return bytesOf (block.getData(), block.getSize());
}

ZentrelSettings someSettings()
{
    ZentrelSettings settings;
    settings.midiInput = "Keys In";
    settings.inputChannel = 3;
    settings.baseCC = 40;
    settings.playingModes.countHeld = true;
    return settings;
}

StateText::Settings plainOf (const ZentrelSettings& s)
{
    // The values go in by position, so their order must follow the fields of StateText::Settings.
    // Swapping neighbours of one type, such as the two channels, would still compile.
    return { s.midiInput.toStdString(), s.midiOutput.toStdString(), s.inputChannel, s.outputChannel, s.baseCC, s.playingModes,
             s.oscTarget.toStdString(), s.oscPrefix.toStdString(), s.resendEveryMs, s.showChord };
}
} // namespace

TEST (Vst3ComponentState, IsTheBlockWithTheFrameworksPrivateDataAfterIt)
{
    for (const auto& settings : { ZentrelSettings(), someSettings() })
    {
        for (const auto bypassed : { false, true })
        {
            SCOPED_TRACE (std::string ("bypassed ") + (bypassed ? "on" : "off"));
            const auto written = Vst3State::write ({ plainOf (settings), bypassed });
            EXPECT_EQ (written, blockOf (settings) + frameworkTrailer (bypassTree (bypassed)));
        }
    }
}

TEST (Vst3ComponentState, ReadsTheSettingsAndTheBypassAsTheFrameworksWrapperDoes)
{
    const auto block = blockOf (someSettings());
    juce::ValueTree withoutBypass ("JUCEPrivateData");
    // A valid tree with some other property, so that only the lookup of the bypass comes up empty.
    withoutBypass.setProperty ("Other", 1, nullptr);

    struct Case
    {
        const char* what;
        std::string state;
        bool bypassed;
    };

    const Case cases[] {
        { "bypassed, as written", block + frameworkTrailer (bypassTree (true)), true },
        { "not bypassed, as written", block + frameworkTrailer (bypassTree (false)), false },
        { "the bypass as a number", block + frameworkTrailer (bypassTree (1)), true },
        { "the bypass as zero", block + frameworkTrailer (bypassTree (0)), false },
        { "no bypass in the private data", block + frameworkTrailer (withoutBypass), false },
        { "the block alone (no private data)", block, false },
        { "private data that is no tree", block + frameworkTrailer (juce::ValueTree()), false },
    };

    for (const auto& c : cases)
    {
        SCOPED_TRACE (c.what);
        const auto read = Vst3State::read (c.state.data(), c.state.size());
        // Must be an ASSERT, since the lines below dereference the result.
        ASSERT_TRUE (read.has_value());
        EXPECT_EQ (read->settings, plainOf (someSettings()));
        EXPECT_EQ (read->bypassed, c.bypassed);
    }
}

TEST (Vst3ComponentState, RefusesAStateWhoseBlockOrPrivateDataSizeCannotBeRead)
{
    const auto good = blockOf (someSettings()) + frameworkTrailer (bypassTree (true));
    auto sizeTooLarge = good;
    // Counted from the end: 15 characters of "JUCEPrivateData", then the eight size bytes, lowest
    // first. Only the size changes; the tree and the block before it stay intact.
    sizeTooLarge[sizeTooLarge.size() - 15 - 8] = '\x7f'; // the private data's size, lowest byte
    auto sizeHuge = good;
    // Sets the top bit of the 64-bit size, which makes it negative when read as signed and at
    // least 2^63 when read as unsigned.
    sizeHuge[sizeHuge.size() - 15 - 1] = '\x80';         // its highest byte

    struct Case
    {
        const char* what;
        std::string state;
    };

    const Case cases[] {
        { "nothing", "" },
        { "not a block", "hello" },
        { "not a block, with private data", "hello" + frameworkTrailer (bypassTree (false)) },
        { "a private data size that does not match it", sizeTooLarge },
        { "a private data size past any memory", sizeHuge },
        { "the private data without its block", frameworkTrailer (bypassTree (true)) },
        { "the block cut short", good.substr (0, 40) },
    };

    for (const auto& c : cases)
    {
        SCOPED_TRACE (c.what);
        EXPECT_FALSE (Vst3State::read (c.state.data(), c.state.size()).has_value());
    }
}
