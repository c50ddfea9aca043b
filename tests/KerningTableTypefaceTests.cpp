#include "support/EditorFixture.h"
#include "ui/FontFactory.h"
#include "ui/KerningTableTypeface.h"

#include <BinaryData.h>

#if JUCE_LINUX && JUCE_MAJOR_VERSION == 7

namespace
{
/** Latin, Greek and Cyrillic letters, digits, punctuation and symbols, and one character the
    default face does not have (drawn by the fallback face). */
juce::Array<juce::juce_wchar> sampleCharacters()
{
    juce::Array<juce::juce_wchar> characters;
    const std::pair<int, int> ranges[] = { { 0x20, 0x7e }, { 0xa0, 0x17f }, { 0x391, 0x3c9 }, { 0x400, 0x45f }, { 0x2010, 0x2027 }, { 0x20ac, 0x20ac }, { 0x2122, 0x2122 }, { 0x4e2d, 0x4e2d } };

    for (const auto& range : ranges)
        for (auto c = range.first; c <= range.second; ++c)
            characters.add ((juce::juce_wchar) c);

    return characters;
}

juce::String pair (juce::juce_wchar left, juce::juce_wchar right)
{
    return juce::String::charToString (left) + juce::String::charToString (right);
}
} // namespace

// Outlines, advances and the kerning of every pair of the sample, in the default face's regular
// and bold styles: all exactly as the framework's own typeface gives them.
TEST (KerningTableTypeface, LoadsTheGlyphsAndKerningOfTheFrameworksTypeface)
{
    const auto characters = sampleCharacters();

    for (const auto styleFlags : { (int) juce::Font::plain, (int) juce::Font::bold })
    {
        SCOPED_TRACE (styleFlags);
        const auto framework = juce::Font::getDefaultTypefaceForFont (FontFactory::defaultSansSerifFont (14.0f, styleFlags));
        ASSERT_NE (framework, nullptr);

        const auto table = KerningTableTypeface::createMatching (*framework);
        ASSERT_NE (table, nullptr) << "no typeface made for " << framework->getName() << " " << framework->getStyle();
        EXPECT_EQ (table->getName(), framework->getName());
        EXPECT_EQ (table->getStyle(), framework->getStyle());
        EXPECT_EQ (table->getAscent(), framework->getAscent());
        EXPECT_EQ (table->getDescent(), framework->getDescent());

        for (const auto c : characters)
        {
            juce::Path expected, actual;
            EXPECT_EQ (framework->getOutlineForGlyph ((int) c, expected), table->getOutlineForGlyph ((int) c, actual));
            EXPECT_TRUE (expected == actual) << "outline of U+" << juce::String::toHexString ((int) c);
        }

        int kernedPairs = 0, differentPairs = 0;

        for (const auto left : characters)
        {
            const auto leftWidth = framework->getStringWidth (juce::String::charToString (left));

            for (const auto right : characters)
            {
                const auto text = pair (left, right);
                const auto expected = framework->getStringWidth (text);

                if (expected != table->getStringWidth (text) && differentPairs++ < 10)
                    ADD_FAILURE() << "width of \"" << text << "\": " << expected << " against " << table->getStringWidth (text);

                if (expected != leftWidth + framework->getStringWidth (juce::String::charToString (right)))
                    ++kernedPairs;
            }
        }

        EXPECT_EQ (differentPairs, 0);
        EXPECT_GT (kernedPairs, 1000) << "the sample holds kerned pairs (AV, To, ...)";
    }
}

// With the look-and-feel as the default, the editor's text in the default face, plain and bold,
// is drawn with typefaces made here; the fonts compiled in keep theirs. (That the app's window
// then shows the very pixels of a rendering with the framework's typefaces is checked against
// the real window by the end-to-end tests; within one process the framework's caches of laid-out
// text would hide a difference.)
using KerningTableTypefaceInEditor = EditorFixture;

TEST_F (KerningTableTypefaceInEditor, DefaultFaceTextGetsTypefacesMadeHereWithTheLookAndFeel)
{
    KerningTableTypeface::LookAndFeel lookAndFeel;
    juce::LookAndFeel::setDefaultLookAndFeel (&lookAndFeel);
    juce::Typeface::clearTypefaceCache();

    ZentrelEditorInspector inspector { buildEditor() };
    const auto status = inspector.statusLabel().getFont().getTypefacePtr();
    const auto helper = inspector.mappingHelperLabel().getFont().getTypefacePtr();
    const auto brand = inspector.brandLabel().getFont().getTypefacePtr();
    editor = nullptr;
    juce::LookAndFeel::setDefaultLookAndFeel (nullptr);
    juce::Typeface::clearTypefaceCache();

    ASSERT_TRUE (status != nullptr && helper != nullptr && brand != nullptr);
    EXPECT_TRUE (KerningTableTypeface::isOneOfThese (*status));
    EXPECT_TRUE (KerningTableTypeface::isOneOfThese (*helper));
    EXPECT_EQ (helper->getStyle(), "Bold");
    EXPECT_FALSE (KerningTableTypeface::isOneOfThese (*brand));
    EXPECT_EQ (brand->getName(), "Inter");
}

// A typeface the framework made from bytes in memory has no file to find: none is made.
TEST (KerningTableTypeface, DeclinesATypefaceWithoutAFontFile)
{
    const auto inter = juce::Typeface::createSystemTypefaceFor (BinaryData::InterRegular_ttf, (size_t) BinaryData::InterRegular_ttfSize);
    ASSERT_NE (inter, nullptr);
    EXPECT_EQ (KerningTableTypeface::createMatching (*inter), nullptr);
}

#endif
