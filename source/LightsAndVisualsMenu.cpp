#include "LightsAndVisualsMenu.h"

#include "PluginProcessor.h"

LightsAndVisualsMenu::LightsAndVisualsMenu (juce::Component& parent, std::function<ZentrelProcessor*()> processor)
    : dialogParent (parent),
      processorNow (std::move (processor))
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

    if (const auto* processor = processorNow())
    {
        menu.addItem (showChordItem, TRANS ("Show chord"), true, processor->isShowingChord());
        menu.addItem (oscOutputItem, TRANS ("OSC output..."), true, processor->getOscTarget().isNotEmpty());
        menu.addItem (resendItem, TRANS ("Resend states..."), true, processor->getResendPeriod() > 0);
    }

    return menu;
}

bool LightsAndVisualsMenu::handleMenuResult (int itemId)
{
    auto* processor = processorNow();

    if (processor == nullptr)
        return false;

    switch (itemId)
    {
        case showChordItem:
            processor->setShowingChord (! processor->isShowingChord());
            tellHostOfChange (*processor);
            return true;

        case oscOutputItem: askForOscTarget (*processor); return true;
        case resendItem:    askForResendPeriod (*processor); return true;
        default:            return false;
    }
}

void LightsAndVisualsMenu::askForOscTarget (const ZentrelProcessor& processor)
{
    showDialog (TRANS ("OSC output"), TRANS ("Send the switches and the chord as OSC to HOST:PORT (empty: no OSC)."),
                { { "target", processor.getOscTarget(), TRANS ("Target") },
                  { "prefix", processor.getOscPrefix(), TRANS ("Address prefix") } },
                [] (ZentrelProcessor& p, const juce::StringArray& texts)
    {
        const auto& target = texts[0];
        const auto problem = p.setOscTarget (target, texts[1]);
        tellHostOfChange (p);

        if (problem.isNotEmpty())
            juce::AlertWindow::showMessageBoxAsync (juce::MessageBoxIconType::WarningIcon, TRANS ("OSC target not usable"),
                                                    target + ": " + problem);
    });
}

void LightsAndVisualsMenu::askForResendPeriod (const ZentrelProcessor& processor)
{
    showDialog (TRANS ("Resend states"), TRANS ("Send the twelve states again every so many milliseconds (0: never)."),
                { { "period", juce::String (processor.getResendPeriod()), TRANS ("Milliseconds") } },
                [] (ZentrelProcessor& p, const juce::StringArray& texts)
    {
        p.setResendPeriod (juce::jlimit (0, 60000, texts[0].getIntValue()));
        tellHostOfChange (p);
    });
}

void LightsAndVisualsMenu::showDialog (const juce::String& title, const juce::String& message, const std::vector<Field>& fields,
                                       std::function<void (ZentrelProcessor&, const juce::StringArray&)> onConfirmed)
{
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
    const auto* shown = dialog.get();

    dialog->enterModalState (true, juce::ModalCallbackFunction::create ([weakThis, shown, names, onConfirmed] (int result)
    {
        auto* self = weakThis.get();

        if (self == nullptr || self->dialog.get() != shown)
            return;

        juce::StringArray texts;

        for (const auto& name : names)
            texts.add (self->dialog->getTextEditorContents (name).trim());

        self->dialog = nullptr;

        if (result != 0)
            if (auto* processor = self->processorNow())
                onConfirmed (*processor, texts);
    }), false);
}

void LightsAndVisualsMenu::tellHostOfChange (ZentrelProcessor& processor)
{
    // The app's settings file follows the processor by itself (SettingsAutosave).
    if (processor.isPlugin())
        processor.updateHostDisplay (juce::AudioProcessor::ChangeDetails().withNonParameterStateChanged (true));
}
