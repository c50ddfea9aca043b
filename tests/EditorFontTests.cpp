/*
 * Covers the fonts that getInterFont returns, from the embedded font files up to the text of a
 * built editor. A typeface pointer is taken from a returned font and then compared by address, so
 * equality means the very same typeface object and not merely one with the same name. The later
 * tests read fonts from the editor's labels, from the fallback used when there is no typeface, and
 * from the look and feel of each named child.
 */
#include "support/EditorFixture.h"

#include <BinaryData.h>

#include <optional>

using EditorFonts = EditorFixture;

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
        // The exact byte count ties the test to one particular font file, so replacing a file
        // means updating its number in the table.
        EXPECT_EQ (c.size, c.expectedSize);

        const auto* bytes = reinterpret_cast<const std::uint8_t*> (c.data);
        // The first four bytes are the TrueType version and the next two the table count, high
        // byte first: 00 10 is 16.
        EXPECT_EQ (hexOf (bytes, 6), "00 01 00 00 00 10") << "a TrueType file with 16 tables";

        const auto face = ZentrelEditor::getInterFont (20.0f, c.styleFlags).getTypefacePtr();
        // Stops the test here, because the lines below dereference the pointer.
        ASSERT_NE (face, nullptr);
        EXPECT_EQ (face->getName(), "Inter");
        EXPECT_EQ (face->getStyle(), c.expectedStyle);
    }
}

TEST_F (EditorFonts, StyleHeightAndSpacing)
{
    const auto regular = ZentrelEditor::getInterFont (20.0f, juce::Font::plain).getTypefacePtr();
    const auto bold = ZentrelEditor::getInterFont (20.0f, juce::Font::bold).getTypefacePtr();
    // With one shared face the pointer checks below would pass whichever style was picked, so the
    // test ends here if the two are equal.
    ASSERT_NE (regular.get(), bold.get());

    struct Case
    {
        float height;
        int styleFlags;
        // A plain pointer that owns nothing; the locals regular and bold keep the faces alive
        // while the table is in use.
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
        const auto font = ZentrelEditor::getInterFont (c.height, c.styleFlags);

        EXPECT_EQ (font.getTypefacePtr().get(), c.expectedFace);
        EXPECT_FLOAT_EQ (font.getHeight(), c.height);
        // The factor is a proportion of the font height: at height 20 it tightens each character
        // by 0.1 pixel.
        EXPECT_FLOAT_EQ (font.getExtraKerningFactor(), -0.005f);
        EXPECT_FALSE (font.isItalic());
        EXPECT_EQ (font, ZentrelEditor::getInterFont (c.height, c.styleFlags)) << "equal arguments, equal fonts";
    }
}

TEST_F (EditorFonts, SecondEditorReusesTheFaces)
{
    // Both faces are fetched before the first buildEditor call and held through both rounds, so
    // each new editor is compared with the same two objects.
    const auto regular = ZentrelEditor::getInterFont (20.0f, juce::Font::plain).getTypefacePtr();
    const auto bold = ZentrelEditor::getInterFont (20.0f, juce::Font::bold).getTypefacePtr();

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
        // The null typeface plays the part of a face that could not be loaded.
        const auto font = ZentrelEditorInspector::headerFontFrom (nullptr, 17.0f, styleFlags);

        EXPECT_EQ (font.getTypefaceName(), juce::Font::getDefaultSansSerifFontName());
        // plain is 0, so the first round expects a font that isn't bold and the second a bold one.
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
    GTEST_SKIP() << "JUCE 7 has one kind of font metrics";
#else
    buildEditor();
    editor->timerCallback(); // writes the status line

    for (const auto& [name, child] : inspect().namedChildren())
    {
        SCOPED_TRACE (name);
        auto& lookAndFeel = child->getLookAndFeel();
        std::optional<juce::Font> font;

        if (auto* label = dynamic_cast<juce::Label*> (child))
        {
            if (label->getText().isEmpty())
                continue; // the pitch-class strips show no text

            // JUCE's own drawing code asks the look and feel for a label's font, so this is the
            // font that measures the text on screen.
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

        // A child that is neither label, combo box nor text button leaves the font empty and ends
        // the test, so a new kind of child needs its own branch above.
        ASSERT_TRUE (font.has_value());
        EXPECT_TRUE (font->getMetricsKind() == juce::TypefaceMetricsKind::legacy);
    }
#endif
}
