#pragma once

// A state as the framework's LV2 wrapper stores it in a session: the state block of these
// settings, in the framework's base-64 text, under the wrapper's property. The unit tests check
// that it is exactly what the wrapper writes for them; the LV2 host tests restore it into the
// plugin of our own.
namespace FrameworkLv2State
{
    // inputChannel 3, outputChannel 5, baseCC 40, midiInput "Keys & Pads", midiOutput "",
    // count held notes and obey All Notes Off on, any input channel off.
    constexpr int inputChannel = 3, outputChannel = 5, baseCC = 40;
    constexpr const char* midiInput = "Keys & Pads";

    constexpr const char* property = "urn:brivane:zentrel:StateString";
    inline constexpr const char* text = "186.VMjLgDK....O+fWarAhckI2bo8la8HRLt.iHfTlai8FYo41Y8HRUTYTK3HxO9.BOZUlazIWYrMEcgQWYfzVZjkVRtAWcz0iHKUVdyAhIg0Fb6.BTgQ1bh.RaoQVZOUGcvUGc8HhHfjlavUGcCgVXt4VYr0iHyHBHuUGcvUGcCgVXt4VYr0iH0HBHhE1bkMzP8HBMvHBHi8VctQGRkwFY8HRLh.xahUVdAwFaN8FckM2SlYVOhDiHu3C.";
}
