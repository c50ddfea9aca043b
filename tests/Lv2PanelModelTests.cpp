// The window's model in the LV2 plugin of our own's UI, over a scripted link and host: what it
// makes of the host's port events and of the held set the plugin last told. (The UI loaded for
// real, over the real plugin, is tests/plugins/Lv2UiTests.cpp.)

#include "lv2ui/Lv2PanelModel.h"

#include <gtest/gtest.h>

#include <cmath>
#include <string>

namespace
{
/** The plugin's side of the link, scripted: the held set it last told. */
struct ScriptedPlugin
{
    std::uint16_t toldStates = 0;
    std::int8_t toldBass = -1;
};

ScriptedPlugin& scripted (void* plugin) { return *static_cast<ScriptedPlugin*> (plugin); }

Lv2PanelLink::Functions scriptedLink()
{
    Lv2PanelLink::Functions link {};
    link.version = Lv2PanelLink::version;
    link.getLatestHeldSet = [] (void* p, std::uint16_t* states, std::int8_t* bass)
    {
        *states = scripted (p).toldStates;
        *bass = scripted (p).toldBass;
    };
    return link;
}

constexpr std::uint16_t cMajor = (1 << 0) | (1 << 4) | (1 << 7);
} // namespace

// The host's port events move the settings the window shows, limited as the plugin limits the
// ports; events for other ports, and NaN, change nothing.
TEST (Lv2PanelModel, PortEventsMoveTheSettingsLimitedAsThePluginLimitsThem)
{
    ScriptedPlugin plugin;
    const auto link = scriptedLink();
    Lv2PanelModel model (link, &plugin, {}, "Host MIDI");

    EXPECT_EQ (model.getSetting (Setting::anyChannel), 1) << "the plugin's defaults before the host tells";
    EXPECT_EQ (model.getSetting (Setting::baseCC), 20);

    struct Case
    {
        Setting setting;
        float portValue;
        std::int32_t shown;
    };

    const Case cases[] {
        { Setting::inputChannel, 3.0f, 3 },   { Setting::inputChannel, 40.0f, 16 }, { Setting::outputChannel, -2.0f, 1 },
        { Setting::baseCC, 116.4f, 116 },     { Setting::baseCC, 300.0f, 116 },     { Setting::baseCC, 40.6f, 41 },
        { Setting::anyChannel, 0.0f, 0 },     { Setting::tapMapping, 1.0f, 1 },     { Setting::countHeld, 0.7f, 1 },
        { Setting::obeyAllNotesOff, 0.2f, 0 },
    };

    for (const auto& c : cases)
    {
        SCOPED_TRACE (std::to_string (Lv2PanelModel::portOf (c.setting)) + " = " + std::to_string (c.portValue));
        model.portChanged (Lv2PanelModel::portOf (c.setting), c.portValue);
        EXPECT_EQ (model.getSetting (c.setting), c.shown);
    }

    model.portChanged (Lv2PanelModel::portOf (Setting::baseCC), std::nanf (""));
    model.portChanged (Lv2Ports::midiInPort, 5.0f);
    model.portChanged (Lv2Ports::sendAllStatesPort, 1.0f);
    model.portChanged (Lv2Ports::numPorts + 3, 1.0f);
    EXPECT_EQ (model.getSetting (Setting::baseCC), 41);
    EXPECT_EQ (model.getSetting (Setting::inputChannel), 16);
}

// The chord's bass is the one the plugin told with these very states; for any other states
// (told since, or never told) the chord is named from the states alone.
TEST (Lv2PanelModel, TheChordHasTheToldBassOnlyForTheToldStates)
{
    ScriptedPlugin plugin;
    const auto link = scriptedLink();
    const Lv2PanelModel model (link, &plugin, {}, "Host MIDI");

    plugin.toldStates = cMajor;
    plugin.toldBass = 4;
    EXPECT_EQ (model.getChordName (cMajor).view(), "C/E");
    EXPECT_EQ (model.getChordName (cMajor | (1 << 10)).view(), "C7") << "states not told: no bass";

    plugin.toldBass = -1;
    EXPECT_EQ (model.getChordName (cMajor).view(), "C");
}
