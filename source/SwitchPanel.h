#pragma once

#include "ui/LegacyTextLookAndFeel.h"
#include "EditorModel.h"
#include "IgnoredNoteWatch.h"
#include "LightsAndVisualsMenu.h"

#include <juce_gui_basics/juce_gui_basics.h>

/** The window's content over a model: device, channel and base-controller pickers, twelve
    mapping-helper buttons with their pitch-class strips, and a status line, under a two-line
    header in Inter. 500 x 400, as every window that holds it.

    Every control only calls into the model; the model never calls back. What the panel shows of
    the live state is polled by the timer every 100 ms. Everything here runs on the message
    thread.
*/
class SwitchPanel : public juce::Component,
                    public juce::Timer
{
public:
    /** Builds every control without change notifications, so building changes nothing in the
        model. The model must outlive the panel. */
    explicit SwitchPanel (EditorModel&);
    ~SwitchPanel() override;

    static constexpr int width = 500, height = 400;

    void paint (juce::Graphics&) override;
    void resized() override;

    /** Brings the boxes in line with the model's settings (see showCurrentSettings), then
        rewrites the status line and the twelve strip colours from the model's current state. */
    void timerCallback() override;

    /** In the app: notes the watch reports on a channel that is not listened to are named in the
        status line, with the channel listened to, for a few seconds (ignoredNoteTicks) after the
        last of them. Null, the default, shows nothing. The watch must outlive the panel. */
    void showIgnoredNotesFrom (IgnoredNoteWatch* watch) noexcept     { ignoredNotes = watch; }

    /** Timer ticks (100 ms each) that the status line names ignored notes after the last one. */
    static constexpr int ignoredNoteTicks = 40;

    /** The words beside the Base CC box when this base puts switches on controllers 120-127,
        which a receiver takes as channel-mode messages; empty when every switch lies below 120. */
    static juce::String describeChannelModeControllers (std::int32_t baseCC);

    /** The "none" entry of a device list, shown while a device is remembered, to unbind it. */
    static constexpr int noDeviceItemId = 0x7ffe0000;

    /** A font in the embedded Inter face: Regular for style flags 0, Bold for any other value.
        Both faces are parsed once per process, on the first call, and shared by every font.
    */
    static juce::Font getInterFont (float fontHeight, int styleFlags);

private:
    friend struct ZentrelEditorInspector; // lets the tests reach the children

    /** A font of the given face, or of the default sans-serif face if the typeface could not be
        made; same height and spacing either way. */
    static juce::Font makeHeaderFont (const juce::Typeface::Ptr& face, float fontHeight, int styleFlags);

    /** Lists the names (item id = position + 1) and selects the bound one; a host entry, if
        given, goes first and is selected while nothing is bound. */
    void fillDeviceBox (juce::ComboBox& box, const juce::StringArray& names, const juce::String& boundName,
                        bool offerNone, const juce::String& hostEntry = {});

    /** Where no device can be bound: each device box holds the host's entry alone, selected,
        and takes no pick. */
    void showHostEntriesOnly();

    /** Sets each box whose setting in the model differs from what the box was last set to show
        (by this function, by the constructor or by the user's pick): the settings can change
        without the panel, by a loaded state, the host or the command line. Boxes are set without
        notification, so nothing is written back. When nothing changed this costs a few reads and
        two string compares. With force, every box is set (as when the panel is built). */
    void showCurrentSettings (bool force = false);

    /** The device boxes' part of showCurrentSettings, where devices can be bound; sets changed
        when a box was set. */
    void showCurrentDevices (bool force, bool& changed);

    /** What the boxes were last set to show: the model's settings at the last change seen. */
    struct ShownSettings
    {
        juce::String midiInput, midiOutput;
        juce::String rememberedInput, rememberedOutput;
        std::int32_t inputChannel = 0, outputChannel = 0, baseCC = 0;
        bool anyChannel = false; // the any-channel mode as the input channel box shows it
    };

    /** In a plugin: the playing modes, the switch actions and the "Lights and visuals" entries,
        from the header's menu button. */
    void showPluginMenu();

    enum PluginMenuItem
    {
        countHeldItem = 1,
        anyChannelItem,
        obeyAllNotesOffItem,
        tapMappingItem,
        sendAllSwitchStatesItem,
        turnAllSwitchesOffItem
    };

    /** Does what the menu's item says (a mode is toggled from its state now). */
    void pickPluginMenuItem (int item);

    /** The menu the button opens, ticked as the settings are now. */
    juce::PopupMenu createPluginMenu() const;

    EditorModel& model;
    int shownDeviceListGeneration = 0; // the model's device-list generation the boxes show
    const juce::String hostEntryName;  // in a plugin, the input list's entry for the host's MIDI

    // Declared before the controls, so it outlives them.
    LegacyTextLookAndFeel lookAndFeel;

    juce::Label midiInputLabel;
    juce::ComboBox midiInputBox;
    juce::Label inputChannelLabel;
    juce::ComboBox inputChannelBox;
    juce::Label midiOutputLabel;
    juce::ComboBox midiOutputBox;
    juce::Label outputChannelLabel;
    juce::ComboBox outputChannelBox;
    juce::Label baseCCLabel;
    juce::ComboBox baseCCBox;
    juce::Label channelModeLabel; // shown only for a base that reaches controllers 120-127
    juce::Label mappingHelperLabel;
    juce::OwnedArray<juce::TextButton> mappingButtons;   // index = pitch class
    juce::Label statusLabel;
    juce::Label brandLabel;
    juce::Label titleLabel;
    juce::OwnedArray<juce::Label> pitchClassIndicators;  // index = pitch class

    // In a plugin only, where the host's window has no menu of ours: the input channel box starts
    // with "Any" (the any-channel mode), and the header has a menu button. The app's window,
    // whose title bar has the Options menu, has neither.
    const bool hasPluginControls;
    juce::TextButton pluginMenuButton { "Options" };
    LightsAndVisualsMenu lightsMenu { *this, [this] { return &model; } }; // the menu's entries as in the app's

    ShownSettings shown;

    IgnoredNoteWatch* ignoredNotes = nullptr;
    int ignoredNoteChannel = 0;      // the channel named in the status line
    int ignoredNoteTicksLeft = 0;

    JUCE_DECLARE_NON_COPYABLE_WITH_LEAK_DETECTOR (SwitchPanel)
};
