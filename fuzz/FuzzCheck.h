#pragma once

#include <cstdio>
#include <cstdlib>
#include <string>
#include <utility>

/** Stops the fuzzer with a message when a property does not hold; libFuzzer keeps the input. */
inline void fuzzCheck (bool holds, const std::string& what)
{
    if (! holds)
    {
        std::fprintf (stderr, "Property violated: %s\n", what.c_str());
        std::abort();
    }
}

/** The same, with the message made only when the property does not hold: for checks on every
    event, where making the message each time would cost more than the check. */
template <typename MakeMessage, typename = decltype (std::declval<MakeMessage&>()())>
void fuzzCheck (bool holds, MakeMessage&& makeMessage)
{
    if (! holds)
        fuzzCheck (false, std::string (makeMessage()));
}
