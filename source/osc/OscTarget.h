#pragma once

#include <string>
#include <string_view>

/** Where OSC messages go, as the user gives it: "HOST:PORT" ("127.0.0.1:7700",
    "lights.local:9000", "[::1]:7700" for an IPv6 address), and the address prefix of the
    messages ("/zentrel" unless the user chooses another).

    Reading the text is pure; finding the host asks the system's resolver.
*/
struct OscTarget
{
    std::string host; // a name or a numeric address, without brackets
    int port = 0;     // 1..65535

    /** The text read, or why it cannot be read (then host and port mean nothing). */
    struct Parsed;

    /** Reads "HOST:PORT". Pure; any thread. */
    static Parsed parse (std::string_view text);
};

struct OscTarget::Parsed
{
    OscTarget target;
    std::string error; // empty when the text was read; else one sentence for the user
};

/** The target's host as a numeric address, found by the system's resolver. */
struct ResolvedOscTarget
{
    std::string numericHost; // e.g. "127.0.0.1" or "::1"
    int port = 0;
    std::string error;       // empty when found; else one sentence for the user

    /** Finds the host (a system call that may wait on the network for a name: not on the
        note path or the audio thread). */
    static ResolvedOscTarget resolve (const OscTarget&);
};

/** The address prefix of every message: "/zentrel" by default. Valid prefixes are empty (no
    prefix) or start with '/', do not end with '/', and hold only printable ASCII other than
    the space and the OSC pattern characters  # * , ? [ ] { }. */
namespace OscAddressPrefix
{
    inline constexpr std::string_view standard = "/zentrel";

    /** Empty if the prefix is valid; else why not, as one sentence for the user. Pure. */
    std::string check (std::string_view prefix);
} // namespace OscAddressPrefix
