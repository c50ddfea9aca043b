#pragma once

#include <juce_gui_basics/juce_gui_basics.h>

/** System typefaces that draw exactly as the framework's own do on JUCE 7, but load each glyph
    without its cost.

    JUCE 7 loads a system font's glyphs one by one through FreeType, as they are first drawn, and
    with each glyph it asks FreeType for that glyph's kerning against every character of the font:
    for DejaVu Sans, the usual default face, some 6 000 questions a glyph, which made up most of
    the time to the window's first paint. A typeface made here loads the same outline, advance and
    kerning pairs, but finds the glyph's partners in the font's kerning table, read once, and asks
    FreeType only about those: the values are FreeType's, so every pair and every pixel is the
    same. JUCE 8 draws text another way and has no such cost; there nothing is replaced.
*/
namespace KerningTableTypeface
{
    /** A typeface that draws as `frameworkTypeface` does, or null if this cannot be made sure of
        (then keep the framework's typeface).

        `frameworkTypeface` must be a system typeface the framework made by name, held while this
        runs. The framework does not say which font file it chose; the file is the one FreeType
        has open for it, a font file mapped into this process whose face has the typeface's family
        and style. If none or more than one such face is found, if the face has kerning that is not
        in a TrueType kerning table, or on a JUCE version other than 7 under Linux, the result is
        null. Message thread.
    */
    juce::Typeface::Ptr createMatching (const juce::Typeface& frameworkTypeface);

    /** Whether a typeface was made by createMatching. */
    bool isOneOfThese (const juce::Typeface&);

    /** The framework's standard look-and-feel, giving out these typefaces for system fonts.

        The framework asks the default look-and-feel for the typeface of every font made by name,
        so this works as the default one (juce::LookAndFeel::setDefaultLookAndFeel); it must
        outlive its time as the default. Fonts made from a typeface (the compiled-in ones) do not
        pass through it.
    */
    class LookAndFeel : public juce::LookAndFeel_V4
    {
    public:
        juce::Typeface::Ptr getTypefaceForFont (const juce::Font&) override;
    };
} // namespace KerningTableTypeface
