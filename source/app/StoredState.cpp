/*
 * Removes a stored state whose byte count its text cannot fill, and separately decodes the state
 * into settings, falling back to defaults.
 */
#include "app/StoredState.h"

namespace StoredState
{
void forgetImpossibleState (juce::PropertySet& settings)
{
    const auto text = settings.getValue (key);
    const auto dot = text.indexOfChar ('.');

    if (dot < 0)
        return; // the framework rejects this itself

    const auto count = (juce::int64) text.substring (0, dot).getIntValue();
    // Six bits per character, rounded up to whole bytes: 3 characters give (18 + 7) / 8 = 3, so
    // "4.abc" is removed.
    const auto capacity = ((juce::int64) (text.length() - dot - 1) * 6 + 7) / 8;

    if (count < 0 || count > capacity)
        settings.removeValue (key);
}

ZentrelSettings read (const juce::PropertySet& settings)
{
    juce::MemoryBlock block;

    if (block.fromBase64Encoding (settings.getValue (key)) && block.getSize() > 0)
        if (auto stored = StateCodec::read (block.getData(), (int) block.getSize()))
            return *stored;

    return {};
}
} // namespace StoredState
