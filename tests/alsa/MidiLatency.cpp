// Measures, from outside a running router, the time from a note written into the raw device
// behind its input port to what it sends read from the raw device behind its output port.
//
//   ZentrelMidiLatency [ROUNDS] [--echo]
//
// Each round is a note-on and its note-off on channel 7, one pitch class after another, every
// pitch class off at the start; each message is written only after the previous one's answer
// arrived. A router of the app's model (input on virtual port 0 channel 7, output on port 1
// channel 8, base controller 20) answers each with a controller; with --echo the answer is the
// note itself, as when the sequencer alone joins the two ports.
//
// The tool asks for real-time scheduling (priority 20, above the routers it measures) so that
// its own wake-up does not count when other work loads the machine; it says whether it got it.
// Prints the times and exits with 1 when an answer did not arrive.
#include "RawMidi.h"

#include <algorithm>
#include <cmath>
#include <cstdio>
#include <cstdlib>
#include <cstring>
#include <pthread.h>

int main (int argc, char** argv)
{
    int rounds = 100;
    bool echo = false;

    for (int i = 1; i < argc; ++i)
    {
        if (std::strcmp (argv[i], "--echo") == 0)
            echo = true;
        else
            rounds = std::max (1, std::atoi (argv[i]));
    }

    sched_param parameters {};
    parameters.sched_priority = 20;
    const auto realTime = pthread_setschedparam (pthread_self(), SCHED_FIFO, &parameters) == 0;

    RawMidiPort output (virtualRawDevice (1), RawMidiPort::Direction::read);
    RawMidiPort input (virtualRawDevice (0), RawMidiPort::Direction::write);

    if (! output.isOpen() || ! input.isOpen())
    {
        std::fprintf (stderr, "%s%s\n", output.getError().c_str(), input.getError().c_str());
        return 2;
    }

    std::vector<double> milliseconds;
    char note[16], answer[16];

    for (int i = 0; i < 2 * rounds; ++i)
    {
        const auto pitchClass = (i / 2) % 12;
        const auto on = i % 2 == 0;
        std::snprintf (note, sizeof (note), "%02X %02X %02X", on ? 0x96 : 0x86, 48 + pitchClass, on ? 100 : 0);

        if (echo)
            std::snprintf (answer, sizeof (answer), "%s", note);
        else
            std::snprintf (answer, sizeof (answer), "B7 %02X %02X", 20 + pitchClass, on ? 127 : 0);

        const auto written = std::chrono::steady_clock::now();
        std::chrono::steady_clock::time_point arrived;

        if (! input.write (std::string (note)) || ! output.waitFor (answer, std::chrono::seconds (5), &arrived))
        {
            std::printf ("no %s after note %s (message %d)\n", answer, note, i + 1);
            return 1;
        }

        milliseconds.push_back (std::chrono::duration<double, std::milli> (arrived - written).count());
    }

    if (output.received().size() != milliseconds.size())
    {
        std::printf ("%zu answers arrived for %zu notes\n", output.received().size(), milliseconds.size());
        return 1;
    }

    std::sort (milliseconds.begin(), milliseconds.end());

    // Nearest rank: the smallest time that at least this fraction of the messages did not exceed.
    const auto percentile = [&milliseconds] (double fraction)
    {
        const auto rank = (size_t) std::ceil (fraction * (double) milliseconds.size());
        return milliseconds[std::max<size_t> (rank, 1) - 1];
    };

    std::printf ("note in -> %s out, %zu messages: min %.3f ms, median %.3f ms, 95th percentile %.3f ms, "
                 "99th percentile %.3f ms, max %.3f ms%s\n",
                 echo ? "note" : "controller", milliseconds.size(), milliseconds.front(), percentile (0.5),
                 percentile (0.95), percentile (0.99), milliseconds.back(),
                 realTime ? "" : " (the measuring tool ran at normal priority)");
    return 0;
}
