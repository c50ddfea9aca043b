// Feeds settings files to the app's start-up reading: the framework's properties file is loaded
// from disk, a stored state whose count is impossible is dropped (StoredState), the settings
// the app reports are read from it, and the state goes to a processor as the framework's
// processor holder hands it over. Files are either any bytes at all or properties documents
// built here: values missing, given twice, under odd names, and the stored state intact,
// with its count changed, cut short, with characters changed, or any text.
//
// Checks: nothing crashes or hangs and memory stays bounded (libFuzzer's limits), storing the
// settings afterwards included; the processor starts with exactly the settings the app reports;
// the last value of a key given twice is the one read; an intact state gives its settings; an
// impossible count gives the initial settings and is removed from the file on disk, every other
// value of the file kept as it was; a file with a value the framework cannot write back safely
// is read as an unreadable one: no value kept, its bytes copied beside it.

#include "FuzzCheck.h"
#include "InlineMidiDevices.h"
#include "PluginProcessor.h"
#include "app/CommandLine.h"
#include "app/SettingsFile.h"
#include "app/StoredState.h"
#include "engine/XmlSafety.h"

#include <fuzzer/FuzzedDataProvider.h>

#include <algorithm>

#include <unistd.h>

namespace
{
enum class StateKind
{
    intact,
    impossibleCount,
    damaged
};

juce::String someText (FuzzedDataProvider& input, size_t maxLength)
{
    // Up to the first zero byte, read as UTF-8 where it is and as Latin-1 elsewhere: a
    // juce::String always holds text, as any value the app itself stores does. (The framework's
    // own UTF-8 check lets overlong forms through, which it then reads as other characters.)
    return CommandLine::textOfArgument (input.ConsumeRandomLengthString (maxLength).c_str());
}

std::string describe (const ZentrelSettings& s)
{
    return ("in '" + s.midiInput + "' out '" + s.midiOutput + "' channels " + juce::String (s.inputChannel) + "/"
            + juce::String (s.outputChannel) + " base " + juce::String (s.baseCC) + " modes "
            + juce::String ((int) s.playingModes.countHeld) + juce::String ((int) s.playingModes.anyChannel)
            + juce::String ((int) s.playingModes.obeyAllNotesOff) + juce::String ((int) s.playingModes.tapMapping))
        .toStdString();
}

ZentrelSettings someSettings (FuzzedDataProvider& input)
{
    const char* const names[] { "", "Keys", "Synth", "Gone", "Pad & <Co> \"x\"", "Bus \xc3\xa4" };
    ZentrelSettings settings;
    settings.midiInput = juce::CharPointer_UTF8 (names[input.ConsumeIntegralInRange<size_t> (0, 5)]);
    settings.midiOutput = juce::CharPointer_UTF8 (names[input.ConsumeIntegralInRange<size_t> (0, 5)]);
    settings.inputChannel = input.ConsumeBool() ? input.ConsumeIntegralInRange (1, 16) : input.ConsumeIntegral<std::int32_t>();
    settings.outputChannel = input.ConsumeBool() ? input.ConsumeIntegralInRange (1, 16) : input.ConsumeIntegral<std::int32_t>();
    settings.baseCC = input.ConsumeBool() ? input.ConsumeIntegralInRange (0, 127) : input.ConsumeIntegral<std::int32_t>();
    settings.playingModes.countHeld = input.ConsumeBool();
    settings.playingModes.anyChannel = input.ConsumeBool();
    settings.playingModes.obeyAllNotesOff = input.ConsumeBool();
    settings.playingModes.tapMapping = input.ConsumeBool();
    return settings;
}

/** A stored state text, and what it must give. */
juce::String someState (FuzzedDataProvider& input, StateKind& kind, ZentrelSettings& settings)
{
    settings = someSettings (input);
    const auto text = StateCodec::write (settings).toBase64Encoding();
    const auto dot = text.indexOfChar ('.');
    const auto characters = text.substring (dot + 1);
    const auto capacity = ((juce::int64) characters.length() * 6 + 7) / 8;

    switch (input.ConsumeIntegralInRange (0, 5))
    {
        case 0:
            kind = StateKind::intact;
            return text;

        case 1:
        {
            // A count below zero or beyond what the characters can hold.
            const auto count = input.ConsumeBool() ? -input.ConsumeIntegralInRange<juce::int64> (1, std::numeric_limits<std::int32_t>::max())
                                                   : capacity + input.ConsumeIntegralInRange<juce::int64> (1, std::numeric_limits<std::int32_t>::max() - capacity);
            kind = StateKind::impossibleCount;
            return juce::String (count) + "." + characters;
        }

        case 2:
        {
            // Any count the characters can hold, or digits beyond any integer.
            kind = StateKind::damaged;
            const auto count = input.ConsumeBool() ? juce::String (input.ConsumeIntegralInRange<juce::int64> (0, capacity))
                                                   : someText (input, 24);
            return count + "." + characters;
        }

        case 3:
            kind = StateKind::damaged;
            return text.dropLastCharacters (input.ConsumeIntegralInRange (1, text.length()));

        case 4:
        {
            kind = StateKind::damaged;
            auto damaged = text.toStdString();
            const auto changes = input.ConsumeIntegralInRange (1, 4);

            for (int i = 0; i < changes; ++i)
                damaged[input.ConsumeIntegralInRange<size_t> (0, damaged.size() - 1)] = (char) input.ConsumeIntegralInRange (1, 127);

            return juce::String (damaged);
        }

        default:
        {
            kind = StateKind::damaged;
            return someText (input, 200);
        }
    }
}

// The framework writes a value that parses as XML as an element, and reads it back as that
// element's text, formatted its own way: the same document, not the same characters.
bool sameValue (const juce::String& reread, const juce::String& written)
{
    if (reread == written)
        return true;

    const auto before = juce::parseXML (written);
    const auto after = juce::parseXML (reread);
    return before != nullptr && after != nullptr && after->isEquivalentTo (before.get(), false);
}

juce::File settingsFile()
{
    const juce::File shm ("/dev/shm");
    const auto folder = shm.isDirectory() ? shm : juce::File::getSpecialLocation (juce::File::tempDirectory);
    return folder.getChildFile ("zentrel-settings-fuzz-" + juce::String ((int) getpid()) + ".settings");
}

juce::PropertiesFile::Options optionsOfTheApp()
{
    // As the app opens it: XML, every change written at once.
    juce::PropertiesFile::Options options;
    options.applicationName = "Zentrel";
    options.filenameSuffix = ".settings";
    options.millisecondsBeforeSaving = 0;
    return options;
}
} // namespace

extern "C" int LLVMFuzzerTestOneInput (const std::uint8_t* data, size_t size)
{
    // Never destroyed, like the note fuzzer's: see there.
    static const auto* const juceInitialiser = new juce::ScopedJuceInitialiser_GUI();
    juce::ignoreUnused (juceInitialiser);
    static const auto file = settingsFile();

    FuzzedDataProvider input (data, size);

    // What the file must give: known only for documents built here and left whole.
    std::optional<StateKind> lastStateKind;
    ZentrelSettings lastStateSettings;
    std::map<juce::String, juce::String> lastValues;
    bool whole = false;
    juce::MemoryBlock bytes;

    if (input.ConsumeBool())
    {
        const auto raw = input.ConsumeRemainingBytes<std::uint8_t>();
        bytes.append (raw.data(), raw.size());
    }
    else
    {
        juce::XmlElement document ("PROPERTIES");
        const auto count = input.ConsumeIntegralInRange (0, 6);

        for (int i = 0; i < count; ++i)
        {
            const char* const names[] { StoredState::key, StoredState::key, "reconnectDevices", "audioSetup", "" };
            const auto which = input.ConsumeIntegralInRange<size_t> (0, 5);
            const auto name = which < 5 ? juce::String (names[which]) : someText (input, 12);
            juce::String value;

            if (which < 2)
            {
                StateKind kind;
                value = someState (input, kind, lastStateSettings);
                lastStateKind = kind;
            }
            else
            {
                value = someText (input, 40);

                if (name == StoredState::key)
                    lastStateKind = StateKind::damaged;
            }

            auto* element = document.createNewChildElement ("VALUE");
            element->setAttribute ("name", name);
            element->setAttribute ("val", value);

            if (name.isNotEmpty())
                lastValues[name] = value;
        }

        auto text = document.toString();
        whole = ! input.ConsumeBool();

        if (! whole)
            text = text.substring (0, input.ConsumeIntegralInRange (0, text.length()));

        bytes.append (text.toRawUTF8(), text.getNumBytesAsUTF8());
    }

    fuzzCheck (file.replaceWithData (bytes.getData(), bytes.getSize()) || bytes.isEmpty(), "cannot write the settings file");

    // A file the framework's XML reader cannot take safely is set aside, its bytes kept exactly,
    // before the framework reads it; the app then starts from nothing but the defaults.
    bool setAside = false;

    {
        juce::File copy;
        const auto problem = SettingsFile::setAsideIfUnsafeToRead (file, copy);
        const auto isSafe = SettingsFile::isSafeToRead (bytes.getData(), bytes.getSize());
        fuzzCheck (problem.isEmpty() == isSafe, "a file was set aside against the rule");

        if (problem.isNotEmpty())
        {
            juce::MemoryBlock kept;
            fuzzCheck (! file.exists() && copy.loadFileAsData (kept) && kept == bytes, "the set-aside bytes are not the file's");
            copy.deleteFile();
            setAside = true;
            whole = false; // what the document said is gone with it
        }
    }

    InlineMidiDevices devices;
    devices.setInputs ({ { "Keys", "in-1" }, { "Pad & <Co> \"x\"", "in-2" } });
    devices.setOutputs ({ { "Synth", "out-1" } });

    {
        juce::PropertiesFile settings (file, optionsOfTheApp());

        // The app's start: the file read as the app reads it, then the holder.
        const auto reading = SettingsFile::read (settings);
        const auto& stored = reading.stored;
        const auto unreadableCopy = file.getSiblingFile (file.getFileName() + ".unreadable");

        ZentrelProcessor processor (devices);
        juce::MemoryBlock block;

        if (block.fromBase64Encoding (settings.getValue ("filterState")) && block.getSize() > 0)
            processor.setStateInformation (block.getData(), (int) block.getSize());

        fuzzCheck (! setAside || settings.getAllProperties().size() == 0, "a set-aside file was read all the same");

        const auto started = processor.getSettings();
        fuzzCheck (started == stored, "the processor started with " + describe (started) + ", the app reports " + describe (stored));

        if (whole)
        {
            // A document written here is one the framework reads; it is unreadable to the app
            // only for a value the framework could not write back.
            const auto writableBack = std::all_of (lastValues.begin(), lastValues.end(),
                                                   [] (const auto& entry) { return SettingsFile::canBeWrittenBack (entry.second); });
            // A stored state the processor cannot read as a whole is said as an unreadable file
            // is: an intact one never, one with an impossible count always, a damaged one when
            // its text does not decode to a block the state reader takes.
            const auto state = lastValues.find (StoredState::key);
            const auto stateUnreadable = [&]
            {
                if (state == lastValues.end() || state->second.isEmpty() || lastStateKind == StateKind::intact)
                    return false;

                if (lastStateKind == StateKind::impossibleCount)
                    return true;

                juce::PropertySet alone;
                alone.setValue (StoredState::key, state->second);
                return StoredState::isUnreadable (alone);
            }();

            fuzzCheck (reading.problem.isEmpty() == (writableBack && ! stateUnreadable),
                       "the file was read as unreadable against the rule: " + reading.problem.toStdString());

            if (writableBack && stateUnreadable)
            {
                juce::MemoryBlock kept;
                fuzzCheck (unreadableCopy.loadFileAsData (kept) && kept == bytes, "the bytes of a file whose state cannot be read were not kept");
                fuzzCheck (! settings.containsKey (StoredState::key) && stored == ZentrelSettings(),
                           "a stored state that cannot be read was kept or read");
            }

            if (! writableBack)
            {
                fuzzCheck (settings.getAllProperties().size() == 0 && stored == ZentrelSettings(),
                           "values of a file that cannot be written back were kept");
                juce::MemoryBlock kept;
                fuzzCheck (unreadableCopy.loadFileAsData (kept) && kept == bytes, "the bytes of a file that cannot be written back were not kept");
                whole = false;
            }
        }

        if (whole)
        {
            // Every value as last given; a damaged state may have been dropped, and only it.
            const auto stateKept = settings.containsKey (StoredState::key);
            const auto hasState = lastValues.count (StoredState::key) > 0;
            fuzzCheck (stateKept == (hasState && (lastStateKind == StateKind::intact || (lastStateKind == StateKind::damaged && stateKept))),
                       "the stored state was kept or dropped against the rule");
            fuzzCheck (settings.getAllProperties().size() == (int) lastValues.size() - (hasState && ! stateKept ? 1 : 0),
                       "values were lost or made up");

            for (const auto& [name, value] : lastValues)
                if (name != StoredState::key || stateKept)
                    fuzzCheck (settings.getValue (name) == value, "the value of '" + name.toStdString() + "' is not the last one given");

            if (lastStateKind == StateKind::intact)
                fuzzCheck (stored == lastStateSettings, "an intact state gave " + describe (stored) + ", expected " + describe (lastStateSettings));

            if (lastStateKind == StateKind::impossibleCount || ! lastStateKind)
                fuzzCheck (stored == ZentrelSettings(), "a missing or impossible state gave " + describe (stored));

            if (lastStateKind == StateKind::impossibleCount)
            {
                // Removed from the file too, and nothing else with it.
                juce::PropertiesFile reread (file, optionsOfTheApp());
                fuzzCheck (! reread.containsKey (StoredState::key), "the impossible state is still in the file");
                fuzzCheck (reread.getAllProperties().size() == (int) lastValues.size() - 1, "values were lost from the file");

                for (const auto& [name, value] : lastValues)
                    if (name != StoredState::key)
                        fuzzCheck (sameValue (reread.getValue (name), value), "the file lost the value of '" + name.toStdString() + "'");
            }
        }

        // Whatever was read, the app can store its settings from here on (a hang is a timeout).
        settings.setNeedsToBeSaved (true);
        fuzzCheck (settings.saveIfNeeded(), "the settings could not be stored after start");

        for (const auto& copy : file.getParentDirectory().findChildFiles (juce::File::findFiles, false, file.getFileName() + ".unreadable*"))
            copy.deleteFile();
    }

    fuzzCheck (devices.problems().empty() && devices.livePorts() == 0, "device layer problem or port left open");
    return 0;
}
