#pragma once

#include "engine/SettingsEditing.h"

#include <cstdint>
#include <string>

namespace Steinberg
{
class IPlugView;
}

/** What the VST3 plugin of our own's window reaches, without the framework: the plugin's
    controller implements it, and hands it to the window's library (loaded only when a host opens
    the window), which calls it on the host's UI thread.

    The settings are the controller's parameters: a change is a parameter edit the host records
    (begin, perform, end), and the host's automation moves them. The switches, the actions and
    the lights settings are the processor's, reached through the controller's connection to it;
    without one (a host that keeps them apart) the window shows the settings only.
*/
class Vst3PanelLink
{
public:
    virtual ~Vst3PanelLink() = default;

    /** The host's name as it gives it ("Ardour"); empty where it gives none. */
    virtual std::string getHostName() const = 0;

    virtual std::int32_t getSetting (Setting) const = 0;
    virtual void changeSetting (Setting, std::int32_t value) = 0;

    /** The twelve switches now, bit n for pitch class n. */
    virtual std::uint16_t getLitClasses() const = 0;

    // Played by the processor at the start of its next block.
    virtual void sendMappingController (int pitchClass) = 0;
    virtual void sendAllSwitchStates() = 0;
    virtual void turnAllSwitchesOff() = 0;

    // Lights and visuals, kept in the processor's state.
    virtual bool isShowingChord() const = 0;
    virtual void setShowingChord (bool) = 0;

    /** Returns why the target does not work, or an empty text. */
    virtual std::string setOscTarget (const std::string& hostAndPort, const std::string& prefix) = 0;
    virtual std::string getOscTarget() const = 0;
    virtual std::string getOscPrefix() const = 0;
    virtual std::string getOscProblem() const = 0;
    virtual std::uint64_t getOscDroppedCount() const = 0;
    virtual void setResendPeriod (int periodMs) = 0;
    virtual int getResendPeriod() const = 0;

    /** Has the host take the state again (the lights settings changed). */
    virtual void tellHostStateChanged() = 0;

    /** The name of the window library's one entry point, of type CreateView. */
    static constexpr const char* createViewSymbol = "zentrelCreateVst3View";

    /** Makes the window as the host's view over the link, which must outlive it; null when it
        cannot. */
    using CreateView = Steinberg::IPlugView* (*) (Vst3PanelLink&);
};
