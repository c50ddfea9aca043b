#pragma once

#include <cstddef>

/** True if a text may be handed to juce::parseXML without risk; false for texts that would crash
    or stall it. JUCE's parser recurses once per nested element (a few tens of thousands of levels
    overflow the stack), expands entities declared in a DOCTYPE without any limit (a few hundred
    bytes of nested declarations take half a minute and gigabytes), never gets past a processing
    instruction that is followed by text inside an element, rescans the rest of the text for
    every '&' that has no ';' after it, and steps over invalid UTF-8 without looking at the bytes
    it skips, which can take it past the end of the text.

    So a text is refused when it
    - is not well-formed UTF-8,
    - holds a markup declaration ("<!" followed by a letter: DOCTYPE, ENTITY and the like),
    - holds a processing instruction anywhere but at its very start, where the XML declaration
      stands (inside an element and followed by text, one makes the parser loop forever),
    - nests elements deeper than maxNestingDepth, or holds more than maxMarkupStarts '<'
      characters (a bound on the depth that needs no parsing),
    - holds an '&' not closed by a ';' within maxReferenceLength bytes.

    Comments, CDATA sections and references to the predefined entities and to characters are all
    allowed.

    @param text      the text, not necessarily zero-terminated
    @param numBytes  its length in bytes; a zero byte inside makes the text unsafe
*/
bool isSafeToParseAsXml (const char* text, std::size_t numBytes) noexcept;

namespace XmlSafetyLimits
{
    constexpr int maxNestingDepth = 32;
    constexpr int maxMarkupStarts = 1024;
    constexpr int maxReferenceLength = 16;
}
