/*
 * Gives a panel one object through which it reads and changes a plugin running behind a table of
 * functions. Settings take the host's way: values arrive in portChanged, are kept as raw floats in
 * portValues, and leave through the host's write function in changeSetting. Switch states, chord
 * names, OSC texts and the resend period are not kept here: each call goes through the link with
 * the plugin pointer and fetches or passes on the current value. Texts cross the link in
 * fixed-size character buffers and become strings on this side.
 */
#include "lv2ui/Lv2PanelModel.h"

#include <cmath>

namespace
{
// A setting's place here is both its index in portValues and its offset from the first setting
// port: outputChannel stands at 2, so its port is firstSettingPort + 2. The order must match the
// plugin's ports, and a setting without an entry would share slot 0 with inputChannel.
constexpr Setting settingsInPortOrder[] { Setting::inputChannel, Setting::anyChannel, Setting::outputChannel, Setting::baseCC,
                                          Setting::countHeld, Setting::obeyAllNotesOff, Setting::tapMapping };

std::size_t indexOf (Setting setting) noexcept
{
    for (std::size_t i = 0; i < std::size (settingsInPortOrder); ++i)
        if (settingsInPortOrder[i] == setting)
            return i;

    return 0;
}

juce::String fromBuffer (const char* text)
{
    // Reads up to the terminating zero and copies, so the string outlives the caller's stack
    // buffer.
    return juce::String::fromUTF8 (text);
}
} // namespace

Lv2PanelModel::Lv2PanelModel (const Lv2PanelLink::Functions& linkToUse, void* pluginToUse, Host hostToUse, juce::String entryName) :
    link (linkToUse),
    plugin (pluginToUse),
    host (hostToUse),
    hostEntryName (std::move (entryName))
{
}

std::uint32_t Lv2PanelModel::portOf (Setting setting) noexcept
{
    return Lv2Ports::firstSettingPort + (std::uint32_t) indexOf (setting);
}

void Lv2PanelModel::portChanged (std::uint32_t portIndex, float value) noexcept
{
    // Unsigned: a port below the first setting port wraps to a huge index, which the checks turn
    // away along with ports past the last setting.
    const auto index = portIndex - Lv2Ports::firstSettingPort;

    // NaN is kept out because it would pass through jlimit unchanged and leave lround without a
    // defined result.
    if (portIndex >= Lv2Ports::firstSettingPort && index < portValues.size() && ! std::isnan (value))
        portValues[index] = value;
}

void Lv2PanelModel::collectRetired()
{
    link.collectRetired (plugin);
}

std::int32_t Lv2PanelModel::getSetting (Setting setting) const
{
    const auto value = portValues[indexOf (setting)];

    // Limited as the plugin limits a port's value.
    switch (setting)
    {
        case Setting::inputChannel:
        case Setting::outputChannel: return (std::int32_t) std::lround (juce::jlimit (1.0f, 16.0f, value));
        // 116 is the highest base from which twelve consecutive numbers stay within 127 (116 +
        // 11).
        case Setting::baseCC:        return (std::int32_t) std::lround (juce::jlimit (0.0f, 116.0f, value));
        case Setting::anyChannel:
        case Setting::countHeld:
        case Setting::obeyAllNotesOff:
        // A toggle is on only above the midpoint: exactly 0.5 reads as off.
        case Setting::tapMapping:    return value > 0.5f ? 1 : 0;
    }

    return 0;
}

void Lv2PanelModel::changeSetting (Setting setting, std::int32_t value)
{
    const auto port = portOf (setting);
    const auto portValue = (float) value;
    // Stored before the host is told, so getSetting returns the new value at once, whether or not
    // the host reports it back through portChanged.
    portValues[indexOf (setting)] = portValue;

    // The gesture lets the host record the change as automation, as a knob drag would.
    if (host.touch != nullptr && host.touch->touch != nullptr)
        host.touch->touch (host.touch->handle, port, true);

    // Format 0 with the size of a float is LV2's plain control port value.
    if (host.write != nullptr)
        host.write (host.controller, port, sizeof (float), 0, &portValue);

    // The same test as at the start, so a gesture that was begun is also ended, even when the host
    // has no write function.
    if (host.touch != nullptr && host.touch->touch != nullptr)
        host.touch->touch (host.touch->handle, port, false);
}

std::uint16_t Lv2PanelModel::getLitClasses() const
{
    return link.getLitClasses (plugin);
}

void Lv2PanelModel::sendMappingController (int pitchClass)
{
    link.sendMappingController (plugin, pitchClass);
}

void Lv2PanelModel::sendAllSwitchStates()
{
    link.sendAllSwitchStates (plugin);
}

void Lv2PanelModel::turnAllSwitchesOff()
{
    link.turnAllSwitchesOff (plugin);
}

bool Lv2PanelModel::isShowingChord() const
{
    return link.isShowingChord (plugin) != 0;
}

void Lv2PanelModel::setShowingChord (bool shouldShow)
{
    link.setShowingChord (plugin, shouldShow ? 1 : 0);
}

// Names the classes the caller passes, which may differ from the set the plugin told last. With
// classes 0, 4 and 7 lit (0x91) and 0x91 last told with lowest class 4, the bass is 4; had 0x11
// been told last, the bass would be -1, unknown.
ChordNames::Name Lv2PanelModel::getChordName (std::uint16_t litClasses) const
{
    std::uint16_t states = 0;
    std::int8_t lowestPitchClass = -1;
    link.getLatestHeldSet (plugin, &states, &lowestPitchClass);

    // The bass is known only for the states the plugin last told.
    return ChordNames::name (litClasses, states == litClasses ? lowestPitchClass : -1);
}

juce::String Lv2PanelModel::setOscTarget (const juce::String& hostAndPort, const juce::String& prefix)
{
    // Zeroed first, so a problem text the link leaves unwritten comes back as an empty string.
    char problem[Lv2PanelLink::textCapacity] {};
    link.setOscTarget (plugin, hostAndPort.toRawUTF8(), prefix.toRawUTF8(), problem);
    return fromBuffer (problem);
}

Lv2PanelModel::OscTexts Lv2PanelModel::readOscTexts() const
{
    char target[Lv2PanelLink::textCapacity] {}, prefix[Lv2PanelLink::textCapacity] {}, problem[Lv2PanelLink::textCapacity] {};
    link.getOscTarget (plugin, target, prefix, problem);
    return { fromBuffer (target), fromBuffer (prefix), fromBuffer (problem) };
}

// This getter and the two below each fetch all three texts anew and keep one, so texts from
// successive calls can belong to different moments if the target changes in between.
juce::String Lv2PanelModel::getOscTarget() const
{
    return readOscTexts().target;
}

juce::String Lv2PanelModel::getOscPrefix() const
{
    return readOscTexts().prefix;
}

juce::String Lv2PanelModel::getOscProblem() const
{
    return readOscTexts().problem;
}

std::uint64_t Lv2PanelModel::getOscDroppedCount() const
{
    return link.getOscDroppedCount (plugin);
}

void Lv2PanelModel::setResendPeriod (int periodMs)
{
    link.setResendPeriod (plugin, periodMs);
}

int Lv2PanelModel::getResendPeriod() const
{
    return link.getResendPeriod (plugin);
}

void Lv2PanelModel::tellHostStateChanged()
{
    link.tellHostStateChanged (plugin);
}
