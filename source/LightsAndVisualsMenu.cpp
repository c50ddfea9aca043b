/*
 * Offers a submenu for the chord display, the OSC target and the resend period, and carries out
 * the entry chosen. The model is fetched anew for each menu, each choice and each confirmed
 * dialog, so none is kept while a dialog is open. Both dialogs go through showDialog, which
 * returns at once and later hands the entered texts to a callback. Each change is followed by
 * telling the host that the state changed.
 */
#include "LightsAndVisualsMenu.h"

#include "EditorModel.h"

LightsAndVisualsMenu::LightsAndVisualsMenu (juce::Component& parent, std::function<EditorModel*()> modelToActOn)
    : dialogParent (parent),
      modelNow (std::move (modelToActOn))
{
}

LightsAndVisualsMenu::~LightsAndVisualsMenu() = default;

void LightsAndVisualsMenu::addSubMenuTo (juce::PopupMenu& menu) const
{
    menu.addSubMenu (TRANS ("Lights and visuals"), createMenu());
}

juce::PopupMenu LightsAndVisualsMenu::createMenu() const
{
    juce::PopupMenu menu;

    if (const auto* model = modelNow())
    {
        menu.addItem (showChordItem, TRANS ("Show chord"), true, model->isShowingChord());
        menu.addItem (oscOutputItem, TRANS ("OSC output..."), true, model->getOscTarget().isNotEmpty());
        menu.addItem (resendItem, TRANS ("Resend states..."), true, model->getResendPeriod() > 0);
    }

    return menu;
}

bool LightsAndVisualsMenu::handleMenuResult (int itemId)
{
    auto* model = modelNow();

    if (model == nullptr)
        return false;

    switch (itemId)
    {
        case showChordItem:
            model->setShowingChord (! model->isShowingChord());
            model->tellHostStateChanged();
            return true;

        case oscOutputItem: askForOscTarget (*model); return true;
        case resendItem:    askForResendPeriod (*model); return true;
        default:            return false;
    }
}

void LightsAndVisualsMenu::askForOscTarget (const EditorModel& model)
{
    showDialog (TRANS ("OSC output"), TRANS ("Send the switches and the chord as OSC to HOST:PORT (empty: no OSC)."),
                { { "target", model.getOscTarget(), TRANS ("Target") },
                  { "prefix", model.getOscPrefix(), TRANS ("Address prefix") } },
                [] (EditorModel& m, const juce::StringArray& texts)
    {
        // The texts come in the order of the fields above: target first, then prefix.
        const auto& target = texts[0];
        const auto problem = m.setOscTarget (target, texts[1]);
        // Told even when there is a problem, since the unusable target is kept as part of the
        // state.
        m.tellHostStateChanged();

        if (problem.isNotEmpty())
            juce::AlertWindow::showMessageBoxAsync (juce::MessageBoxIconType::WarningIcon, TRANS ("OSC target not usable"),
                                                    target + ": " + problem);
    });
}

void LightsAndVisualsMenu::askForResendPeriod (const EditorModel& model)
{
    showDialog (TRANS ("Resend states"), TRANS ("Send the twelve states again every so many milliseconds (0: never)."),
                { { "period", juce::String (model.getResendPeriod()), TRANS ("Milliseconds") } },
                [] (EditorModel& m, const juce::StringArray& texts)
    {
        // Text that does not start with a number reads as 0, which turns resending off; 90000
        // becomes 60000.
        m.setResendPeriod (juce::jlimit (0, 60000, texts[0].getIntValue()));
        m.tellHostStateChanged();
    });
}

void LightsAndVisualsMenu::showDialog (const juce::String& title, const juce::String& message, const std::vector<Field>& fields,
                                       std::function<void (EditorModel&, const juce::StringArray&)> onConfirmed)
{
    // The new window is made before the assignment deletes an earlier one, so their addresses
    // differ and the earlier callback can tell that it was replaced.
    dialog = std::make_unique<juce::AlertWindow> (title, message, juce::MessageBoxIconType::NoIcon, &dialogParent);

    for (const auto& field : fields)
        dialog->addTextEditor (field.name, field.text, field.label);

    dialog->addButton (TRANS ("OK"), 1, juce::KeyPress (juce::KeyPress::returnKey));
    dialog->addButton (TRANS ("Cancel"), 0, juce::KeyPress (juce::KeyPress::escapeKey));

    juce::StringArray names;

    for (const auto& field : fields)
        names.add (field.name);

    // The callback comes after the dialog has closed, and also when it was destroyed open (with
    // its owner, or replaced by another dialog): then there is nothing left to carry out.
    const juce::WeakReference<LightsAndVisualsMenu> weakThis (this);
    // Used for comparison alone and never dereferenced, as the window may be gone when the
    // callback runs.
    const auto* shown = dialog.get();

    // The last argument, false, keeps JUCE from deleting the window on dismissal, because the
    // unique_ptr owns it.
    dialog->enterModalState (true, juce::ModalCallbackFunction::create ([weakThis, shown, names, onConfirmed] (int result)
    {
        auto* self = weakThis.get();

        if (self == nullptr || self->dialog.get() != shown)
            return;

        juce::StringArray texts;

        // Read before the dialog is released below, as the text editors go with it.
        for (const auto& name : names)
            texts.add (self->dialog->getTextEditorContents (name).trim());

        self->dialog = nullptr;

        // Cancel gives 0 and changes nothing. The model is asked for again, since it may have been
        // replaced while the dialog was open.
        if (result != 0)
            if (auto* model = self->modelNow())
                onConfirmed (*model, texts);
    }), false);
}
