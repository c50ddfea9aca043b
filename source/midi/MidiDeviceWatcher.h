#pragma once

#include <functional>
#include <memory>

/** While it exists, tells its owner on the message thread that the system's list of MIDI devices
    may have changed (a device plugged in or removed). Driven by the system's own announcements,
    never by polling; a notification may come when nothing the owner cares about changed, so the
    owner compares what it needs. Destroying it ends the notifications; create and destroy it on
    the message thread.
*/
class MidiDeviceWatcher
{
public:
    virtual ~MidiDeviceWatcher() = default;

    /** Watches the system's MIDI devices: the framework's device-list notifications where the
        framework has them, the ALSA sequencer's announcement port where it does not. Never null;
        where the system cannot be watched (no sequencer) it simply never calls.
    */
    static std::unique_ptr<MidiDeviceWatcher> forSystem (std::function<void()> onDeviceListChanged);
};
