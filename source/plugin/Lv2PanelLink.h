#pragma once

#include <cstdint>

/** What the LV2 plugin of our own offers its UI beside the control ports: the switches and the
    held chord to show, the window's actions, and the lights settings, which live in the plugin's
    state rather than in ports.

    The UI finds it through the host's data-access feature (the plugin's extension data for
    panelLinkUri) and calls it with the plugin's handle from the instance-access feature, so it
    works where the UI runs in the host's process beside the plugin (Ardour, jalv, ...). Plain C
    types only: the UI is a binary of its own, built with the framework, the plugin without it.

    Threads: every function is called on the host's UI thread. None blocks the audio thread:
    requests are carried out at the start of the next run(), the live readings are atomics, and a
    new OSC sender is made here and handed to run() without a lock (the one it replaces is ended
    here later, once run() has let go of it).
*/
namespace Lv2PanelLink
{
    constexpr const char* uri = "urn:brivane:zentrel#panelLink";

    /** The UI's text buffers: a text longer than this (with its terminating 0) is cut. */
    constexpr std::uint32_t textCapacity = 256;

    struct Functions
    {
        /** Grows when functions are added at the end; a UI checks it covers what it calls. */
        std::uint32_t version;

        /** The twelve switches now, bit n for pitch class n. */
        std::uint16_t (*getLitClasses) (void* plugin);

        /** The held set the board last told (states and the bass's class, -1 if not known);
            told only while the chord is shown or OSC is sent. */
        void (*getLatestHeldSet) (void* plugin, std::uint16_t* states, std::int8_t* lowestPitchClass);

        /** A mapping button: the class's controller with 127, and in tap mode its release with 0
            about 150 ms later (counted in frames). */
        void (*sendMappingController) (void* plugin, int pitchClass);

        void (*sendAllSwitchStates) (void* plugin);
        void (*turnAllSwitchesOff) (void* plugin);

        std::int32_t (*isShowingChord) (void* plugin);
        void (*setShowingChord) (void* plugin, std::int32_t shouldShow);

        /** Sends the held set as OSC to "HOST:PORT" with the prefix from now on (an empty target
            stops); both are kept in the state whether or not they work. Writes why the target
            does not work into problem (empty when it does). May wait on the resolver. */
        void (*setOscTarget) (void* plugin, const char* hostAndPort, const char* prefix, char* problem);
        void (*getOscTarget) (void* plugin, char* hostAndPort, char* prefix, char* problem);
        std::uint64_t (*getOscDroppedCount) (void* plugin);

        /** The twelve states again every periodMs milliseconds (0: never), kept in the state. */
        void (*setResendPeriod) (void* plugin, std::int32_t periodMs);
        std::int32_t (*getResendPeriod) (void* plugin);

        /** Ends the OSC senders that run() has let go of; the UI calls it now and then. */
        void (*collectRetired) (void* plugin);

        /** Has the next run() tell the host that the state changed (state:StateChanged on the
            MIDI output), after the UI changed a lights setting: a host that listens marks its
            session as modified. */
        void (*tellHostStateChanged) (void* plugin);
    };

    constexpr std::uint32_t version = 1;
}
