#pragma once

#include <juce_gui_basics/juce_gui_basics.h>

#include <functional>
#include <memory>

/*  The Save and Load dialogs for state files. Where the desktop offers its own file dialog, that
    one is used, as the framework would. Elsewhere it is the framework's own dialog, looking and
    titled the same, with one fault mended: in its Load form, a file name typed into the name box
    was replaced by the file highlighted in the list as soon as the box lost the keyboard focus
    (as it does when the Open button is clicked), so the highlighted file was loaded instead of
    the one typed. Here the typed name stays until another file is highlighted. And a full path
    typed into the name box and confirmed with Return is chosen at once, as a plain name is (the
    framework only moved to its folder).

    Everything here runs on the message thread.
*/
class StateFileDialog
{
public:
    enum class Purpose
    {
        save,
        load
    };

    /** Opens the dialog at startingFile (a file to propose, or a folder to start in) and returns
        at once; onChosen is called on the message thread with the chosen file, or with File()
        when the dialog is cancelled. Destroying the dialog closes it without calling onChosen.
    */
    StateFileDialog (Purpose, const juce::String& title, const juce::File& startingFile,
                     std::function<void (const juce::File&)> onChosen);
    ~StateFileDialog();

    /** Where a Save dialog starts when no state file was used before: a proposed file name in the
        Documents folder, or in the home folder where there is no Documents folder. */
    static juce::File defaultSaveFile();

    /** The framework's file browser with the typed name kept (see above). */
    class TypedNameKeepingBrowser : public juce::FileBrowserComponent
    {
    public:
        TypedNameKeepingBrowser (int browserFlags, const juce::File& initialFileOrDirectory, const juce::FileFilter*);
    };

private:
    struct NonNative;
    std::shared_ptr<NonNative> nonNative;
    std::unique_ptr<juce::FileChooser> nativeChooser;

    JUCE_DECLARE_NON_COPYABLE_WITH_LEAK_DETECTOR (StateFileDialog)
};
