#pragma once

#include <cstdint>

/** The LV2 plugin of our own's ports by index, as its Turtle (resources/lv2/dsp.ttl.in) numbers
    them: the plugin connects them, its UI writes and hears the control ports. */
namespace Lv2Ports
{
    enum Port : std::uint32_t
    {
        midiInPort,
        midiOutPort,
        inputChannelPort,
        anyChannelPort,
        outputChannelPort,
        baseCCPort,
        countHeldPort,
        obeyAllNotesOffPort,
        tapMappingPort,
        sendAllStatesPort,
        turnAllOffPort,
        numPorts
    };

    constexpr std::uint32_t firstSettingPort = inputChannelPort;
}
