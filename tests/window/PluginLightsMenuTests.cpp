// The plugin window's "Lights and visuals" entries, the app's texts and dialogs, on a display of
// the test's own (run_with_display.py): the dialogs are windows of their own, which the framework
// only makes where there is a screen.

#include "engine/StateCodec.h"
#include "support/EditorFixture.h"
#include "support/ScriptedOscStream.h"

#include <map>

namespace
{
/** A menu as lines: "---" for a separator, "[x] " before a ticked entry, " >" after a submenu's
    title, its entries after it, indented. */
std::vector<std::string> linesOf (const juce::PopupMenu& menu, const std::string& indent = {})
{
    std::vector<std::string> lines;

    for (juce::PopupMenu::MenuItemIterator entries (menu); entries.next();)
    {
        const auto& entry = entries.getItem();

        if (entry.isSeparator)
        {
            lines.push_back (indent + "---");
            continue;
        }

        lines.push_back (indent + (entry.isTicked ? "[x] " : "") + entry.text.toStdString() + (entry.subMenu != nullptr ? " >" : ""));

        if (entry.subMenu != nullptr)
            for (auto& line : linesOf (*entry.subMenu, indent + "  "))
                lines.push_back (line);
    }

    return lines;
}

/** The id of the entry with this text, in the menu or its submenus; 0 if there is none. */
int idOf (const juce::PopupMenu& menu, const juce::String& text)
{
    for (juce::PopupMenu::MenuItemIterator entries (menu, true); entries.next();)
        if (entries.getItem().text == text)
            return entries.getItem().itemID;

    return 0;
}

/** Hears whether the processor asked the host to take its state again. */
struct StateChangeRecorder final : juce::AudioProcessorListener
{
    explicit StateChangeRecorder (juce::AudioProcessor& p) : processor (p) { processor.addListener (this); }
    ~StateChangeRecorder() override { processor.removeListener (this); }

    void audioProcessorParameterChanged (juce::AudioProcessor*, int, float) override {}
    void audioProcessorChanged (juce::AudioProcessor*, const ChangeDetails& details) override
    {
        changes += details.nonParameterStateChanged ? 1 : 0;
    }

    juce::AudioProcessor& processor;
    int changes = 0;
};
} // namespace

#if JUCE_MAJOR_VERSION >= 8
namespace juce::detail
#else
namespace juce
#endif
{
// The framework's step of its message loop. Without modal loops (as in a plugin) it offers no
// public call that runs what is queued, such as a dialog's button click and its closing.
bool dispatchNextMessageOnSystemQueue (bool returnIfNoPendingMessages);
}

namespace
{
/** Runs what the message thread has queued, as the host's message loop would. */
void runPendingMessages()
{
   #if JUCE_MAJOR_VERSION >= 8
    using juce::detail::dispatchNextMessageOnSystemQueue;
   #else
    using juce::dispatchNextMessageOnSystemQueue;
   #endif

    // Twice over: a click posts the button's callback, which posts the dialog's closing.
    for (int round = 0; round < 2; ++round)
        while (dispatchNextMessageOnSystemQueue (true))
        {
        }
}

/** Types the texts into the dialog's fields, clicks the button and lets the dialog close. */
void answer (juce::AlertWindow& dialog, const std::map<juce::String, juce::String>& texts, const juce::String& button)
{
    for (const auto& [field, text] : texts)
    {
        ASSERT_NE (dialog.getTextEditor (field), nullptr) << field;
        dialog.getTextEditor (field)->setText (text);
    }

    dialog.triggerButtonClick (button);
    runPendingMessages();
}

/** The alert windows on the screen, each as "title. message". */
std::vector<std::string> alertsShown()
{
    std::vector<std::string> alerts;

    for (int i = 0; i < juce::Desktop::getInstance().getNumComponents(); ++i)
        if (auto* alert = dynamic_cast<juce::AlertWindow*> (juce::Desktop::getInstance().getComponent (i)))
            alerts.push_back (alert->getDescription().toStdString());

    return alerts;
}

/** A plugin's processor with its editor, fed the host's notes block by block. */
struct PluginLightsMenu : PluginEditorFixture
{
    std::vector<std::string> runHostBlock (const std::vector<std::vector<std::uint8_t>>& notes)
    {
        juce::MidiBuffer midi;

        for (const auto& bytes : notes)
            midi.addEvent (bytes.data(), (int) bytes.size(), 0);

        juce::AudioBuffer<float> audio (0, 64);
        processor->processBlock (audio, midi);
        return eventsOf (midi);
    }

    ZentrelSettings storedSettings()
    {
        juce::MemoryBlock block;
        processor->getStateInformation (block);
        return StateCodec::read (block.getData(), (int) block.getSize()).value_or (ZentrelSettings {});
    }
};
} // namespace

TEST_F (PluginLightsMenu, TheMenuEndsWithTheAppsLightsAndVisualsEntriesTickedWhileInUse)
{
    buildEditor();
    auto view = inspect();
    StateChangeRecorder host (*processor);

    const std::vector<std::string> lights { "Lights and visuals >", "  Show chord", "  OSC output...", "  Resend states..." };
    auto expected = std::vector<std::string> { "Count held notes", "[x] Any input channel", "Obey All Notes Off", "Tap mapping (127 then 0)",
                                               "---", "Send all switch states", "Turn all switches off", "---" };
    expected.insert (expected.end(), lights.begin(), lights.end());
    EXPECT_EQ (linesOf (view.pluginMenu()), expected);
    EXPECT_EQ (idOf (view.pluginMenu(), "Show chord"), LightsAndVisualsMenu::showChordItem) << "the entry the tests pick is the one shown";

    // Show chord: the chord joins the status line and the state, the host hears of it.
    const auto before = status();
    view.pickPluginMenuItem (LightsAndVisualsMenu::showChordItem);
    EXPECT_TRUE (processor->isShowingChord());
    EXPECT_EQ (host.changes, 1) << "the host takes the state again";
    EXPECT_EQ (status(), before + " | Chord: -");
    runHostBlock ({ { 0x90, 64, 100 }, { 0x90, 60, 100 }, { 0x90, 67, 100 } });
    EXPECT_EQ (status(), before + " | Chord: C");
    EXPECT_TRUE (storedSettings().showChord);
    EXPECT_EQ (linesOf (view.pluginMenu())[9], "  [x] Show chord");

    view.pickPluginMenuItem (LightsAndVisualsMenu::showChordItem);
    EXPECT_FALSE (processor->isShowingChord());
    EXPECT_EQ (status(), before) << "the status line as it was";
    EXPECT_EQ (host.changes, 2);

    // The menu's other ids are still the plugin's own.
    view.pickPluginMenuItem (ZentrelEditorInspector::MenuItem::countHeldItem);
    EXPECT_TRUE (processor->getPlayingModes().countHeld);
    EXPECT_EQ (host.changes, 2) << "a parameter, not state beside the parameters";
}

TEST_F (PluginLightsMenu, TheOscDialogSendsTheHostsNotesAsOscToTheTargetTyped)
{
    LoopbackSocket receiver;
    buildEditor();
    auto view = inspect();
    auto& lights = view.lightsMenu();
    StateChangeRecorder host (*processor);

    // Cancel leaves everything as it was.
    view.pickPluginMenuItem (LightsAndVisualsMenu::oscOutputItem);
    ASSERT_NE (lights.getOpenDialog(), nullptr);
    EXPECT_EQ (lights.getOpenDialog()->getName(), "OSC output");
    EXPECT_EQ (lights.getOpenDialog()->getDescription(), "OSC output. Send the switches and the chord as OSC to HOST:PORT (empty: no OSC).");
    EXPECT_EQ (lights.getOpenDialog()->getTextEditorContents ("target"), "");
    EXPECT_EQ (lights.getOpenDialog()->getTextEditorContents ("prefix"), "/zentrel");
    answer (*lights.getOpenDialog(), { { "target", "127.0.0.1:1" } }, "Cancel");
    EXPECT_EQ (lights.getOpenDialog(), nullptr) << "closed";
    EXPECT_EQ (processor->getOscTarget(), "");
    EXPECT_EQ (host.changes, 0);

    // OK: the host's notes, played as the plugins' hosts play them, arrive as OSC.
    const auto target = "127.0.0.1:" + juce::String (receiver.port);
    view.pickPluginMenuItem (LightsAndVisualsMenu::oscOutputItem);
    ASSERT_NE (lights.getOpenDialog(), nullptr);
    answer (*lights.getOpenDialog(), { { "target", " " + target + " " }, { "prefix", "/plug" } }, "OK");
    EXPECT_EQ (lights.getOpenDialog(), nullptr);
    EXPECT_EQ (processor->getOscTarget(), target) << "trimmed";
    EXPECT_EQ (processor->getOscPrefix(), "/plug");
    EXPECT_EQ (host.changes, 1);
    EXPECT_TRUE (alertsShown().empty());

    for (int block = 0; block < ScriptedOscStream::numBlocks; ++block)
    {
        std::vector<std::vector<std::uint8_t>> notes;

        for (const auto& note : ScriptedOscStream::notes())
            if (note.block == block)
                notes.push_back (note.bytes);

        runHostBlock (notes);
    }

    const auto expected = ScriptedOscStream::expectedMessages ("/plug");
    EXPECT_EQ (ScriptedOscStream::receive (receiver, expected.size()), expected);
    EXPECT_EQ (linesOf (view.pluginMenu())[10], "  [x] OSC output...");
    EXPECT_EQ (storedSettings().oscTarget, target);
    EXPECT_EQ (storedSettings().oscPrefix, "/plug");

    // A target that cannot be used is said in an alert, and kept, as in the app.
    view.pickPluginMenuItem (LightsAndVisualsMenu::oscOutputItem);
    ASSERT_NE (lights.getOpenDialog(), nullptr);
    EXPECT_EQ (lights.getOpenDialog()->getTextEditorContents ("target"), target) << "the dialog starts from the target in use";
    answer (*lights.getOpenDialog(), { { "target", "127.0.0.1" } }, "OK");
    EXPECT_EQ (processor->getOscTarget(), "127.0.0.1");
    ASSERT_EQ (alertsShown().size(), 1u);
    EXPECT_EQ (alertsShown()[0], ("OSC target not usable. 127.0.0.1: " + processor->getOscProblem()).toStdString());
    EXPECT_TRUE (processor->getOscProblem().isNotEmpty());

    for (int i = 0; i < juce::Desktop::getInstance().getNumComponents(); ++i)
        if (auto* alert = dynamic_cast<juce::AlertWindow*> (juce::Desktop::getInstance().getComponent (i)))
            alert->triggerButtonClick ("OK");

    runPendingMessages();
    EXPECT_TRUE (alertsShown().empty()) << "dismissed";
}

TEST_F (PluginLightsMenu, TheResendDialogTakesAPeriodWithinItsRangeAndASessionKeepsItAll)
{
    buildEditor();
    auto view = inspect();
    auto& lights = view.lightsMenu();

    struct Case
    {
        const char* typed;
        int period;
    };

    for (const auto& c : { Case { "250", 250 }, Case { "99999", 60000 }, Case { "-4", 0 }, Case { "soon", 0 }, Case { " 40 ", 40 } })
    {
        SCOPED_TRACE (c.typed);
        view.pickPluginMenuItem (LightsAndVisualsMenu::resendItem);
        ASSERT_NE (lights.getOpenDialog(), nullptr);
        EXPECT_EQ (lights.getOpenDialog()->getDescription(), "Resend states. Send the twelve states again every so many milliseconds (0: never).");
        answer (*lights.getOpenDialog(), { { "period", c.typed } }, "OK");
        EXPECT_EQ (processor->getResendPeriod(), c.period);
        EXPECT_EQ (linesOf (view.pluginMenu())[11], c.period > 0 ? "  [x] Resend states..." : "  Resend states...");
    }

    view.pickPluginMenuItem (LightsAndVisualsMenu::resendItem);
    EXPECT_EQ (lights.getOpenDialog()->getTextEditorContents ("period"), "40") << "the dialog starts from the period in use";
    answer (*lights.getOpenDialog(), { { "period", "1000" } }, "Cancel");
    EXPECT_EQ (processor->getResendPeriod(), 40);

    // The three, set in the window, come back with a saved session.
    view.pickPluginMenuItem (LightsAndVisualsMenu::showChordItem);
    view.pickPluginMenuItem (LightsAndVisualsMenu::oscOutputItem);
    answer (*lights.getOpenDialog(), { { "target", "127.0.0.1:9" }, { "prefix", "/session" } }, "OK");
    juce::MemoryBlock session;
    processor->getStateInformation (session);

    ZentrelProcessor restored (devices, ZentrelProcessor::Hosting::plugin);
    restored.setStateInformation (session.getData(), (int) session.getSize());
    EXPECT_TRUE (restored.isShowingChord());
    EXPECT_EQ (restored.getOscTarget(), "127.0.0.1:9");
    EXPECT_EQ (restored.getOscPrefix(), "/session");
    EXPECT_EQ (restored.getResendPeriod(), 40);
}

TEST_F (PluginLightsMenu, ADialogClosedWithTheWindowChangesNothing)
{
    buildEditor();
    inspect().pickPluginMenuItem (LightsAndVisualsMenu::resendItem);
    ASSERT_NE (inspect().lightsMenu().getOpenDialog(), nullptr);
    inspect().lightsMenu().getOpenDialog()->getTextEditor ("period")->setText ("500");

    // The host closes the plugin's window with the dialog open.
    editor = nullptr;
    runPendingMessages();
    EXPECT_TRUE (alertsShown().empty()) << "the dialog went with the window";
    EXPECT_EQ (processor->getResendPeriod(), 0);
}
