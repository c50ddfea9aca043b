#include "ui/FontFactory.h"

#if JUCE_LINUX
#include <sys/mman.h>
#include <unistd.h>
#endif

namespace FontFactory
{
namespace
{
/** Drops from the process the resident pages wholly inside a block of data compiled into the
    program. Only whole pages inside the block are touched, so nothing else on the block's first
    and last pages is; the data is read-only and never written, so a page dropped here holds the
    same bytes when it is read back from the file. */
void releaseCompiledInPages ([[maybe_unused]] const char* data, [[maybe_unused]] int size)
{
#if JUCE_LINUX
    const auto pageSize = (std::uintptr_t) sysconf (_SC_PAGESIZE);

    if (data == nullptr || size <= 0 || pageSize == 0 || (pageSize & (pageSize - 1)) != 0)
        return;

    const auto begin = ((std::uintptr_t) data + pageSize - 1) & ~(pageSize - 1);
    const auto end = ((std::uintptr_t) data + (std::uintptr_t) size) & ~(pageSize - 1);

    if (begin < end)
        madvise (reinterpret_cast<void*> (begin), end - begin, MADV_DONTNEED); // failing only keeps them
#endif
}
} // namespace

juce::Typeface::Ptr typefaceFromCompiledInFont (const char* data, int size)
{
    auto typeface = juce::Typeface::createSystemTypefaceFor (data, (size_t) size);
    releaseCompiledInPages (data, size);
    return typeface;
}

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
