/*
 * Turns the destination a user types into a numeric address, and checks the path put before each
 * message. Parsing only takes the text apart and validates it; resolving then hands the parsed
 * host and port to the system's resolver, so it comes after a parse that left no error. Each step
 * reports failure as a sentence in a string that stays empty on success, and callers test that
 * string before using the result.
 */
#include "osc/OscTarget.h"

#include <netdb.h>
#include <sys/socket.h>

#include <array>
#include <memory>

namespace
{
const std::string example = "expected HOST:PORT, e.g. 127.0.0.1:7700";

std::string quoted (std::string_view text)
{
    return "'" + std::string (text) + "'";
}

// Stricter than std::stoi, which would take a sign or leading spaces: "+80" and the empty text
// both give false.
bool isDigits (std::string_view text)
{
    if (text.empty())
        return false;

    for (const auto character : text)
        if (character < '0' || character > '9')
            return false;

    return true;
}
} // namespace

OscTarget::Parsed OscTarget::parse (std::string_view text)
{
    Parsed parsed;

    if (text.empty())
    {
        parsed.error = "No OSC target given: " + example + ".";
        return parsed;
    }

    std::string_view host, port;

    if (text.front() == '[')
    {
        // An IPv6 address: "[::1]:7700".
        const auto closing = text.find (']');

        // The length is tested before the index, so "[::1]" stops here instead of reading past the
        // end.
        if (closing == std::string_view::npos || closing + 1 >= text.size() || text[closing + 1] != ':')
        {
            parsed.error = "The OSC target " + quoted (text) + " cannot be read: " + example + ", or [IPv6]:PORT.";
            return parsed;
        }

        // For "[::1]:7700" closing is 4: the host is the three characters from 1, the port starts
        // at 6.
        host = text.substr (1, closing - 1);
        port = text.substr (closing + 2);
    }
    else
    {
        const auto colon = text.rfind (':');

        if (colon == std::string_view::npos)
        {
            parsed.error = "The OSC target " + quoted (text) + " has no port: " + example + ".";
            return parsed;
        }

        host = text.substr (0, colon);
        port = text.substr (colon + 1);

        // Without brackets the last colon is ambiguous: "::1" would pass as host ":" and port 1.
        if (host.find (':') != std::string_view::npos)
        {
            parsed.error = "The OSC target " + quoted (text) + " cannot be read: an IPv6 address goes in brackets, e.g. [::1]:7700.";
            return parsed;
        }
    }

    if (host.empty())
    {
        parsed.error = "The OSC target " + quoted (text) + " has no host: " + example + ".";
        return parsed;
    }

    for (const auto character : host)
    {
        // Bytes above 127 fail either way: negative where char is signed, above '~' where it is
        // not.
        if (character <= ' ' || character > '~')
        {
            parsed.error = "The OSC target " + quoted (text) + " cannot be read: the host holds a space or a character that is not plain ASCII.";
            return parsed;
        }
    }

    // At most five digits, so that the number cannot overflow before it is compared.
    const auto portNumber = isDigits (port) && port.size() <= 5 ? std::stoi (std::string (port)) : 0;

    // 0 stands for a port that is empty, not all digits or too long; "99999" converts and is
    // refused by the range.
    if (portNumber < 1 || portNumber > 65535)
    {
        parsed.error = "The OSC target " + quoted (text) + " cannot be read: the port must be a number from 1 to 65535.";
        return parsed;
    }

    parsed.target.host = std::string (host);
    parsed.target.port = portNumber;
    return parsed;
}

ResolvedOscTarget ResolvedOscTarget::resolve (const OscTarget& target)
{
    ResolvedOscTarget resolved;
    resolved.port = target.port;

    addrinfo hints {};
    hints.ai_family = AF_UNSPEC;
    hints.ai_socktype = SOCK_DGRAM;
    hints.ai_flags = AI_NUMERICSERV;

    addrinfo* found = nullptr;
    const auto status = getaddrinfo (target.host.c_str(), std::to_string (target.port).c_str(), &hints, &found);
    // Frees the list on every return below; a null pointer is never passed to freeaddrinfo.
    const std::unique_ptr<addrinfo, decltype (&freeaddrinfo)> list (found, freeaddrinfo);

    if (status != 0 || found == nullptr)
    {
        resolved.error = "The OSC host " + quoted (target.host) + " cannot be found ("
                         + (status != 0 ? gai_strerror (status) : "no address") + ").";
        return resolved;
    }

    std::array<char, NI_MAXHOST> numeric {};

    // Only the first address found is used. NI_NUMERICHOST writes it as digits, with no reverse
    // lookup of a name.
    if (getnameinfo (found->ai_addr, found->ai_addrlen, numeric.data(), (socklen_t) numeric.size(), nullptr, 0, NI_NUMERICHOST) != 0)
    {
        resolved.error = "The OSC host " + quoted (target.host) + " cannot be found (no numeric address).";
        return resolved;
    }

    resolved.numericHost = numeric.data();
    return resolved;
}

std::string OscAddressPrefix::check (std::string_view prefix)
{
    // Must come first: front() and back() are undefined on an empty view.
    if (prefix.empty())
        return {};

    // A lone "/" is refused here too, since it also ends with the slash.
    if (prefix.front() != '/' || prefix.back() == '/')
        return "The OSC address prefix " + quoted (prefix) + " must start with '/' and not end with it, e.g. /zentrel.";

    for (const auto character : prefix)
    {
        if (character <= ' ' || character > '~' || std::string_view ("#*,?[]{}").find (character) != std::string_view::npos)
            return "The OSC address prefix " + quoted (prefix) + " holds a character OSC addresses cannot carry"
                   " (a space, one of # * , ? [ ] { }, or one that is not plain ASCII).";
    }

    if (prefix.find ("//") != std::string_view::npos)
        return "The OSC address prefix " + quoted (prefix) + " has an empty part ('//').";

    return {};
}
