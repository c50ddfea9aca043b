#include "midi/MidiDeviceWatcher.h"

#include <juce_audio_devices/juce_audio_devices.h>

// JUCE 7.0.6 and later announce device-list changes themselves; 7.0.5 does not.
#define ZENTREL_FRAMEWORK_HAS_DEVICE_LIST_CONNECTION \
    (JUCE_MAJOR_VERSION > 7 || (JUCE_MAJOR_VERSION == 7 && (JUCE_MINOR_VERSION > 0 || JUCE_BUILDNUMBER >= 6)))

#if ! ZENTREL_FRAMEWORK_HAS_DEVICE_LIST_CONNECTION
 #include <alsa/asoundlib.h>
 #include <cerrno>
 #include <set>
 #include <unistd.h>
#endif

namespace
{
#if ZENTREL_FRAMEWORK_HAS_DEVICE_LIST_CONNECTION

/** The framework's own notifications: on ALSA it listens to the sequencer's announcements and
    calls back on the message thread only when its device lists really changed. */
class FrameworkMidiDeviceWatcher final : public MidiDeviceWatcher
{
public:
    explicit FrameworkMidiDeviceWatcher (std::function<void()> onChange)
        : connection (juce::MidiDeviceListConnection::make (std::move (onChange)))
    {
    }

private:
    juce::MidiDeviceListConnection connection;

    JUCE_DECLARE_NON_COPYABLE_WITH_LEAK_DETECTOR (FrameworkMidiDeviceWatcher)
};

#else

/** A sequencer client of its own, subscribed to the system's announcement port, whose descriptor
    the message loop watches (no thread, no polling).

    Announcements that come from this process's own clients are left out: the framework opens a
    short-lived client for every listing and a port for every opened device, and reacting to those
    would make a listing announce itself over and over. A client only matters when it has ports:
    devices appear as ports (PORT_START), and a card that goes away removes its client
    (CLIENT_EXIT, without a PORT_EXIT for each port), so the exit of a client counts when it was
    seen with ports. Runs on the message thread throughout.
*/
class AlsaAnnouncementWatcher final : public MidiDeviceWatcher
{
public:
    explicit AlsaAnnouncementWatcher (std::function<void()> onChange)
        : onDeviceListChanged (std::move (onChange))
    {
        if (snd_seq_open (&sequencer, "default", SND_SEQ_OPEN_INPUT, SND_SEQ_NONBLOCK) < 0)
        {
            sequencer = nullptr;
            return;
        }

        snd_seq_set_client_name (sequencer, "Zentrel device watcher");

        const auto port = snd_seq_create_simple_port (sequencer, "announcements",
                                                      SND_SEQ_PORT_CAP_WRITE | SND_SEQ_PORT_CAP_NO_EXPORT,
                                                      SND_SEQ_PORT_TYPE_APPLICATION);
        pollfd descriptor {};

        if (port < 0
            || snd_seq_connect_from (sequencer, port, SND_SEQ_CLIENT_SYSTEM, SND_SEQ_PORT_SYSTEM_ANNOUNCE) < 0
            || snd_seq_poll_descriptors (sequencer, &descriptor, 1, POLLIN) != 1)
        {
            snd_seq_close (sequencer);
            sequencer = nullptr;
            return;
        }

        noteClientsWithPorts();
        fd = descriptor.fd;
        juce::LinuxEventLoop::registerFdCallback (fd, [this] (int) { readAnnouncements(); });
    }

    ~AlsaAnnouncementWatcher() override
    {
        if (fd >= 0)
            juce::LinuxEventLoop::unregisterFdCallback (fd);

        if (sequencer != nullptr)
            snd_seq_close (sequencer);
    }

private:
    /** The process id behind a client, or -1 for the kernel's clients and gone ones. */
    int processOf (int client) const
    {
        snd_seq_client_info_t* info = nullptr;
        snd_seq_client_info_alloca (&info);

        if (snd_seq_get_any_client_info (sequencer, client, info) < 0)
            return -1;

        return snd_seq_client_info_get_pid (info);
    }

    bool isOwnClient (int client)
    {
        if (ownClients.count (client) > 0)
            return true;

        if (processOf (client) == (int) ::getpid())
        {
            ownClients.insert (client);
            return true;
        }

        return false;
    }

    void noteClientsWithPorts()
    {
        snd_seq_client_info_t* info = nullptr;
        snd_seq_client_info_alloca (&info);
        snd_seq_client_info_set_client (info, -1);

        while (snd_seq_query_next_client (sequencer, info) >= 0)
            if (snd_seq_client_info_get_num_ports (info) > 0)
                if (const auto client = snd_seq_client_info_get_client (info); ! isOwnClient (client))
                    clientsWithPorts.insert (client);
    }

    // Called on the message thread when the descriptor is readable: reads every pending
    // announcement, then calls back once if any of them was about somebody else's devices.
    void readAnnouncements()
    {
        auto changed = false;
        snd_seq_event_t* event = nullptr;

        for (;;)
        {
            const auto result = snd_seq_event_input (sequencer, &event);

            if (result == -ENOSPC)
            {
                changed = true; // the queue overflowed: something may have been missed
                continue;
            }

            if (result < 0 || event == nullptr)
                break; // -EAGAIN: all read

            const auto client = (int) event->data.addr.client;

            switch (event->type)
            {
                case SND_SEQ_EVENT_PORT_START:
                case SND_SEQ_EVENT_PORT_CHANGE:
                    if (! isOwnClient (client))
                    {
                        clientsWithPorts.insert (client);
                        changed = true;
                    }
                    break;

                case SND_SEQ_EVENT_PORT_EXIT:
                    if (! isOwnClient (client))
                        changed = true;
                    break;

                case SND_SEQ_EVENT_CLIENT_EXIT:
                    ownClients.erase (client); // its number may be given to another client later
                    changed = clientsWithPorts.erase (client) > 0 || changed;
                    break;

                default:
                    break;
            }
        }

        if (changed && onDeviceListChanged != nullptr)
            onDeviceListChanged();
    }

    std::function<void()> onDeviceListChanged;
    snd_seq_t* sequencer = nullptr;
    int fd = -1;
    std::set<int> ownClients, clientsWithPorts;

    JUCE_DECLARE_NON_COPYABLE_WITH_LEAK_DETECTOR (AlsaAnnouncementWatcher)
};

#endif
} // namespace

std::unique_ptr<MidiDeviceWatcher> MidiDeviceWatcher::forSystem (std::function<void()> onDeviceListChanged)
{
   #if ZENTREL_FRAMEWORK_HAS_DEVICE_LIST_CONNECTION
    return std::make_unique<FrameworkMidiDeviceWatcher> (std::move (onDeviceListChanged));
   #else
    return std::make_unique<AlsaAnnouncementWatcher> (std::move (onDeviceListChanged));
   #endif
}
