#pragma once

#include "engine/StateCodec.h"

#include <juce_data_structures/juce_data_structures.h>

/*  The processor's state as the settings file keeps it: the value "filterState", the state block
    in the framework's base-64 text ("<byte count>.<characters>"), which the framework's processor
    holder decodes and hands to the processor when the app starts.

    Message thread, like everything that touches the settings file.
*/
namespace StoredState
{
    /** The key of the stored state in the settings file. */
    inline constexpr const char* key = "filterState";

    /** The framework sizes the state block from the count before the dot and allocates all of it
        before decoding: a negative count throws (the app would abort at start-up, every time)
        and a huge one takes that much memory. A count that the encoded characters cannot fill
        is damage either way, so such a value is removed, and the processor keeps its initial
        settings, as for any other unreadable block. Call before the holder reads the state.
    */
    void forgetImpossibleState (juce::PropertySet& settings);

    /** True when a stored state is there but cannot be read as a whole (cut short, damaged, or
        with a count the framework would refuse): the processor would then start from its
        initial settings. False for no stored state at all. */
    bool isUnreadable (const juce::PropertySet& settings);

    /** The stored state block, empty when there is none or it cannot be decoded. */
    juce::MemoryBlock readBlock (const juce::PropertySet& settings);

    /** The settings the stored state holds (the initial ones when there is none or it is unreadable). */
    ZentrelSettings read (const juce::PropertySet& settings);
}
