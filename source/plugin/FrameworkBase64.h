#pragma once

#include <optional>
#include <string>

/** The framework's own base-64 text for binary data (its MemoryBlock::toBase64Encoding): the
    byte count in decimal, a '.', then six bits per character, least significant bits first,
    from the alphabet ".A-Za-z0-9+". Sessions saved with the framework's LV2 wrapper hold the
    plugin's state block in this form, so the plugin reads and writes it without the framework.
*/
namespace FrameworkBase64
{
    std::string encode (const std::string& bytes);

    /** The bytes, or nothing for a text without a '.' after its count. As the framework reads
        it: characters from '+' to 'z' outside the alphabet count as 0, all others are skipped,
        missing bits are zero, surplus ones are dropped. A negative count, one above maxBytes, or a
        byte that is not ASCII, is refused. */
    std::optional<std::string> decode (const char* text, std::size_t length, std::size_t maxBytes = 1 << 20);
}
