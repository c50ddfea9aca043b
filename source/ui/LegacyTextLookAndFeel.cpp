/*
 * Under JUCE 8, overrides the metrics and the text painting of labels and text buttons; under JUCE
 * 7 nothing below the version check is compiled. Both painters pick font, colour and text area,
 * then hand over to one helper that does the pixel rounding. The include has to come before the
 * check, since an undefined JUCE_MAJOR_VERSION would count as 0 and silently drop all of this.
 */
#include "ui/LegacyTextLookAndFeel.h"

#if JUCE_MAJOR_VERSION >= 8

namespace
{
/** juce::Graphics::drawFittedText with each line's baseline rounded to the nearest whole pixel:
    JUCE 8's renderer truncates a glyph's vertical position, so half a pixel down gives JUCE 7's
    rounding. */
void drawFittedTextOnRoundedBaselines (juce::Graphics& g, const juce::Font& font, const juce::String& text, juce::Rectangle<int> area, juce::Justification justification, int maximumNumberOfLines, float minimumHorizontalScale)
{
    if (text.isEmpty() || area.isEmpty())
        return;

    juce::GlyphArrangement glyphs;
    // The half pixel is added to the area, so it moves each line alike: a baseline at 12.6 becomes
    // 13.1 and is cut to 13, one at 12.4 becomes 12.9 and is cut to 12.
    glyphs.addFittedText (font, text, (float) area.getX(), (float) area.getY() + 0.5f, (float) area.getWidth(), (float) area.getHeight(), justification, maximumNumberOfLines, minimumHorizontalScale);
    glyphs.draw (g);
}
} // namespace

juce::TypefaceMetricsKind LegacyTextLookAndFeel::getDefaultMetricsKind() const
{
    return juce::TypefaceMetricsKind::legacy;
}

// What juce::LookAndFeel_V2 draws (JUCE 7.0.5 and 8.0.4 alike), with the text on rounded baselines.
void LegacyTextLookAndFeel::drawLabel (juce::Graphics& g, juce::Label& label)
{
    g.fillAll (label.findColour (juce::Label::backgroundColourId));

    if (! label.isBeingEdited())
    {
        const auto alpha = label.isEnabled() ? 1.0f : 0.5f;
        const auto font = getLabelFont (label);
        const auto textArea = getLabelBorderSize (label).subtractedFrom (label.getLocalBounds());

        g.setColour (label.findColour (juce::Label::textColourId).withMultipliedAlpha (alpha));
        // As many whole lines as fit, but at least one: a 40 pixel high area takes two lines of a
        // 15 pixel font, a 10 pixel high one would give 0.
        drawFittedTextOnRoundedBaselines (g, font, label.getText(), textArea, label.getJustificationType(), juce::jmax (1, (int) ((float) textArea.getHeight() / font.getHeight())), label.getMinimumHorizontalScale());

        g.setColour (label.findColour (juce::Label::outlineColourId).withMultipliedAlpha (alpha));
    }
    else if (label.isEnabled())
    {
        g.setColour (label.findColour (juce::Label::outlineColourId));
    }

    g.drawRect (label.getLocalBounds());
}

void LegacyTextLookAndFeel::drawButtonText (juce::Graphics& g, juce::TextButton& button, bool, bool)
{
    const auto font = getTextButtonFont (button, button.getHeight());
    g.setColour (button.findColour (button.getToggleState() ? juce::TextButton::textColourOnId
                                                            : juce::TextButton::textColourOffId)
                     .withMultipliedAlpha (button.isEnabled() ? 1.0f : 0.5f));

    const auto yIndent = juce::jmin (4, button.proportionOfHeight (0.3f));
    const auto cornerSize = juce::jmin (button.getHeight(), button.getWidth()) / 2;

    const auto fontHeight = juce::roundToInt (font.getHeight() * 0.6f);
    // On a free-standing 100 by 24 button with a 15 pixel font, fontHeight is 9 and cornerSize 12,
    // so each side gets min (9, 2 + 12 / 2) = 8 and the text 84; a connected side gets 2 + 12 / 4
    // = 5.
    const auto leftIndent = juce::jmin (fontHeight, 2 + cornerSize / (button.isConnectedOnLeft() ? 4 : 2));
    const auto rightIndent = juce::jmin (fontHeight, 2 + cornerSize / (button.isConnectedOnRight() ? 4 : 2));
    const auto textWidth = button.getWidth() - leftIndent - rightIndent;

    if (textWidth > 0)
        drawFittedTextOnRoundedBaselines (g, font, button.getButtonText(), { leftIndent, yIndent, textWidth, button.getHeight() - yIndent * 2 }, juce::Justification::centred, 2, 0.0f);
}

#endif
