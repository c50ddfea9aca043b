/*
 * Checks the embedded font files, the fonts made from them and the fonts the editor's texts are
 * drawn with. The fixture tests get fonts from SwitchPanel::getInterFont() and compare typeface
 * pointers, which shows whether a face is shared or loaded anew. The Linux part at the end does
 * without the fixture: it loads a face directly through FontFactory and asks the kernel which
 * pages of the font data are still in memory. Its order is strict, because reading the data brings
 * the pages back: read, load the face, query the pages, and only then read again.
 */
#include "support/EditorFixture.h"
#include "ui/FontFactory.h"

#include <BinaryData.h>

#include <optional>
#include <string_view>

#if JUCE_LINUX
#include <fcntl.h>
#include <unistd.h>
#endif

using EditorFonts = EditorFixture;

// The exact sizes make a replaced font file fail here even if it reports the same name and style.
// Whoever updates the fonts has to update the sizes too.
TEST_F (EditorFonts, EmbeddedFilesAreTheInterFaces)
{
    struct Case
    {
        const char* data;
        int size, expectedSize, styleFlags;
        const char* expectedStyle;
    };

    const Case cases[] = {
        { BinaryData::InterRegular_ttf, BinaryData::InterRegular_ttfSize, 342408, juce::Font::plain, "Regular" },
        { BinaryData::InterBold_ttf, BinaryData::InterBold_ttfSize, 344072, juce::Font::bold, "Bold" },
    };

    for (const auto& c : cases)
    {
        SCOPED_TRACE (c.expectedStyle);
        EXPECT_EQ (c.size, c.expectedSize);

        const auto* bytes = reinterpret_cast<const std::uint8_t*> (c.data);
        // The table count is stored high byte first, so 00 10 is 16.
        EXPECT_EQ (hexOf (bytes, 6), "00 01 00 00 00 10") << "a TrueType file with 16 tables";

        // Goes through getInterFont() and not straight to the data, so the choice of file for a
        // style flag is checked as well.
        const auto face = SwitchPanel::getInterFont (20.0f, c.styleFlags).getTypefacePtr();
        ASSERT_NE (face, nullptr);
        EXPECT_EQ (face->getName(), "Inter");
        EXPECT_EQ (face->getStyle(), c.expectedStyle);
    }
}

TEST_F (EditorFonts, StyleHeightAndSpacing)
{
    const auto regular = SwitchPanel::getInterFont (20.0f, juce::Font::plain).getTypefacePtr();
    const auto bold = SwitchPanel::getInterFont (20.0f, juce::Font::bold).getTypefacePtr();
    // The table below tells the faces apart by pointer alone, which means nothing unless the two
    // differ. Both references are held for the whole test, so the raw pointers stay valid.
    ASSERT_NE (regular.get(), bold.get());

    struct Case
    {
        float height;
        int styleFlags;
        juce::Typeface* expectedFace;
    };

    const Case cases[] = {
        { 20.0f, juce::Font::plain, regular.get() },
        { 20.0f, juce::Font::bold, bold.get() },
        { 20.0f, juce::Font::italic, bold.get() },   // any flag at all selects Bold, never an italic
        { 7.5f, juce::Font::bold | juce::Font::underlined, bold.get() },
        { 1.0f, juce::Font::plain, regular.get() },
        { 96.0f, juce::Font::plain, regular.get() },
    };

    for (const auto& c : cases)
    {
        SCOPED_TRACE ("height " + std::to_string (c.height) + ", flags " + std::to_string (c.styleFlags));
        const auto font = SwitchPanel::getInterFont (c.height, c.styleFlags);

        EXPECT_EQ (font.getTypefacePtr().get(), c.expectedFace);
        EXPECT_FLOAT_EQ (font.getHeight(), c.height);
        // The factor is a proportion of the font height: at height 20 it takes 20 x 0.005 = 0.1
        // off each character's advance.
        EXPECT_FLOAT_EQ (font.getExtraKerningFactor(), -0.005f);
        EXPECT_FALSE (font.isItalic());
        EXPECT_EQ (font, SwitchPanel::getInterFont (c.height, c.styleFlags)) << "equal arguments, equal fonts";
    }
}

// Builds and destroys the editor twice and expects the same typeface objects both times. Holding
// both faces here also keeps their addresses from being reused, so a reloaded face cannot pass as
// the old one.
TEST_F (EditorFonts, SecondEditorReusesTheFaces)
{
    const auto regular = SwitchPanel::getInterFont (20.0f, juce::Font::plain).getTypefacePtr();
    const auto bold = SwitchPanel::getInterFont (20.0f, juce::Font::bold).getTypefacePtr();

    for (int round = 0; round < 2; ++round)
    {
        SCOPED_TRACE (round);
        buildEditor();
        EXPECT_EQ (inspect().brandLabel().getFont().getTypefacePtr().get(), regular.get());
        EXPECT_EQ (inspect().titleLabel().getFont().getTypefacePtr().get(), bold.get());
        EXPECT_FLOAT_EQ (inspect().titleLabel().getFont().getHeight(), 20.0f);
        editor.reset();
    }
}

TEST_F (EditorFonts, MissingFaceFallsBackToTheDefaultSansSerif)
{
    for (auto styleFlags : { (int) juce::Font::plain, (int) juce::Font::bold })
    {
        SCOPED_TRACE (styleFlags);
        // The null typeface stands for a face that could not be loaded. The fallback must keep the
        // requested height, weight and spacing, so that only the face changes.
        const auto font = ZentrelEditorInspector::headerFontFrom (nullptr, 17.0f, styleFlags);

        EXPECT_EQ (font.getTypefaceName(), juce::Font::getDefaultSansSerifFontName());
        EXPECT_EQ (font.isBold(), styleFlags != 0);
        EXPECT_FLOAT_EQ (font.getHeight(), 17.0f);
        EXPECT_FLOAT_EQ (font.getExtraKerningFactor(), -0.005f);
    }
}

// JUCE 8 measures text with its "portable" metrics unless a font asks for the legacy ones, the
// only kind JUCE 7 has; every text the editor shows must ask for them to keep its size and place.
TEST_F (EditorFonts, EveryTextMeasuresAsOnJuce7)
{
#if JUCE_MAJOR_VERSION < 8
    // The metrics type used below does not exist in JUCE 7, so the choice has to be made by the
    // preprocessor and not at run time.
    GTEST_SKIP() << "JUCE 7 has one kind of font metrics";
#else
    buildEditor();
    // Labels without text are skipped below, so without this tick the status line would go
    // unchecked.
    editor->getPanel().timerCallback(); // writes the status line

    for (const auto& [name, child] : inspect().namedChildren())
    {
        SCOPED_TRACE (name);
        auto& lookAndFeel = child->getLookAndFeel();
        // Stays empty for a child that is neither a label, a combo box nor a text button. The
        // assertion after the branches then fails, so a new kind of child cannot slip through
        // unmeasured.
        std::optional<juce::Font> font;

        if (auto* label = dynamic_cast<juce::Label*> (child))
        {
            if (label->getText().isEmpty())
                continue; // the pitch-class strips show no text

            // Fonts are asked of the look-and-feel, as in painting: combo boxes and text buttons
            // do not hold a font of their own.
            font = lookAndFeel.getLabelFont (*label);
        }
        else if (auto* box = dynamic_cast<juce::ComboBox*> (child))
        {
            font = lookAndFeel.getComboBoxFont (*box);
        }
        else if (auto* button = dynamic_cast<juce::TextButton*> (child))
        {
            font = lookAndFeel.getTextButtonFont (*button, button->getHeight());
        }

        ASSERT_TRUE (font.has_value());
        EXPECT_TRUE (font->getMetricsKind() == juce::TypefaceMetricsKind::legacy);
    }
#endif
}

#if JUCE_LINUX
namespace
{
/** Whether this process has the page holding the address resident (/proc/self/pagemap, bit 63). */
std::optional<bool> pageIsResident (const void* address)
{
    const auto pageSize = (std::uintptr_t) sysconf (_SC_PAGESIZE);
    const auto fd = open ("/proc/self/pagemap", O_RDONLY);

    // An empty result means "cannot tell" and is distinct from false. The callers compare with a
    // filled optional, so an unreadable file fails the test instead of counting as "not resident".
    if (fd < 0)
        return std::nullopt;

    std::uint64_t entry = 0;
    // The file holds one 8-byte entry per virtual page, indexed by page number. With 4096-byte
    // pages, address 0x5000 is page 5 and its entry starts at byte 40.
    const auto offset = (off_t) (((std::uintptr_t) address / pageSize) * sizeof (entry));
    const auto read = pread (fd, &entry, sizeof (entry), offset);
    // Closed before the length is checked, so the early return for a short read does not leak the
    // descriptor.
    close (fd);

    if (read != (ssize_t) sizeof (entry))
        return std::nullopt;

    return (entry >> 63) != 0;
}

std::size_t hashOf (const char* data, int size)
{
    return std::hash<std::string_view>() (std::string_view (data, (std::size_t) size));
}
} // namespace

// The editor's faces give back the program's pages of the font files once the framework has
// its copy: only pages wholly inside a file, and the bytes read back afterwards are the file's.
TEST (CompiledInFonts, PagesInsideTheDataAreGivenBackAndReadBackIntact)
{
    const auto* data = BinaryData::InterBold_ttf;
    const auto size = BinaryData::InterBold_ttfSize;
    const auto pageSize = (std::uintptr_t) sysconf (_SC_PAGESIZE);
    // Rounds the start up and the end down to page boundaries, which works because page sizes are
    // powers of two. With 4096-byte pages, data at 0x1234 of size 0x5000 gives 0x2000 and 0x6000,
    // so four whole pages.
    const auto firstWholePage = ((std::uintptr_t) data + pageSize - 1) & ~(pageSize - 1);
    const auto endOfWholePages = ((std::uintptr_t) data + (std::uintptr_t) size) & ~(pageSize - 1);
    // At least three whole pages are needed for the first, middle and last one to be different
    // pages.
    ASSERT_GT (endOfWholePages, firstWholePage + 2 * pageSize);

    const auto* first = reinterpret_cast<const char*> (firstWholePage);
    // Divides in units of pages before multiplying back, which keeps the address on a page
    // boundary.
    const auto* middle = reinterpret_cast<const char*> (firstWholePage + ((endOfWholePages - firstWholePage) / pageSize / 2) * pageSize);
    const auto* last = reinterpret_cast<const char*> (endOfWholePages - pageSize);

    const auto before = hashOf (data, size); // reads, and so maps, every page of the file
    ASSERT_EQ (pageIsResident (data), std::optional<bool> (true)) << "/proc/self/pagemap unreadable";
    ASSERT_EQ (pageIsResident (middle), std::optional<bool> (true));

    // From here until the residency checks are done, nothing may read the font data, or the pages
    // touched would be mapped again. The name and style are asked of the face, not of the data.
    const auto face = FontFactory::typefaceFromCompiledInFont (data, size);
    ASSERT_NE (face, nullptr);
    EXPECT_EQ (face->getName(), "Inter");
    EXPECT_EQ (face->getStyle(), "Bold");

    EXPECT_EQ (pageIsResident (first), std::optional<bool> (false));
    EXPECT_EQ (pageIsResident (middle), std::optional<bool> (false));
    EXPECT_EQ (pageIsResident (last), std::optional<bool> (false));

    // The first and last pages, shared with whatever lies next to the data, stay as they were.
    if ((std::uintptr_t) data != firstWholePage)
    {
        // Checked only if the data starts inside a page. Data that starts on a boundary shares no
        // page at this end, and its first page is among those given back.
        EXPECT_EQ (pageIsResident (data), std::optional<bool> (true));
    }

    if ((std::uintptr_t) data + (std::uintptr_t) size != endOfWholePages)
    {
        EXPECT_EQ (pageIsResident (data + size - 1), std::optional<bool> (true));
    }

    EXPECT_EQ (hashOf (data, size), before) << "the bytes read back from the program's file";
    // The hash has just read the data again, which must have brought the page back. This also
    // shows that the earlier "not resident" results were not simply a stuck answer.
    EXPECT_EQ (pageIsResident (middle), std::optional<bool> (true));

    // The face keeps its own copy: its glyphs do not depend on the program's pages.
    juce::GlyphArrangement glyphs;
    glyphs.addLineOfText (FontFactory::fontWithTypeface (face, 20.0f), "Z", 0.0f, 0.0f);
    juce::Path outline;
    glyphs.createPath (outline);
    EXPECT_FALSE (outline.isEmpty());
}
#endif
