#pragma once

#include "engine/StateCodec.h"

#include <juce_data_structures/juce_data_structures.h>

/*  The app's settings file ($XDG_CONFIG_HOME/Zentrel.settings, by default ~/.config/Zentrel.settings): reading it at start, keeping the bytes
    of one that cannot be read, saying why one cannot be written, and noticing other copies of the
    app that use the same file.

    Everything here runs on the message thread.
*/
namespace SettingsFile
{
/** The folder of the settings file for this value of XDG_CONFIG_HOME: the value where it is an
    absolute path, ~/.config where it is unset, empty or relative. */
juce::String folderFor (const juce::String& configHome);

/** What the settings file held at start. */
struct Reading
{
    ZentrelSettings stored; // the settings of the stored state, or the initial ones
    juce::String problem; // empty, or one line: the file could not be read, and where its bytes went
};

/** Reads the settings just loaded from the file, once at start and before anything is
    stored. One file, one set of values: the framework's all-users fallback is dropped (it is
    the same file here, and a stale copy of a value removed later would read back from it),
    and a stored state whose size the framework would trust blindly is dropped. A file that
    exists but could not be read (damaged, cut short, empty, not readable), or one with a value
    the framework could not write back safely (see isSafeToParseAsXml), keeps its bytes beside
    it (see keepCopy); the settings then start from the defaults, which are written at once. So
    does a readable file whose stored state cannot be read as a whole (cut short, damaged); its
    stored state is then removed from the file.
*/
Reading read (juce::PropertiesFile& settings);

/** Whether the framework can read a settings file with these bytes without crashing or stalling:
    its XML reader reads past the end of a text that is not valid UTF-8 and loops forever on some
    damaged texts (see isSafeToParseAsXml), and its reading of a value held as an element crashes
    on some shapes of element (an element right after a text, with an element inside it or with
    several attributes). An empty file is safe: the framework reads nothing from it. */
bool isSafeToRead (const void* data, std::size_t size);

/** Whether the framework can write this value into the file and read the file back safely: it
    hands every value that starts with markup to its XML parser when it writes the file, stores a
    value that parses as an element, and reads such an element back as described at isSafeToRead.
    A file with a value that cannot be written back is read as an unreadable one (see read). */
bool canBeWrittenBack (const juce::String& value);

/** Such a file must never reach the framework's reader (see isSafeToRead).
    Call before the framework opens the file: a file it cannot read safely is moved aside (its
    bytes kept as keepCopy keeps them, then the file removed), so the app starts from the
    defaults. Returns the line that says so, and sets copy to where the bytes went; empty when the
    file is absent, empty or safe to read.
*/
juce::String setAsideIfUnsafeToRead (const juce::File& file, juce::File& copy);

/** Copies the file's bytes to NAME.unreadable beside it, or to NAME.unreadable.2, .3 and so
    on, never over an earlier copy. Returns the copy, or fails with the reason.
*/
juce::Result keepCopy (const juce::File& file, juce::File& copy);

/** Why the settings cannot be written to this file now, in the system's words (for example
    "Permission denied" or "Is a directory"): looks at the file and its folder and tries to
    make a new file there, as storing does. Empty when nothing is in the way.
*/
juce::String whyNotWritable (const juce::File& file);

/** Writes the bytes into a new file beside the file and renames it over the file, so that
    the file is either whole and new or as it was. Fails with the system's reason.
*/
juce::Result replaceFile (const juce::File& file, const juce::MemoryBlock& data);

/** The line that says a store failed: "could not store the settings in FILE: REASON". */
juce::String describeStoreFailure (const juce::File& file);

/** Marks this process as one user of the settings file for as long as it lives (an advisory
    lock on a file beside it, released by the system if the process dies), and finds out
    whether another running copy of the app uses it too.
*/
class SharedUse
{
public:
    explicit SharedUse (const juce::File& settingsFile);
    ~SharedUse();

    /** True if another copy of the app was running with this settings file when this one
        started. */
    bool isSharedWithAnotherCopy() const noexcept { return shared; }

private:
    int fd = -1;
    bool shared = false;

    JUCE_DECLARE_NON_COPYABLE (SharedUse)
};
} // namespace SettingsFile
