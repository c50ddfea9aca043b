/*
 * Gives tests access to the switch panel's private widgets and builds the editor on a processor
 * that runs on virtual MIDI devices. A test calls buildEditor() first, then inspect(), which wraps
 * the editor's panel in an inspector handing out references to the live widgets rather than
 * copies. The plugin fixture follows the same path but swaps in a plugin-hosted processor before
 * an editor exists. The PrintTo overloads at the end make failed comparisons of colours and
 * rectangles readable.
 */
#pragma once

#include "PluginEditor.h"
#include "support/ProcessorFixture.h"

#include <map>

/** The tests' way to the window's children (a friend of the switch panel). */
struct ZentrelEditorInspector
{
    ZentrelEditorInspector (SwitchPanel& panelToInspect) : panel (panelToInspect) {}
    ZentrelEditorInspector (ZentrelEditor& editorToInspect) : panel (editorToInspect.getPanel()) {}

    // Not owned: an inspector, and every reference taken from it, is valid only while the panel's
    // editor lives.
    SwitchPanel& panel;

    juce::ComboBox& midiInputBox()          { return panel.midiInputBox; }
    juce::ComboBox& inputChannelBox()       { return panel.inputChannelBox; }
    juce::ComboBox& midiOutputBox()         { return panel.midiOutputBox; }
    juce::ComboBox& outputChannelBox()      { return panel.outputChannelBox; }
    juce::ComboBox& baseCCBox()             { return panel.baseCCBox; }
    juce::Label& channelModeLabel()         { return panel.channelModeLabel; }
    juce::Label& statusLabel()              { return panel.statusLabel; }
    juce::Label& brandLabel()               { return panel.brandLabel; }
    juce::Label& titleLabel()               { return panel.titleLabel; }
    juce::Label& mappingHelperLabel()       { return panel.mappingHelperLabel; }
    juce::TextButton& mappingButton (int i) { return *panel.mappingButtons[i]; }
    juce::Label& indicator (int i)          { return *panel.pitchClassIndicators[i]; }

    // In a plugin's window only.
    juce::TextButton& pluginMenuButton()    { return panel.pluginMenuButton; }
    static constexpr int anyChannelItemId() { return 1000; }
    using MenuItem = SwitchPanel::PluginMenuItem;
    // Takes the choice straight to the panel's handler, so a test needs no open popup menu.
    void pickPluginMenuItem (int item)      { panel.pickPluginMenuItem (item); }
    juce::PopupMenu pluginMenu() const      { return panel.createPluginMenu(); }
    LightsAndVisualsMenu& lightsMenu()      { return panel.lightsMenu; }

    /** Every child under its member name; array elements as "mappingButtons[3]". */
    std::map<std::string, juce::Component*> namedChildren()
    {
        std::map<std::string, juce::Component*> children {
            { "midiInputLabel", &panel.midiInputLabel },       { "midiInputBox", &panel.midiInputBox },
            { "inputChannelLabel", &panel.inputChannelLabel }, { "inputChannelBox", &panel.inputChannelBox },
            { "midiOutputLabel", &panel.midiOutputLabel },     { "midiOutputBox", &panel.midiOutputBox },
            { "outputChannelLabel", &panel.outputChannelLabel }, { "outputChannelBox", &panel.outputChannelBox },
            { "baseCCLabel", &panel.baseCCLabel },             { "baseCCBox", &panel.baseCCBox },
            { "channelModeLabel", &panel.channelModeLabel },
            { "mappingHelperLabel", &panel.mappingHelperLabel }, { "statusLabel", &panel.statusLabel },
            { "brandLabel", &panel.brandLabel },               { "titleLabel", &panel.titleLabel },
        };

        // The map sorts its keys as text, so "mappingButtons[10]" comes before
        // "mappingButtons[2]"; look elements up by name rather than relying on iteration order.
        for (int i = 0; i < ZentrelProcessor::numPitchClasses; ++i)
        {
            children["mappingButtons[" + std::to_string (i) + "]"] = panel.mappingButtons[i];
            children["pitchClassIndicators[" + std::to_string (i) + "]"] = panel.pitchClassIndicators[i];
        }

        return children;
    }

    static juce::Font headerFontFrom (const juce::Typeface::Ptr& face, float height, int styleFlags)
    {
        return SwitchPanel::makeHeaderFont (face, height, styleFlags);
    }
};

/** A processor on virtual devices and, once built, its editor (destroyed before the processor). */
struct EditorFixture : ProcessorFixture
{
    ZentrelEditor& buildEditor()
    {
        // On a second call the new editor is constructed before the old one is destroyed, so both
        // briefly share the processor. Inspectors of the old editor then dangle.
        editor = std::make_unique<ZentrelEditor> (*processor);
        return *editor;
    }

    // Call buildEditor() first: the editor pointer is null until then and is dereferenced here
    // unchecked.
    ZentrelEditorInspector inspect()
    {
        return { *editor };
    }

    // Being a member of the derived struct, it is destroyed before the base's processor, to which
    // the editor was given a reference.
    std::unique_ptr<ZentrelEditor> editor;
};

/** A plugin's processor on virtual devices and, once built, its editor. */
struct PluginEditorFixture : EditorFixture
{
    PluginEditorFixture()
    {
        // The base has already made a default processor; this replaces it while no editor refers
        // to it yet.
        processor = std::make_unique<ZentrelProcessor> (devices, ZentrelProcessor::Hosting::plugin);
    }

    /** The status line after a tick of the editor's timer. */
    juce::String status()
    {
        // Calling the callback directly needs no running message loop or wait for the timer.
        editor->getPanel().timerCallback();
        return inspect().statusLabel().getText();
    }
};

// Readable failure messages for framework values.
namespace juce
{
// GoogleTest finds PrintTo by argument-dependent lookup, so the overloads must sit in the
// namespace of their types. Alpha is included: opaque red prints as "0xffff0000".
inline void PrintTo (const Colour& c, std::ostream* os)
{
    *os << "0x" << c.toDisplayString (true).toLowerCase();
}

inline void PrintTo (const Rectangle<int>& r, std::ostream* os)
{
    *os << "(" << r.getX() << ", " << r.getY() << ", " << r.getWidth() << ", " << r.getHeight() << ")";
}
} // namespace juce
