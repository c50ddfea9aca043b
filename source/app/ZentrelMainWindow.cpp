#include "app/ZentrelMainWindow.h"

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

    menu.addSeparator();
    addSwitchAndDeviceItems (menu);

    if (getZentrelProcessor() != nullptr)
    {
        menu.addSeparator();
        menu.addSubMenu (TRANS ("Playing"), createPlayingMenu());
    }

    return menu;
}

// Called on the message thread.
void ZentrelMainWindow::handleOptionsMenuResult (int itemId)
{
    if (itemId == loadStateItem)
    {
        askUserToLoadState();
        return;
    }

    if (itemId < firstZentrelItem)
    {
        // A reset replaces the processor: the new one follows the devices as the old one did.
        const auto* before = getZentrelProcessor();
        const auto wasReconnecting = before != nullptr && before->isReconnectingDevices();

        handleMenuResult (itemId);

        if (auto* processor = getZentrelProcessor(); processor != nullptr && wasReconnecting)
            processor->setReconnectDevices (true);

        return;
    }

    if (handleSwitchAndDeviceItem (itemId))
        return;

    handlePlayingMenuResult (itemId);
}

//==============================================================================
bool ZentrelMainWindow::isReconnectPreferred (juce::PropertySet* settings)
{
    return settings != nullptr && settings->getBoolValue (reconnectDevicesKey, false);
}

void ZentrelMainWindow::addSwitchAndDeviceItems (juce::PopupMenu& menu)
{
    auto* processor = getZentrelProcessor();
    const auto hasProcessor = processor != nullptr;

    menu.addItem (sendAllSwitchStatesItem, TRANS ("Send all switch states"), hasProcessor);
    menu.addItem (turnAllSwitchesOffItem, TRANS ("Turn all switches off"), hasProcessor);
    menu.addItem (reconnectDevicesItem, TRANS ("Reconnect devices when they return"), hasProcessor,
                  hasProcessor && processor->isReconnectingDevices());
}

bool ZentrelMainWindow::handleSwitchAndDeviceItem (int itemId)
{
    auto* processor = getZentrelProcessor();

    if (processor == nullptr)
        return false;

    switch (itemId)
    {
        case sendAllSwitchStatesItem:
            processor->sendAllSwitchStates();
            return true;

        case turnAllSwitchesOffItem:
            processor->turnAllSwitchesOff();
            return true;

        case reconnectDevicesItem:
        {
            const auto shouldReconnect = ! processor->isReconnectingDevices();
            processor->setReconnectDevices (shouldReconnect);

            // A machine-level preference, kept in the settings file; off is the default and
            // leaves no entry behind.
            if (auto* settings = getPluginHolder() != nullptr ? getPluginHolder()->settings.get() : nullptr)
            {
                if (shouldReconnect)
                    settings->setValue (reconnectDevicesKey, true);
                else
                    settings->removeValue (reconnectDevicesKey);
            }

            return true;
        }

        default:
            return false;
    }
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

void ZentrelMainWindow::askUserToLoadState()
{
    // The framework's chooser: same title, flags, starting place and remembered file.
    auto& holder = *pluginHolder;
    holder.stateFileChooser = std::make_unique<juce::FileChooser> (TRANS ("Load a saved state"), holder.getLastFile(), juce::String());
    const auto chooserFlags = juce::FileBrowserComponent::openMode | juce::FileBrowserComponent::canSelectFiles;
    juce::Component::SafePointer<ZentrelMainWindow> safeThis (this);

    holder.stateFileChooser->launchAsync (chooserFlags, [safeThis] (const juce::FileChooser& chooser)
    {
        const auto file = chooser.getResult();

        if (safeThis == nullptr || file == juce::File())
            return;

        safeThis->pluginHolder->setLastFile (chooser);

        juce::MemoryBlock data;
        juce::String problem;

        if (! file.loadFileAsData (data))
            problem = TRANS ("Couldn't read from the specified file!") + "\n" + file.getFullPathName();
        else if (auto* processor = safeThis->getZentrelProcessor();
                 processor == nullptr || ! processor->applyState (data.getData(), (int) data.getSize()))
            problem = file.getFullPathName() + "\n" + TRANS ("is not a Zentrel state file or is damaged. The settings were left as they were.");

        if (problem.isNotEmpty())
            juce::AlertWindow::showMessageBoxAsync (juce::MessageBoxIconType::WarningIcon,
                                                    TRANS ("Error whilst loading"),
                                                    problem);
    });
}
