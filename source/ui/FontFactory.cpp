/*
 * Builds fonts through a pair of functions whose bodies depend on the JUCE version. From JUCE 8 on
 * they ask FontOptions for legacy metrics, so that text keeps the vertical metrics earlier
 * versions gave it.
 */
#include "ui/FontFactory.h"

namespace FontFactory
{
#if JUCE_MAJOR_VERSION >= 8

juce::Font fontWithTypeface (const juce::Typeface::Ptr& typeface, float height)
{
    jassert (typeface != nullptr);
    return juce::Font (juce::FontOptions (typeface)
                           .withMetricsKind (juce::TypefaceMetricsKind::legacy)
                           .withHeight (height));
}

juce::Font defaultSansSerifFont (float height, int styleFlags)
{
    return juce::Font (juce::FontOptions (juce::Font::getDefaultSansSerifFontName(), height, styleFlags)
                           .withMetricsKind (juce::TypefaceMetricsKind::legacy));
}

#else

juce::Font fontWithTypeface (const juce::Typeface::Ptr& typeface, float height)
{
    jassert (typeface != nullptr);

    // Never set the typeface name, style or flags on a typeface-built font: that drops the face.
    juce::Font font (typeface);
    // The typeface constructor takes no height, so it is set afterwards.
    font.setHeight (height);
    return font;
}

juce::Font defaultSansSerifFont (float height, int styleFlags)
{
    // With no name given, JUCE picks its default sans-serif, which the other branch names
    // explicitly.
    return juce::Font (height, styleFlags);
}

#endif
} // namespace FontFactory
