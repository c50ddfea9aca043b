#include "ui/KerningTableTypeface.h"

#if JUCE_LINUX && JUCE_MAJOR_VERSION == 7

#include <algorithm>
#include <memory>
#include <vector>

#include <ft2build.h>
#include FT_FREETYPE_H
#include FT_TRUETYPE_TABLES_H
#include FT_TRUETYPE_TAGS_H

namespace KerningTableTypeface
{
namespace
{
/** One FreeType library for every typeface made here, closed with the last of them. */
class Library
{
public:
    static std::shared_ptr<Library> get()
    {
        static std::weak_ptr<Library> current;
        auto library = current.lock();

        if (library == nullptr)
        {
            library = std::shared_ptr<Library> (new Library());
            current = library;
        }

        return library->handle != nullptr ? library : nullptr;
    }

    ~Library()
    {
        if (handle != nullptr)
            FT_Done_FreeType (handle);
    }

    FT_Library handle = nullptr;

private:
    Library()
    {
        if (FT_Init_FreeType (&handle) != 0)
            handle = nullptr;
    }
};

/** An open FreeType face, closed before its library. */
struct Face
{
    Face (std::shared_ptr<Library> libraryToUse, const juce::String& path, FT_Long index) :
        library (std::move (libraryToUse))
    {
        if (FT_New_Face (library->handle, path.toRawUTF8(), index, &handle) != 0)
            handle = nullptr;
    }

    ~Face()
    {
        if (handle != nullptr)
            FT_Done_Face (handle);
    }

    std::shared_ptr<Library> library;
    FT_Face handle = nullptr;

    JUCE_DECLARE_NON_COPYABLE (Face)
};

//==============================================================================
/** The horizontal pairs of a font's TrueType kerning table ('kern', format 0), found the way
    FreeType finds them, so that every pair FreeType can answer non-zero for is among them. */
class KerningTable
{
public:
    explicit KerningTable (FT_Face face)
    {
        FT_ULong length = 0;

        if (FT_Load_Sfnt_Table (face, TTAG_kern, 0, nullptr, &length) != 0 || length < 4)
            return;

        bytes.resize (length);

        if (FT_Load_Sfnt_Table (face, TTAG_kern, 0, bytes.data(), &length) != 0)
        {
            bytes.clear();
            return;
        }

        findSubtables();
    }

    /** The right-hand glyphs that the table pairs with a left-hand glyph, each once. */
    std::vector<FT_UInt> partnersOf (FT_UInt leftGlyph) const
    {
        std::vector<FT_UInt> partners;

        for (const auto& subtable : subtables)
        {
            auto pairKey = [this, &subtable] (size_t i)
            { return read32 (subtable.firstPair + 6 * i); };
            size_t i = 0;

            if (subtable.isSorted)
            {
                // The first pair whose left glyph is this one, then the run of them.
                size_t end = subtable.numPairs;

                while (i < end)
                {
                    const auto middle = (i + end) / 2;

                    if ((pairKey (middle) >> 16) < leftGlyph)
                        i = middle + 1;
                    else
                        end = middle;
                }
            }

            for (; i < subtable.numPairs; ++i)
            {
                const auto key = pairKey (i);

                if ((key >> 16) == leftGlyph)
                    partners.push_back ((FT_UInt) (key & 0xffff));
                else if (subtable.isSorted)
                    break;
            }
        }

        std::sort (partners.begin(), partners.end());
        partners.erase (std::unique (partners.begin(), partners.end()), partners.end());
        return partners;
    }

    /** Every glyph the table has on the right of a pair, each once. */
    std::vector<FT_UInt> rightHandGlyphs() const
    {
        std::vector<FT_UInt> glyphs;

        for (const auto& subtable : subtables)
            for (size_t i = 0; i < subtable.numPairs; ++i)
                glyphs.push_back ((FT_UInt) (read32 (subtable.firstPair + 6 * i) & 0xffff));

        std::sort (glyphs.begin(), glyphs.end());
        glyphs.erase (std::unique (glyphs.begin(), glyphs.end()), glyphs.end());
        return glyphs;
    }

private:
    struct Subtable
    {
        size_t firstPair = 0, numPairs = 0;
        bool isSorted = false;
    };

    uint32_t read16 (size_t at) const { return (uint32_t) (bytes[at] << 8 | bytes[at + 1]); }
    uint32_t read32 (size_t at) const { return read16 (at) << 16 | read16 (at + 2); }

    // The walk of FreeType's own loader (tt_face_load_kern): at most 32 subtables, a subtable's
    // length read as given and cut at the table's end, horizontal format 0 subtables only, a
    // pair count cut to what fits.
    void findSubtables()
    {
        const auto end = bytes.size();
        const auto numTables = std::min<uint32_t> (read16 (2), 32);
        size_t at = 4;

        for (uint32_t n = 0; n < numTables; ++n)
        {
            if (at + 6 > end)
                break;

            const auto length = read16 (at + 2);
            const auto coverage = read16 (at + 4);

            if (length <= 6 + 8)
                break;

            const auto next = std::min<size_t> (at + length, end);

            if ((coverage >> 8) == 0 && (coverage & 3) == 1 && at + 6 + 8 <= next)
            {
                Subtable subtable;
                subtable.firstPair = at + 6 + 8;
                subtable.numPairs = std::min<size_t> (read16 (at + 6), (next - subtable.firstPair) / 6);
                subtable.isSorted = true;

                for (size_t i = 1; i < subtable.numPairs && subtable.isSorted; ++i)
                    subtable.isSorted = read32 (subtable.firstPair + 6 * i) >= read32 (subtable.firstPair + 6 * (i - 1));

                subtables.push_back (subtable);
            }

            at = next;
        }
    }

    std::vector<uint8_t> bytes;
    std::vector<Subtable> subtables;
};

//==============================================================================
/** The framework's FreeType typeface of JUCE 7 (juce_freetype_Fonts.cpp), loading the same
    glyphs from the same face, with the kerning pairs of each glyph found in the kerning table. */
class TableKernedTypeface final : public juce::CustomTypeface
{
public:
    TableKernedTypeface (std::unique_ptr<Face> openFace, const juce::String& family, const juce::String& faceStyle) :
        face (std::move (openFace)), kerningTable (face->handle)
    {
        const auto* f = face->handle;
        setCharacteristics (family, faceStyle, (float) f->ascender / (float) (f->ascender - f->descender), L' ');
    }

protected:
    bool loadGlyphIfPossible (juce::juce_wchar character) override
    {
        auto* f = face->handle;
        const auto glyphIndex = FT_Get_Char_Index (f, (FT_ULong) character);

        if (FT_Load_Glyph (f, glyphIndex, FT_LOAD_NO_SCALE | FT_LOAD_NO_BITMAP | FT_LOAD_IGNORE_TRANSFORM | FT_LOAD_NO_HINTING) != 0
            || f->glyph->format != ft_glyph_format_outline)
            return false;

        const auto scale = 1.0f / (float) (f->ascender - f->descender);
        juce::Path shape;

        if (! getGlyphShape (shape, f->glyph->outline, scale))
            return false;

        addGlyph (character, shape, (float) f->glyph->metrics.horiAdvance * scale);

        if ((f->face_flags & FT_FACE_FLAG_KERNING) != 0)
            addKerning ((juce::juce_wchar) character, glyphIndex);

        return true;
    }

private:
    // Every pair the framework would add: the character against each character whose glyph
    // FreeType kerns it with, at FreeType's value.
    void addKerning (juce::juce_wchar character, FT_UInt glyphIndex)
    {
        auto* f = face->handle;
        const auto height = (float) (f->ascender - f->descender);

        for (const auto rightGlyph : kerningTable.partnersOf (glyphIndex))
        {
            FT_Vector kerning;

            if (FT_Get_Kerning (f, glyphIndex, rightGlyph, ft_kerning_unscaled, &kerning) != 0 || kerning.x == 0)
                continue;

            const auto& byGlyph = charactersByGlyph();
            auto entry = std::lower_bound (byGlyph.begin(), byGlyph.end(), GlyphCharacter { rightGlyph, 0 });

            for (; entry != byGlyph.end() && entry->glyph == rightGlyph; ++entry)
                addKerningPair (character, (juce::juce_wchar) entry->character, (float) kerning.x / height);
        }
    }

    struct GlyphCharacter
    {
        FT_UInt glyph;
        uint32_t character;

        bool operator<(const GlyphCharacter& other) const
        {
            return glyph != other.glyph ? glyph < other.glyph : character < other.character;
        }
    };

    // The characters of the glyphs that can be on the right of a pair, by glyph: those of the
    // face's characters, as the framework enumerates them (each one the charmap gives a glyph
    // other than 0), whose glyph the kerning table has on the right. Made at the first pair.
    const std::vector<GlyphCharacter>& charactersByGlyph()
    {
        if (! charactersListed)
        {
            const auto rightHand = kerningTable.rightHandGlyphs();
            FT_UInt glyph = 0;
            auto character = FT_Get_First_Char (face->handle, &glyph);

            while (glyph != 0)
            {
                if (std::binary_search (rightHand.begin(), rightHand.end(), glyph))
                    characters.push_back ({ glyph, (uint32_t) character });

                character = FT_Get_Next_Char (face->handle, character, &glyph);
            }

            std::sort (characters.begin(), characters.end());
            characters.shrink_to_fit();
            charactersListed = true;
        }

        return characters;
    }

    // The framework's conversion of a FreeType outline into a path, unchanged.
    static bool getGlyphShape (juce::Path& destShape, const FT_Outline& outline, float scaleX)
    {
        auto scaleY = -scaleX;
        auto* contours = outline.contours;
        auto* tags = outline.tags;
        auto* points = outline.points;

        for (int c = 0; c < outline.n_contours; ++c)
        {
            const int startPoint = (c == 0) ? 0 : contours[c - 1] + 1;
            const int endPoint = contours[c];

            for (int p = startPoint; p <= endPoint; ++p)
            {
                auto x = scaleX * (float) points[p].x;
                auto y = scaleY * (float) points[p].y;

                if (p == startPoint)
                {
                    if (FT_CURVE_TAG (tags[p]) == FT_Curve_Tag_Conic)
                    {
                        auto x2 = scaleX * (float) points[endPoint].x;
                        auto y2 = scaleY * (float) points[endPoint].y;

                        if (FT_CURVE_TAG (tags[endPoint]) != FT_Curve_Tag_On)
                        {
                            x2 = (x + x2) * 0.5f;
                            y2 = (y + y2) * 0.5f;
                        }

                        destShape.startNewSubPath (x2, y2);
                    }
                    else
                    {
                        destShape.startNewSubPath (x, y);
                    }
                }

                if (FT_CURVE_TAG (tags[p]) == FT_Curve_Tag_On)
                {
                    if (p != startPoint)
                        destShape.lineTo (x, y);
                }
                else if (FT_CURVE_TAG (tags[p]) == FT_Curve_Tag_Conic)
                {
                    const int nextIndex = (p == endPoint) ? startPoint : p + 1;
                    auto x2 = scaleX * (float) points[nextIndex].x;
                    auto y2 = scaleY * (float) points[nextIndex].y;

                    if (FT_CURVE_TAG (tags[nextIndex]) == FT_Curve_Tag_Conic)
                    {
                        x2 = (x + x2) * 0.5f;
                        y2 = (y + y2) * 0.5f;
                    }
                    else
                    {
                        ++p;
                    }

                    destShape.quadraticTo (x, y, x2, y2);
                }
                else if (FT_CURVE_TAG (tags[p]) == FT_Curve_Tag_Cubic)
                {
                    const int next1 = p + 1;
                    const int next2 = (p == (endPoint - 1)) ? startPoint : (p + 2);

                    if (p >= endPoint
                        || FT_CURVE_TAG (tags[next1]) != FT_Curve_Tag_Cubic
                        || FT_CURVE_TAG (tags[next2]) != FT_Curve_Tag_On)
                        return false;

                    auto x2 = scaleX * (float) points[next1].x;
                    auto y2 = scaleY * (float) points[next1].y;
                    auto x3 = scaleX * (float) points[next2].x;
                    auto y3 = scaleY * (float) points[next2].y;

                    destShape.cubicTo (x, y, x2, y2, x3, y3);
                    p += 2;
                }
            }

            destShape.closeSubPath();
        }

        return true;
    }

    std::unique_ptr<Face> face;
    KerningTable kerningTable;
    std::vector<GlyphCharacter> characters;
    bool charactersListed = false;

    JUCE_DECLARE_NON_COPYABLE (TableKernedTypeface)
};

//==============================================================================
/** The font files mapped into this process, each once: FreeType maps the file of every face it
    has open. Only the kinds of file the framework looks at when it lists the system's fonts. */
juce::StringArray mappedFontFiles()
{
    juce::StringArray lines, files;
    lines.addLines (juce::File ("/proc/self/maps").loadFileAsString());

    for (const auto& line : lines)
    {
        // address, permissions, offset, device, inode, then the path (which may hold spaces)
        auto rest = line;

        for (int field = 0; field < 5; ++field)
            rest = rest.trimStart().fromFirstOccurrenceOf (" ", false, false);

        const auto path = rest.trimStart();

        if (path.startsWithChar ('/') && juce::File (path).hasFileExtension ("ttf;pfb;pcf;otf"))
            files.addIfNotAlreadyThere (path);
    }

    return files;
}

/** Whether FreeType's kerning of this face is its TrueType kerning table and nothing else: a
    TrueType or OpenType face, and a FreeType that does not read kerning from 'GPOS' (versions
    before 2.13.3), or a face without a 'GPOS' table. */
bool kernsFromTableOnly (FT_Library library, FT_Face face)
{
    if (! FT_IS_SFNT (face))
        return false;

    FT_Int major = 0, minor = 0, patch = 0;
    FT_Library_Version (library, &major, &minor, &patch);

    if (std::make_tuple (major, minor, patch) < std::make_tuple (2, 13, 3))
        return true;

    FT_ULong length = 0;
    return FT_Load_Sfnt_Table (face, TTAG_GPOS, 0, nullptr, &length) != 0;
}
} // namespace

juce::Typeface::Ptr createMatching (const juce::Typeface& frameworkTypeface)
{
    const auto family = frameworkTypeface.getName();
    const auto style = frameworkTypeface.getStyle();
    auto library = Library::get();

    if (library == nullptr || family.isEmpty())
        return nullptr;

    std::unique_ptr<Face> match;

    for (const auto& path : mappedFontFiles())
    {
        Face first (library, path, 0);
        const auto numFaces = first.handle != nullptr ? first.handle->num_faces : 0;

        for (FT_Long index = 0; index < numFaces; ++index)
        {
            auto face = std::make_unique<Face> (library, path, index);
            const auto* f = face->handle;

            // Family and style compared as the framework compares them when it picks a face.
            if (f == nullptr || (f->face_flags & FT_FACE_FLAG_SCALABLE) == 0
                || juce::String (f->family_name) != family || ! juce::String (f->style_name).equalsIgnoreCase (style))
                continue;

            if (match != nullptr)
                return nullptr; // two faces of that name open: which one is the framework's is not known

            match = std::move (face);
        }
    }

    if (match == nullptr)
        return nullptr;

    // The charmap the framework selects.
    if (FT_Select_Charmap (match->handle, ft_encoding_unicode) != 0 && match->handle->num_charmaps > 0)
        FT_Set_Charmap (match->handle, match->handle->charmaps[0]);

    if ((match->handle->face_flags & FT_FACE_FLAG_KERNING) != 0 && ! kernsFromTableOnly (library->handle, match->handle))
        return nullptr;

    juce::Typeface::Ptr typeface = new TableKernedTypeface (std::move (match), family, style);

    if (typeface->getAscent() != frameworkTypeface.getAscent())
        return nullptr;

    return typeface;
}

bool isOneOfThese (const juce::Typeface& typeface)
{
    return dynamic_cast<const TableKernedTypeface*> (&typeface) != nullptr;
}
} // namespace KerningTableTypeface

#else

namespace KerningTableTypeface
{
juce::Typeface::Ptr createMatching (const juce::Typeface&)
{
    return nullptr;
}

bool isOneOfThese (const juce::Typeface&)
{
    return false;
}
} // namespace KerningTableTypeface

#endif

namespace KerningTableTypeface
{
juce::Typeface::Ptr LookAndFeel::getTypefaceForFont (const juce::Font& font)
{
    auto frameworkTypeface = LookAndFeel_V4::getTypefaceForFont (font);

    if (frameworkTypeface != nullptr)
        if (auto typeface = createMatching (*frameworkTypeface))
            return typeface;

    return frameworkTypeface;
}
} // namespace KerningTableTypeface
