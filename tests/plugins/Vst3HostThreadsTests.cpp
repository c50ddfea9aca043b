// The VST3 plugin with a host's two threads at once: blocks on the audio thread while
// the UI thread restores states (one of them opening an OSC output, the other closing it again)
// and saves them. All of a block's controllers come from one state's settings or the other's,
// never from a mix; the OSC output goes away only once no block uses it (ThreadSanitizer runs
// this).
//   ZentrelVst3HostThreadsTests --bundle=BUILD/Zentrel_artefacts/Release/VST3/Zentrel.vst3

// This unit defines the interfaces' IDs.
#define INIT_CLASS_IID

#include "Vst3TestHost.h"
#include "plugin/Vst3State.h"

#include <gtest/gtest.h>

#include <atomic>
#include <string>
#include <thread>

namespace
{
std::string bundleFolder;

std::vector<unsigned char> stateWith (int outputChannel, int baseCC, const std::string& oscTarget)
{
    Vst3State::Component component;
    component.settings.playingModes.anyChannel = true;
    component.settings.outputChannel = outputChannel;
    component.settings.baseCC = baseCC;
    component.settings.oscTarget = oscTarget;
    const auto bytes = Vst3State::write (component);
    return { bytes.begin(), bytes.end() };
}
} // namespace

TEST (Vst3PluginThreads, AStateRestoredWhileTheHostPlaysIsTakenWholeAndItsOscOutputGoesOnlyOnceUnused)
{
    Vst3TestHost::Plugin plugin (bundleFolder);
    ASSERT_TRUE (plugin.valid());

    // Sent to a port of the loopback that nobody reads: the output is what matters, not the receiver.
    const auto withOsc = stateWith (8, 20, "127.0.0.1:9");
    const auto withoutOsc = stateWith (2, 40, "");
    constexpr int wantedRestores = 200;
    std::atomic<int> restores { 0 };

    std::thread ui ([&]
    {
        while (restores.load() < wantedRestores)
        {
            for (const auto* state : { &withOsc, &withoutOsc })
            {
                EXPECT_EQ (plugin.setState (*state), Steinberg::kResultOk);
                const auto saved = plugin.getState();
                const auto read = Vst3State::read (saved.data(), saved.size());
                EXPECT_TRUE (read.has_value() && (read->settings.baseCC == 20 || read->settings.baseCC == 40));
                ++restores;
            }
        }
    });

    int fromFirst = 0, fromSecond = 0;

    // Each block holds all twelve classes' notes (on, then off in the next), so that a block
    // writes to the OSC output twelve times while the states come and go.
    for (int block = 0; restores.load() < wantedRestores && ! testing::Test::HasFailure(); ++block)
    {
        const auto on = block % 2 == 0;
        std::vector<std::vector<std::uint8_t>> notes;

        for (int note = 60; note < 72; ++note)
            notes.push_back ({ (std::uint8_t) (on ? 0x90 : 0x80), (std::uint8_t) note, (std::uint8_t) (on ? 100 : 0) });

        const auto out = plugin.run (notes);
        ASSERT_EQ (out.size(), notes.size()) << "block " << block << ": one controller for each note";

        // All of a block's controllers from one state's settings.
        const auto fromState = [&] (int channel, int base)
        {
            for (std::size_t i = 0; i < out.size(); ++i)
                if (out[i] != Vst3TestHost::controller (channel, base + (int) i, on))
                    return false;

            return true;
        };

        if (fromState (8, 20))
            ++fromFirst;
        else if (fromState (2, 40))
            ++fromSecond;
        else
            ADD_FAILURE() << "block " << block << ": controllers from neither state, or from both";
    }

    ui.join();

    EXPECT_GT (fromFirst, 0);
    EXPECT_GT (fromSecond, 0);
}

int main (int argc, char** argv)
{
    ::testing::InitGoogleTest (&argc, argv);
    const std::string option = "--bundle=";

    for (int i = 1; i < argc; ++i)
        if (std::string (argv[i]).rfind (option, 0) == 0)
            bundleFolder = std::string (argv[i]).substr (option.size());

    while (bundleFolder.size() > 1 && bundleFolder.back() == '/')
        bundleFolder.pop_back();

    if (bundleFolder.empty())
    {
        std::fprintf (stderr, "usage: %s --bundle=PATH/Zentrel.vst3 [gtest options]\n", argv[0]);
        return 2;
    }

    return RUN_ALL_TESTS();
}
