#pragma once

#include "engine/StateText.h"

#include <cstddef>
#include <optional>
#include <string>

/** A VST3 component state as the framework's VST3 wrapper stores it, without the framework: the
    plugin's own block (StateText), then the wrapper's private data, which holds the host's bypass
    switch: eight zero bytes, the private data as the framework's value tree writes it (a tree
    "JUCEPrivateData" with the property "Bypass"), its size as eight bytes and the word
    "JUCEPrivateData". So a session saved with either VST3 loads in the other.
*/
namespace Vst3State
{
    struct Component
    {
        StateText::Settings settings;
        bool bypassed = false;
    };

    /** The component state for these settings, byte for byte as the framework's wrapper writes
        it around StateCodec's block. */
    std::string write (const Component&);

    /** What a component state holds, or nothing when its block cannot be read (then nothing
        should change). A state without the private data is the block alone; private data that
        cannot be read means not bypassed, as the framework's wrapper takes it. */
    std::optional<Component> read (const void* data, std::size_t sizeInBytes);
}
