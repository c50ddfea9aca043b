#include "plugin/FrameworkBase64.h"

#include <cstdint>
#include <cstdlib>

namespace
{
constexpr char alphabet[] = ".ABCDEFGHIJKLMNOPQRSTUVWXYZabcdefghijklmnopqrstuvwxyz0123456789+";

// A character's six bits as the framework reads them: every character from '+' to 'z' counts,
// those outside the alphabet as 0; any other character is skipped (-1).
int valueOf (char c) noexcept
{
    if (c < '+' || c > 'z')
        return -1;

    for (int i = 0; i < 64; ++i)
        if (alphabet[i] == c)
            return i;

    return 0;
}
} // namespace

std::string FrameworkBase64::encode (const std::string& bytes)
{
    const auto numBits = bytes.size() * 8;
    std::string text = std::to_string (bytes.size()) + ".";

    for (std::size_t bit = 0; bit < numBits; bit += 6)
    {
        unsigned value = 0;

        for (std::size_t k = 0; k < 6 && bit + k < numBits; ++k)
        {
            const unsigned byte = (unsigned char) bytes[(bit + k) / 8];
            value |= ((byte >> ((bit + k) % 8)) & 1u) << k;
        }

        text += alphabet[value];
    }

    return text;
}

std::optional<std::string> FrameworkBase64::decode (const char* text, std::size_t length, std::size_t maxBytes)
{
    std::size_t dot = 0;

    while (dot < length && text[dot] != '.' && text[dot] != 0)
        ++dot;

    if (dot >= length || text[dot] != '.')
        return std::nullopt;

    // The framework writes ASCII only; it reads other bytes as UTF-8, as it decodes them (an
    // overlong form becomes an ASCII character), which is not followed here: not read at all.
    for (std::size_t i = 0; i < length && text[i] != 0; ++i)
        if ((unsigned char) text[i] >= 0x80)
            return std::nullopt;

    // The count is read as the framework reads it, with atoi: white space, a sign, digits, and
    // the low 32 bits of the result. A negative count is refused (the framework would ask for
    // an impossible size), as is one above maxBytes.
    const std::string countText (text, dot);
    const auto count = (std::int32_t) std::strtol (countText.c_str(), nullptr, 10);

    if (count < 0 || (std::uint64_t) count > maxBytes)
        return std::nullopt;

    std::string bytes ((std::size_t) count, '\0');
    std::size_t bit = 0;

    for (auto p = dot + 1; p < length && text[p] != 0 && bit < (std::size_t) count * 8; ++p)
    {
        const auto value = valueOf (text[p]);

        if (value < 0)
            continue;

        for (std::size_t k = 0; k < 6 && bit + k < (std::size_t) count * 8; ++k)
            if ((value >> k) & 1)
                bytes[(bit + k) / 8] = (char) ((unsigned char) bytes[(bit + k) / 8] | (1u << ((bit + k) % 8)));

        bit += 6;
    }

    return bytes;
}
