#include "app/SettingsFile.h"

#include "app/StoredState.h"
#include "engine/XmlSafety.h"

#include <cerrno>
#include <cstring>
#include <fcntl.h>
#include <sys/file.h>
#include <sys/stat.h>
#include <unistd.h>

namespace SettingsFile
{
namespace
{
juce::String systemText (int error)
{
    return juce::String (std::strerror (error));
}

// Writes all of the data into a file that must not exist yet; the reason on failure.
juce::Result writeNewFile (const juce::File& file, const juce::MemoryBlock& data, mode_t mode)
{
    const auto fd = ::open (file.getFullPathName().toRawUTF8(), O_WRONLY | O_CREAT | O_EXCL | O_CLOEXEC, mode);

    if (fd < 0)
        return juce::Result::fail (systemText (errno));

    const auto* bytes = static_cast<const char*> (data.getData());
    size_t written = 0;
    auto error = 0;

    while (written < data.getSize())
    {
        const auto n = ::write (fd, bytes + written, data.getSize() - written);

        if (n < 0 && errno == EINTR)
            continue;

        if (n <= 0)
        {
            error = n < 0 ? errno : EIO;
            break;
        }

        written += (size_t) n;
    }

    if (::close (fd) != 0 && error == 0)
        error = errno;

    if (error == 0)
        return juce::Result::ok();

    ::unlink (file.getFullPathName().toRawUTF8());
    return juce::Result::fail (systemText (error));
}

// The framework reads a value held as an element by writing that element out again as a single
// line of text: with no line-break characters to write, the steps that would write one hand a
// null pointer to strlen and crash. They are reached by an element that stands right after a
// text (it is then written indented, like every element inside it) when it has an element inside
// it, or more attributes than fit in the framework's line width of 60 characters; to be sure,
// two attributes are taken as too many.
bool wouldNeedALineBreak (const juce::XmlElement& element, bool indented)
{
    if (element.isTextElement())
        return false;

    if (indented && element.getNumAttributes() > 1)
        return true;

    auto lastWasText = false;

    for (auto* child = element.getFirstChildElement(); child != nullptr; child = child->getNextElement())
    {
        if (child->isTextElement())
        {
            lastWasText = true;
            continue;
        }

        if ((indented && ! lastWasText) || wouldNeedALineBreak (*child, indented || lastWasText))
            return true;

        lastWasText = false;
    }

    return indented && element.getFirstChildElement() != nullptr && ! lastWasText;
}

// Whether every value of a properties document can be loaded by the framework without crashing.
bool frameworkCanLoadEveryValue (const juce::XmlElement& document)
{
    if (! document.hasTagName ("PROPERTIES"))
        return true; // not read as settings at all

    for (auto* value : document.getChildWithTagNameIterator ("VALUE"))
        if (auto* content = value->getFirstChildElement(); content != nullptr && wouldNeedALineBreak (*content, false))
            return false;

    return true;
}

// The framework writes the file by offering every value to its XML parser first (a value that
// parses is stored as an element). That parser only reads past the first character of a text
// that starts with markup, and such a text must be one it can take (see isSafeToParseAsXml);
// and what it makes of it must be an element that the framework can read back at the next start.
bool valueCanBeWrittenBack (const juce::String& value)
{
    if (! value.trimStart().startsWithChar ('<'))
        return true;

    if (! isSafeToParseAsXml (value.toRawUTF8(), value.getNumBytesAsUTF8()))
        return false;

    const auto element = juce::parseXML (value);
    return element == nullptr || ! wouldNeedALineBreak (*element, false);
}

bool everyValueCanBeWrittenBack (juce::PropertySet& settings)
{
    const juce::ScopedLock lock (settings.getLock());

    for (const auto& value : settings.getAllProperties().getAllValues())
        if (! valueCanBeWrittenBack (value))
            return false;

    return true;
}
} // namespace

//==============================================================================
juce::String folderFor (const juce::String& configHome)
{
    // Relative paths are not valid there, and are ignored, as the base directory rules ask.
    return configHome.startsWithChar ('/') ? configHome : juce::String ("~/.config");
}

Reading read (juce::PropertiesFile& settings)
{
    Reading reading;
    settings.setFallbackPropertySet (nullptr);

    const auto file = settings.getFile();
    const auto notRead = ! settings.isValidFile() && file.existsAsFile();

    // A value that would stall the framework's parser the next time the file is written (text
    // that escapes to markup inside a value, such as a processing instruction inside an element)
    // makes the file as unreadable as a damaged one. Its values are dropped from memory without
    // a store, so that no store can hang on them; its bytes are kept as for any unreadable file.
    const auto notWritableBack = ! notRead && ! everyValueCanBeWrittenBack (settings);

    if (notWritableBack)
    {
        const juce::ScopedLock lock (settings.getLock());
        settings.getAllProperties().clear();
    }

    if (notRead || notWritableBack)
    {
        // A file the framework could not read leaves the settings empty: that is the defaults.
        auto why = juce::String ("it is damaged or empty");

        if (notRead && ::access (file.getFullPathName().toRawUTF8(), R_OK) != 0)
            why = systemText (errno);

        reading.problem = "the settings file " + file.getFullPathName() + " cannot be read (" + why + "); ";

        juce::File copy;

        if (const auto kept = keepCopy (file, copy); kept.wasOk())
        {
            reading.problem << "its bytes are kept in " << copy.getFullPathName() << "; starting with the default settings";

            // The defaults take the file's place now, so that the next start finds it readable.
            settings.setNeedsToBeSaved (true);

            if (! settings.saveIfNeeded())
                reading.problem << "; " << describeStoreFailure (file);
        }
        else
        {
            // Without a copy, the file is left as it is until a setting changes.
            reading.problem << "its bytes could not be kept (" << kept.getErrorMessage() << "); starting with the default settings";
        }
    }

    // A stored state that cannot be read as a whole leaves the processor with its initial
    // settings, which would replace it at the next store: it is said, and its file's bytes kept
    // as for an unreadable file. The value goes, so that the next start reads the file quietly.
    if (reading.problem.isEmpty() && StoredState::isUnreadable (settings))
    {
        reading.problem = "the stored state in the settings file " + file.getFullPathName()
                          + " cannot be read (it is cut short or damaged); ";

        juce::File copy;

        if (const auto kept = keepCopy (file, copy); kept.wasOk())
        {
            reading.problem << "the file's bytes are kept in " << copy.getFullPathName() << "; starting with the default settings";
            settings.removeValue (StoredState::key);

            if (! settings.saveIfNeeded())
                reading.problem << "; " << describeStoreFailure (file);
        }
        else
        {
            reading.problem << "its bytes could not be kept (" << kept.getErrorMessage() << "); starting with the default settings";
        }
    }

    StoredState::forgetImpossibleState (settings);
    reading.stored = StoredState::read (settings);
    return reading;
}

bool canBeWrittenBack (const juce::String& value)
{
    return valueCanBeWrittenBack (value);
}

bool isSafeToRead (const void* data, std::size_t size)
{
    const auto* text = static_cast<const char*> (data);

    if (size == 0)
        return true;

    if (! isSafeToParseAsXml (text, size))
        return false;

    // Parsed here first: the screen above makes that safe.
    const auto document = juce::parseXML (juce::String::fromUTF8 (text, (int) size));
    return document == nullptr || frameworkCanLoadEveryValue (*document);
}

juce::String setAsideIfUnsafeToRead (const juce::File& file, juce::File& copy)
{
    juce::MemoryBlock data;

    if (! file.existsAsFile() || ! file.loadFileAsData (data) || data.isEmpty() || isSafeToRead (data.getData(), data.getSize()))
        return {};

    auto problem = "the settings file " + file.getFullPathName() + " cannot be read (it is damaged or empty); ";

    if (const auto kept = keepCopy (file, copy); kept.failed())
        return problem + "its bytes could not be kept (" + kept.getErrorMessage() + "); starting with the default settings";

    if (! file.deleteFile())
        return problem + "its bytes are kept in " + copy.getFullPathName() + " but it could not be removed (" + systemText (errno)
               + "); starting with the default settings";

    return problem + "its bytes are kept in " + copy.getFullPathName() + "; starting with the default settings";
}

juce::Result keepCopy (const juce::File& file, juce::File& copy)
{
    juce::MemoryBlock data;

    // An empty file reads as no data, which is still a copy worth keeping.
    if (! file.loadFileAsData (data) && file.getSize() > 0)
        return juce::Result::fail (::access (file.getFullPathName().toRawUTF8(), R_OK) != 0 ? systemText (errno)
                                                                                            : juce::String ("it could not be read"));

    const auto base = file.getFullPathName() + ".unreadable";

    for (int number = 1; number < 10000; ++number)
    {
        const juce::File candidate (number == 1 ? base : base + "." + juce::String (number));
        const auto result = writeNewFile (candidate, data, 0600); // settings may be private

        if (result.wasOk())
        {
            copy = candidate;
            return result;
        }

        if (! candidate.exists())
            return result;
    }

    return juce::Result::fail ("too many earlier copies");
}

juce::String whyNotWritable (const juce::File& file)
{
    if (file.isDirectory())
        return systemText (EISDIR);

    const auto folder = file.getParentDirectory();

    if (folder.exists() && ! folder.isDirectory())
        return folder.getFullPathName() + ": " + systemText (ENOTDIR);

    if (! folder.exists() && ::mkdir (folder.getFullPathName().toRawUTF8(), 0700) != 0)
        return folder.getFullPathName() + ": " + systemText (errno);

    // Storing writes a new file in the folder and renames it over the old one.
    const auto probe = folder.getChildFile (file.getFileName() + ".probe-" + juce::String ((int) ::getpid()));
    const auto fd = ::open (probe.getFullPathName().toRawUTF8(), O_WRONLY | O_CREAT | O_EXCL | O_CLOEXEC, 0600);

    if (fd < 0)
        return systemText (errno);

    const char byte = '\n';
    const auto written = ::write (fd, &byte, 1);
    const auto writeError = written == 1 ? 0 : errno;
    ::close (fd);
    ::unlink (probe.getFullPathName().toRawUTF8());

    return writeError != 0 ? systemText (writeError) : juce::String();
}

juce::Result replaceFile (const juce::File& file, const juce::MemoryBlock& data)
{
    if (file.isDirectory())
        return juce::Result::fail (systemText (EISDIR));

    const auto temporary = file.getSiblingFile (file.getFileName() + ".tmp-" + juce::String ((int) ::getpid()));
    ::unlink (temporary.getFullPathName().toRawUTF8()); // a leftover of this process id

    if (const auto written = writeNewFile (temporary, data, 0666); written.failed()) // as the umask allows
        return written;

    if (::rename (temporary.getFullPathName().toRawUTF8(), file.getFullPathName().toRawUTF8()) != 0)
    {
        const auto error = errno;
        ::unlink (temporary.getFullPathName().toRawUTF8());
        return juce::Result::fail (systemText (error));
    }

    return juce::Result::ok();
}

juce::String describeStoreFailure (const juce::File& file)
{
    const auto why = whyNotWritable (file);
    return "could not store the settings in " + file.getFullPathName() + ": "
           + (why.isNotEmpty() ? why : juce::String ("the file could not be written"));
}

//==============================================================================
SharedUse::SharedUse (const juce::File& settingsFile)
{
    const auto folder = settingsFile.getParentDirectory();

    if (! folder.isDirectory())
        ::mkdir (folder.getFullPathName().toRawUTF8(), 0700);

    // Never deleted: removing a lock file that another copy is about to lock would split the copies.
    const auto lockFile = folder.getChildFile (settingsFile.getFileName() + ".lock");
    fd = ::open (lockFile.getFullPathName().toRawUTF8(), O_RDWR | O_CREAT | O_CLOEXEC, 0600);

    if (fd < 0)
        return; // nothing to tell by: the copies run as before, unwarned

    // Alone, this copy gets the exclusive lock and then shares it; every later copy finds it held.
    if (::flock (fd, LOCK_EX | LOCK_NB) != 0)
        shared = errno == EWOULDBLOCK;

    // Blocks only while another copy is between its exclusive lock and sharing it.
    ::flock (fd, LOCK_SH);
}

SharedUse::~SharedUse()
{
    if (fd >= 0)
        ::close (fd); // releases the lock
}
} // namespace SettingsFile
