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
    return menu;
}

void ZentrelMainWindow::handleOptionsMenuResult (int itemId)
{
    if (itemId < firstZentrelItem)
    {
        handleMenuResult (itemId);
        return;
    }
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
