// Measures, from outside a running router, the time from a note written into the raw device
// behind its input port to what it sends read from the raw device behind its output port.
//
//   ZentrelMidiLatency [ROUNDS] [--echo] [ROUTE...]
//
// A ROUTE is IN:OUT:ANSWER:LABEL, e.g. 0:1:controller:app or 2:3:echo:sequencer: the virtual raw
// devices a router joins and what it answers. A router of the app's model (input channel 7,
// output channel 8, base controller 20) answers each note with a controller; "echo" answers
// with the note itself, as the sequencer does when it joins the two ports alone. Without routes
// the one route is 0:1 (controller, or echo with --echo).
//
// Each round is a note-on and its note-off, one pitch class after another, every pitch class off
// at the start; each message is written only after the previous one's answer arrived. With
// several routes the messages alternate between them, so that whatever else loads the machine
// (under emulation, the host above all) falls on every route alike, and which route goes first
// turns with every message.
//
// The tool asks for real-time scheduling (priority 20, above the routers it measures) so that
// its own wake-up does not count when other work loads the machine; it says when it did not
// get it. Prints one line of times per route, then on which CPUs the tool was when that route's
// answers arrived (taken after the time, so it does not count); exits with 1 when an answer did
// not arrive.
#include "RawMidi.h"

#include <algorithm>
#include <cmath>
#include <cstdio>
#include <cstdlib>
#include <cstring>
#include <map>
#include <memory>
#include <pthread.h>
#include <sched.h>

namespace
{
struct Route
{
    int in = 0, out = 1;
    bool echo = false;
    std::string label;
    std::unique_ptr<RawMidiPort> reader, writer;
    std::vector<double> milliseconds;
    std::map<int, int> answersReadOnCpu; // where the tool ran when each answer arrived
};

bool parseRoute (const char* text, Route& route)
{
    char answer[32] = {}, label[64] = {};

    if (std::sscanf (text, "%d:%d:%31[a-z]:%63s", &route.in, &route.out, answer, label) != 4)
        return false;

    route.echo = std::strcmp (answer, "echo") == 0;
    route.label = label;
    return route.echo || std::strcmp (answer, "controller") == 0;
}
} // namespace

int main (int argc, char** argv)
{
    int rounds = 100;
    bool echo = false;
    std::vector<Route> routes;

    for (int i = 1; i < argc; ++i)
    {
        Route route;

        if (std::strcmp (argv[i], "--echo") == 0)
            echo = true;
        else if (std::strchr (argv[i], ':') != nullptr && parseRoute (argv[i], route))
            routes.push_back (std::move (route));
        else if (std::strchr (argv[i], ':') == nullptr)
            rounds = std::max (1, std::atoi (argv[i]));
        else
            return std::fprintf (stderr, "not a route: %s\n", argv[i]), 2;
    }

    if (routes.empty())
    {
        routes.emplace_back();
        routes.back().echo = echo;
    }

    sched_param parameters {};
    parameters.sched_priority = 20;
    const auto realTime = pthread_setschedparam (pthread_self(), SCHED_FIFO, &parameters) == 0;

    // Readers first: the virtual device drops what arrives while nobody reads it.
    for (auto& route : routes)
    {
        route.reader = std::make_unique<RawMidiPort> (virtualRawDevice (route.out), RawMidiPort::Direction::read);

        if (! route.reader->isOpen())
            return std::fprintf (stderr, "%s\n", route.reader->getError().c_str()), 2;
    }

    for (auto& route : routes)
    {
        route.writer = std::make_unique<RawMidiPort> (virtualRawDevice (route.in), RawMidiPort::Direction::write);

        if (! route.writer->isOpen())
            return std::fprintf (stderr, "%s\n", route.writer->getError().c_str()), 2;
    }

    char note[16], answer[16];

    for (int i = 0; i < 2 * rounds; ++i)
    {
        const auto pitchClass = (i / 2) % 12;
        const auto on = i % 2 == 0;
        std::snprintf (note, sizeof (note), "%02X %02X %02X", on ? 0x96 : 0x86, 48 + pitchClass, on ? 100 : 0);

        // Each message starts with the next route in turn: the route measured right after
        // another one's answer finds the guest's CPUs already awake, so a fixed order would favour
        // the routes after the first.
        for (size_t n = 0; n < routes.size(); ++n)
        {
            auto& route = routes[((size_t) i + n) % routes.size()];

            if (route.echo)
                std::snprintf (answer, sizeof (answer), "%s", note);
            else
                std::snprintf (answer, sizeof (answer), "B7 %02X %02X", 20 + pitchClass, on ? 127 : 0);

            const auto written = std::chrono::steady_clock::now();
            std::chrono::steady_clock::time_point arrived;

            if (! route.writer->write (std::string (note)) || ! route.reader->waitFor (answer, std::chrono::seconds (5), &arrived))
            {
                std::printf ("%s%sno %s after note %s (message %d)\n", route.label.c_str(), route.label.empty() ? "" : ": ",
                             answer, note, i + 1);
                return 1;
            }

            route.milliseconds.push_back (std::chrono::duration<double, std::milli> (arrived - written).count());
            ++route.answersReadOnCpu[sched_getcpu()];
        }
    }

    int status = 0;

    for (auto& route : routes)
    {
        auto& milliseconds = route.milliseconds;
        const auto prefix = route.label + (route.label.empty() ? "" : ": ");

        if (route.reader->received().size() != milliseconds.size())
        {
            std::printf ("%s%zu answers arrived for %zu notes\n", prefix.c_str(), route.reader->received().size(), milliseconds.size());
            status = 1;
            continue;
        }

        std::sort (milliseconds.begin(), milliseconds.end());

        // Nearest rank: the smallest time that at least this fraction of the messages did not exceed.
        const auto percentile = [&milliseconds] (double fraction)
        {
            const auto rank = (size_t) std::ceil (fraction * (double) milliseconds.size());
            return milliseconds[std::max<size_t> (rank, 1) - 1];
        };

        std::printf ("%snote in -> %s out, %zu messages: min %.3f ms, median %.3f ms, 95th percentile %.3f ms, "
                     "99th percentile %.3f ms, max %.3f ms%s\n",
                     prefix.c_str(), route.echo ? "note" : "controller", milliseconds.size(), milliseconds.front(),
                     percentile (0.5), percentile (0.95), percentile (0.99), milliseconds.back(),
                     realTime ? "" : " (the measuring tool ran at normal priority)");

        std::printf ("%sthe tool read the answers on", prefix.c_str());

        for (const auto& [cpu, count] : route.answersReadOnCpu)
            std::printf (" CPU %d: %d", cpu, count);

        std::printf ("\n");
    }

    return status;
}
