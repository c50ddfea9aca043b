#pragma once

#include <gtest/gtest.h>
#include <lo/lo.h>

#include <arpa/inet.h>
#include <netinet/in.h>
#include <poll.h>
#include <sys/socket.h>
#include <unistd.h>

#include <array>
#include <chrono>
#include <cstdint>
#include <optional>
#include <string>
#include <vector>

// An OSC receiver on the loopback for tests with real parts: a UDP socket, liblo decoding.

/** A UDP socket bound to 127.0.0.1 on a port of the system's choice. */
class LoopbackSocket
{
public:
    LoopbackSocket()
    {
        descriptor = socket (AF_INET, SOCK_DGRAM, 0);
        sockaddr_in address {};
        address.sin_family = AF_INET;
        address.sin_addr.s_addr = htonl (INADDR_LOOPBACK);
        socklen_t length = sizeof (address);

        if (descriptor < 0 || bind (descriptor, (const sockaddr*) &address, sizeof (address)) != 0
            || getsockname (descriptor, (sockaddr*) &address, &length) != 0)
            ADD_FAILURE() << "no UDP socket on the loopback";

        port = ntohs (address.sin_port);
    }

    ~LoopbackSocket()
    {
        if (descriptor >= 0)
            close (descriptor);
    }

    /** The next datagram, or nothing after the timeout. */
    std::optional<std::vector<std::uint8_t>> receive (std::chrono::milliseconds timeout) const
    {
        pollfd ready { descriptor, POLLIN, 0 };

        if (poll (&ready, 1, (int) timeout.count()) <= 0)
            return std::nullopt;

        // The messages here are short; a longer datagram would be cut, and then fail to decode.
        std::array<std::uint8_t, 2048> buffer;
        const auto size = recv (descriptor, buffer.data(), buffer.size(), 0);

        if (size < 0)
            return std::nullopt;

        return std::vector<std::uint8_t> (buffer.begin(), buffer.begin() + size);
    }

    void sendTo (int targetPort, const std::vector<std::uint8_t>& datagram) const
    {
        sockaddr_in address {};
        address.sin_family = AF_INET;
        address.sin_addr.s_addr = htonl (INADDR_LOOPBACK);
        address.sin_port = htons ((std::uint16_t) targetPort);
        sendto (descriptor, datagram.data(), datagram.size(), 0, (const sockaddr*) &address, sizeof (address));
    }

    int port = 0;

private:
    int descriptor = -1;
};

/** One datagram as liblo reads it: "PATH TYPES ARGUMENT", e.g. "/zentrel/pc/4 i 1" or
    "/zentrel/chord s C/E"; a bundle or anything liblo cannot read is named as such. */
inline std::string decode (std::vector<std::uint8_t> datagram)
{
    if (datagram.size() >= 8 && std::string (datagram.begin(), datagram.begin() + 7) == "#bundle")
        return "(bundle)";

    int result = 0;
    const auto message = lo_message_deserialise (datagram.data(), datagram.size(), &result);

    if (message == nullptr)
        return "(not OSC: " + std::to_string (result) + ")";

    const auto* path = lo_get_path (datagram.data(), (ssize_t) datagram.size());
    const std::string types = lo_message_get_types (message);
    auto text = std::string (path != nullptr ? path : "?") + " " + types;
    auto** arguments = lo_message_get_argv (message);

    for (size_t i = 0; i < types.size(); ++i)
    {
        if (types[i] == 'i')
            text += " " + std::to_string (arguments[i]->i);
        else if (types[i] == 's')
            text += " " + std::string (&arguments[i]->s);
    }

    lo_message_free (message);
    return text;
}

