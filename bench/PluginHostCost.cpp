// What an LV2 MIDI plugin costs the host that runs it, measured side by side for several plugins
// in one process: a small lilv host that keeps one instance of each plugin alive and reports,
// per plugin,
//   - the time of one run() call at 64 and 1024 frames, with no events and with one note per
//     block (note on and note off in turn, so a plugin that reacts to notes works every block);
//   - how long the first instance takes to instantiate (the plugin's library loads then), and how
//     long a second one takes;
//   - the resident memory the first instance adds (VmRSS before and after it was instantiated,
//     activated and run once);
//   - the threads the plugin starts, and how often they wake while the host is idle (their
//     voluntary and involuntary context switches over a quiet period) and the CPU time they use;
//   - whether it connects to an X display: a decoy display ":0" (the name an X client falls
//     back to when DISPLAY is unset) counts the connections made to it and closes each at once.
// The first plugin named is the yardstick: every other figure is also given as a ratio to it.
//
// Run it through bench/plugin_host_cost.sh, which pins it to one core, unsets DISPLAY and gives
// it a network namespace of its own (so that the decoy, an abstract socket, is the only display
// ":0" it can reach). Everything runs on the main thread except the decoy's accept loop.
//
//   ZentrelPluginHostCost [--blocks=N] [--rounds=N] [--idle-seconds=S] URI...

#include <lilv/lilv.h>
#include <lv2/atom/atom.h>
#include <lv2/atom/util.h>
#include <lv2/buf-size/buf-size.h>
#include <lv2/core/lv2.h>
#include <lv2/log/log.h>
#include <lv2/midi/midi.h>
#include <lv2/options/options.h>
#include <lv2/parameters/parameters.h>
#include <lv2/urid/urid.h>

#include "HostCostMeasures.h"

#include <dirent.h>
#include <sched.h>
#include <sys/socket.h>
#include <sys/un.h>
#include <unistd.h>

#include <algorithm>
#include <atomic>
#include <cerrno>
#include <chrono>
#include <cstdarg>
#include <cstddef>
#include <cstdint>
#include <cstdio>
#include <cstdlib>
#include <cstring>
#include <fstream>
#include <map>
#include <memory>
#include <set>
#include <sstream>
#include <string>
#include <thread>
#include <vector>

namespace
{
int fail (const std::string& message, int status = 1)
{
    std::fprintf (stderr, "%s\n", message.c_str());
    return status;
}

constexpr std::uint32_t maxBlockLength = 1024;
constexpr std::uint32_t atomCapacity = 1u << 16; // bytes per MIDI port buffer

//==============================================================================
// The host's features: urid:map and unmap over one table, log:log, options with the block
// lengths, sequence size and sample rate, and bufsz:boundedBlockLength, as Ardour offers them.
class HostFeatures
{
public:
    HostFeatures()
    {
        const auto atomInt = urid (LV2_ATOM__Int);
        const auto atomFloat = urid (LV2_ATOM__Float);
        const auto option = [this] (const char* key, LV2_URID type, const void* value)
        {
            return LV2_Options_Option { LV2_OPTIONS_INSTANCE, 0, urid (key), sizeof (std::int32_t), type, value };
        };
        options = { option (LV2_BUF_SIZE__minBlockLength, atomInt, &minBlock),
                    option (LV2_BUF_SIZE__maxBlockLength, atomInt, &maxBlock),
                    option (LV2_BUF_SIZE__sequenceSize, atomInt, &sequenceSize),
                    option (LV2_PARAMETERS__sampleRate, atomFloat, &sampleRate),
                    LV2_Options_Option { LV2_OPTIONS_INSTANCE, 0, 0, 0, 0, nullptr } };

        features = { { LV2_URID__map, &map },
                     { LV2_URID__unmap, &unmap },
                     { LV2_LOG__log, &log },
                     { LV2_OPTIONS__options, options.data() },
                     { LV2_BUF_SIZE__boundedBlockLength, nullptr } };

        for (auto& f : features)
            featurePointers.push_back (&f);

        featurePointers.push_back (nullptr);
    }

    HostFeatures (const HostFeatures&) = delete;
    HostFeatures& operator= (const HostFeatures&) = delete;

    const LV2_Feature* const* list() const noexcept { return featurePointers.data(); }
    LV2_URID urid (const char* uri) { return mapUri (this, uri); }
    double rate() const noexcept { return sampleRate; }

private:
    static LV2_URID mapUri (LV2_URID_Map_Handle handle, const char* uri)
    {
        auto& table = static_cast<HostFeatures*> (handle)->uris;
        const auto found = std::find (table.begin(), table.end(), uri);

        if (found != table.end())
            return (LV2_URID) (found - table.begin()) + 1;

        table.emplace_back (uri);
        return (LV2_URID) table.size();
    }

    static const char* unmapUrid (LV2_URID_Unmap_Handle handle, LV2_URID id)
    {
        const auto& table = static_cast<HostFeatures*> (handle)->uris;
        return id >= 1 && id <= table.size() ? table[id - 1].c_str() : nullptr;
    }

    static int logVprintf (LV2_Log_Handle, LV2_URID, const char* format, va_list args)
    {
        return std::vfprintf (stderr, format, args);
    }

    static int logPrintf (LV2_Log_Handle handle, LV2_URID type, const char* format, ...)
    {
        va_list args;
        va_start (args, format);
        const auto length = logVprintf (handle, type, format, args);
        va_end (args);
        return length;
    }

    std::vector<std::string> uris;
    LV2_URID_Map map { this, &HostFeatures::mapUri };
    LV2_URID_Unmap unmap { this, &HostFeatures::unmapUrid };
    LV2_Log_Log log { this, &HostFeatures::logPrintf, &HostFeatures::logVprintf };
    std::int32_t minBlock = 1, maxBlock = (std::int32_t) maxBlockLength, sequenceSize = (std::int32_t) atomCapacity;
    float sampleRate = 48000.0f;
    std::vector<LV2_Options_Option> options;
    std::vector<LV2_Feature> features;
    std::vector<const LV2_Feature*> featurePointers;
};

//==============================================================================
// One instance with every port connected: audio ports to silent buffers, control ports to their
// defaults, MIDI atom ports to an input sequence (empty or one note) and an output buffer.
class Instance
{
public:
    Instance (LilvWorld* world, const LilvPlugin* p, HostFeatures& host) : plugin (p)
    {
        midiEvent = host.urid (LV2_MIDI__MidiEvent);
        atomSequence = host.urid (LV2_ATOM__Sequence);
        atomChunk = host.urid (LV2_ATOM__Chunk);

        const auto started = std::chrono::steady_clock::now();
        instance = lilv_plugin_instantiate (plugin, host.rate(), host.list());
        instantiateSeconds = std::chrono::duration<double> (std::chrono::steady_clock::now() - started).count();

        if (instance == nullptr)
            return;

        LilvNode* input = lilv_new_uri (world, LV2_CORE__InputPort);
        LilvNode* audio = lilv_new_uri (world, LV2_CORE__AudioPort);
        LilvNode* control = lilv_new_uri (world, LV2_CORE__ControlPort);
        LilvNode* atomPort = lilv_new_uri (world, LV2_ATOM__AtomPort);

        const auto numPorts = lilv_plugin_get_num_ports (plugin);
        controls.assign (numPorts, 0.0f);
        midiIn.assign (atomCapacity / sizeof (std::uint64_t), 0);
        midiOut.assign (atomCapacity / sizeof (std::uint64_t), 0);
        audioBuffers.reserve (numPorts);

        for (std::uint32_t i = 0; i < numPorts; ++i)
        {
            const auto* port = lilv_plugin_get_port_by_index (plugin, i);
            void* data = nullptr;

            if (lilv_port_is_a (plugin, port, audio))
            {
                audioBuffers.emplace_back (maxBlockLength, 0.0f);
                data = audioBuffers.back().data();
            }
            else if (lilv_port_is_a (plugin, port, control))
            {
                LilvNode* defaultValue = nullptr;
                lilv_port_get_range (plugin, port, &defaultValue, nullptr, nullptr);

                if (defaultValue != nullptr)
                    controls[i] = lilv_node_as_float (defaultValue);

                lilv_node_free (defaultValue);
                data = &controls[i];
            }
            else if (lilv_port_is_a (plugin, port, atomPort))
            {
                data = lilv_port_is_a (plugin, port, input) ? midiIn.data() : midiOut.data();
            }

            lilv_instance_connect_port (instance, i, data);
        }

        for (auto* node : { input, audio, control, atomPort })
            lilv_node_free (node);

        lilv_instance_activate (instance);
    }

    ~Instance()
    {
        if (instance != nullptr)
        {
            lilv_instance_deactivate (instance);
            lilv_instance_free (instance);
        }
    }

    Instance (const Instance&) = delete;
    Instance& operator= (const Instance&) = delete;

    bool valid() const noexcept { return instance != nullptr; }
    double instantiationSeconds() const noexcept { return instantiateSeconds; }

    // The input of the following blocks: nothing, or one note at the block's first frame whose
    // status alternates between note on and note off from block to block.
    void setNotePerBlock (bool withNote)
    {
        auto* in = reinterpret_cast<LV2_Atom_Sequence*> (midiIn.data());
        in->atom.type = atomSequence;
        in->atom.size = sizeof (LV2_Atom_Sequence_Body);
        in->body.unit = 0;
        in->body.pad = 0;
        note = nullptr;

        if (! withNote)
            return;

        auto* event = lv2_atom_sequence_end (&in->body, in->atom.size);
        event->time.frames = 0;
        event->body.size = 3;
        event->body.type = midiEvent;
        note = reinterpret_cast<std::uint8_t*> (event + 1);
        note[0] = 0x80;
        note[1] = 60;
        note[2] = 100;
        in->atom.size += lv2_atom_pad_size ((std::uint32_t) sizeof (LV2_Atom_Event) + 3);
    }

    // One block, as a host runs it: the output buffer's capacity written into it, the note's
    // status flipped, then run().
    void runBlock (std::uint32_t frames)
    {
        auto* out = reinterpret_cast<LV2_Atom_Sequence*> (midiOut.data());
        out->atom.type = atomChunk;
        out->atom.size = atomCapacity - (std::uint32_t) sizeof (LV2_Atom);

        if (note != nullptr)
            note[0] = note[0] == 0x90 ? 0x80 : 0x90;

        lilv_instance_run (instance, frames);
    }

    // The MIDI events the last block wrote.
    int midiEventsOut() const
    {
        const auto* out = reinterpret_cast<const LV2_Atom_Sequence*> (midiOut.data());
        int count = 0;

        if (out->atom.type != atomSequence)
            return 0;

        LV2_ATOM_SEQUENCE_FOREACH (out, event)
            count += event->body.type == midiEvent ? 1 : 0;

        return count;
    }

private:
    const LilvPlugin* plugin;
    LilvInstance* instance = nullptr;
    double instantiateSeconds = 0.0;
    LV2_URID midiEvent = 0, atomSequence = 0, atomChunk = 0;
    std::vector<std::vector<float>> audioBuffers;
    std::vector<float> controls;
    std::vector<std::uint64_t> midiIn, midiOut; // 64-bit words keep the atoms 8-byte aligned
    std::uint8_t* note = nullptr;
};

//==============================================================================
struct Measured
{
    std::string uri, name;
    std::unique_ptr<Instance> instance;
    double firstInstantiateSeconds = 0.0, secondInstantiateSeconds = 0.0;
    long residentAddedKilobytes = 0;
    int displayConnections = 0;
    std::vector<int> addedThreads;
    std::map<int, std::string> threadNames;
    double wakeupsPerSecond = 0.0, cpuPercent = 0.0;
    std::vector<double> nanosecondsPerBlock; // one per case
    std::vector<int> eventsOutPerBlock;      // one per case, from the check before timing
};

} // namespace

int main (int argc, char** argv)
{
    using namespace HostCostMeasures;

    int blocks = 20000, rounds = 31;
    double idleSeconds = 2.0;
    std::vector<std::string> uris;

    for (int i = 1; i < argc; ++i)
    {
        const std::string argument = argv[i];

        if (! argumentValue (argument, "blocks").empty())
            blocks = std::max (1, std::atoi (argumentValue (argument, "blocks").c_str()));
        else if (! argumentValue (argument, "rounds").empty())
            rounds = std::max (1, std::atoi (argumentValue (argument, "rounds").c_str()));
        else if (! argumentValue (argument, "idle-seconds").empty())
            idleSeconds = std::max (0.1, std::atof (argumentValue (argument, "idle-seconds").c_str()));
        else if (argument.rfind ("--", 0) == 0)
            return fail ("unknown option " + argument, 2);
        else
            uris.push_back (argument);
    }

    if (uris.empty())
        return fail (std::string ("usage: ") + argv[0] + " [--blocks=N] [--rounds=N] [--idle-seconds=S] URI...\n"
                     "  the first URI is the yardstick", 2);

    DecoyDisplay decoy;

    if (! decoy.listening())
        return fail (decoy.whyNot());

    LilvWorld* world = lilv_world_new();
    lilv_world_load_all (world);
    HostFeatures host;

    const std::vector<Case> cases { { 64, false, "run(), 64 frames, no notes (ns)" },
                                    { 64, true, "run(), 64 frames, a note per block (ns)" },
                                    { 1024, false, "run(), 1024 frames, no notes (ns)" },
                                    { 1024, true, "run(), 1024 frames, a note per block (ns)" } };
    std::vector<Measured> plugins;

    // First instances, one plugin after the other: what each adds to the process.
    for (const auto& uri : uris)
    {
        LilvNode* uriNode = lilv_new_uri (world, uri.c_str());
        const auto* plugin = lilv_plugins_get_by_uri (lilv_world_get_all_plugins (world), uriNode);
        lilv_node_free (uriNode);

        if (plugin == nullptr)
            return fail ("no bundle on LV2_PATH describes " + uri);

        Measured m;
        m.uri = uri;
        LilvNode* name = lilv_plugin_get_name (plugin);
        m.name = name != nullptr ? lilv_node_as_string (name) : uri;
        lilv_node_free (name);

        const auto threadsBefore = threadIds();
        const auto residentBefore = residentKilobytes();
        const auto connectionsBefore = decoy.connectionsSoFar();

        m.instance = std::make_unique<Instance> (world, plugin, host);

        if (! m.instance->valid())
            return fail (uri + " did not instantiate");

        m.instance->setNotePerBlock (false);
        m.instance->runBlock (maxBlockLength);
        m.firstInstantiateSeconds = m.instance->instantiationSeconds();
        m.residentAddedKilobytes = residentKilobytes() - residentBefore;
        m.displayConnections = decoy.connectionsSoFar() - connectionsBefore;

        for (const auto tid : threadIds())
        {
            if (threadsBefore.count (tid) == 0)
            {
                m.addedThreads.push_back (tid);
                m.threadNames[tid] = readFirstLine ("/proc/self/task/" + std::to_string (tid) + "/comm");
            }
        }

        plugins.push_back (std::move (m));
    }

    // What each plugin writes for the blocks of each case, checked before timing them.
    for (auto& m : plugins)
    {
        for (const auto& c : cases)
        {
            m.instance->setNotePerBlock (c.note);
            int events = 0;

            for (int b = 0; b < 2; ++b) // a note on, then a note off
            {
                m.instance->runBlock (c.frames);
                events += m.instance->midiEventsOut();
            }

            m.eventsOutPerBlock.push_back (events);
        }
    }

    // Per-block time: in every round each plugin runs a batch of blocks in turn, so that a
    // disturbance of the machine falls on all of them alike; the median round counts.
    for (std::size_t c = 0; c < cases.size(); ++c)
    {
        std::vector<std::vector<double>> perRound (plugins.size());

        for (auto& m : plugins)
        {
            m.instance->setNotePerBlock (cases[c].note);

            for (int b = 0; b < blocks / 10; ++b) // warm up
                m.instance->runBlock (cases[c].frames);
        }

        for (int r = 0; r < rounds; ++r)
        {
            for (std::size_t p = 0; p < plugins.size(); ++p)
            {
                auto& instance = *plugins[p].instance;
                const auto started = std::chrono::steady_clock::now();

                for (int b = 0; b < blocks; ++b)
                    instance.runBlock (cases[c].frames);

                const auto elapsed = std::chrono::duration<double, std::nano> (std::chrono::steady_clock::now() - started).count();
                perRound[p].push_back (elapsed / blocks);
            }
        }

        for (std::size_t p = 0; p < plugins.size(); ++p)
            plugins[p].nanosecondsPerBlock.push_back (median (perRound[p]));
    }

    // The idle host: no run() calls; what the plugins' own threads do meanwhile.
    std::map<int, ThreadCounters> idleStart;

    for (const auto& m : plugins)
        for (const auto tid : m.addedThreads)
            idleStart[tid] = countersOf (tid);

    std::this_thread::sleep_for (std::chrono::duration<double> (idleSeconds));

    for (auto& m : plugins)
    {
        long long switches = 0, cpu = 0;

        for (const auto tid : m.addedThreads)
        {
            const auto now = countersOf (tid);
            switches += now.contextSwitches - idleStart[tid].contextSwitches;
            cpu += now.cpuNanoseconds - idleStart[tid].cpuNanoseconds;
        }

        m.wakeupsPerSecond = (double) switches / idleSeconds;
        m.cpuPercent = 100.0 * (double) cpu / (idleSeconds * 1.0e9);
    }

    // A second instance of each, beside the first: what instantiation costs once the library is in.
    for (auto& m : plugins)
    {
        LilvNode* uriNode = lilv_new_uri (world, m.uri.c_str());
        const auto* plugin = lilv_plugins_get_by_uri (lilv_world_get_all_plugins (world), uriNode);
        lilv_node_free (uriNode);
        Instance second (world, plugin, host);
        m.secondInstantiateSeconds = second.instantiationSeconds();
    }

    //==========================================================================
    const char* display = std::getenv ("DISPLAY");
    std::printf ("One process, one instance per plugin; CPUs allowed: %s; DISPLAY %s; network interfaces: %s\n",
                 pinnedCpus().c_str(), display == nullptr ? "unset" : ("= " + std::string (display)).c_str(),
                 networkInterfaces().c_str());
    std::printf ("run(): median of %d rounds of %d blocks each; idle: %.1f s with no run() calls\n\n", rounds, blocks, idleSeconds);

    const auto& yardstick = plugins.front();
    std::string header = "| |", rule = "|---|";

    for (const auto& m : plugins)
    {
        header += " " + m.name + " |";
        rule += "---|";
    }

    std::printf ("%s\n%s\n", header.c_str(), rule.c_str());

    const auto row = [&] (const std::string& label, auto value, int decimals, bool withRatio)
    {
        std::string line = "| " + label + " |";

        for (const auto& m : plugins)
            line += " " + fixed (value (m), decimals) + (withRatio && &m != &yardstick ? ratioText (value (m), value (yardstick)) : "") + " |";

        std::printf ("%s\n", line.c_str());
    };

    for (std::size_t c = 0; c < cases.size(); ++c)
        row (cases[c].label, [c] (const Measured& m) { return m.nanosecondsPerBlock[c]; }, 1, true);

    row ("first instance: instantiate (us)", [] (const Measured& m) { return m.firstInstantiateSeconds * 1.0e6; }, 0, true);
    row ("second instance: instantiate (us)", [] (const Measured& m) { return m.secondInstantiateSeconds * 1.0e6; }, 0, true);
    row ("first instance: resident memory added (MB)", [] (const Measured& m) { return (double) m.residentAddedKilobytes / 1024.0; }, 2, true);
    row ("threads added", [] (const Measured& m) { return (double) m.addedThreads.size(); }, 0, false);
    row ("idle: wakeups of those threads per second", [] (const Measured& m) { return m.wakeupsPerSecond; }, 0, false);
    row ("idle: CPU of those threads (% of a core)", [] (const Measured& m) { return m.cpuPercent; }, 2, false);
    row ("connections to display :0 at instantiation", [] (const Measured& m) { return (double) m.displayConnections; }, 0, false);

    for (std::size_t c = 0; c < cases.size(); ++c)
        if (cases[c].note)
            row ("MIDI events out per note on + note off, " + std::to_string (cases[c].frames) + " frames",
                 [c] (const Measured& m) { return (double) m.eventsOutPerBlock[c]; }, 0, false);

    std::printf ("\nThreads the plugins started (a thread its creator does not name keeps the host's name):\n");

    for (const auto& m : plugins)
    {
        std::ostringstream names;

        for (const auto& [tid, name] : m.threadNames)
            names << (names.tellp() > 0 ? ", " : "") << '"' << name << "\" (tid " << tid << ")";

        std::printf ("  %s: %s\n", m.name.c_str(), m.threadNames.empty() ? "none" : names.str().c_str());
    }

    // What a MIDI effect should cost at most, against the yardstick measured in this run.
    std::printf ("\nGoals (per block at most 2x the yardstick in every case; first instance at most 10x its\n"
                 "instantiation time and 1 MB; no idle wakeups; no display connection):\n");

    for (const auto& m : plugins)
    {
        if (&m == &yardstick)
            continue;

        auto worstRatio = 0.0;

        for (std::size_t c = 0; c < cases.size(); ++c)
            worstRatio = std::max (worstRatio, m.nanosecondsPerBlock[c] / std::max (1.0e-9, yardstick.nanosecondsPerBlock[c]));

        const auto instantiateRatio = m.firstInstantiateSeconds / std::max (1.0e-12, yardstick.firstInstantiateSeconds);
        const auto megabytes = (double) m.residentAddedKilobytes / 1024.0;
        const auto met = [] (bool ok) { return ok ? "met" : "NOT met"; };

        std::printf ("  %s: per block %.1fx at worst (%s); instantiation %.1fx (%s); %.2f MB (%s); %.0f wakeups/s (%s); "
                     "%d display connections (%s)\n",
                     m.name.c_str(), worstRatio, met (worstRatio <= 2.0), instantiateRatio, met (instantiateRatio <= 10.0),
                     megabytes, met (megabytes <= 1.0), m.wakeupsPerSecond, met (m.wakeupsPerSecond == 0.0),
                     m.displayConnections, met (m.displayConnections == 0));
    }

    plugins.clear();
    lilv_world_free (world);
    return 0;
}
