/*
 * Checks how the host's own MIDI input appears in the plugin's editor: its name, its place at the
 * head of the input list and its part in the status line. The fake device lists or the saved
 * settings are set first, then the editor is built and its combo boxes are driven with synchronous
 * notifications. Each choice can therefore be checked at once in the processor, the open ports and
 * the status text.
 */
#include "HostMidiView.h"
#include "support/EditorFixture.h"

namespace
{
/** A plugin's processor and editor. */
struct PluginEditor : PluginEditorFixture
{
};
} // namespace

TEST (HostMidiView, EntryNamesTheHostWhenItIsKnown)
{
    EXPECT_EQ (HostMidiView::entryName ("Ardour"), "Host MIDI (Ardour)");
    EXPECT_EQ (HostMidiView::entryName ("Unknown"), "Host MIDI") << "JUCE's word for a host it does not know";
    EXPECT_EQ (HostMidiView::entryName (""), "Host MIDI");
}

TEST_F (PluginEditor, InputListStartsWithTheHostsMidiShownWhileNoDeviceIsBound)
{
    devices.setInputs ({ { "Keys", "in-1" } });
    devices.setOutputs ({ { "Synth", "out-1" } });
    buildEditor();
    auto& box = inspect().midiInputBox();

    EXPECT_EQ (editor->getWidth(), 500);
    EXPECT_EQ (editor->getHeight(), 400);
    ASSERT_EQ (box.getNumItems(), 2);
    EXPECT_EQ (box.getItemId (0), HostMidiView::itemId);
    EXPECT_TRUE (box.getItemText (0).startsWith ("Host MIDI"));
    EXPECT_EQ (box.getItemText (1), "Keys");
    EXPECT_EQ (box.getItemId (1), 1) << "devices keep their ids: list position + 1";
    EXPECT_EQ (box.getSelectedId(), HostMidiView::itemId);
    EXPECT_EQ (inspect().midiOutputBox().getNumItems(), 1) << "the output list is the app's";

    // The label is read from the box because its ending depends on which host JUCE detects while
    // the tests run.
    const auto entry = box.getItemText (0);
    EXPECT_EQ (status(), "IN: " + entry + " all Ch | OUT: Host MIDI Ch8");

    // A device picked beside the host, then the host's entry alone again.
    box.setSelectedId (1, juce::sendNotificationSync);
    EXPECT_EQ (processor->midiInputName, "Keys");
    inspect().midiOutputBox().setSelectedId (1, juce::sendNotificationSync);
    // Default modes have any-channel off, so the input part changes from "all Ch" to "Ch7".
    processor->setPlayingModes ({});
    EXPECT_EQ (status(), "IN: " + entry + " Ch7 + Keys | OUT: Host MIDI Ch8 + Synth");
    EXPECT_EQ (box.getSelectedId(), 1);

    box.setSelectedId (HostMidiView::itemId, juce::sendNotificationSync);
    EXPECT_TRUE (processor->midiInputName.isEmpty());
    EXPECT_TRUE (processor->rememberedInputName.isEmpty()) << "the host alone is what the state keeps";
    EXPECT_FALSE (devices.isInputOpen ("in-1"));
    EXPECT_EQ (status(), "IN: " + entry + " Ch7 | OUT: Host MIDI Ch8 + Synth");
    EXPECT_EQ (box.getSelectedId(), HostMidiView::itemId);
}

TEST_F (PluginEditor, ARememberedDeviceThatIsNotThereShowsAsNotConnected)
{
    // Applying otherwise default settings also leaves any-channel off, hence Ch7 here without a
    // call to setPlayingModes.
    ZentrelSettings settings;
    settings.midiInput = "Gone";
    processor->applySettings (settings);
    buildEditor();

    EXPECT_EQ (status(), "IN: " + inspect().midiInputBox().getItemText (0) + " Ch7 + Gone (not connected) | OUT: Host MIDI Ch8");
}
