#include "plugin/Vst3State.h"

#include <cstdint>
#include <cstring>

namespace
{
constexpr char privateDataWord[] = "JUCEPrivateData"; // also the private tree's type
constexpr std::size_t wordSize = sizeof (privateDataWord) - 1;

// The framework's variant markers in a stream.
enum Marker : std::uint8_t
{
    intMarker = 1,
    trueMarker = 2,
    falseMarker = 3,
    doubleMarker = 4,
    int64Marker = 6
};

void appendInt64 (std::string& out, std::uint64_t value)
{
    for (int shift = 0; shift < 64; shift += 8)
        out += (char) ((value >> shift) & 0xffu);
}

std::uint64_t readInt64 (const unsigned char* bytes) noexcept
{
    std::uint64_t value = 0;

    for (int i = 7; i >= 0; --i)
        value = (value << 8) | bytes[i];

    return value;
}

/** Reads the framework's value tree stream as far as the bypass property needs. */
class TreeReader
{
public:
    TreeReader (const unsigned char* data, std::size_t size) noexcept : bytes (data), end (data + size) {}

    std::optional<std::string> string() noexcept
    {
        const auto* zero = static_cast<const unsigned char*> (std::memchr (bytes, 0, (std::size_t) (end - bytes)));

        if (zero == nullptr)
            return std::nullopt;

        std::string text (reinterpret_cast<const char*> (bytes), (std::size_t) (zero - bytes));
        bytes = zero + 1;
        return text;
    }

    /** The framework's compressed integer: a count of little-endian bytes (at most four) with
        the sign in its top bit, then the bytes. */
    std::optional<std::int64_t> compressedInt() noexcept
    {
        if (bytes >= end)
            return std::nullopt;

        const auto lead = *bytes++;
        const auto count = (std::size_t) (lead & 0x7fu);

        if (count > 4 || (std::size_t) (end - bytes) < count)
            return std::nullopt;

        std::int64_t value = 0;

        for (std::size_t i = count; i > 0; --i)
            value = (value << 8) | bytes[i - 1];

        bytes += count;
        return (lead & 0x80u) != 0 ? -value : value;
    }

    /** A variant's bytes, as a switch: true for true, a number other than zero; false for
        anything else. */
    std::optional<bool> variantAsSwitch() noexcept
    {
        const auto size = compressedInt();

        if (! size.has_value() || *size < 0 || (std::size_t) (end - bytes) < (std::size_t) *size)
            return std::nullopt;

        const auto* value = bytes;
        bytes += *size;

        if (*size == 0)
            return false;

        const auto payload = (std::size_t) *size - 1;
        const auto nonZero = [&] (std::size_t n) { return payload >= n && std::memcmp (value + 1, "\0\0\0\0\0\0\0\0", n) != 0; };

        switch (value[0])
        {
            case trueMarker:   return true;
            case intMarker:    return nonZero (4);
            case int64Marker:  return nonZero (8);
            case doubleMarker:
            {
                double number = 0;

                if (payload < sizeof (number))
                    return false;

                std::memcpy (&number, value + 1, sizeof (number));
                return number != 0.0;
            }
            default:           return false;
        }
    }

private:
    const unsigned char* bytes;
    const unsigned char* const end;
};

bool bypassIn (const unsigned char* data, std::size_t size) noexcept
{
    TreeReader reader (data, size);
    const auto type = reader.string();

    if (! type.has_value() || type->empty())
        return false;

    const auto numProperties = reader.compressedInt();

    for (std::int64_t i = 0; numProperties.has_value() && i < *numProperties; ++i)
    {
        const auto name = reader.string();
        const auto value = reader.variantAsSwitch();

        if (! name.has_value() || ! value.has_value())
            return false;

        if (*name == "Bypass")
            return *value;
    }

    return false;
}
} // namespace

std::string Vst3State::write (const Component& component)
{
    auto out = StateText::write (component.settings);

    // The private data: the tree's type, one property, its variant (a marker byte), no children.
    std::string tree (privateDataWord, wordSize + 1);
    tree += "\x01\x01";
    tree.append ("Bypass", sizeof ("Bypass"));
    tree += "\x01\x01";
    tree += (char) (component.bypassed ? trueMarker : falseMarker);
    tree += '\0';

    appendInt64 (out, 0);
    out += tree;
    appendInt64 (out, tree.size());
    out.append (privateDataWord, wordSize);
    return out;
}

std::optional<Vst3State::Component> Vst3State::read (const void* data, std::size_t sizeInBytes)
{
    if (data == nullptr)
        return std::nullopt;

    const auto* bytes = static_cast<const unsigned char*> (data);
    auto blockSize = sizeInBytes;
    Component component;

    // The wrapper's private data, found by the word at the very end.
    if (sizeInBytes >= wordSize + 8 && std::memcmp (bytes + sizeInBytes - wordSize, privateDataWord, wordSize) == 0)
    {
        const auto privateSize = readInt64 (bytes + sizeInBytes - wordSize - 8);
        const auto around = (std::uint64_t) wordSize + 16; // the size, the word and the zero bytes before

        if (privateSize > sizeInBytes || privateSize + around > sizeInBytes)
            return std::nullopt;

        const auto privateStart = sizeInBytes - wordSize - 8 - (std::size_t) privateSize;
        component.bypassed = bypassIn (bytes + privateStart, (std::size_t) privateSize);
        blockSize = privateStart - 8;
    }

    auto settings = StateText::read (bytes, blockSize);

    if (! settings.has_value())
        return std::nullopt;

    component.settings = std::move (*settings);
    return component;
}
