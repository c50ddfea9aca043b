#include "app/StateFileDialog.h"

//==============================================================================
StateFileDialog::TypedNameKeepingBrowser::TypedNameKeepingBrowser (int browserFlags, const juce::File& initialFileOrDirectory,
                                                                  const juce::FileFilter* filter)
    : juce::FileBrowserComponent (browserFlags, initialFileOrDirectory, filter, nullptr)
{
    // The name box is the browser's one text editor. When it loses the focus, the framework puts
    // the highlighted file's name back into it (in the Load form only); without that, what was
    // typed is what is chosen. Highlighting a file in the list still puts its name there.
    for (auto* child : getChildren())
    {
        if (auto* nameBox = dynamic_cast<juce::TextEditor*> (child))
        {
            nameBox->onFocusLost = nullptr;

            // Return after a typed path moves the browser to the path's folder and leaves the
            // file's name in the box. For a path to a file (not to a folder) it is also the
            // choice, as Return after a plain name is: the dialog saves or loads it at once.
            nameBox->onReturnKey = [this, nameBox, moveToTypedPath = nameBox->onReturnKey]
            {
                const auto typed = nameBox->getText();
                const auto isPathToFile = typed.containsChar (juce::File::getSeparatorChar())
                                          && ! getRoot().getChildFile (typed).isDirectory();

                if (moveToTypedPath != nullptr)
                    moveToTypedPath();

                if (isPathToFile)
                    fileDoubleClicked (getSelectedFile (0));
            };
        }
    }
}

//==============================================================================
// The framework's own dialog, built as its non-native file chooser builds it.
struct StateFileDialog::NonNative : public std::enable_shared_from_this<NonNative>
{
    NonNative (int flags, const juce::String& title, const juce::File& startingFile)
        : browser (flags, startingFile, &filter),
          dialogBox (title, {}, browser, (flags & juce::FileBrowserComponent::warnAboutOverwriting) != 0,
                     browser.findColour (juce::AlertWindow::backgroundColourId), nullptr)
    {
    }

    ~NonNative()
    {
        dialogBox.exitModalState (0);
    }

    void launch (std::function<void (const juce::File&)> onChosen)
    {
        dialogBox.centreWithDefaultSize (nullptr);

        // The dialog may be gone by the time the modal state ends.
        const std::weak_ptr<NonNative> weak (shared_from_this());

        dialogBox.enterModalState (true, juce::ModalCallbackFunction::create ([weak, onChosen] (int result)
        {
            const auto self = weak.lock();

            if (self == nullptr)
                return;

            // The dialog is a member here, so it is hidden rather than deleted by the modal state.
            self->dialogBox.setVisible (false);

            const auto chosen = result != 0 && self->browser.getNumSelectedFiles() > 0 ? self->browser.getSelectedFile (0)
                                                                                        : juce::File();
            onChosen (chosen);
        }), false);
    }

    juce::WildcardFileFilter filter { "*", {}, {} };
    TypedNameKeepingBrowser browser;
    juce::FileChooserDialogBox dialogBox;
};

//==============================================================================
StateFileDialog::StateFileDialog (Purpose purpose, const juce::String& title, const juce::File& startingFile,
                                  std::function<void (const juce::File&)> onChosen)
{
    const auto flags = purpose == Purpose::save
                           ? juce::FileBrowserComponent::saveMode | juce::FileBrowserComponent::canSelectFiles
                                 | juce::FileBrowserComponent::warnAboutOverwriting
                           : juce::FileBrowserComponent::openMode | juce::FileBrowserComponent::canSelectFiles;

    if (juce::FileChooser::isPlatformDialogAvailable())
    {
        nativeChooser = std::make_unique<juce::FileChooser> (title, startingFile, juce::String());
        nativeChooser->launchAsync (flags, [onChosen] (const juce::FileChooser& chooser) { onChosen (chooser.getResult()); });
        return;
    }

    nonNative = std::make_shared<NonNative> (flags, title, startingFile);
    nonNative->launch (std::move (onChosen));
}

StateFileDialog::~StateFileDialog() = default;

juce::File StateFileDialog::defaultSaveFile()
{
    auto folder = juce::File::getSpecialLocation (juce::File::userDocumentsDirectory);

    if (! folder.isDirectory())
        folder = juce::File::getSpecialLocation (juce::File::userHomeDirectory);

    return folder.getChildFile ("Zentrel state.zentrel");
}
