/*
 * Runs the window's options menu and the loading of a saved state. A button click opens the menu,
 * and the chosen number is passed to the framework's own handler, except that loading goes through
 * a chooser here, so that the processor's applyState() can refuse a file and the user gets a
 * message. Menu and chooser both return at once and answer later, when the window may be gone, so
 * their callbacks hold a safe pointer and test it before use.
 */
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
    // The numbers 1 to 4 must stay those that the framework's handleMenuResult() expects, since it
    // receives them unchanged.
    menu.addItem (1, TRANS ("Audio/MIDI Settings..."));
    menu.addSeparator();
    menu.addItem (2, TRANS ("Save current state..."));
    menu.addItem (3, TRANS ("Load a saved state..."));
    menu.addSeparator();
    menu.addItem (4, TRANS ("Reset to default state"));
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
        handleMenuResult (itemId);
        return;
    }
}

void ZentrelMainWindow::buttonClicked (juce::Button*)
{
    juce::Component::SafePointer<ZentrelMainWindow> safeThis (this);

    createOptionsMenu().showMenuAsync (juce::PopupMenu::Options(), [safeThis] (int result)
    {
        // A result of 0 means that the menu was closed without a choice.
        if (safeThis != nullptr && result != 0)
            safeThis->handleOptionsMenuResult (result);
    });
}

void ZentrelMainWindow::askUserToLoadState()
{
    // The framework's chooser: same title, flags, starting place and remembered file.
    auto& holder = *pluginHolder;
    // The holder owns the chooser because it has to outlive this method: launchAsync() returns
    // before the user has picked anything.
    holder.stateFileChooser = std::make_unique<juce::FileChooser> (TRANS ("Load a saved state"), holder.getLastFile(), juce::String());
    const auto chooserFlags = juce::FileBrowserComponent::openMode | juce::FileBrowserComponent::canSelectFiles;
    juce::Component::SafePointer<ZentrelMainWindow> safeThis (this);

    holder.stateFileChooser->launchAsync (chooserFlags, [safeThis] (const juce::FileChooser& chooser)
    {
        const auto file = chooser.getResult();

        // A cancelled chooser gives an empty File.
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
