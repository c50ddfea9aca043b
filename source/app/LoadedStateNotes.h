#pragma once

#include "engine/StateCodec.h"

#include <juce_core/juce_core.h>

/*  What the app tells a user about a state it has just loaded (from a state file, or from the
    settings file at start): the values that lie outside the pickers' ranges, with what they do,
    and a state written by another program. The processor takes every value as it is; these
    words only say what that means.

    Message thread.
*/
namespace LoadedStateNotes
{
    /** One line per unusual thing, empty for a usual state.
        @param block     the state block as loaded (its root says whose state it is)
        @param inEffect  the settings in effect now (after the block and anything applied since)
    */
    juce::StringArray describe (const juce::MemoryBlock& block, const ZentrelSettings& inEffect);

    /** The controller a pitch class sends with this base: the low 7 bits of base + class. */
    int controllerFor (std::int32_t baseCC, int pitchClass) noexcept;
}
