/*
 * Packs settings into one binary block and unpacks them again, using plain standard C++ with no
 * XML library. Writing escapes each value into a one-element text and puts an eight-byte prefix in
 * front and a zero byte behind. Reading goes through gates in a fixed order: prefix, length, cut
 * at the first zero byte, safety and completeness of the text, and then a strict tag reader that
 * hands attributes to a callback. That callback fills a local settings object, which is returned
 * only if the whole tag was readable. No state is kept between calls.
 */
#include "engine/StateText.h"

#include "engine/XmlSafety.h"

#include <algorithm>
#include <cstring>
#include <utility>

namespace
{
// The header the framework's state writer puts before the XML text.
constexpr std::uint32_t xmlStateMagic = 0x21324356;

constexpr const char* rootName = "ZentrelState";
// The trailing space is part of the written bytes and is counted in the block's length field.
constexpr const char* header = "<?xml version=\"1.0\" encoding=\"UTF-8\"?> ";

// Shifting rather than copying memory makes the byte order independent of the machine: 0x21324356
// goes out as 56 43 32 21.
void appendLittleEndian (std::string& out, std::uint32_t value)
{
    for (int shift = 0; shift < 32; shift += 8)
        out += (char) ((value >> shift) & 0xffu);
}

// The caller must have checked that four bytes are there. Each byte is widened to unsigned before
// its shift, because a byte of 0x80 or more shifted left by 24 as a plain int would reach the sign
// bit.
std::uint32_t readLittleEndian (const unsigned char* bytes) noexcept
{
    return (std::uint32_t) bytes[0] | ((std::uint32_t) bytes[1] << 8) | ((std::uint32_t) bytes[2] << 16) | ((std::uint32_t) bytes[3] << 24);
}

// The characters the framework's XML writer leaves as they are in an attribute value.
bool isWrittenAsIs (std::uint32_t c) noexcept
{
    // strchr also finds the terminating zero of its list, so c == 0 has to be excluded separately.
    // The apostrophe can stay as it is because values are written between double quotes.
    return (c >= 'a' && c <= 'z') || (c >= 'A' && c <= 'Z') || (c >= '0' && c <= '9')
        || (c < 128 && std::strchr (" .,;:-()_+=?!$#@[]/|*%~{}'\\", (int) c) != nullptr && c != 0);
}

// The next code point of a UTF-8 text, or nothing at an invalid sequence (or the end).
std::optional<std::uint32_t> nextCodePoint (const std::string& text, std::size_t& i) noexcept
{
    if (i >= text.size())
        return std::nullopt;

    const auto lead = (unsigned char) text[i];
    // The lead byte's high bits give the sequence length; 0 marks a byte that cannot start a
    // sequence, such as a stray continuation byte.
    const int length = lead < 0x80 ? 1 : (lead >> 5) == 6 ? 2 : (lead >> 4) == 14 ? 3 : (lead >> 3) == 30 ? 4 : 0;

    if (length == 0 || i + (std::size_t) length > text.size())
        return std::nullopt;

    // The mask keeps the lead byte's payload: 0x1f for two bytes, 0x0f for three, 0x07 for four.
    // For C3 A9 the lead gives 3, and (3 << 6) | 0x29 is 233.
    std::uint32_t c = length == 1 ? lead : (lead & (0x7fu >> length));

    for (int k = 1; k < length; ++k)
    {
        const auto next = (unsigned char) text[i + (std::size_t) k];

        if ((next >> 6) != 2)
            return std::nullopt;

        c = (c << 6) | (next & 0x3fu);
    }

    // The index moves only after a whole valid sequence, so on failure it still points at the
    // offending byte.
    i += (std::size_t) length;
    return c;
}

// Stops quietly at the first zero or invalid sequence, keeping what came before it. Everything
// outside the as-is set and the four named entities becomes a decimal reference, so a line feed is
// written as "&#10;" and code point 233 as "&#233;", which leaves the text pure ASCII.
void appendEscaped (std::string& out, const std::string& value)
{
    std::size_t i = 0;

    while (const auto c = nextCodePoint (value, i))
    {
        if (*c == 0)
            break;

        if (isWrittenAsIs (*c))
            out += (char) *c;
        else if (*c == '&')
            out += "&amp;";
        else if (*c == '"')
            out += "&quot;";
        else if (*c == '>')
            out += "&gt;";
        else if (*c == '<')
            out += "&lt;";
        else
            out += "&#" + std::to_string (*c) + ";";
    }
}

// The reverse of nextCodePoint. It does no range check, so the caller must pass at most 0x10ffff.
// For example, 0x20ac becomes E2 82 AC.
void appendUtf8 (std::string& out, std::uint32_t c)
{
    if (c < 0x80)
    {
        out += (char) c;
    }
    else if (c < 0x800)
    {
        out += (char) (0xc0 | (c >> 6));
        out += (char) (0x80 | (c & 0x3f));
    }
    else if (c < 0x10000)
    {
        out += (char) (0xe0 | (c >> 12));
        out += (char) (0x80 | ((c >> 6) & 0x3f));
        out += (char) (0x80 | (c & 0x3f));
    }
    else
    {
        out += (char) (0xf0 | (c >> 18));
        out += (char) (0x80 | ((c >> 12) & 0x3f));
        out += (char) (0x80 | ((c >> 6) & 0x3f));
        out += (char) (0x80 | (c & 0x3f));
    }
}

/** Reads an integer as atoi does, saturating at the 32-bit limits (as StateCodec does). */
std::int32_t readLeadingInteger (const std::string& text) noexcept
{
    // This is 2^31, one more than the largest 32-bit value, because the negative side reaches that
    // far.
    constexpr std::int64_t limit = std::int64_t { 1 } << 31;
    std::size_t p = 0;

    while (p < text.size() && (text[p] == ' ' || (text[p] >= '\t' && text[p] <= '\r')))
        ++p;

    const auto isNegative = p < text.size() && text[p] == '-';

    if (p < text.size() && (text[p] == '-' || text[p] == '+'))
        ++p;

    std::int64_t magnitude = 0;

    // Clamping at every digit keeps the product far inside 64 bits however many digits follow.
    // Reading stops at the first non-digit, so "12abc" gives 12 and a text without digits gives 0.
    for (; p < text.size() && text[p] >= '0' && text[p] <= '9'; ++p)
        magnitude = std::min (limit, magnitude * 10 + (text[p] - '0'));

    // "-2147483648" keeps its exact value, while "2147483648" is lowered to 2147483647.
    return (std::int32_t) (isNegative ? -magnitude : std::min (limit - 1, magnitude));
}

/** The root element's attributes, in a text already found safe and complete. Strict where the
    framework's parser is lenient: a text it would read only in part (an attribute without '=' or
    quotes, a stray character in the tag) or might refuse (a root with content, a name that is not
    ASCII) is not read at all, so a setting is never read differently from the framework; at
    worst nothing is read. */
class RootReader
{
public:
    // Keeps pointers into the caller's text without copying it, so the text must outlive the
    // reader.
    RootReader (const char* textToRead, std::size_t size) : text (textToRead), end (textToRead + size) {}

    // Calls onAttribute for each attribute in text order, repeats included, before the rest of the
    // tag is known to be readable. A caller must therefore discard what it collected when the
    // result is false. The cursor is consumed on the way, so a reader serves for one call.
    template <typename Callback>
    bool readAttributes (Callback&& onAttribute)
    {
        skipSpaceAndComments();

        if (startsWith ("<?xml"))
        {
            const auto* headerEnd = find ("?>");

            if (headerEnd == nullptr)
                return false;

            text = headerEnd + 2;
        }

        skipSpaceAndComments();

        if (text >= end || *text != '<')
            return false;

        ++text;
        skipSpace();

        // Any name is accepted for the root, but there must be one: "<!" or "</" stops here
        // because neither character can be part of a name.
        if (tokenLength() == 0)
            return false;

        text += tokenLength();

        for (;;)
        {
            skipSpace();

            if (text >= end)
                return false;

            // The framework's parser reads a root's content too, and refuses some of it: only
            // an empty root, the one every block is written with, is read here.
            if (*text == '>')
                return false;

            if (startsWith ("/>"))
                return true;

            const auto nameLength = tokenLength();

            if (nameLength == 0)
                return false;

            const std::string name (text, nameLength);
            text += nameLength;
            skipSpace();

            if (text >= end || *text++ != '=')
                return false;

            skipSpace();

            if (text >= end || (*text != '"' && *text != '\''))
                return false;

            // The value runs to the next quote of the same kind, so the other kind may appear
            // inside it.
            const auto quote = *text++;
            const auto* valueEnd = std::find (text, end, quote);

            if (valueEnd == end)
                return false;

            std::string value;

            if (! decode (text, valueEnd, value))
                return false;

            onAttribute (name, value);
            text = valueEnd + 1;
        }
    }

private:
    // ASCII only: whether the framework's parser takes other letters in a name depends on the
    // process's locale, so a name with one is not read here at all.
    static bool isIdentifierChar (char c) noexcept
    {
        return (c >= 'a' && c <= 'z') || (c >= 'A' && c <= 'Z') || (c >= '0' && c <= '9')
            || c == '_' || c == '-' || c == ':' || c == '.';
    }

    // Measures without moving the cursor; 0 means the end of the text or a character that cannot
    // be in a name.
    std::size_t tokenLength() const noexcept
    {
        const auto* p = text;

        while (p < end && isIdentifierChar (*p))
            ++p;

        return (std::size_t) (p - text);
    }

    // The remaining length is compared first, so memcmp never looks past the end of a text that
    // need not be zero-terminated.
    bool startsWith (const char* prefix) const noexcept
    {
        const auto length = std::strlen (prefix);
        return (std::size_t) (end - text) >= length && std::memcmp (text, prefix, length) == 0;
    }

    const char* find (const char* what) const noexcept
    {
        const auto* found = std::search (text, end, what, what + std::strlen (what));
        return found == end ? nullptr : found;
    }

    void skipSpace() noexcept
    {
        while (text < end && (*text == ' ' || *text == '\t' || *text == '\r' || *text == '\n'))
            ++text;
    }

    void skipSpaceAndComments() noexcept
    {
        for (;;)
        {
            skipSpace();

            if (! startsWith ("<!--"))
                return;

            // An unclosed comment moves the cursor to the end, which makes readAttributes fail at
            // its next check for a '<'.
            const auto* commentEnd = find ("-->");
            text = commentEnd == nullptr ? end : commentEnd + 3;
        }
    }

    // Entity and character references; XmlSafety has already checked that each is well-formed.
    static bool decode (const char* from, const char* to, std::string& out)
    {
        while (from < to)
        {
            if (*from != '&')
            {
                out += *from++;
                continue;
            }

            const auto* semicolon = std::find (from, to, ';');

            if (semicolon == to)
                return false;

            const std::string name (from + 1, semicolon);
            static const std::pair<const char*, char> predefined[] { { "amp", '&' }, { "quot", '"' }, { "apos", '\'' }, { "lt", '<' }, { "gt", '>' } };
            auto known = false;

            for (const auto& [entity, character] : predefined)
            {
                if (name == entity)
                {
                    out += character;
                    known = true;
                }
            }

            if (! known)
            {
                // A reference that is not one of the five names must be '#' with at least one
                // character after it.
                if (name.size() < 2 || name[0] != '#')
                    return false;

                const auto isHex = name[1] == 'x' || name[1] == 'X';
                std::uint32_t c = 0;

                for (auto k = isHex ? 2u : 1u; k < name.size(); ++k)
                {
                    const auto d = name[k];
                    const int digit = (d >= '0' && d <= '9') ? d - '0' : (isHex && d >= 'a' && d <= 'f') ? d - 'a' + 10 : (isHex && d >= 'A' && d <= 'F') ? d - 'A' + 10 : -1;

                    // Testing c before each multiplication keeps it from wrapping: at most
                    // 0x10ffff * 16 + 15 is reached, and the check after the loop catches a last
                    // digit that went too far.
                    if (digit < 0 || c > 0x10ffff)
                        return false;

                    c = c * (isHex ? 16u : 10u) + (std::uint32_t) digit;
                }

                // Also rejects "&#x;", whose loop runs over no digits and leaves c at 0. A valid
                // "&#xE9;" gives 14 * 16 + 9 = 233.
                if (c == 0 || c > 0x10ffff)
                    return false;

                appendUtf8 (out, c);
            }

            from = semicolon + 1;
        }

        return true;
    }

    // The cursor, moved forward by the reading methods; end stays fixed.
    const char* text;
    const char* const end;
};
} // namespace

//==============================================================================
std::string StateText::write (const Settings& settings)
{
    std::string text = header;
    text += "<";
    text += rootName;

    const auto add = [&text] (const char* name, const std::string& value)
    {
        text += " ";
        text += name;
        text += "=\"";
        appendEscaped (text, value);
        text += "\"";
    };

    // These five are written even when empty or unchanged. Their order, and that of the attributes
    // below, is part of the byte-for-byte format, so a reordering changes the block.
    add ("midiInput", settings.midiInput);
    add ("midiOutput", settings.midiOutput);
    add ("inputChannel", std::to_string (settings.inputChannel));
    add ("outputChannel", std::to_string (settings.outputChannel));
    add ("baseCC", std::to_string (settings.baseCC));

    const auto& modes = settings.playingModes;

    for (const auto& [name, isOn] : { std::pair { "countHeld", modes.countHeld },
                                      std::pair { "anyChannel", modes.anyChannel },
                                      std::pair { "obeyAllNotesOff", modes.obeyAllNotesOff },
                                      std::pair { "tapMapping", modes.tapMapping } })
        if (isOn)
            add (name, "1");

    // Default-constructed settings serve as the reference for "unchanged", so a new default in the
    // struct also changes which values get written. A reader fills in its own default for whatever
    // is left out.
    const Settings initial;

    if (settings.oscTarget != initial.oscTarget)
        add ("oscTarget", settings.oscTarget);

    if (settings.oscPrefix != initial.oscPrefix)
        add ("oscPrefix", settings.oscPrefix);

    if (settings.resendEveryMs != initial.resendEveryMs)
        add ("resendEveryMs", std::to_string (settings.resendEveryMs));

    if (settings.showChord)
        add ("showChord", "1");

    text += "/>";

    std::string block;
    appendLittleEndian (block, xmlStateMagic);
    // The length covers the text alone, not the prefix or the closing zero: a text of 100 bytes
    // makes a block of 109.
    appendLittleEndian (block, (std::uint32_t) text.size());
    block += text;
    // A char rather than a string literal, since appending "\0" as a C string would add nothing.
    block += '\0';
    return block;
}

std::optional<StateText::Settings> StateText::read (const void* data, std::size_t sizeInBytes)
{
    // Eight bytes are the prefix alone, so at least one byte of text is required. This check also
    // makes both four-byte reads below valid.
    if (data == nullptr || sizeInBytes <= 8)
        return std::nullopt;

    const auto* bytes = static_cast<const unsigned char*> (data);

    if (readLittleEndian (bytes) != xmlStateMagic)
        return std::nullopt;

    // Taken as signed, so a stored length of 0x80000000 or more turns negative and is refused
    // together with 0.
    const auto length = (std::int32_t) readLittleEndian (bytes + 4);

    if (length <= 0)
        return std::nullopt;

    // A length past the end of the data only means that the text ends with the data.
    const auto* text = reinterpret_cast<const char*> (bytes + 8);
    auto textSize = std::min ((std::size_t) length, sizeInBytes - 8);

    // The text ends at its first zero byte even if the stored length goes further; whatever
    // follows is ignored.
    if (const auto* zero = std::memchr (text, 0, textSize))
        textSize = (std::size_t) (static_cast<const char*> (zero) - text);

    if (! isSafeToParseAsXml (text, textSize) || ! isCompleteDocument (text, textSize))
        return std::nullopt;

    // As the framework's tree takes them: the first of repeated attributes counts. A name with
    // the tree's "base64:" prefix stands for binary data there: such a text is not read.
    Settings settings;
    // Names are kept with a space on both sides, so a search matches whole names only: "CC" is not
    // found in " baseCC ". This works because a name from RootReader cannot contain a space.
    std::string seen = " ";
    auto hasBinaryAttribute = false;
    // "1" and "-3" turn a mode on; "0", an empty value or "yes" leave it off, as the last two have
    // no leading digits.
    const auto readMode = [] (const std::string& value) { return readLeadingInteger (value) != 0; };

    const auto readable = RootReader (text, textSize).readAttributes ([&] (const std::string& name, const std::string& value)
    {
        // Once set, the flag stays set, and the whole block is refused after the tag has been
        // read. rfind with position 0 tests for a prefix.
        hasBinaryAttribute = hasBinaryAttribute || name.rfind ("base64:", 0) == 0;

        if (seen.find (" " + name + " ") != std::string::npos)
            return;

        seen += name + " ";
        auto& modes = settings.playingModes;

        // An unknown name falls through without effect, and a setting whose attribute is absent
        // keeps its initial value. An attribute that is present but empty does replace the initial
        // text.
        if (name == "midiInput")            settings.midiInput = value;
        else if (name == "midiOutput")      settings.midiOutput = value;
        else if (name == "inputChannel")    settings.inputChannel = readLeadingInteger (value);
        else if (name == "outputChannel")   settings.outputChannel = readLeadingInteger (value);
        else if (name == "baseCC")          settings.baseCC = readLeadingInteger (value);
        else if (name == "countHeld")       modes.countHeld = readMode (value);
        else if (name == "anyChannel")      modes.anyChannel = readMode (value);
        else if (name == "obeyAllNotesOff") modes.obeyAllNotesOff = readMode (value);
        else if (name == "tapMapping")      modes.tapMapping = readMode (value);
        else if (name == "oscTarget")       settings.oscTarget = value;
        else if (name == "oscPrefix")       settings.oscPrefix = value;
        else if (name == "resendEveryMs")   settings.resendEveryMs = readLeadingInteger (value);
        else if (name == "showChord")       settings.showChord = readMode (value);
    });

    if (! readable || hasBinaryAttribute)
        return std::nullopt;

    return settings;
}

bool StateText::isCompleteDocument (const char* text, std::size_t numBytes) noexcept
{
    const auto* bytes = reinterpret_cast<const unsigned char*> (text);

    // pos must not exceed numBytes, or the unsigned subtraction would wrap; the callers below pass
    // an index inside the text.
    const auto startsWith = [bytes, numBytes] (std::size_t pos, const char* prefix)
    {
        const auto length = std::strlen (prefix);
        return numBytes - pos >= length && std::memcmp (bytes + pos, prefix, length) == 0;
    };

    // The index just after the next occurrence of the terminator at or after pos, if there is one.
    const auto endOf = [bytes, numBytes] (std::size_t pos, const char* terminator) -> std::optional<std::size_t>
    {
        const auto length = std::strlen (terminator);
        const auto* found = std::search (bytes + pos, bytes + numBytes, terminator, terminator + length);

        if (found == bytes + numBytes)
            return std::nullopt;

        return (std::size_t) (found - bytes) + length;
    };

    // depth counts the elements open at this point. In "<a><b/></a>" it goes to 1, stays there for
    // b and returns to 0, which sets rootClosed. Nothing later clears that flag, because only the
    // first element assigns it from its own tag.
    int depth = 0;
    bool rootOpened = false, rootClosed = false;
    std::size_t i = 0;

    while (i < numBytes)
    {
        if (bytes[i] != '<')
        {
            // Text between tags is skipped byte by byte, so a '>' there has no meaning.
            ++i;
            continue;
        }

        std::optional<std::size_t> next;

        if (startsWith (i, "<!--"))
        {
            next = endOf (i + 4, "-->");
        }
        else if (startsWith (i, "<![CDATA["))
        {
            next = endOf (i + 9, "]]>");
        }
        else if (startsWith (i, "<?"))
        {
            next = endOf (i + 2, "?>");
        }
        else if (startsWith (i, "</"))
        {
            next = endOf (i + 2, ">");

            // An end tag with nothing open is passed over, so depth cannot become negative.
            if (depth > 0 && --depth == 0)
                rootClosed = true;
        }
        else
        {
            // A start tag: up to the first '>' outside quoted values and comments.
            auto j = i + 1;

            while (j < numBytes && bytes[j] != '>')
            {
                if (bytes[j] == '"' || bytes[j] == '\'')
                {
                    // endOf takes a zero-terminated string, hence the two-character array. Without
                    // a closing quote j lands on numBytes, next stays empty and the text counts as
                    // cut short.
                    const char quote[] { (char) bytes[j], 0 };
                    const auto afterValue = endOf (j + 1, quote);
                    j = afterValue.value_or (numBytes);
                }
                else if (startsWith (j, "<!--"))
                {
                    j = endOf (j + 4, "-->").value_or (numBytes);
                }
                else
                {
                    ++j;
                }
            }

            if (j < numBytes)
            {
                // Only a '/' directly before the '>' closes the element: in <a x="1/"> that byte
                // is the quote, so the element stays open.
                const auto isEmptyElement = bytes[j - 1] == '/' && j - 1 > i;

                if (! isEmptyElement)
                    ++depth;

                if (! rootOpened)
                {
                    rootOpened = true;
                    rootClosed = isEmptyElement;
                }

                next = j + 1;
            }
        }

        if (! next.has_value())
            return false; // the text ends inside this piece of markup

        i = *next;
    }

    // Still false if no element was found, as in an empty text, or if the root was opened but not
    // closed.
    return rootClosed;
}
