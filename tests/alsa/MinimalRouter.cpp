// The least a program can do on the note path: a client of the ALSA sequencer, written on
// libasound alone, that reads note events from one port and writes the app's controller events to
// another. It is the floor against which the app's own latency and burst figures are read; it
// is a test tool, not part of the app.
//
//   ZentrelMinimalRouter SOURCE-PORT-NAME DESTINATION-PORT-NAME
//
// The app's model: a flag per pitch class of channel 7; a change sends controller 20 + pitch
// class on channel 8, 127 on, 0 off. The input pool is the kernel's largest (2000 events), the
// thread asks for real-time scheduling (SCHED_FIFO 10, as the app's input thread), and a full
// destination is tried again until it takes the event. Prints "ready" once both ports are
// connected, then routes until it is killed.
#include <alsa/asoundlib.h>

#include <array>
#include <cerrno>
#include <cstdio>
#include <cstring>
#include <pthread.h>
#include <unistd.h>

namespace
{
bool findPort (snd_seq_t* seq, const char* name, int& client, int& port)
{
    snd_seq_client_info_t* clientInfo = nullptr;
    snd_seq_port_info_t* portInfo = nullptr;
    snd_seq_client_info_alloca (&clientInfo);
    snd_seq_port_info_alloca (&portInfo);
    snd_seq_client_info_set_client (clientInfo, -1);

    while (snd_seq_query_next_client (seq, clientInfo) == 0)
    {
        snd_seq_port_info_set_client (portInfo, snd_seq_client_info_get_client (clientInfo));
        snd_seq_port_info_set_port (portInfo, -1);

        while (snd_seq_query_next_port (seq, portInfo) == 0)
        {
            if (std::strcmp (snd_seq_port_info_get_name (portInfo), name) == 0)
            {
                client = snd_seq_port_info_get_client (portInfo);
                port = snd_seq_port_info_get_port (portInfo);
                return true;
            }
        }
    }

    return false;
}
} // namespace

int main (int argc, char** argv)
{
    if (argc != 3)
    {
        std::fprintf (stderr, "usage: %s SOURCE-PORT-NAME DESTINATION-PORT-NAME\n", argv[0]);
        return 2;
    }

    snd_seq_t* seq = nullptr;

    if (snd_seq_open (&seq, "default", SND_SEQ_OPEN_DUPLEX, 0) < 0)
    {
        std::fprintf (stderr, "no sequencer\n");
        return 2;
    }

    snd_seq_set_client_name (seq, "Minimal router");
    snd_seq_set_client_pool_input (seq, 2000);
    snd_seq_set_client_pool_output (seq, 2000);

    int sourceClient = 0, sourcePort = 0, destinationClient = 0, destinationPort = 0;

    if (! findPort (seq, argv[1], sourceClient, sourcePort) || ! findPort (seq, argv[2], destinationClient, destinationPort))
    {
        std::fprintf (stderr, "no port named %s or %s\n", argv[1], argv[2]);
        return 2;
    }

    const auto port = snd_seq_create_simple_port (seq, "router", SND_SEQ_PORT_CAP_WRITE | SND_SEQ_PORT_CAP_READ,
                                                  SND_SEQ_PORT_TYPE_MIDI_GENERIC | SND_SEQ_PORT_TYPE_APPLICATION);

    if (port < 0 || snd_seq_connect_from (seq, port, sourceClient, sourcePort) < 0
        || snd_seq_connect_to (seq, port, destinationClient, destinationPort) < 0)
    {
        std::fprintf (stderr, "cannot connect\n");
        return 2;
    }

    sched_param parameters {};
    parameters.sched_priority = 10;
    const auto scheduling = pthread_setschedparam (pthread_self(), SCHED_FIFO, &parameters);
    std::printf ("ready (%s)\n", scheduling == 0 ? "real-time" : std::strerror (scheduling));
    std::fflush (stdout);

    std::array<bool, 12> flags {};

    for (;;)
    {
        snd_seq_event_t* event = nullptr;
        const auto result = snd_seq_event_input (seq, &event); // blocks until an event is there

        if (result == -ENOSPC)
            continue; // the input pool overflowed: the kernel dropped what was queued

        if (result < 0 || event == nullptr)
            continue;

        if ((event->type != SND_SEQ_EVENT_NOTEON && event->type != SND_SEQ_EVENT_NOTEOFF) || event->data.note.channel != 6)
            continue;

        const auto pitchClass = event->data.note.note % 12;
        const auto on = event->type == SND_SEQ_EVENT_NOTEON && event->data.note.velocity != 0;

        if (flags[(size_t) pitchClass] == on)
            continue;

        flags[(size_t) pitchClass] = on;

        snd_seq_event_t controller;
        snd_seq_ev_clear (&controller);
        controller.type = SND_SEQ_EVENT_CONTROLLER; // fixed length, as cleared
        controller.data.control.channel = 7;
        controller.data.control.param = (unsigned int) (20 + pitchClass);
        controller.data.control.value = on ? 127 : 0;
        snd_seq_ev_set_source (&controller, (unsigned char) port);
        snd_seq_ev_set_subs (&controller);
        snd_seq_ev_set_direct (&controller);

        for (int sent = snd_seq_event_output_direct (seq, &controller); sent == -EAGAIN || sent == -ENOMEM;
             sent = snd_seq_event_output_direct (seq, &controller))
            usleep (50);
    }
}
