/*
 * Reads the kernel's text listing of sequencer clients into a flat list of ports, and looks ports
 * up by name. The parser goes line by line and relies on nesting: a client line sets the owner of
 * the ports below it, and a subscription line belongs to the port read last. Each call reads the
 * listing afresh, so the result is a snapshot; if it cannot be opened, the list is empty.
 */
#include "SequencerListing.h"

#include <cstdlib>
#include <fstream>
#include <sstream>

namespace
{
// Text between the first and the last double quote of a line.
std::string quotedPart (const std::string& line)
{
    const auto first = line.find ('"');
    const auto last = line.rfind ('"');
    // Quotes inside the name are kept; a line with fewer than two quotes gives an empty string.
    return first != std::string::npos && last > first ? line.substr (first + 1, last - first - 1) : std::string {};
}

// "    Connecting To: 16:0, 20:1[t:0]" gives "16:0", "20:1".
std::vector<std::string> addressesAfterColon (const std::string& line)
{
    std::vector<std::string> addresses;
    std::istringstream items (line.substr (line.find (':') + 1));
    std::string item;

    while (std::getline (items, item, ','))
    {
        const auto start = item.find_first_not_of (' ');
        const auto end = item.find ('[');
        // For " 20:1[t:0]" start is 1 and end is 5, so four characters remain: "20:1".
        addresses.push_back (item.substr (start, end == std::string::npos ? std::string::npos : end - start));
    }

    return addresses;
}
} // namespace

std::vector<SequencerPort> readSequencerPorts()
{
    std::vector<SequencerPort> ports;
    std::ifstream file ("/proc/asound/seq/clients");
    std::string line, clientName;
    int client = -1;

    // Client   0 : "System" [Kernel]
    //   Port   1 : "Announce" (R-e-)
    //     Connecting To: 15:0
    while (std::getline (file, line))
    {
        if (line.rfind ("Client ", 0) == 0)
        {
            // Skips the 7 characters of "Client "; atoi passes over the padding before the number.
            client = std::atoi (line.c_str() + 7);
            clientName = quotedPart (line);
        }
        else if (line.rfind ("  Port ", 0) == 0 && client >= 0)
        {
            SequencerPort port;
            port.client = client;
            port.port = std::atoi (line.c_str() + 7);
            port.clientName = clientName;
            port.name = quotedPart (line);

            // The last parenthesis is used because a name may contain one too. "(R-e-)" leaves
            // "R-e-)": readable, not writable. Only capitals count.
            const auto flags = line.substr (line.rfind ('(') + 1);
            port.subscribableForReading = flags.size() > 1 && flags[0] == 'R';
            port.subscribableForWriting = flags.size() > 1 && flags[1] == 'W';
            ports.push_back (port);
        }
        else if (line.rfind ("    Connecting To:", 0) == 0 && ! ports.empty())
        {
            ports.back().connectingTo = addressesAfterColon (line);
        }
        else if (line.rfind ("    Connected From:", 0) == 0 && ! ports.empty())
        {
            ports.back().connectedFrom = addressesAfterColon (line);
        }
    }

    return ports;
}

SequencerPort findSequencerPort (const std::vector<SequencerPort>& ports, const std::string& name)
{
    for (const auto& port : ports)
        if (port.name == name)
            return port;

    SequencerPort none;
    // Set explicitly because the default 0 is a real client number.
    none.client = -1;
    return none;
}
