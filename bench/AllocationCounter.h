#pragma once

#include <cstdint>

/** Heap allocations of the whole process since start-up. The benchmark executable replaces the
    global operator new and the C allocation functions to keep these counts: JUCE's containers
    (juce::MidiBuffer among them) allocate through malloc/realloc, not through operator new. */
struct AllocationCount
{
    std::uint64_t operatorNew = 0;  // calls of any global operator new
    std::uint64_t heap = 0;         // malloc, calloc, realloc and aligned allocations, operator new included

    static AllocationCount now() noexcept;

    AllocationCount operator- (const AllocationCount& earlier) const noexcept
    {
        return { operatorNew - earlier.operatorNew, heap - earlier.heap };
    }
};
