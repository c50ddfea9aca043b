#pragma once

// What the plugin host cost benchmarks (PluginHostCost.cpp for LV2, Vst3HostCost.cpp for VST3)
// measure alike: the process's resident memory and threads as /proc shows them, a decoy X
// display, and the table's numbers.

#include <sched.h>
#include <sys/socket.h>
#include <sys/un.h>
#include <unistd.h>
#include <dirent.h>

#include <algorithm>
#include <atomic>
#include <cerrno>
#include <cstddef>
#include <cstdint>
#include <cstdio>
#include <cstdlib>
#include <cstring>
#include <fstream>
#include <set>
#include <string>
#include <thread>
#include <vector>

namespace HostCostMeasures
{
//==============================================================================
// The process as /proc shows it: resident memory and the threads with their counters.

inline long residentKilobytes()
{
    std::ifstream status ("/proc/self/status");

    for (std::string line; std::getline (status, line);)
        if (line.rfind ("VmRSS:", 0) == 0)
            return std::strtol (line.c_str() + 6, nullptr, 10);

    return -1;
}

inline std::set<int> threadIds()
{
    std::set<int> ids;

    if (auto* dir = opendir ("/proc/self/task"))
    {
        while (auto* entry = readdir (dir))
            if (entry->d_name[0] != '.')
                ids.insert (std::atoi (entry->d_name));

        closedir (dir);
    }

    return ids;
}

inline std::string readFirstLine (const std::string& path)
{
    std::ifstream file (path);
    std::string line;
    std::getline (file, line);
    return line;
}

struct ThreadCounters
{
    long long contextSwitches = 0; // voluntary + involuntary
    long long cpuNanoseconds = 0;
};

inline ThreadCounters countersOf (int tid)
{
    const auto task = "/proc/self/task/" + std::to_string (tid);
    ThreadCounters c;
    std::ifstream status (task + "/status");

    for (std::string line; std::getline (status, line);)
        if (line.find ("voluntary_ctxt_switches:") != std::string::npos) // both kinds
            c.contextSwitches += std::strtoll (line.substr (line.find (':') + 1).c_str(), nullptr, 10);

    c.cpuNanoseconds = std::strtoll (readFirstLine (task + "/schedstat").c_str(), nullptr, 10);
    return c;
}

//==============================================================================
// A decoy X display ":0" on the abstract socket an X client tries first. It accepts each
// connection, counts it and closes it, so a client's XOpenDisplay fails at once instead of
// waiting for a server's greeting.
class DecoyDisplay
{
public:
    DecoyDisplay()
    {
        listener = socket (AF_UNIX, SOCK_STREAM | SOCK_CLOEXEC, 0);
        sockaddr_un address {};
        address.sun_family = AF_UNIX;
        const char name[] = "/tmp/.X11-unix/X0";
        std::memcpy (address.sun_path + 1, name, sizeof (name) - 1); // leading NUL: abstract name
        const auto length = (socklen_t) (offsetof (sockaddr_un, sun_path) + 1 + sizeof (name) - 1);

        if (listener < 0 || bind (listener, reinterpret_cast<sockaddr*> (&address), length) != 0 || listen (listener, 8) != 0)
        {
            problem = std::string ("cannot listen as display :0 (") + std::strerror (errno)
                    + "); run in a network namespace of its own (bench/plugin_host_cost.sh does)";
            return;
        }

        acceptor = std::thread ([this]
        {
            for (;;)
            {
                const auto client = accept4 (listener, nullptr, nullptr, SOCK_CLOEXEC);

                if (client < 0)
                    return; // the listener was shut down

                connections.fetch_add (1);
                close (client);
            }
        });
    }

    ~DecoyDisplay()
    {
        if (listener >= 0)
        {
            shutdown (listener, SHUT_RDWR);

            if (acceptor.joinable())
                acceptor.join();

            close (listener);
        }
    }

    bool listening() const noexcept { return problem.empty(); }
    const std::string& whyNot() const noexcept { return problem; }
    int connectionsSoFar() const noexcept { return connections.load(); }

private:
    int listener = -1;
    std::string problem;
    std::atomic<int> connections { 0 };
    std::thread acceptor;
};

//==============================================================================
struct Case
{
    std::uint32_t frames;
    bool note;
    std::string label;
};

inline double median (std::vector<double> values)
{
    std::sort (values.begin(), values.end());
    return values.empty() ? 0.0 : values[values.size() / 2];
}

inline std::string argumentValue (const std::string& argument, const std::string& name)
{
    const auto prefix = "--" + name + "=";
    return argument.rfind (prefix, 0) == 0 ? argument.substr (prefix.size()) : std::string();
}

inline std::string fixed (double value, int decimals)
{
    char text[64];
    std::snprintf (text, sizeof (text), "%.*f", decimals, value);
    return text;
}

inline std::string ratioText (double value, double yardstick)
{
    if (yardstick <= 0.0)
        return value <= 0.0 ? "" : " (yardstick 0)";

    return " (" + fixed (value / yardstick, 1) + "x)";
}

inline std::string pinnedCpus()
{
    cpu_set_t set;
    CPU_ZERO (&set);
    std::string list;

    if (sched_getaffinity (0, sizeof (set), &set) == 0)
        for (std::size_t cpu = 0; cpu < CPU_SETSIZE; ++cpu)
            if (CPU_ISSET (cpu, &set))
                list += (list.empty() ? "" : ",") + std::to_string (cpu);

    return list;
}

// The network interfaces of the process's own network namespace (/sys shows the mounter's).
inline std::string networkInterfaces()
{
    std::ifstream devices ("/proc/self/net/dev");
    std::string list, line;

    std::getline (devices, line); // two header lines
    std::getline (devices, line);

    while (std::getline (devices, line))
    {
        const auto start = line.find_first_not_of (' ');
        const auto colon = line.find (':');

        if (start != std::string::npos && colon != std::string::npos && colon > start)
            list += (list.empty() ? "" : ",") + line.substr (start, colon - start);
    }

    return list;
}
} // namespace HostCostMeasures
