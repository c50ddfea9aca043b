// Measures, from outside a running Zentrel, the time from a note written into the raw device
// behind its input port to the controller read from the raw device behind its output port.
//
//   ZentrelMidiLatency [ROUNDS]     input on virtual port 0 channel 7, output on port 1 channel 8,
//                                   base controller 20, every pitch class off at the start
//
// Prints the times and exits with 1 when a controller did not arrive.
#include "RawMidi.h"

#include <algorithm>
#include <cstdio>
#include <cstdlib>

int main (int argc, char** argv)
{
    const auto rounds = argc > 1 ? std::max (1, std::atoi (argv[1])) : 100;

    RawMidiPort output (virtualRawDevice (1), RawMidiPort::Direction::read);
    RawMidiPort input (virtualRawDevice (0), RawMidiPort::Direction::write);

    if (! output.isOpen() || ! input.isOpen())
    {
        std::fprintf (stderr, "%s%s\n", output.getError().c_str(), input.getError().c_str());
        return 2;
    }

    std::vector<double> milliseconds;
    char note[16], controller[16];

    for (int i = 0; i < 2 * rounds; ++i)
    {
        const auto pitchClass = (i / 2) % 12;
        const auto on = i % 2 == 0;
        std::snprintf (note, sizeof (note), "%02X %02X %02X", on ? 0x96 : 0x86, 48 + pitchClass, on ? 100 : 0);
        std::snprintf (controller, sizeof (controller), "B7 %02X %02X", 20 + pitchClass, on ? 127 : 0);

        const auto written = std::chrono::steady_clock::now();
        std::chrono::steady_clock::time_point arrived;

        if (! input.write (std::string (note)) || ! output.waitFor (controller, std::chrono::seconds (5), &arrived))
        {
            std::printf ("no %s after note %s (message %d)\n", controller, note, i + 1);
            return 1;
        }

        milliseconds.push_back (std::chrono::duration<double, std::milli> (arrived - written).count());
    }

    if (output.received().size() != milliseconds.size())
    {
        std::printf ("%zu controllers arrived for %zu notes\n", output.received().size(), milliseconds.size());
        return 1;
    }

    std::sort (milliseconds.begin(), milliseconds.end());
    const auto at = [&milliseconds] (double fraction) { return milliseconds[(size_t) (fraction * (double) (milliseconds.size() - 1))]; };

    std::printf ("note in -> controller out, %zu messages: min %.3f ms, median %.3f ms, 95th percentile %.3f ms, max %.3f ms\n",
                 milliseconds.size(), milliseconds.front(), at (0.5), at (0.95), milliseconds.back());
    return 0;
}
