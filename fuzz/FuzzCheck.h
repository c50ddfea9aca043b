#pragma once

#include <cstdio>
#include <cstdlib>
#include <string>

/** Stops the fuzzer with a message when a property does not hold; libFuzzer keeps the input. */
inline void fuzzCheck (bool holds, const std::string& what)
{
    if (! holds)
    {
        std::fprintf (stderr, "Property violated: %s\n", what.c_str());
        std::abort();
    }
}
