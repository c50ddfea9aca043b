#pragma once

#include <juce_graphics/juce_graphics.h>

/** Makes the editor's fonts the same way on every JUCE version the app builds against.

    JUCE 8 describes a font with juce::FontOptions and deprecates the constructors that JUCE 7
    has; this is the one place that knows the difference. Every font made here measures its
    text with the metrics JUCE 7 uses (JUCE 8's "legacy" metrics), so text keeps its size and
    place on both versions.
*/
namespace FontFactory
{
    /** A font in the given typeface at the given height; the typeface must not be null. */
    juce::Font fontWithTypeface (const juce::Typeface::Ptr& typeface, float height);

    /** A font in the platform's default sans-serif typeface at the given height, with the
        given juce::Font style flags. */
    juce::Font defaultSansSerifFont (float height, int styleFlags);

    /** A typeface made from a font file compiled into the program (read-only data that lives as
        long as the program), or null if the platform cannot parse it.

        The framework keeps a copy of the file's bytes with the typeface, so the program's own
        pages of it are not read again: on Linux the pages that lie wholly inside the data are
        given back to the system once the copy is made (they stay in the file cache and are read
        back from the program's file should anything touch them again), so the font is resident
        once, not twice. Message thread.
    */
    juce::Typeface::Ptr typefaceFromCompiledInFont (const char* data, int size);
} // namespace FontFactory
