/*
 * Checks that saved state can be handed between the app and plugin variants of the processor, and
 * that bytes which cannot be read leave a processor as it was. The fixture supplies the app
 * variant, and the tests build plugin variants on the same devices. State leaves one processor as
 * a block, is loaded into another, and is compared both through the settings and by saving again,
 * so a value lost in saving or in loading shows up.
 */
#include "support/ProcessorFixture.h"

#include <functional>

namespace
{
std::string stateOf (ZentrelProcessor& processor)
{
    juce::MemoryBlock block;
    processor.getStateInformation (block);
    // The size is passed because the block may hold zero bytes, at which a plain C string would
    // end.
    return { static_cast<const char*> (block.getData()), block.getSize() };
}

juce::MemoryBlock blockOf (ZentrelProcessor& processor)
{
    juce::MemoryBlock block;
    processor.getStateInformation (block);
    return block;
}

std::unique_ptr<ZentrelProcessor> makePlugin (MidiDevices& devices)
{
    return std::make_unique<ZentrelProcessor> (devices, ZentrelProcessor::Hosting::plugin);
}
} // namespace

using PluginState = ProcessorFixture;

TEST_F (PluginState, ANewPluginFollowsEveryChannelAndOtherwiseHasTheAppsDefaults)
{
    const auto app = blockOf (*processor);
    ASSERT_EQ (app.getSize(), 137u) << "the app's default block stays as it was";

    auto plugin = makePlugin (devices);
    EXPECT_TRUE (plugin->getPlayingModes().anyChannel);
    EXPECT_FALSE (plugin->getPlayingModes().countHeld || plugin->getPlayingModes().obeyAllNotesOff
                  || plugin->getPlayingModes().tapMapping);
    EXPECT_EQ (plugin->outputChannel.load(), 8);
    EXPECT_EQ (plugin->baseCC.load(), 20);
    EXPECT_TRUE (plugin->midiInputName.isEmpty() && plugin->midiOutputName.isEmpty()) << "no device bound by default";
    EXPECT_TRUE (devices.events().empty()) << "a new plugin touches no device";

    // The same block, with the one setting that differs as an extra attribute.
    auto expected = std::string (static_cast<const char*> (app.getData()), app.getSize());
    // The attribute goes in just before the first "/>", which takes the expected block from 137 to
    // 152 bytes.
    const auto close = expected.find ("/>");
    ASSERT_NE (close, std::string::npos);
    expected.insert (close, " anyChannel=\"1\"");
    // Bytes 8 to 150 are compared, 143 in all; the first eight and the last are left out.
    EXPECT_EQ (stateOf (*plugin).substr (8, expected.size() - 9), expected.substr (8, expected.size() - 9));

    auto settings = plugin->getSettings();
    settings.playingModes.anyChannel = false;
    EXPECT_EQ (settings, processor->getSettings()) << "nothing else differs from the app";
}

TEST_F (PluginState, StatesMoveBetweenTheAppAndThePluginBothWays)
{
    devices.setInputs ({ { "Keys", "in-1" } });
    devices.setOutputs ({ { "Synth", "out-1" } });

    struct Case
    {
        const char* what;
        std::function<void (ZentrelProcessor&)> change;
    };

    // Each change is applied to the source alone. Even the empty one tests something: the plugin
    // starts with any-channel on and the app with it off, so loading must overwrite the target's
    // own default.
    const Case cases[] = {
        { "defaults", [] (ZentrelProcessor&) {} },
        { "devices, channels and base",
          [] (ZentrelProcessor& p)
          {
              p.setMidiInput ("Keys");
              p.setMidiOutput ("Synth");
              p.inputChannel = 2;
              p.outputChannel = 16;
              p.baseCC = 102;
          } },
        { "every mode on",
          [] (ZentrelProcessor& p) { p.setPlayingModes ({ true, true, true, true }); } },
        { "counting on, any-channel off",
          [] (ZentrelProcessor& p) { p.setPlayingModes ({ true, false, false, false }); } },
    };

    for (const auto& c : cases)
    {
        SCOPED_TRACE (c.what);

        for (const auto fromApp : { true, false })
        {
            SCOPED_TRACE (fromApp ? "app to plugin" : "plugin to app");
            // A fresh pair for each direction keeps values from an earlier load from making this
            // one look successful.
            auto app = std::make_unique<ZentrelProcessor> (devices);
            auto plugin = makePlugin (devices);
            auto& source = fromApp ? *app : *plugin;
            auto& target = fromApp ? *plugin : *app;

            c.change (source);
            const auto block = blockOf (source);
            target.setStateInformation (block.getData(), (int) block.getSize());

            EXPECT_EQ (target.getSettings(), source.getSettings());
            EXPECT_EQ (target.midiInputName, source.midiInputName);
            EXPECT_EQ (target.midiOutputName, source.midiOutputName);
            EXPECT_EQ (stateOf (target), stateOf (source)) << "the same block comes back";
        }
    }
}

TEST_F (PluginState, ABlockThePluginCannotReadChangesNothing)
{
    auto plugin = makePlugin (devices);
    // Neither value is the default (8 and 20), so a load that reset the plugin before giving up
    // would show.
    plugin->outputChannel = 3;
    plugin->baseCC = 40;
    const auto before = stateOf (*plugin);

    // The lengths 13 and 6 are explicit because these two strings contain zero bytes; without them
    // both would end after 5 bytes.
    const std::vector<std::string> unreadable { "", "hello", std::string ("VC2!\x05\0\0\0<a x=", 13),
                                                std::string ("VC2!\x01\0", 6) };

    for (const auto& bytes : unreadable)
    {
        SCOPED_TRACE (hexOf ((const std::uint8_t*) bytes.data(), (int) bytes.size()));
        plugin->setStateInformation (bytes.data(), (int) bytes.size());
        EXPECT_EQ (stateOf (*plugin), before);
        EXPECT_TRUE (plugin->getPlayingModes().anyChannel);
    }
}
