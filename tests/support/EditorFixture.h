#pragma once

#include "PluginEditor.h"
#include "support/ProcessorFixture.h"

#include <map>

/** The tests' way to the editor's children (a friend of the editor). */
struct ZentrelEditorInspector
{
    ZentrelEditor& editor;

    juce::ComboBox& midiInputBox()          { return editor.midiInputBox; }
    juce::ComboBox& inputChannelBox()       { return editor.inputChannelBox; }
    juce::ComboBox& midiOutputBox()         { return editor.midiOutputBox; }
    juce::ComboBox& outputChannelBox()      { return editor.outputChannelBox; }
    juce::ComboBox& baseCCBox()             { return editor.baseCCBox; }
    juce::Label& channelModeLabel()         { return editor.channelModeLabel; }
    juce::Label& statusLabel()              { return editor.statusLabel; }
    juce::Label& brandLabel()               { return editor.brandLabel; }
    juce::Label& titleLabel()               { return editor.titleLabel; }
    juce::Label& mappingHelperLabel()       { return editor.mappingHelperLabel; }
    juce::TextButton& mappingButton (int i) { return *editor.mappingButtons[i]; }
    juce::Label& indicator (int i)          { return *editor.pitchClassIndicators[i]; }

    // In a plugin's window only.
    juce::TextButton& pluginMenuButton()    { return editor.pluginMenuButton; }
    static constexpr int anyChannelItemId() { return 1000; }
    using MenuItem = ZentrelEditor::PluginMenuItem;
    void pickPluginMenuItem (int item)      { editor.pickPluginMenuItem (item); }
    juce::PopupMenu pluginMenu() const      { return editor.createPluginMenu(); }
    LightsAndVisualsMenu& lightsMenu()      { return editor.lightsMenu; }

    /** Every child under its member name; array elements as "mappingButtons[3]". */
    std::map<std::string, juce::Component*> namedChildren()
    {
        std::map<std::string, juce::Component*> children {
            { "midiInputLabel", &editor.midiInputLabel },       { "midiInputBox", &editor.midiInputBox },
            { "inputChannelLabel", &editor.inputChannelLabel }, { "inputChannelBox", &editor.inputChannelBox },
            { "midiOutputLabel", &editor.midiOutputLabel },     { "midiOutputBox", &editor.midiOutputBox },
            { "outputChannelLabel", &editor.outputChannelLabel }, { "outputChannelBox", &editor.outputChannelBox },
            { "baseCCLabel", &editor.baseCCLabel },             { "baseCCBox", &editor.baseCCBox },
            { "channelModeLabel", &editor.channelModeLabel },
            { "mappingHelperLabel", &editor.mappingHelperLabel }, { "statusLabel", &editor.statusLabel },
            { "brandLabel", &editor.brandLabel },               { "titleLabel", &editor.titleLabel },
        };

        for (int i = 0; i < ZentrelProcessor::numPitchClasses; ++i)
        {
            children["mappingButtons[" + std::to_string (i) + "]"] = editor.mappingButtons[i];
            children["pitchClassIndicators[" + std::to_string (i) + "]"] = editor.pitchClassIndicators[i];
        }

        return children;
    }

    static juce::Font headerFontFrom (const juce::Typeface::Ptr& face, float height, int styleFlags)
    {
        return ZentrelEditor::makeHeaderFont (face, height, styleFlags);
    }
};

/** A processor on virtual devices and, once built, its editor (destroyed before the processor). */
struct EditorFixture : ProcessorFixture
{
    ZentrelEditor& buildEditor()
    {
        editor = std::make_unique<ZentrelEditor> (*processor);
        return *editor;
    }

    ZentrelEditorInspector inspect()
    {
        return { *editor };
    }

    std::unique_ptr<ZentrelEditor> editor;
};

/** A plugin's processor on virtual devices and, once built, its editor. */
struct PluginEditorFixture : EditorFixture
{
    PluginEditorFixture()
    {
        processor = std::make_unique<ZentrelProcessor> (devices, ZentrelProcessor::Hosting::plugin);
    }

    /** The status line after a tick of the editor's timer. */
    juce::String status()
    {
        editor->timerCallback();
        return inspect().statusLabel().getText();
    }
};

// Readable failure messages for framework values.
namespace juce
{
inline void PrintTo (const Colour& c, std::ostream* os)
{
    *os << "0x" << c.toDisplayString (true).toLowerCase();
}

inline void PrintTo (const Rectangle<int>& r, std::ostream* os)
{
    *os << "(" << r.getX() << ", " << r.getY() << ", " << r.getWidth() << ", " << r.getHeight() << ")";
}
} // namespace juce
