#include "app/SettingsFile.h"

#include <gtest/gtest.h>

namespace
{
/** A fresh folder for each test, removed afterwards. */
struct SettingsFileTest : ::testing::Test
{
    // Gives a unique path only; SetUp makes the folder there. The order of these three members
    // matters, since folder takes its path from this one and file takes its own from folder.
    juce::TemporaryFile folderName;
    juce::File folder = folderName.getFile();
    juce::File file = folder.getChildFile ("Zentrel.settings");

    void SetUp() override
    {
        ASSERT_TRUE (folder.createDirectory());
    }

    void TearDown() override
    {
        // Runs before the members are destroyed. TemporaryFile's destructor can delete an empty
        // folder but not one with content, so the content has to go here.
        folder.deleteRecursively();
    }

    static std::unique_ptr<juce::PropertiesFile> open (const juce::File& f)
    {
        // The constructor loads the file, so each call shows what is on disk at that moment and
        // not what an earlier object still holds.
        return std::make_unique<juce::PropertiesFile> (f, juce::PropertiesFile::Options());
    }

    // As a string: the framework's MemoryBlock comparison hands a null pointer to memcmp when a
    // block is empty, which the undefined-behaviour sanitizer reports.
    static std::string bytesOf (const juce::File& f)
    {
        juce::MemoryBlock data;
        f.loadFileAsData (data);
        return { static_cast<const char*> (data.getData()), data.getSize() };
    }
};

ZentrelSettings exampleSettings()
{
    ZentrelSettings settings;
    settings.inputChannel = 3;
    settings.outputChannel = 12;
    settings.baseCC = 40;
    return settings;
}
} // namespace

TEST_F (SettingsFileTest, AnUnreadableFileKeepsItsBytesBesideItNeverOverAnEarlierCopy)
{
    // The length 25 takes in the literal's closing zero after its 24 characters, so that content
    // also holds a zero byte.
    const std::pair<const char*, std::string> cases[] {
        { "garbage", std::string ("\x01\x02 not a settings file \xff", 25) },
        { "cut short", R"(<?xml version="1.0" encoding="UTF-8"?>)" "\n<PROPERTIES>\n  <VALUE name=\"filterState\" val=\"12" },
        { "empty", "" },
    };

    for (const auto& [name, content] : cases)
    {
        SCOPED_TRACE (name);
        // The copies have fixed names and get a number when one exists, so a case needs a folder
        // without the copies of the case before it.
        folder.deleteRecursively();
        ASSERT_TRUE (folder.createDirectory());

        const juce::File copies[] { folder.getChildFile ("Zentrel.settings.unreadable"),
                                    folder.getChildFile ("Zentrel.settings.unreadable.2") };

        for (const auto& expectedCopy : copies)
        {
            // Not replaceWithData: given no bytes, it deletes the file.
            {
                // A FileOutputStream appends to an existing file, and in the second round the
                // defaults from the first stand here. Leaving this block closes the stream, so the
                // bytes are on disk before open() loads them.
                file.deleteFile();
                juce::FileOutputStream out (file);
                ASSERT_TRUE (out.openedOk() && out.write (content.data(), content.size()));
            }

            auto settings = open (file);
            const auto reading = SettingsFile::read (*settings);

            EXPECT_TRUE (reading.stored == ZentrelSettings()) << "the defaults, not something half read";
            EXPECT_TRUE (reading.problem.contains (file.getFullPathName() + " cannot be read")) << reading.problem;
            EXPECT_TRUE (reading.problem.contains ("kept in " + expectedCopy.getFullPathName() + ";")) << reading.problem;
            EXPECT_EQ (bytesOf (expectedCopy), content);

            // The defaults took the file's place at once: the next start reads it without a word.
            EXPECT_TRUE (open (file)->isValidFile());
        }

        EXPECT_EQ (bytesOf (copies[0]), content) << "the first copy was overwritten";
    }
}

TEST_F (SettingsFileTest, AFileTheFrameworkCannotReadSafelyIsSetAsideBeforeItReadsIt)
{
    const std::pair<const char*, std::string> cases[] = {
        // Bytes that are not UTF-8 made the framework's XML reader read past the end of its text.
        { "not UTF-8", std::string ("<?xml version=\"1.0\"?><PROPERTIES><VALUE name=\"\xff\xfe\" val=\"\xc3\"/>") },
        // A processing instruction inside an element, followed by text, made it loop forever.
        { "a processing instruction inside an element",
          "<PROPERTIES><VALUE name=\"filterState\"><?xml version=\"1.0\"?>HES></VALUE></PROPERTIES>" },
        // A value held as an element is read by writing it out as one line: these shapes made
        // the framework hand a null pointer to strlen there, and crash.
        { "an element after a text, with an element inside", "<PROPERTIES><VALUE name=\"x\"><a>t<b><c/></b></a></VALUE></PROPERTIES>" },
        { "an element after a text, with long attributes",
          "<PROPERTIES><VALUE name=\"x\"><a>t<b p=\"" + std::string (70, 'p') + "\" q=\"1\"/></a></VALUE></PROPERTIES>" },
    };

    for (const auto& [name, content] : cases)
    {
        SCOPED_TRACE (name);
        ASSERT_TRUE (file.replaceWithData (content.data(), content.size()));

        juce::File copy;
        const auto problem = SettingsFile::setAsideIfUnsafeToRead (file, copy);

        EXPECT_TRUE (problem.contains ("it is damaged") && problem.contains (copy.getFullPathName())) << problem;
        EXPECT_FALSE (file.exists()) << "the framework must not read it";
        EXPECT_EQ (bytesOf (copy), content) << "its bytes are kept exactly";
        copy.deleteFile();
    }

    // Text the framework wrote, values held as elements that it reads safely, an empty file and
    // no file at all are left to the framework.
    juce::File copy;

    const std::pair<const char*, const char*> readable[] {
        { "<?xml version=\"1.0\" encoding=\"UTF-8\"?>\n\n<PROPERTIES>\n  <VALUE name=\"filterState\" val=\"137.x\"/>\n</PROPERTIES>\n", "filterState" },
        { "<PROPERTIES><VALUE name=\"audioSetup\"><DEVICESETUP deviceType=\"ALSA\" audioOutputDeviceName=\"x\"><a/></DEVICESETUP></VALUE></PROPERTIES>", "audioSetup" },
        { "<PROPERTIES><VALUE name=\"x\"><a>t<b q=\"1\"/>u<c>v</c></a></VALUE></PROPERTIES>", "x" },
    };

    for (const auto& [text, key] : readable)
    {
        SCOPED_TRACE (text);
        ASSERT_TRUE (file.replaceWithText (text));
        EXPECT_TRUE (SettingsFile::setAsideIfUnsafeToRead (file, copy).isEmpty());
        EXPECT_TRUE (file.existsAsFile());
        EXPECT_TRUE (open (file)->containsKey (key));
    }

    ASSERT_TRUE (file.replaceWithData ("", 0) || ! file.exists());
    EXPECT_TRUE (SettingsFile::setAsideIfUnsafeToRead (file, copy).isEmpty());
    EXPECT_TRUE (SettingsFile::setAsideIfUnsafeToRead (folder.getChildFile ("none"), copy).isEmpty());
}

TEST_F (SettingsFileTest, AValueTheFrameworkCouldNotWriteBackMakesTheFileUnreadable)
{
    // Escaped, so the file itself is safe to read; but the framework offers every value to its
    // XML parser when it writes the file, and this one (a processing instruction inside an
    // element, followed by text) made it loop forever at the first store.
    const std::string content = R"(<?xml version="1.0" encoding="UTF-8"?>)" "\n<PROPERTIES>\n"
                                R"(  <VALUE name="reconnectDevices" val="1"/>)" "\n"
                                R"(  <VALUE name="x" val="&lt;a&gt;&lt;?xml version=&quot;1.0&quot;?&gt;HES&lt;/a&gt;"/>)" "\n"
                                "</PROPERTIES>\n";
    ASSERT_TRUE (file.replaceWithData (content.data(), content.size()));
    juce::File copy;
    ASSERT_TRUE (SettingsFile::setAsideIfUnsafeToRead (file, copy).isEmpty()) << "the bytes themselves are safe";

    auto settings = open (file);
    const auto reading = SettingsFile::read (*settings);

    ASSERT_TRUE (reading.problem.contains (file.getFullPathName() + " cannot be read (it is damaged or empty)")) << reading.problem;
    copy = folder.getChildFile ("Zentrel.settings.unreadable");
    EXPECT_TRUE (reading.problem.contains ("kept in " + copy.getFullPathName() + ";")) << reading.problem;
    EXPECT_EQ (bytesOf (copy), content);
    EXPECT_EQ (settings->getAllProperties().size(), 0) << "no value of the file stays to be written back";
    EXPECT_TRUE (reading.stored == ZentrelSettings());

    // Storing works from here on (it hung before), and the next start reads the file quietly.
    settings->setValue ("lastStateFile", "/home/me/Live.zentrel");
    EXPECT_TRUE (settings->saveIfNeeded());
    EXPECT_EQ (open (file)->getValue ("lastStateFile"), "/home/me/Live.zentrel");
    EXPECT_TRUE (SettingsFile::read (*open (file)).problem.isEmpty());

    // A value the framework would store as an element of a shape it then crashes reading (see
    // the set-aside cases above) goes the same way: the file would not survive its next start.
    {
        const std::string crashing = R"(<PROPERTIES><VALUE name="x" val="&lt;a&gt;t&lt;b&gt;&lt;c/&gt;&lt;/b&gt;&lt;/a&gt;"/></PROPERTIES>)";
        file.deleteFile();
        ASSERT_TRUE (file.replaceWithData (crashing.data(), crashing.size()));
        ASSERT_TRUE (SettingsFile::setAsideIfUnsafeToRead (file, copy).isEmpty()) << "the bytes themselves are safe";
        auto again = open (file);
        EXPECT_TRUE (SettingsFile::read (*again).problem.contains ("cannot be read (it is damaged or empty)"));
        EXPECT_EQ (again->getAllProperties().size(), 0);
    }

    // Markup the framework can parse, and text that only looks like it, are values like any other.
    for (const auto* value : { "<DEVICESETUP deviceType=\"ALSA\"/>", "Pad & <Co> \"x\"", "  <a>b &amp; c</a>" })
    {
        SCOPED_TRACE (value);
        file.deleteFile();
        open (file)->setValue ("kept", juce::String (juce::CharPointer_UTF8 (value)));
        auto again = open (file);
        EXPECT_TRUE (SettingsFile::read (*again).problem.isEmpty());
        EXPECT_TRUE (again->containsKey ("kept"));
    }
}

TEST_F (SettingsFileTest, AReadableFileIsReadAsItIsAndNothingIsCopied)
{
    const auto block = StateCodec::write (exampleSettings());
    auto settings = open (file);
    settings->setValue ("filterState", block.toBase64Encoding());
    // Writes at once instead of after the save delay; the bytes taken next are the reference for
    // what reading must leave alone.
    ASSERT_TRUE (settings->saveIfNeeded());
    const auto before = bytesOf (file);

    const auto reading = SettingsFile::read (*open (file));

    EXPECT_TRUE (reading.problem.isEmpty()) << reading.problem;
    EXPECT_TRUE (reading.stored == exampleSettings());
    EXPECT_EQ (bytesOf (file), before);
    // Only the settings file itself; a copy put aside would make it 2.
    EXPECT_EQ (folder.getNumberOfChildFiles (juce::File::findFilesAndDirectories), 1);
}

TEST_F (SettingsFileTest, StoreFailuresNameTheFileAndTheSystemsReason)
{
    // Root writes through permission bits, so the cases are ones no permission lifts.
    const auto inPlace = folder.getChildFile ("in place");
    ASSERT_TRUE (inPlace.getChildFile ("Zentrel.settings").createDirectory());
    const auto plainFile = folder.getChildFile ("plain file");
    ASSERT_TRUE (plainFile.replaceWithText ("x"));

    // A folder stands where the first file should be, and a plain file where the second one's
    // folder should be. An empty reason means that the target can be written.
    const std::pair<juce::File, juce::String> cases[] {
        { inPlace.getChildFile ("Zentrel.settings"), "Is a directory" },
        { plainFile.getChildFile ("Zentrel.settings"), plainFile.getFullPathName() + ": Not a directory" },
        { file, "" },
    };

    for (const auto& [target, reason] : cases)
    {
        SCOPED_TRACE (target.getFullPathName());
        EXPECT_EQ (SettingsFile::whyNotWritable (target), reason);

        if (reason.isNotEmpty())
        {
            EXPECT_EQ (SettingsFile::describeStoreFailure (target),
                       "could not store the settings in " + target.getFullPathName() + ": " + reason);

            // The framework's store fails there too, for the reason given.
            auto settings = open (target);
            // saveIfNeeded() reports success when nothing has changed, so a value has to be set
            // for the failure to show.
            settings->setValue ("inputChannel", 3);
            EXPECT_FALSE (settings->saveIfNeeded());
        }
    }

    // findFiles skips folders and the search does not descend, so "plain file" is the one entry.
    // The third case must therefore not leave the settings file behind after probing it.
    EXPECT_EQ (folder.getNumberOfChildFiles (juce::File::findFiles), 1) << "a probe file was left behind";
}

TEST_F (SettingsFileTest, ReplaceFileWritesWholeOrSaysWhy)
{
    const juce::MemoryBlock data ("state bytes", 11);
    const auto target = folder.getChildFile ("mine.zentrel");
    ASSERT_TRUE (target.replaceWithText ("old"));

    EXPECT_TRUE (SettingsFile::replaceFile (target, data).wasOk());
    EXPECT_EQ (bytesOf (target), std::string ("state bytes", 11));

    const auto missingFolder = folder.getChildFile ("missing").getChildFile ("x.zentrel");
    EXPECT_EQ (SettingsFile::replaceFile (missingFolder, data).getErrorMessage(), "No such file or directory");
    EXPECT_EQ (SettingsFile::replaceFile (folder, data).getErrorMessage(), "Is a directory");

    EXPECT_EQ (folder.getNumberOfChildFiles (juce::File::findFilesAndDirectories), 1) << "a temporary file was left behind";
}

TEST_F (SettingsFileTest, EveryCopyAfterTheFirstRunningOneIsToldItShares)
{
    auto first = std::make_unique<SettingsFile::SharedUse> (file);
    auto second = std::make_unique<SettingsFile::SharedUse> (file);
    // The answer depends on who came before: the first stays unshared although the second exists
    // by now.
    EXPECT_FALSE (first->isSharedWithAnotherCopy());
    EXPECT_TRUE (second->isSharedWithAnotherCopy());

    // The first one gone, the second still runs.
    first.reset();
    // This temporary is destroyed at the end of the statement, so it no longer counts when second
    // is released and the last check runs.
    EXPECT_TRUE (SettingsFile::SharedUse (file).isSharedWithAnotherCopy());

    second.reset();
    EXPECT_FALSE (SettingsFile::SharedUse (file).isSharedWithAnotherCopy());
}

TEST_F (SettingsFileTest, AStoredStateCutShortIsSaidAndItsFileKeptLikeAnUnreadableFile)
{
    const auto whole = StateCodec::write (exampleSettings()).toBase64Encoding();
    const std::pair<const char*, juce::String> cases[] {
        { "cut inside the block", whole.substring (0, whole.length() / 2) },
        { "a count the characters cannot fill", "500." + whole.fromFirstOccurrenceOf (".", false, false) },
        { "not a block", "hello" },
    };

    for (const auto& [name, value] : cases)
    {
        SCOPED_TRACE (name);
        folder.deleteRecursively();
        ASSERT_TRUE (folder.createDirectory());
        {
            auto settings = open (file);
            settings->setValue ("filterState", value);
            settings->setValue ("windowX", 40);
            ASSERT_TRUE (settings->saveIfNeeded());
        }
        const auto before = bytesOf (file);

        auto settings = open (file);
        ASSERT_TRUE (settings->isValidFile()) << "the file itself reads";
        const auto reading = SettingsFile::read (*settings);
        const auto copy = folder.getChildFile ("Zentrel.settings.unreadable");

        EXPECT_TRUE (reading.stored == ZentrelSettings());
        EXPECT_TRUE (reading.problem.contains ("stored state in the settings file " + file.getFullPathName() + " cannot be read"))
            << reading.problem;
        EXPECT_TRUE (reading.problem.contains ("kept in " + copy.getFullPathName() + ";")) << reading.problem;
        EXPECT_EQ (bytesOf (copy), before) << "the file's bytes, kept before anything replaces them";

        // The damaged state is gone from the file, the other settings stay: the next start is quiet.
        auto again = open (file);
        EXPECT_FALSE (again->containsKey ("filterState"));
        EXPECT_EQ (again->getIntValue ("windowX"), 40);
        EXPECT_TRUE (SettingsFile::read (*again).problem.isEmpty());
    }
}

TEST (SettingsFileFolder, FollowsXdgConfigHomeWhereItIsAnAbsolutePath)
{
    const std::pair<const char*, const char*> cases[] {
        { "", "~/.config" },
        { "/tmp/elsewhere", "/tmp/elsewhere" },
        { "relative/config", "~/.config" }, // not valid there, so ignored
    };

    for (const auto& [value, expected] : cases)
    {
        SCOPED_TRACE (value);
        EXPECT_EQ (SettingsFile::folderFor (value), expected);
    }
}
