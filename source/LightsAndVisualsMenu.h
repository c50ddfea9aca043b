#pragma once

#include <juce_gui_basics/juce_gui_basics.h>

#include <functional>
#include <memory>
#include <vector>

class EditorModel;

/** The "Lights and visuals" entries, the same in the app's Options menu and in the plugin
    window's menu: "Show chord" (ticked while on), "OSC output..." and "Resend states..."
    (ticked while in use), and the two small dialogs behind the last two.

    The dialogs are asynchronous (no modal loop, which a plugin may not run): each is shown over
    the given component and carried out when closed, on the model of that moment. A change made
    in a plugin tells the host that the state changed, so that the session is saved with it.

    Everything here runs on the message thread.
*/
class LightsAndVisualsMenu
{
public:
    /** modelNow gives the model the entries act on when asked (the app's reset replaces its
        processor), or null; dialogParent is what the dialogs are centred over. Both must outlive
        this. */
    LightsAndVisualsMenu (juce::Component& dialogParent, std::function<EditorModel*()> modelNow);
    ~LightsAndVisualsMenu();

    /** The ids of the entries; they lie apart from the ids of the menus that hold them. */
    enum ItemIds
    {
        showChordItem = 140,
        oscOutputItem,
        resendItem
    };

    /** Adds the "Lights and visuals" submenu, with the model's state now (empty without a
        model). */
    void addSubMenuTo (juce::PopupMenu&) const;

    /** Carries out the entry with this id: true if it is one of these and there is a model. */
    bool handleMenuResult (int itemId);

    /** The dialog shown now, or null. */
    juce::AlertWindow* getOpenDialog() const noexcept                { return dialog.get(); }

private:
    juce::PopupMenu createMenu() const;

    /** "OSC output...": the target and prefix; a target that does not work is said in a message,
        and kept, as a device that is not there is. */
    void askForOscTarget (const EditorModel&);

    /** "Resend states...": the period in milliseconds, 0 for never. */
    void askForResendPeriod (const EditorModel&);

    struct Field
    {
        juce::String name, text, label;
    };

    /** Shows a dialog with these text fields, OK and Cancel; on OK, hands the fields' trimmed
        texts (in their order) to onConfirmed with the model of that moment. */
    void showDialog (const juce::String& title, const juce::String& message, const std::vector<Field>& fields,
                     std::function<void (EditorModel&, const juce::StringArray&)> onConfirmed);

    juce::Component& dialogParent;
    const std::function<EditorModel*()> modelNow;
    std::unique_ptr<juce::AlertWindow> dialog;

    JUCE_DECLARE_WEAK_REFERENCEABLE (LightsAndVisualsMenu)
    JUCE_DECLARE_NON_COPYABLE_WITH_LEAK_DETECTOR (LightsAndVisualsMenu)
};
