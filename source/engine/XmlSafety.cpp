#include "engine/XmlSafety.h"

#include <algorithm>
#include <cstdint>
#include <cstring>
#include <iterator>
#include <string_view>

namespace
{
// The name between '&' and ';': one of the five predefined entities, or a decimal or hexadecimal
// character reference to a character XML allows (not 0, no surrogate, at most U+10FFFF).
bool isWellFormedReference (const unsigned char* name, const unsigned char* semicolon) noexcept
{
    const std::string_view reference (reinterpret_cast<const char*> (name), (std::size_t) (semicolon - name));

    for (const auto predefined : { "lt", "gt", "amp", "quot", "apos" })
        if (reference == predefined)
            return true;

    if (reference.size() < 2 || reference[0] != '#')
        return false;

    const auto hex = reference[1] == 'x';
    const auto digits = reference.substr (hex ? 2 : 1);

    if (digits.empty())
        return false;

    std::uint32_t value = 0;

    for (const auto c : digits)
    {
        const auto digit = (c >= '0' && c <= '9') ? c - '0'
                         : (hex && c >= 'a' && c <= 'f') ? c - 'a' + 10
                         : (hex && c >= 'A' && c <= 'F') ? c - 'A' + 10
                         : -1;

        if (digit < 0)
            return false;

        value = value * (hex ? 16u : 10u) + (std::uint32_t) digit;

        if (value > 0x10ffff)
            return false;
    }

    return value != 0 && ! (value >= 0xd800 && value <= 0xdfff);
}

using Bytes = const unsigned char*;

bool isWellFormedUtf8 (Bytes bytes, std::size_t numBytes) noexcept
{
    for (std::size_t i = 0; i < numBytes;)
    {
        const auto lead = bytes[i];

        if (lead == 0)
            return false;

        if (lead < 0x80)
        {
            ++i;
            continue;
        }

        std::size_t length = 0;
        std::uint32_t code = 0, smallest = 0;

        if      ((lead & 0xe0u) == 0xc0u) { length = 2; code = lead & 0x1fu; smallest = 0x80; }
        else if ((lead & 0xf0u) == 0xe0u) { length = 3; code = lead & 0x0fu; smallest = 0x800; }
        else if ((lead & 0xf8u) == 0xf0u) { length = 4; code = lead & 0x07u; smallest = 0x10000; }
        else                              { return false; }

        if (numBytes - i < length)
            return false;

        for (std::size_t k = 1; k < length; ++k)
        {
            const auto next = bytes[i + k];

            if ((next & 0xc0u) != 0x80u)
                return false;

            code = (code << 6) | (next & 0x3fu);
        }

        // Overlong forms, UTF-16 surrogates and codes past the Unicode range are not UTF-8.
        if (code < smallest || code > 0x10ffff || (code >= 0xd800 && code <= 0xdfff))
            return false;

        i += length;
    }

    return true;
}

bool isAsciiLetter (unsigned char c) noexcept
{
    return (c >= 'a' && c <= 'z') || (c >= 'A' && c <= 'Z');
}

/** Looks at the raw bytes only: declarations, processing instructions, the number of '<' and
    unclosed references. */
bool hasSafeMarkupAndReferences (Bytes bytes, std::size_t numBytes) noexcept
{
    // The XML declaration at the start (after any white space) is the one processing
    // instruction a state text holds.
    std::size_t declarationEnd = 0;

    while (declarationEnd < numBytes && std::strchr (" \t\r\n", bytes[declarationEnd]) != nullptr && bytes[declarationEnd] != 0)
        ++declarationEnd;

    if (numBytes - declarationEnd >= 2 && bytes[declarationEnd] == '<' && bytes[declarationEnd + 1] == '?')
    {
        static constexpr unsigned char closing[] { '?', '>' };
        const auto* close = std::search (bytes + declarationEnd + 2, bytes + numBytes, std::begin (closing), std::end (closing));
        declarationEnd = (std::size_t) (close - bytes) + 2;
    }

    int markupStarts = 0;

    for (std::size_t i = 0; i < numBytes; ++i)
    {
        if (bytes[i] == '<')
        {
            if (++markupStarts > XmlSafetyLimits::maxMarkupStarts)
                return false;

            if (i + 2 < numBytes && bytes[i + 1] == '!' && isAsciiLetter (bytes[i + 2]))
                return false;

            // A processing instruction inside an element, followed by text, sends the parser
            // into an endless loop.
            if (i >= declarationEnd && i + 1 < numBytes && bytes[i + 1] == '?')
                return false;
        }
        else if (bytes[i] == '&')
        {
            const auto* end = bytes + std::min (numBytes, i + (std::size_t) XmlSafetyLimits::maxReferenceLength);
            const auto* semicolon = std::find (bytes + i + 1, end, ';');

            // The parser expands anything else between '&' and ';' its own way and can then read
            // past the text it made: only the predefined entities and characters pass.
            if (semicolon == end || ! isWellFormedReference (bytes + i + 1, semicolon))
                return false;
        }
    }

    return true;
}

/** Follows the parser through tags, quoted values, comments, processing instructions and
    CDATA sections to find how deep elements nest. The parser carries on after some errors in
    ways this does not follow; the cap on '<' bounds the depth in those cases.
*/
bool nestsWithinLimit (Bytes bytes, std::size_t numBytes) noexcept
{
    const auto startsWith = [bytes, numBytes] (std::size_t pos, const char* prefix)
    {
        const auto length = std::strlen (prefix);
        return numBytes - pos >= length && std::memcmp (bytes + pos, prefix, length) == 0;
    };

    // Index just after the next occurrence of the terminator at or after pos, or the end.
    const auto skipPast = [bytes, numBytes] (std::size_t pos, const char* terminator)
    {
        const auto length = std::strlen (terminator);
        const auto* found = std::search (bytes + pos, bytes + numBytes, terminator, terminator + length);
        return found == bytes + numBytes ? numBytes : (std::size_t) (found - bytes) + length;
    };

    int depth = 0;
    std::size_t i = 0;

    while (i < numBytes)
    {
        if (bytes[i] != '<')
        {
            ++i;
        }
        else if (startsWith (i, "<!--"))
        {
            i = skipPast (i + 4, "-->");
        }
        else if (startsWith (i, "<![CDATA["))
        {
            i = skipPast (i + 9, "]]>");
        }
        else if (startsWith (i, "<?"))
        {
            i = skipPast (i + 2, "?>");
        }
        else if (startsWith (i, "</"))
        {
            depth = std::max (0, depth - 1);
            i = skipPast (i + 2, ">");
        }
        else
        {
            // A start tag opens a level, which an empty-element tag ("/>") closes again.
            if (++depth > XmlSafetyLimits::maxNestingDepth)
                return false;

            for (++i; i < numBytes; ++i)
            {
                const auto c = bytes[i];

                if (c == '"')
                {
                    i = skipPast (i + 1, "\"") - 1;
                }
                else if (c == '\'')
                {
                    i = skipPast (i + 1, "'") - 1;
                }
                else if (c == '>')
                {
                    if (bytes[i - 1] == '/')
                        --depth;

                    ++i;
                    break;
                }
            }
        }
    }

    return true;
}
} // namespace

bool isSafeToParseAsXml (const char* text, std::size_t numBytes) noexcept
{
    const auto* bytes = reinterpret_cast<Bytes> (text);

    return isWellFormedUtf8 (bytes, numBytes)
        && hasSafeMarkupAndReferences (bytes, numBytes)
        && nestsWithinLimit (bytes, numBytes);
}
