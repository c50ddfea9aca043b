#include "SwitchPanel.h"

#include "HostMidiView.h"
#include "PitchClassNames.h"
#include "ui/FontFactory.h"

#include <BinaryData.h>

#include <optional>

namespace
{
namespace Palette
{
    const juce::Colour background { 0xff1a1a1a };
    const juce::Colour text       = juce::Colours::white;
    const juce::Colour muted      = juce::Colours::grey;      // status text and the divider
    const juce::Colour sounding   = juce::Colours::green;
    const juce::Colour silent     = juce::Colours::darkgrey;
    const juce::Colour caution    = juce::Colours::orange;    // the channel-mode controllers' note
} // namespace Palette

constexpr int numChannels = 16;
constexpr int anyChannelItemId = 1000; // the input channel box's "Any" entry, in a plugin
constexpr int highestListedBaseCC = 116;   // keeps all twelve controllers of a listed base within 0..127
constexpr int highestBaseCC = 119;

/** In a plugin, the input list's entry for the host's MIDI (and where no device can be bound, the
    output list's too); the app has none. */
juce::String hostEntryFor (const EditorModel& model)
{
    if (! model.isPlugin() && model.canBindDevices())
        return {};

    const auto name = model.getHostEntryName();
    return name.isNotEmpty() ? name : HostMidiView::entryName ({});
}

/** The name at the picked item's position in a list fetched just now. The devices may have
    changed since the box was filled: a position beyond the fresh list gives nothing. */
std::optional<juce::String> nameAtPickedPosition (const juce::ComboBox& box, const juce::StringArray& freshNames)
{
    const auto index = box.getSelectedId() - 1;

    if (juce::isPositiveAndBelow (index, freshNames.size()))
        return freshNames[index];

    return std::nullopt;
}

juce::String describeDevice (const juce::String& direction, const juce::String& name, const juce::String& channel)
{
    return direction + ": " + name + " " + channel;
}

const char* channelModeName (int controller)
{
    switch (controller)
    {
        case 120: return "All Sound Off";
        case 121: return "Reset All Controllers";
        case 122: return "Local Control";
        case 123: return "All Notes Off";
        case 124: return "Omni Off";
        case 125: return "Omni On";
        case 126: return "Mono On";
        case 127: return "Poly On";
        default:  return "";
    }
}
} // namespace

//==============================================================================
SwitchPanel::SwitchPanel (EditorModel& modelToShow)
    : model (modelToShow),
      hostEntryName (hostEntryFor (modelToShow)),
      hasPluginControls (modelToShow.isPlugin())
{
    // The controls draw their text as on JUCE 7, on every JUCE version (see LegacyTextLookAndFeel).
    setLookAndFeel (&lookAndFeel);

    // Every text and selection below is set without notification, so that building the panel
    // never runs a callback and so never binds a device or changes a setting.
    brandLabel.setText ("Brivane", juce::dontSendNotification);
    brandLabel.setFont (getInterFont (20.0f, juce::Font::plain));
    brandLabel.setColour (juce::Label::textColourId, Palette::text);
    addAndMakeVisible (brandLabel);

    titleLabel.setText ("Zentrel", juce::dontSendNotification);
    titleLabel.setFont (getInterFont (20.0f, juce::Font::bold));
    titleLabel.setColour (juce::Label::textColourId, Palette::text);
    addAndMakeVisible (titleLabel);

    const auto addCaption = [this] (juce::Label& label, const juce::String& text)
    {
        label.setText (text, juce::dontSendNotification);
        label.setFont (FontFactory::defaultSansSerifFont (15.0f, juce::Font::plain)); // a label's own default font
        label.setJustificationType (juce::Justification::right);
        addAndMakeVisible (label);
    };

    const auto addChannelBox = [this] (juce::ComboBox& box, Setting channel, std::int32_t& shownChannel)
    {
        // "Any" first, in a plugin: picking it turns the any-channel mode on, a channel turns it off.
        if (&box == &inputChannelBox && hasPluginControls)
        {
            box.addItem (TRANS ("Any"), anyChannelItemId);
            box.addSeparator();
        }

        for (int ch = 1; ch <= numChannels; ++ch)
            box.addItem (juce::String (ch), ch);

        box.onChange = [this, &box, channel, &shownChannel]
        {
            shownChannel = juce::jlimit (1, numChannels, box.getSelectedId());
            model.changeSetting (channel, shownChannel);
        };
        addAndMakeVisible (box);
    };

    addCaption (midiInputLabel, "MIDI Input:");

    // The device boxes get their items once every control exists.
    midiInputBox.onChange = [this]
    {
        shown.midiInput = midiInputBox.getText();

        // In a plugin, the host's entry means the host's MIDI alone: no device besides it. The
        // "none" entry unbinds the device and forgets it.
        if (midiInputBox.getSelectedId() == HostMidiView::itemId || midiInputBox.getSelectedId() == noDeviceItemId)
        {
            shown.midiInput = {};
            model.setMidiInput ({});
            return;
        }

        if (const auto name = nameAtPickedPosition (midiInputBox, model.getAvailableMidiInputs()))
            model.setMidiInput (*name);
    };
    addAndMakeVisible (midiInputBox);

    addCaption (inputChannelLabel, "Ch:");
    addChannelBox (inputChannelBox, Setting::inputChannel, shown.inputChannel);

    if (hasPluginControls)
    {
        inputChannelBox.onChange = [this]
        {
            const auto id = inputChannelBox.getSelectedId();
            shown.anyChannel = id == anyChannelItemId;
            model.changeSetting (Setting::anyChannel, shown.anyChannel ? 1 : 0);

            if (! shown.anyChannel)
            {
                shown.inputChannel = juce::jlimit (1, numChannels, id);
                model.changeSetting (Setting::inputChannel, shown.inputChannel);
            }
        };
    }

    addCaption (midiOutputLabel, "MIDI Output:");

    midiOutputBox.onChange = [this]
    {
        shown.midiOutput = midiOutputBox.getText();

        if (midiOutputBox.getSelectedId() == noDeviceItemId)
        {
            shown.midiOutput = {};
            model.setMidiOutput ({});
            return;
        }

        if (const auto name = nameAtPickedPosition (midiOutputBox, model.getAvailableMidiOutputs()))
            model.setMidiOutput (*name);
    };
    addAndMakeVisible (midiOutputBox);

    addCaption (outputChannelLabel, "Ch:");
    addChannelBox (outputChannelBox, Setting::outputChannel, shown.outputChannel);

    addCaption (baseCCLabel, "Base CC:");

    for (int controller = 0; controller <= highestListedBaseCC; ++controller)
        baseCCBox.addItem ("CC " + juce::String (controller), controller + 1);

    baseCCBox.onChange = [this]
    {
        shown.baseCC = juce::jlimit (0, highestBaseCC, baseCCBox.getSelectedId() - 1);
        model.changeSetting (Setting::baseCC, shown.baseCC);
    };
    addAndMakeVisible (baseCCBox);

    channelModeLabel.setFont (FontFactory::defaultSansSerifFont (11.0f, juce::Font::plain));
    channelModeLabel.setColour (juce::Label::textColourId, Palette::caution);
    channelModeLabel.setJustificationType (juce::Justification::topLeft);
    channelModeLabel.setBorderSize ({ 1, 0, 1, 0 });
    channelModeLabel.setMinimumHorizontalScale (0.9f);
    addChildComponent (channelModeLabel);

    mappingHelperLabel.setText ("Mapping Helper (click to send CC):", juce::dontSendNotification);
    mappingHelperLabel.setFont (FontFactory::defaultSansSerifFont (14.0f, juce::Font::bold));
    addAndMakeVisible (mappingHelperLabel);

    const auto& captions = pitchClassNames();

    for (int pitchClass = 0; pitchClass < SwitchBoard::numPitchClasses; ++pitchClass)
    {
        auto* button = mappingButtons.add (new juce::TextButton (captions[pitchClass]));
        button->onClick = [this, pitchClass] { model.sendMappingController (pitchClass); };
        addAndMakeVisible (button);

        auto* indicator = pitchClassIndicators.add (new juce::Label());
        indicator->setJustificationType (juce::Justification::centred);
        addAndMakeVisible (indicator);
    }

    if (hasPluginControls)
    {
        pluginMenuButton.onClick = [this] { showPluginMenu(); };
        addAndMakeVisible (pluginMenuButton);
    }

    statusLabel.setFont (FontFactory::defaultSansSerifFont (12.0f, juce::Font::plain));
    statusLabel.setColour (juce::Label::textColourId, Palette::muted);
    addAndMakeVisible (statusLabel);

    showCurrentSettings (true);

    setSize (width, height);
    startTimer (100);
}

SwitchPanel::~SwitchPanel()
{
    // No tick may run on a half-destroyed panel.
    stopTimer();
    setLookAndFeel (nullptr);
}

void SwitchPanel::fillDeviceBox (juce::ComboBox& box, const juce::StringArray& names, const juce::String& boundName,
                                   bool offerNone, const juce::String& hostEntry)
{
    box.clear (juce::dontSendNotification);

    // Without any MIDI system the box says so, shut and open; otherwise it says what it always did.
    const auto hasMidiSystem = model.isMidiSystemAvailable();
    box.setTextWhenNothingSelected (hasMidiSystem ? juce::String() : TRANS ("No MIDI system"));
    box.setTextWhenNoChoicesAvailable (hasMidiSystem ? TRANS ("(no choices)") : TRANS ("No MIDI system"));

    // While a device is remembered, the list starts with the way back to none.
    if (offerNone)
    {
        box.addItem (TRANS ("None"), noDeviceItemId);
        box.addSeparator();
    }

    // In a plugin the input list starts with the host's MIDI, shown while no device is bound.
    if (hostEntry.isNotEmpty())
    {
        box.addItem (hostEntry, HostMidiView::itemId);
        box.addSeparator();

        if (boundName.isEmpty())
            box.setSelectedId (HostMidiView::itemId, juce::dontSendNotification);
    }

    // Item id = list position + 1. With several devices of the bound name, the last one is shown.
    int selectedId = 0;

    for (int i = 0; i < names.size(); ++i)
    {
        box.addItem (names[i], i + 1);

        if (names[i] == boundName)
            selectedId = i + 1;
    }

    if (selectedId != 0 || hostEntry.isEmpty())
        box.setSelectedId (selectedId, juce::dontSendNotification);
}

void SwitchPanel::showCurrentSettings (bool force)
{
    auto changed = false;

    // A value outside a box's items selects nothing; a restored base can be any 32-bit value, so
    // the id is formed only after that check, where it cannot overflow.
    const auto showChannel = [this, &changed] (juce::ComboBox& box, Setting setting, std::int32_t& shownValue, bool setAnyway)
    {
        const auto channel = model.getSetting (setting);

        if (setAnyway || channel != shownValue)
        {
            box.setSelectedId (juce::isPositiveAndNotGreaterThan (channel, numChannels) ? channel : 0, juce::dontSendNotification);
            shownValue = channel;
            changed = true;
        }
    };

    const auto anyChannel = model.getSetting (Setting::anyChannel) != 0;
    const auto modeChanged = anyChannel != shown.anyChannel;

    if (hasPluginControls)
    {
        // The box's "Any" entry stands for the any-channel mode: it is picked while the mode is on.
        if (anyChannel)
        {
            if (force || modeChanged)
            {
                inputChannelBox.setSelectedId (anyChannelItemId, juce::dontSendNotification);
                changed = true;
            }

            shown.inputChannel = model.getSetting (Setting::inputChannel);
        }
        else
        {
            showChannel (inputChannelBox, Setting::inputChannel, shown.inputChannel, force || modeChanged);
        }
    }
    else
    {
        // With "Any input channel" on, the input channel box names no channel: every one is
        // followed. It stays greyed until the mode is off, when the channel it keeps counts again.
        if (force || modeChanged)
        {
            inputChannelBox.setTextWhenNothingSelected (anyChannel ? TRANS ("All") : juce::String());
            inputChannelBox.setEnabled (! anyChannel);
            changed = true;
        }

        if (anyChannel)
        {
            if (force || modeChanged)
                inputChannelBox.setSelectedId (0, juce::dontSendNotification);

            shown.inputChannel = model.getSetting (Setting::inputChannel);
        }
        else
        {
            showChannel (inputChannelBox, Setting::inputChannel, shown.inputChannel, force || modeChanged);
        }
    }

    shown.anyChannel = anyChannel;
    showChannel (outputChannelBox, Setting::outputChannel, shown.outputChannel, force);

    const auto baseCC = model.getSetting (Setting::baseCC);

    if (force || baseCC != shown.baseCC)
    {
        const auto isListed = juce::isPositiveAndNotGreaterThan (baseCC, highestListedBaseCC);
        baseCCBox.setSelectedId (isListed ? baseCC + 1 : 0, juce::dontSendNotification);
        shown.baseCC = baseCC;
        changed = true;

        const auto channelModeText = describeChannelModeControllers (baseCC);
        channelModeLabel.setText (channelModeText, juce::dontSendNotification);
        channelModeLabel.setVisible (channelModeText.isNotEmpty());
    }

    if (! model.canBindDevices())
    {
        if (force)
            showHostEntriesOnly();
    }
    else
    {
        showCurrentDevices (force, changed);
    }

    // A box repainted on its own comes out one level off in a few anti-aliased corner pixels;
    // repainting the whole panel draws every box exactly as when the panel was built.
    if (changed && ! force)
        repaint();
}

void SwitchPanel::showCurrentDevices (bool force, bool& changed)
{
    // The names are written on this thread only. The list is fetched only when a name changed,
    // or, while the model follows the system's devices, after each device-list notification it
    // handled.
    const auto generation = model.getDeviceListGeneration();
    const auto listChanged = generation != shownDeviceListGeneration;
    shownDeviceListGeneration = generation;

    // A remembered device, bound or not, can be unbound from the list (in a plugin the host's
    // entry does that for the input).
    const auto inputName = model.getMidiInputName(), rememberedInput = model.getRememberedInputName();

    if (force || listChanged || inputName != shown.midiInput || rememberedInput != shown.rememberedInput)
    {
        fillDeviceBox (midiInputBox, model.getAvailableMidiInputs(), inputName,
                       rememberedInput.isNotEmpty() && hostEntryName.isEmpty(), hostEntryName);
        shown.midiInput = inputName;
        shown.rememberedInput = rememberedInput;
        changed = true;
    }

    const auto outputName = model.getMidiOutputName(), rememberedOutput = model.getRememberedOutputName();

    if (force || listChanged || outputName != shown.midiOutput || rememberedOutput != shown.rememberedOutput)
    {
        fillDeviceBox (midiOutputBox, model.getAvailableMidiOutputs(), outputName, rememberedOutput.isNotEmpty());
        shown.midiOutput = outputName;
        shown.rememberedOutput = rememberedOutput;
        changed = true;
    }
}

void SwitchPanel::showHostEntriesOnly()
{
    // The host's MIDI is the only way in and out: each box names it, and there is nothing to pick.
    for (auto* box : { &midiInputBox, &midiOutputBox })
    {
        box->clear (juce::dontSendNotification);
        box->addItem (hostEntryName, HostMidiView::itemId);
        box->setSelectedId (HostMidiView::itemId, juce::dontSendNotification);
        box->setEnabled (false);
    }
}

//==============================================================================
void SwitchPanel::paint (juce::Graphics& g)
{
    g.fillAll (Palette::background);

    g.setColour (Palette::muted);
    g.drawLine (20.0f, 180.0f, (float) getWidth() - 20.0f, 180.0f, 1.0f);
}

void SwitchPanel::resized()
{
    // Every slice below clamps to what is left, so no size becomes negative at any panel size.
    auto area = getLocalBounds();

    auto headerBox = area.removeFromTop (56).removeFromLeft (200).reduced (10, 8);
    brandLabel.setBounds (headerBox.removeFromTop (22).withTrimmedTop (2));
    titleLabel.setBounds (headerBox.removeFromTop (22));

    auto content = area.reduced (20, 20);

    content.removeFromTop (5);
    auto inputRow = content.removeFromTop (30);
    midiInputLabel.setBounds (inputRow.removeFromLeft (90));
    inputRow.removeFromLeft (5);
    const auto widthLeftForDeviceBox = inputRow.getWidth();
    midiInputBox.setBounds (inputRow.removeFromLeft (200));
    inputRow.removeFromLeft (10);
    inputChannelLabel.setBounds (inputRow.removeFromLeft (30));
    inputChannelBox.setBounds (inputRow.removeFromLeft (60));

    // The lower rows line up with the columns of the input row.
    const auto placeLike = [] (juce::Component& target, const juce::Component& column, juce::Rectangle<int> row)
    {
        target.setBounds (column.getX(), row.getY(), column.getWidth(), row.getHeight());
    };

    content.removeFromTop (10);
    const auto outputRow = content.removeFromTop (30);
    placeLike (midiOutputLabel, midiInputLabel, outputRow);
    placeLike (midiOutputBox, midiInputBox, outputRow);
    placeLike (outputChannelLabel, inputChannelLabel, outputRow);
    placeLike (outputChannelBox, inputChannelBox, outputRow);

    content.removeFromTop (10);
    const auto baseCCRow = content.removeFromTop (30);
    placeLike (baseCCLabel, midiInputLabel, baseCCRow);
    baseCCBox.setBounds (midiInputBox.getX(), baseCCRow.getY(), juce::jmin (100, widthLeftForDeviceBox), baseCCRow.getHeight());

    // Beside the box, down to the mapping helper's caption.
    const auto channelModeLeft = baseCCBox.getRight() + 10;
    channelModeLabel.setBounds (channelModeLeft, baseCCRow.getY(), juce::jmax (0, baseCCRow.getRight() - channelModeLeft),
                                baseCCRow.getHeight() + 20);

    content.removeFromTop (25);
    mappingHelperLabel.setBounds (content.removeFromTop (25));
    content.removeFromTop (10);

    // Six 70-pixel columns 5 apart, centred in the panel's width; buttons and strips keep their
    // size even where the grid rows get squeezed.
    constexpr int columns = 6, cellWidth = 70, columnGap = 5, gridWidth = columns * cellWidth + (columns - 1) * columnGap;
    const auto gridLeft = (getWidth() - gridWidth) / 2;

    for (int gridRow = 0; gridRow < 2; ++gridRow)
    {
        const auto gridY = content.removeFromTop (48).getY();
        content.removeFromTop (5);

        for (int column = 0; column < columns; ++column)
        {
            const auto index = gridRow * columns + column;
            const auto x = gridLeft + column * (cellWidth + columnGap);
            mappingButtons[index]->setBounds (x, gridY, cellWidth, 35);
            pitchClassIndicators[index]->setBounds (x, gridY + 37, cellWidth, 8);
        }
    }

    statusLabel.setBounds (content.removeFromBottom (25));

    // In the header's free right-hand side, level with the title.
    if (hasPluginControls)
        pluginMenuButton.setBounds (getWidth() - 20 - 80, 16, 80, 26);
}

juce::PopupMenu SwitchPanel::createPluginMenu() const
{
    const auto isOn = [this] (Setting mode) { return model.getSetting (mode) != 0; };

    // The same entries as the app's Options menu.
    juce::PopupMenu menu;
    menu.addItem (countHeldItem, TRANS ("Count held notes"), true, isOn (Setting::countHeld));
    menu.addItem (anyChannelItem, TRANS ("Any input channel"), true, isOn (Setting::anyChannel));
    menu.addItem (obeyAllNotesOffItem, TRANS ("Obey All Notes Off"), true, isOn (Setting::obeyAllNotesOff));
    menu.addItem (tapMappingItem, TRANS ("Tap mapping (127 then 0)"), true, isOn (Setting::tapMapping));
    menu.addSeparator();
    menu.addItem (sendAllSwitchStatesItem, TRANS ("Send all switch states"));
    menu.addItem (turnAllSwitchesOffItem, TRANS ("Turn all switches off"));
    menu.addSeparator();
    lightsMenu.addSubMenuTo (menu);
    return menu;
}

void SwitchPanel::showPluginMenu()
{
    // The ticks are read again when the item is picked: the host may have moved a mode meanwhile.
    const juce::Component::SafePointer<SwitchPanel> safeThis (this);

    createPluginMenu().showMenuAsync (juce::PopupMenu::Options().withTargetComponent (pluginMenuButton), [safeThis] (int item)
    {
        if (safeThis != nullptr)
            safeThis->pickPluginMenuItem (item);
    });
}

void SwitchPanel::pickPluginMenuItem (int item)
{
    const auto toggle = [this] (Setting mode) { model.changeSetting (mode, model.getSetting (mode) != 0 ? 0 : 1); };

    switch (item)
    {
        case countHeldItem:           toggle (Setting::countHeld); break;
        case anyChannelItem:          toggle (Setting::anyChannel); break;
        case obeyAllNotesOffItem:     toggle (Setting::obeyAllNotesOff); break;
        case tapMappingItem:          toggle (Setting::tapMapping); break;
        case sendAllSwitchStatesItem: model.sendAllSwitchStates(); break;
        case turnAllSwitchesOffItem:  model.turnAllSwitchesOff(); break;
        default:                      lightsMenu.handleMenuResult (item); break; // or dismissed
    }
}

//==============================================================================
void SwitchPanel::timerCallback()
{
    showCurrentSettings();

    // The names are written on this thread only, so these copies hold for the whole tick. A
    // direction whose remembered device is not bound shows as not connected.
    const auto describeDirection = [] (const juce::String& direction, const juce::String& boundName,
                                       const juce::String& rememberedName, const juce::String& channel)
    {
        if (boundName.isNotEmpty())
            return describeDevice (direction, boundName, channel);

        if (rememberedName.isNotEmpty())
            return direction + ": " + rememberedName + " (not connected)";

        return juce::String();
    };

    const auto listeningChannel = model.getSetting (Setting::inputChannel);
    const auto anyChannel = model.getSetting (Setting::anyChannel) != 0;
    const auto inputText = describeDirection ("IN", model.getMidiInputName(), model.getRememberedInputName(),
                                              anyChannel ? juce::String ("all Ch") : "Ch" + juce::String (listeningChannel));
    const auto outputText = describeDirection ("OUT", model.getMidiOutputName(), model.getRememberedOutputName(),
                                               "Ch" + juce::String (model.getSetting (Setting::outputChannel)));

    // Notes on a channel not listened to: named for a few seconds after the last one, unless
    // the channel or the mode has changed so that they would be followed now.
    if (ignoredNotes != nullptr)
    {
        if (const auto heard = IgnoredNoteWatch::lowestChannel (ignoredNotes->takeChannelsHeard()); heard != 0)
        {
            ignoredNoteChannel = heard;
            ignoredNoteTicksLeft = ignoredNoteTicks;
        }
        else if (ignoredNoteTicksLeft > 0)
        {
            --ignoredNoteTicksLeft;
        }

        if (anyChannel || ignoredNoteChannel == listeningChannel)
            ignoredNoteTicksLeft = 0;
    }

    juce::String statusText;

    if (ignoredNoteTicksLeft > 0)
        statusText = "Notes on channel " + juce::String (ignoredNoteChannel) + " ignored: listening on channel "
                     + juce::String (listeningChannel) + ". Set Ch to " + juce::String (ignoredNoteChannel) + ".";
    else if (model.isPlugin() || ! model.canBindDevices())
        statusText = HostMidiView::statusText (model, hostEntryName);
    else if (inputText.isEmpty() && outputText.isEmpty())
        statusText = "No MIDI devices selected";
    else if (inputText.isEmpty() || outputText.isEmpty())
        statusText = inputText + outputText;
    else
        statusText = inputText + " | " + outputText;

    const auto litClasses = model.getLitClasses();

    // The outputs beside the controllers add to the line only once chosen.
    if (model.isShowingChord())
    {
        const auto name = model.getChordName (litClasses);
        statusText << " | Chord: " << (name.length > 0 ? juce::String (name.view().data(), name.view().size()) : juce::String ("-"));
    }

    if (model.getOscTarget().isNotEmpty())
    {
        if (const auto problem = model.getOscProblem(); problem.isNotEmpty())
            statusText << " | OSC: " << problem;
        else if (const auto lost = model.getOscDroppedCount(); lost > 0)
            statusText << " | OSC lost " << juce::String ((juce::int64) lost);
    }

    statusLabel.setText (statusText, juce::dontSendNotification);

    for (int pitchClass = 0; pitchClass < SwitchBoard::numPitchClasses; ++pitchClass)
    {
        const auto isSounding = (litClasses & (1u << pitchClass)) != 0;
        pitchClassIndicators[pitchClass]->setColour (juce::Label::backgroundColourId,
                                                     isSounding ? Palette::sounding : Palette::silent);
    }
}

//==============================================================================
juce::String SwitchPanel::describeChannelModeControllers (std::int32_t baseCC)
{
    // As the controllers are sent: the low 7 bits of base + class.
    const auto& names = pitchClassNames();
    juce::StringArray classes, effects;
    int first = 0, last = 0;

    for (int pitchClass = 0; pitchClass < SwitchBoard::numPitchClasses; ++pitchClass)
    {
        const auto controller = (int) (((std::uint32_t) baseCC + (std::uint32_t) pitchClass) & 0x7fu);

        if (controller < 120)
            continue;

        first = classes.isEmpty() ? controller : first;
        last = controller;
        classes.add (names[pitchClass]);
        effects.add (channelModeName (controller));
    }

    if (classes.isEmpty())
        return {};

    if (classes.size() == 1)
        return classes[0] + " sends CC " + juce::String (first) + " (" + effects[0]
               + "): a channel-mode message, not a switch; it can silence or reset the receiver";

    return classes[0] + " to " + classes[classes.size() - 1] + " send CC " + juce::String (first) + "-" + juce::String (last)
           + " (" + effects.joinIntoString (", ") + "): channel-mode messages, not switches; they can silence or reset the receiver";
}

juce::Font SwitchPanel::getInterFont (float fontHeight, int styleFlags)
{
    // Both faces are made together on the first call, regular first, whatever style it asks for.
    static const juce::Typeface::Ptr interRegular = FontFactory::typefaceFromCompiledInFont (BinaryData::InterRegular_ttf,
                                                                                            BinaryData::InterRegular_ttfSize);
    static const juce::Typeface::Ptr interBold = FontFactory::typefaceFromCompiledInFont (BinaryData::InterBold_ttf,
                                                                                         BinaryData::InterBold_ttfSize);

    return makeHeaderFont (styleFlags != 0 ? interBold : interRegular, fontHeight, styleFlags);
}

juce::Font SwitchPanel::makeHeaderFont (const juce::Typeface::Ptr& face, float fontHeight, int styleFlags)
{
    // A face the platform could not parse has no family name (or does not exist at all); a font
    // built on it would draw nothing, so fall back to the default sans-serif face.
    auto font = (face != nullptr && face->getName().isNotEmpty())
                    ? FontFactory::fontWithTypeface (face, fontHeight)
                    : FontFactory::defaultSansSerifFont (fontHeight, styleFlags != 0 ? juce::Font::bold : juce::Font::plain);

    font.setExtraKerningFactor (-0.005f);
    return font;
}
