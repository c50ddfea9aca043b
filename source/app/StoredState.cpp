/*
 * Decodes the stored state text for its callers: isUnreadable and read both go through readBlock,
 * which turns a failed count check or decode into an empty block, while forgetImpossibleState
 * erases a value failing that same check.
 */
#include "app/StoredState.h"

namespace StoredState
{
namespace
{
// Whether the count before the dot can be trusted (see forgetImpossibleState); a text without a
// dot the framework rejects itself.
bool hasPossibleCount (const juce::String& text)
{
    const auto dot = text.indexOfChar ('.');

    if (dot < 0)
        return true;

    const auto count = (juce::int64) text.substring (0, dot).getIntValue();
    // Six bits a character, rounded up to whole bytes: 4 characters give (24 + 7) / 8 = 3, so
    // "3.abcd" passes and "4.abcd" does not.
    const auto capacity = ((juce::int64) (text.length() - dot - 1) * 6 + 7) / 8;
    return count >= 0 && count <= capacity;
}
} // namespace

void forgetImpossibleState (juce::PropertySet& settings)
{
    if (! hasPossibleCount (settings.getValue (key)))
        settings.removeValue (key);
}

juce::MemoryBlock readBlock (const juce::PropertySet& settings)
{
    const auto text = settings.getValue (key);
    juce::MemoryBlock block;

    if (! hasPossibleCount (text) || ! block.fromBase64Encoding (text))
        return {};

    return block;
}

bool isUnreadable (const juce::PropertySet& settings)
{
    if (settings.getValue (key).isEmpty())
        return false;

    const auto block = readBlock (settings);
    // A text such as "0." passes the count check but holds no bytes, so it counts as unreadable
    // too.
    return block.isEmpty() || ! StateCodec::read (block.getData(), (int) block.getSize()).has_value();
}

ZentrelSettings read (const juce::PropertySet& settings)
{
    const auto block = readBlock (settings);

    if (block.getSize() > 0)
        if (auto stored = StateCodec::read (block.getData(), (int) block.getSize()))
            return *stored;

    return {};
}
} // namespace StoredState
