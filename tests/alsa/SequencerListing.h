#pragma once

#include <string>
#include <vector>

/** The kernel's own account of the ALSA sequencer (/proc/asound/seq/clients): every port in
    client and port order, with its capabilities and subscriptions. An oracle that does not go
    through the framework.
*/
struct SequencerPort
{
    int client = 0, port = 0;
    std::string clientName, name;
    bool subscribableForReading = false;   // others can subscribe to what it sends ("R")
    bool subscribableForWriting = false;   // others can subscribe it to what they send ("W")
    std::vector<std::string> connectingTo, connectedFrom;   // "client:port"
};

std::vector<SequencerPort> readSequencerPorts();

/** The first port of that name, or an empty port with client -1. */
SequencerPort findSequencerPort (const std::vector<SequencerPort>& ports, const std::string& name);
