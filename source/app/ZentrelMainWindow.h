#pragma once

#include <juce_audio_utils/juce_audio_utils.h>
#include <juce_audio_plugin_client/Standalone/juce_StandaloneFilterWindow.h>

#include "app/StateFileDialog.h"
#include "IgnoredNoteWatch.h"
#include "LightsAndVisualsMenu.h"
#include "ProcessorEditorModel.h"
#include "ui/PendingWindowEventsWake.h"

class ZentrelProcessor;

/*  The framework's standalone main window with Zentrel's own Options menu: the framework's four
    items keep their ids, texts, order and actions; Zentrel's items follow them after a separator.

    Everything here runs on the message thread.
*/
class ZentrelMainWindow : public juce::StandaloneFilterWindow
{
public:
    using juce::StandaloneFilterWindow::StandaloneFilterWindow;

    /** The processor the window holds now (a reset replaces it), or null. */
    ZentrelProcessor* getZentrelProcessor() const;

    /** Attaches the watch to the processor and has the editor show what it hears, now and
        after every reset (which replaces both). The watch must outlive the window. */
    void showIgnoredNotesFrom (IgnoredNoteWatch*);

    /** The Options menu as it is shown now. */
    juce::PopupMenu createOptionsMenu();

    /** Carries out the menu item with this id; 0 (no choice) does nothing. */
    void handleOptionsMenuResult (int itemId);

    /** The settings-file key of the reconnect preference ("reconnectDevices", absent = off). */
    static constexpr const char* reconnectDevicesKey = "reconnectDevices";

    /** Whether the settings file asks for reconnect mode. */
    static bool isReconnectPreferred (juce::PropertySet* settings);

private:
    // The framework's items are 1 to 4; Zentrel's start here.
    enum ItemIds
    {
        saveStateItem = 2,      // the framework's "Save current state...", carried out here
        loadStateItem = 3,      // the framework's "Load a saved state...", carried out here
        firstZentrelItem = 100,

        // Switches and devices: 100-119.
        sendAllSwitchStatesItem = 100,
        turnAllSwitchesOffItem = 101,
        reconnectDevicesItem = 102
    };

    void addSwitchAndDeviceItems (juce::PopupMenu&);
    bool handleSwitchAndDeviceItem (int itemId);

    // The "Playing" submenu: one ticked item per playing mode.
    enum PlayingItemIds
    {
        countHeldItem = 120,
        anyChannelItem,
        obeyAllNotesOffItem,
        tapMappingItem
    };

    juce::PopupMenu createPlayingMenu() const;
    bool handlePlayingMenuResult (int itemId);

    /** The window's model over the processor the window holds now, or null without one. */
    EditorModel* getEditorModel();

    // Made again for each processor the window comes to hold (a reset replaces it).
    std::unique_ptr<ProcessorEditorModel> processorModel;

    // The "Lights and visuals" submenu: the outputs beside the controllers, as in a plugin's window.
    LightsAndVisualsMenu lightsMenu { *this, [this] { return getEditorModel(); } };

    void buttonClicked (juce::Button*) override;

    /** "Load a saved state...": the state file dialog, then the file's block applied as a whole
        or not at all; either failure (an unreadable file, or a block that is not applied) shows
        an alert naming the file. */
    void askUserToLoadState();

    /** "Save current state...": the state file dialog, proposing the last state file or a new
        file in the Documents folder; a name without an extension gets ".zentrel". */
    void askUserToSaveState();

    /** Writes the processor's state into the file; a failed write shows an alert naming the file and why. */
    void saveStateTo (const juce::File&);

    /** What a saved state's file name ends in when the name typed has no extension. */
    static constexpr const char* stateFileExtension = ".zentrel";

    /** The state file saved or loaded last ("lastStateFile" in the settings), or File(). */
    juce::File getLastStateFile() const;
    void setLastStateFile (const juce::File&);

    std::unique_ptr<StateFileDialog> stateFileDialog;
    IgnoredNoteWatch* ignoredNotes = nullptr;

    // Input for this window and its menus and dialogs never waits unseen for more input.
    PendingWindowEventsWake pendingEventsWake;

    JUCE_DECLARE_NON_COPYABLE_WITH_LEAK_DETECTOR (ZentrelMainWindow)
};
