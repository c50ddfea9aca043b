#include "ZentrelMainWindow.h"

#include "PluginProcessor.h"

ZentrelProcessor* ZentrelMainWindow::getZentrelProcessor() const
{
    return dynamic_cast<ZentrelProcessor*> (getAudioProcessor());
}

juce::PopupMenu ZentrelMainWindow::createOptionsMenu()
{
    // The framework's menu, item for item.
    juce::PopupMenu menu;
    menu.addItem (1, TRANS ("Audio/MIDI Settings..."));
    menu.addSeparator();
    menu.addItem (2, TRANS ("Save current state..."));
    menu.addItem (3, TRANS ("Load a saved state..."));
    menu.addSeparator();
    menu.addItem (4, TRANS ("Reset to default state"));

    if (getZentrelProcessor() != nullptr)
    {
        menu.addSeparator();
        menu.addSubMenu (TRANS ("Playing"), createPlayingMenu());
    }

    return menu;
}

void ZentrelMainWindow::handleOptionsMenuResult (int itemId)
{
    if (itemId < firstZentrelItem)
    {
        handleMenuResult (itemId);
        return;
    }

    if (handlePlayingMenuResult (itemId))
        return;
}

//==============================================================================
juce::PopupMenu ZentrelMainWindow::createPlayingMenu() const
{
    juce::PopupMenu menu;

    if (const auto* processor = getZentrelProcessor())
    {
        const auto modes = processor->getPlayingModes();
        menu.addItem (countHeldItem, TRANS ("Count held notes"), true, modes.countHeld);
        menu.addItem (anyChannelItem, TRANS ("Any input channel"), true, modes.anyChannel);
        menu.addItem (obeyAllNotesOffItem, TRANS ("Obey All Notes Off"), true, modes.obeyAllNotesOff);
        menu.addItem (tapMappingItem, TRANS ("Tap mapping (127 then 0)"), true, modes.tapMapping);
    }

    return menu;
}

bool ZentrelMainWindow::handlePlayingMenuResult (int itemId)
{
    auto* processor = getZentrelProcessor();

    if (processor == nullptr || itemId < countHeldItem || itemId > tapMappingItem)
        return false;

    // Each item turns its mode over; the processor takes care of notes held meanwhile.
    auto modes = processor->getPlayingModes();

    switch (itemId)
    {
        case countHeldItem:       modes.countHeld = ! modes.countHeld; break;
        case anyChannelItem:      modes.anyChannel = ! modes.anyChannel; break;
        case obeyAllNotesOffItem: modes.obeyAllNotesOff = ! modes.obeyAllNotesOff; break;
        case tapMappingItem:      modes.tapMapping = ! modes.tapMapping; break;
        default:                  return false;
    }

    processor->setPlayingModes (modes);
    return true;
}

void ZentrelMainWindow::buttonClicked (juce::Button*)
{
    juce::Component::SafePointer<ZentrelMainWindow> safeThis (this);

    createOptionsMenu().showMenuAsync (juce::PopupMenu::Options(), [safeThis] (int result)
    {
        if (safeThis != nullptr && result != 0)
            safeThis->handleOptionsMenuResult (result);
    });
}
