/*
 * Carries the standalone window's Options menu from click to action. A click builds the menu from
 * the processor held at that moment and shows it without waiting; the chosen id then goes to the
 * framework or down a chain of handlers that say whether it was theirs. Saving and loading open a
 * file dialog that answers in a callback, and both remember the chosen path in the settings. The
 * processor is looked up afresh at each use, while the watch and the reconnect mode are handed on
 * when a menu action replaces it.
 */
#include "app/ZentrelMainWindow.h"

#include "app/LoadedStateNotes.h"
#include "app/SettingsFile.h"
#include "PluginEditor.h"
#include "PluginProcessor.h"

ZentrelProcessor* ZentrelMainWindow::getZentrelProcessor() const
{
    // Null both when the window holds no processor and when it holds one of another type, so
    // callers need a single test.
    return dynamic_cast<ZentrelProcessor*> (getAudioProcessor());
}

EditorModel* ZentrelMainWindow::getEditorModel()
{
    auto* processor = getZentrelProcessor();

    if (processor == nullptr)
    {
        processorModel = nullptr;
        return nullptr;
    }

    // The model holds nothing but the processor and what it is, so one left over for another
    // processor at the same address would act as a new one does.
    if (processorModel == nullptr || &processorModel->getProcessor() != processor)
        processorModel = std::make_unique<ProcessorEditorModel> (*processor);

    // The window keeps ownership. A later call may destroy this model when the processor has
    // changed, so a caller should ask again rather than keep the pointer.
    return processorModel.get();
}

void ZentrelMainWindow::showIgnoredNotesFrom (IgnoredNoteWatch* watch)
{
    // Kept even when there is no processor, because handleOptionsMenuResult reads it to attach the
    // watch again after a framework action.
    ignoredNotes = watch;

    if (auto* processor = getZentrelProcessor())
    {
        processor->setControllerListener (watch);

        if (auto* editor = dynamic_cast<ZentrelEditor*> (processor->getActiveEditor()))
            editor->getPanel().showIgnoredNotesFrom (watch);
    }
}

juce::PopupMenu ZentrelMainWindow::createOptionsMenu()
{
    // The framework's menu, item for item.
    juce::PopupMenu menu;
    // The ids are those the framework's handleMenuResult acts on, so they must not be renumbered;
    // 2 and 3 are also saveStateItem and loadStateItem.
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
        lightsMenu.addSubMenuTo (menu);
        menu.addSubMenu (TRANS ("Playing"), createPlayingMenu());
    }

    return menu;
}

// Called on the message thread.
void ZentrelMainWindow::handleOptionsMenuResult (int itemId)
{
    // Load and save must be picked out before the range test below: 3 and 2 are less than
    // firstZentrelItem (100), so they would otherwise reach the framework's own dialogs.
    if (itemId == loadStateItem)
    {
        askUserToLoadState();
        return;
    }

    if (itemId == saveStateItem)
    {
        askUserToSaveState();
        return;
    }

    if (itemId < firstZentrelItem)
    {
        // A reset replaces the processor: the new one follows the devices as the old one did.
        const auto* before = getZentrelProcessor();
        // Read before the action, since a reset destroys the processor this pointer refers to.
        const auto wasReconnecting = before != nullptr && before->isReconnectingDevices();

        handleMenuResult (itemId);

        // Fetched again because the old pointer may no longer be valid. Only an active mode is
        // carried over; otherwise the new processor keeps the mode it starts with.
        if (auto* processor = getZentrelProcessor(); processor != nullptr && wasReconnecting)
            processor->setReconnectDevices (true);

        if (ignoredNotes != nullptr)
            showIgnoredNotesFrom (ignoredNotes);

        return;
    }

    // The handlers are tried in turn until one claims the id, so their id ranges must not overlap.
    // The result of the last one is not needed.
    if (handleSwitchAndDeviceItem (itemId))
        return;

    if (lightsMenu.handleMenuResult (itemId))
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
            // The new value comes from the processor, as the tick in the menu does, and not from
            // the settings, so the item turns over what the user saw.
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

    // The range test relies on the four ids being consecutive, 120 to 123. An item added after
    // tapMappingItem, with id 124, would be turned away here until the upper bound is changed.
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
    // The answer comes after this function has returned, and the window may be gone by then; the
    // safe pointer turns null in that case, where a captured this would not.
    juce::Component::SafePointer<ZentrelMainWindow> safeThis (this);

    createOptionsMenu().showMenuAsync (juce::PopupMenu::Options(), [safeThis] (int result)
    {
        if (safeThis != nullptr && result != 0)
            safeThis->handleOptionsMenuResult (result);
    });
}

juce::File ZentrelMainWindow::getLastStateFile() const
{
    // A stored path that is missing or not absolute falls through to File(), which both dialogs
    // take as no file used before.
    if (auto* settings = pluginHolder->settings.get())
        if (const auto path = settings->getValue ("lastStateFile"); juce::File::isAbsolutePath (path))
            return juce::File (path);

    return {};
}

void ZentrelMainWindow::setLastStateFile (const juce::File& file)
{
    if (auto* settings = pluginHolder->settings.get())
        settings->setValue ("lastStateFile", file.getFullPathName());
}

void ZentrelMainWindow::askUserToSaveState()
{
    // With no state file used before, a file name in the Documents folder is proposed, so that
    // the name box never holds the name of a folder.
    const auto lastFile = getLastStateFile();
    const auto startingFile = lastFile != juce::File() ? lastFile : StateFileDialog::defaultSaveFile();
    juce::Component::SafePointer<ZentrelMainWindow> safeThis (this);

    // The window owns the dialog, which must outlive this call to deliver its answer. Saving and
    // loading share the one member, so opening either replaces the dialog held before.
    stateFileDialog = std::make_unique<StateFileDialog> (StateFileDialog::Purpose::save, TRANS ("Save current state"), startingFile,
                                                         [safeThis] (const juce::File& chosen)
    {
        if (safeThis == nullptr || chosen == juce::File())
            return;

        // A name without an extension gets the state files' own, so that the file is known for one.
        // The dialog asked about replacing the name as typed; a file of the longer name is asked about here.
        const auto file = chosen.getFileExtension().isEmpty() ? chosen.withFileExtension (stateFileExtension) : chosen;

        // Typing mix gives mix.zentrel, and if that exists the question is put here. Typing
        // mix.bak leaves the name as it is, so file equals chosen and there is no second question.
        if (file != chosen && file.exists())
        {
            juce::AlertWindow::showOkCancelBox (juce::MessageBoxIconType::WarningIcon,
                                                TRANS ("File already exists"),
                                                TRANS ("There's already a file called: FLNM").replace ("FLNM", file.getFullPathName())
                                                    + "\n\n" + TRANS ("Are you sure you want to overwrite it?"),
                                                TRANS ("Overwrite"), TRANS ("Cancel"), nullptr,
                                                juce::ModalCallbackFunction::create ([safeThis, file] (int result)
                                                {
                                                    // The window can also go away while this question is
                                                    // open, so it is tested once more; file is captured
                                                    // by value and outlives the outer callback.
                                                    if (safeThis != nullptr && result != 0)
                                                        safeThis->saveStateTo (file);
                                                }));
            // The box does not wait for its answer, so without this return the file would be
            // written before the user had agreed.
            return;
        }

        safeThis->saveStateTo (file);
    });
}

void ZentrelMainWindow::saveStateTo (const juce::File& file)
{
    // Remembered before writing, so the next dialog starts at this file even when the write fails.
    setLastStateFile (file);

    juce::MemoryBlock data;
    pluginHolder->processor->getStateInformation (data);

    if (const auto written = SettingsFile::replaceFile (file, data); written.failed())
        juce::AlertWindow::showMessageBoxAsync (juce::MessageBoxIconType::WarningIcon,
                                                TRANS ("Error whilst saving"),
                                                TRANS ("Couldn't write to the specified file!") + "\n" + file.getFullPathName()
                                                    + "\n" + written.getErrorMessage());
}

void ZentrelMainWindow::askUserToLoadState()
{
    // The same title, flags, starting place and remembered file as the framework's.
    const auto lastFile = getLastStateFile();
    const auto startingFile = lastFile != juce::File() ? lastFile : juce::File::getSpecialLocation (juce::File::userDocumentsDirectory);
    juce::Component::SafePointer<ZentrelMainWindow> safeThis (this);

    stateFileDialog = std::make_unique<StateFileDialog> (StateFileDialog::Purpose::load, TRANS ("Load a saved state"), startingFile,
                                                         [safeThis] (const juce::File& file)
    {
        if (safeThis == nullptr || file == juce::File())
            return;

        safeThis->setLastStateFile (file);

        juce::MemoryBlock data;
        juce::String problem;

        // The loading itself happens inside the second condition: applyState runs only once the
        // file has been read and a processor is found. The processor is looked up here because it
        // may have been replaced since the dialog opened. A missing one gives the same message as
        // a refused block.
        if (! file.loadFileAsData (data))
            problem = TRANS ("Couldn't read from the specified file!") + "\n" + file.getFullPathName();
        else if (auto* processor = safeThis->getZentrelProcessor();
                 processor == nullptr || ! processor->applyState (data.getData(), (int) data.getSize()))
            problem = file.getFullPathName() + "\n" + TRANS ("is not a Zentrel state file or is damaged. The settings were left as they were.");

        if (problem.isNotEmpty())
        {
            juce::AlertWindow::showMessageBoxAsync (juce::MessageBoxIconType::WarningIcon,
                                                    TRANS ("Error whilst loading"),
                                                    problem);
            // Stopping here keeps the notes below from describing a block that was not applied.
            return;
        }

        // Loaded as it is; values the pickers cannot show, or a state of another kind, are said.
        if (auto* processor = safeThis->getZentrelProcessor())
            if (const auto unusual = LoadedStateNotes::describe (data, processor->getSettings()); ! unusual.isEmpty())
                juce::AlertWindow::showMessageBoxAsync (juce::MessageBoxIconType::WarningIcon,
                                                        TRANS ("Unusual settings loaded"),
                                                        file.getFullPathName() + ":\n- " + unusual.joinIntoString ("\n- "));
    });
}
