/*
 * Renders the editor into an image and checks pixels: the background, the dividing line, the
 * pitch-class strips and the header text. A snapshot shows the editor as it is at that moment, so
 * a test builds the editor, runs a timer tick if it needs strip colours, and only then takes one.
 * The header test draws the same text in a label of its own, once in each of two faces, and counts
 * the pixels that differ; this needs the same size, text colour and background as in the editor.
 */
#include "support/EditorFixture.h"

#include "ui/FontFactory.h"

namespace
{
const juce::Colour background { 0xff1a1a1a };

// Accepts a range of greys, so the exact rounding of the blend does not matter. An even mix is
// (0x80 + 0x1a) / 2 = 0x4d, well inside 0x1b..0x80, while the plain background is excluded.
bool isDividerGrey (juce::Colour c)
{
    // The 1-pixel line centred on y 180.0 covers half of rows 179 and 180, so each shows grey
    // 0xff808080 blended into the background.
    return c.getRed() == c.getGreen() && c.getGreen() == c.getBlue()
        && c.getRed() > background.getRed() && c.getRed() <= 0x80;
}

// The threshold counts the solid parts of white text. The background has a brightness of about
// 0.1, and faint antialiased edges stay out too.
int inkPixelsIn (const juce::Image& image, juce::Rectangle<int> area)
{
    int ink = 0;

    for (int y = area.getY(); y < area.getBottom(); ++y)
        for (int x = area.getX(); x < area.getRight(); ++x)
            if (image.getPixelAt (x, y).getBrightness() > 0.5f)
                ++ink;

    return ink;
}

/** The pixels of a lone white label with that text and font, on the editor's background. */
juce::Image renderLabel (const juce::String& text, const juce::Font& font, juce::Rectangle<int> size)
{
    juce::Label label;
    label.setText (text, juce::dontSendNotification);
    label.setFont (font);
    label.setColour (juce::Label::textColourId, juce::Colours::white);
    // Only the width and height of the area are used. The label is drawn from 0, 0, which lines it
    // up with the piece clipped out of the editor's image.
    label.setSize (size.getWidth(), size.getHeight());

    juce::Image image (juce::Image::ARGB, size.getWidth(), size.getHeight(), true);
    juce::Graphics g (image);
    // Filled before the text is drawn, because the antialiased edges blend with whatever lies
    // beneath them.
    g.fillAll (background);
    label.paintEntireComponent (g, false);
    return image;
}

// Walks the bounds of the first image only, so both must have the same size for the count to cover
// everything.
int differingPixels (const juce::Image& a, const juce::Image& b)
{
    int count = 0;

    for (int y = 0; y < a.getHeight(); ++y)
        for (int x = 0; x < a.getWidth(); ++x)
            if (a.getPixelAt (x, y) != b.getPixelAt (x, y))
                ++count;

    return count;
}
} // namespace

struct EditorPaint : EditorFixture
{
    juce::Image snapshot()
    {
        // Needs buildEditor() first. The image is not updated by later changes; a test that alters
        // the state has to take a new one.
        return editor->createComponentSnapshot (editor->getLocalBounds());
    }
};

TEST_F (EditorPaint, BackgroundAndDivider)
{
    buildEditor();
    const auto image = snapshot();
    ASSERT_EQ (image.getBounds(), juce::Rectangle<int> (0, 0, 500, 400));

    for (auto point : { juce::Point<int> (0, 0), { 499, 399 }, { 250, 205 }, { 450, 30 }, { 5, 250 } })
    {
        SCOPED_TRACE (point.toString());
        EXPECT_EQ (image.getPixelAt (point.x, point.y), background);
    }

    // The line runs from x 20 to 480 but is hidden under the base-controller box (x 115..214);
    // the caption "Base CC:" is right-aligned, so its label's left part shows the line.
    for (int x = 20; x < 480; ++x)
    {
        // Skips the caption's text and the box, plus one column beyond the box's last one at x
        // 214.
        if (x > 40 && x < 216)
            continue;

        SCOPED_TRACE ("x " + std::to_string (x));
        EXPECT_TRUE (isDividerGrey (image.getPixelAt (x, 179))) << image.getPixelAt (x, 179).toDisplayString (true);
        EXPECT_TRUE (isDividerGrey (image.getPixelAt (x, 180))) << image.getPixelAt (x, 180).toDisplayString (true);
        // With the rows above and below still plain background, the line is no more than two rows
        // thick.
        EXPECT_EQ (image.getPixelAt (x, 178), background);
        EXPECT_EQ (image.getPixelAt (x, 181), background);
    }

    EXPECT_EQ (image.getPixelAt (19, 180), background) << "the line starts at x 20";
    EXPECT_EQ (image.getPixelAt (480, 180), background) << "the line ends at x 480";
}

TEST_F (EditorPaint, StripsShowTheirColourAfterATick)
{
    buildEditor();
    auto ui = inspect();
    const auto stripCentre = [&] (int p) { return ui.indicator (p).getBounds().getCentre(); };

    const auto beforeTick = snapshot();
    EXPECT_EQ (beforeTick.getPixelAt (stripCentre (4).x, stripCentre (4).y), background)
        << "no fill before the first tick";

    // The strip takes its colour from the flag when the timer ticks, so the flag has to be set
    // before the tick and the snapshot taken after it.
    processor->pitchClassActive[4] = true;
    editor->getPanel().timerCallback();
    const auto image = snapshot();

    for (int p = 0; p < 12; ++p)
    {
        SCOPED_TRACE (p);
        const auto area = ui.indicator (p).getBounds();
        const auto expected = juce::Colour (p == 4 ? 0xff008000 : 0xff555555);

        // The bottom-right corner of a JUCE rectangle lies just outside it, hence the step back by
        // one pixel. Checking the corners shows that the fill reaches the strip's edges.
        for (auto point : { area.getTopLeft(), area.getCentre(), area.getBottomRight() - juce::Point<int> (1, 1) })
            EXPECT_EQ (image.getPixelAt (point.x, point.y), expected);
    }
}

TEST_F (EditorPaint, HeaderIsDrawnInInter)
{
    buildEditor();
    auto ui = inspect();
    const auto image = snapshot();

    struct Case
    {
        juce::Label& label;
        int styleFlags;
    };

    for (const auto& c : { Case { ui.brandLabel(), juce::Font::plain }, Case { ui.titleLabel(), juce::Font::bold } })
    {
        SCOPED_TRACE (c.label.getText());
        const auto area = c.label.getBounds();
        const auto drawn = image.getClippedImage (area);

        // Without visible text the comparison below could match two blank images, so this is
        // checked first.
        EXPECT_GT (inkPixelsIn (image, area), 40) << "the header text is visible";

        const auto inInter = renderLabel (c.label.getText(), SwitchPanel::getInterFont (20.0f, c.styleFlags), area);
        // The same size and spacing in the default face: only the face differs.
        auto defaultFace = FontFactory::defaultSansSerifFont (20.0f, c.styleFlags);
        // The default face comes without the header's spacing; leaving it out would add
        // differences that have nothing to do with the face.
        defaultFace.setExtraKerningFactor (-0.005f);
        const auto inDefaultFace = renderLabel (c.label.getText(), defaultFace, area);

        ASSERT_GT (differingPixels (inInter, inDefaultFace), 50) << "the two faces must be told apart";
        // No tolerance is needed: the editor's label and the lone one draw the same text at the
        // same size on the same background.
        EXPECT_EQ (differingPixels (drawn, inInter), 0) << "drawn exactly as in Inter";
        EXPECT_GT (differingPixels (drawn, inDefaultFace), 50) << "not drawn in the default face";
    }
}
