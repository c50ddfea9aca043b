// What a VST3 MIDI plugin costs the host that runs it, measured side by side for several bundles
// in one process: a small host of our own over the VST3 SDK's interfaces that keeps one
// instance (component and controller) of each plugin alive and reports, per plugin,
//   - the time of one process() call at 64 and 1024 frames, with no events and with one note
//     per block (note on and note off in turn), through an event bus in and out;
//   - how long the first instance takes (loading the module, entering it, its factory, the
//     component and the controller made, initialised and set up for processing), and a second;
//   - the resident memory the first instance adds;
//   - the threads the plugin starts, and how often they wake while the host is idle and the CPU
//     time they use;
//   - the connections it makes to a decoy X display ":0" (the name an X client falls back to
//     when DISPLAY is unset).
// The first bundle named is the yardstick: every other figure is also given as a ratio to it.
// Several bundles may carry the same class IDs (the framework's VST3 and ours): each module is
// loaded on its own and asked for its own factory.
//
// Run it through bench/vst3_host_cost.sh (pinned to one core, DISPLAY unset, in network and
// mount namespaces of its own).
//
//   ZentrelVst3HostCost [--blocks=N] [--rounds=N] [--idle-seconds=S] BUNDLE...

// This unit defines the interfaces' IDs.
#define INIT_CLASS_IID

#include <pluginterfaces/base/funknown.h>
#include <pluginterfaces/base/ibstream.h>
#include <pluginterfaces/base/ipluginbase.h>
#include <pluginterfaces/vst/ivstaudioprocessor.h>
#include <pluginterfaces/vst/ivstcomponent.h>
#include <pluginterfaces/vst/ivsteditcontroller.h>
#include <pluginterfaces/vst/ivstevents.h>
#include <pluginterfaces/vst/ivstmessage.h>
#include <pluginterfaces/vst/ivstparameterchanges.h>

#include "HostCostMeasures.h"
#include "plugin/Vst3Unknown.h"

#include <dlfcn.h>

#include <algorithm>
#include <chrono>
#include <cstdio>
#include <cstdlib>
#include <cstring>
#include <filesystem>
#include <map>
#include <memory>
#include <sstream>
#include <string>
#include <thread>
#include <vector>

using namespace Steinberg;

namespace
{
int fail (const std::string& message, int status = 1)
{
    std::fprintf (stderr, "%s\n", message.c_str());
    return status;
}

//==============================================================================
// What the host hands a plugin: a stream over memory, an event list, no parameter changes.

class MemoryStream final : public Vst3Unknown::RefCounted<Vst3Unknown::Direct<IBStream>>
{
public:
    tresult PLUGIN_API read (void* buffer, int32 numBytes, int32* numBytesRead) override
    {
        const auto count = (std::size_t) std::max<int32> (0, std::min<int32> (numBytes, (int32) (bytes.size() - position)));
        std::memcpy (buffer, bytes.data() + position, count);
        position += count;

        if (numBytesRead != nullptr)
            *numBytesRead = (int32) count;

        return kResultOk;
    }

    tresult PLUGIN_API write (void* buffer, int32 numBytes, int32* numBytesWritten) override
    {
        const auto* data = static_cast<const unsigned char*> (buffer);
        bytes.resize (std::max (bytes.size(), position + (std::size_t) numBytes));
        std::memcpy (bytes.data() + position, data, (std::size_t) numBytes);
        position += (std::size_t) numBytes;

        if (numBytesWritten != nullptr)
            *numBytesWritten = numBytes;

        return kResultOk;
    }

    tresult PLUGIN_API seek (int64 pos, int32 mode, int64* result) override
    {
        const auto base = mode == kIBSeekSet ? 0 : (mode == kIBSeekCur ? (int64) position : (int64) bytes.size());
        position = (std::size_t) std::clamp<int64> (base + pos, 0, (int64) bytes.size());

        if (result != nullptr)
            *result = (int64) position;

        return kResultOk;
    }

    tresult PLUGIN_API tell (int64* pos) override
    {
        if (pos != nullptr)
            *pos = (int64) position;

        return kResultOk;
    }

private:
    std::vector<unsigned char> bytes;
    std::size_t position = 0;
};

class EventList final : public Vst3Unknown::Static<Vst3Unknown::Direct<Vst::IEventList>>
{
public:
    EventList() { events.reserve (4096); }

    int32 PLUGIN_API getEventCount() override { return (int32) events.size(); }

    tresult PLUGIN_API getEvent (int32 index, Vst::Event& e) override
    {
        if (index < 0 || index >= (int32) events.size())
            return kInvalidArgument;

        e = events[(std::size_t) index];
        return kResultOk;
    }

    tresult PLUGIN_API addEvent (Vst::Event& e) override
    {
        if (events.size() == events.capacity())
            return kOutOfMemory; // a host's list does not grow on the audio thread

        events.push_back (e);
        return kResultOk;
    }

    void clear() noexcept { events.clear(); }

private:
    std::vector<Vst::Event> events;
};

class NoParameterChanges final : public Vst3Unknown::Static<Vst3Unknown::Direct<Vst::IParameterChanges>>
{
public:
    int32 PLUGIN_API getParameterCount() override { return 0; }
    Vst::IParamValueQueue* PLUGIN_API getParameterData (int32) override { return nullptr; }
    Vst::IParamValueQueue* PLUGIN_API addParameterData (const Vst::ParamID&, int32& index) override
    {
        index = 0;
        return nullptr;
    }
};

//==============================================================================
/** One loaded module: its shared object entered, and its factory. */
class Module
{
public:
    explicit Module (const std::filesystem::path& bundle)
    {
        const auto name = bundle.stem().string();
        const auto library = bundle / "Contents" / "x86_64-linux" / (name + ".so");
        handle = dlopen (library.c_str(), RTLD_NOW | RTLD_LOCAL);

        if (handle == nullptr)
        {
            problem = dlerror();
            return;
        }

        using Entry = bool (*) (void*);
        using GetFactory = IPluginFactory* (PLUGIN_API*) ();
        auto entry = reinterpret_cast<Entry> (dlsym (handle, "ModuleEntry"));
        auto getFactory = reinterpret_cast<GetFactory> (dlsym (handle, "GetPluginFactory"));

        if (entry == nullptr || getFactory == nullptr || ! entry (handle) || (factory = getFactory()) == nullptr)
            problem = "no module entry or factory in " + library.string();
    }

    // Modules stay loaded to the end of the process, as a host keeps them (the framework's may
    // not survive being unloaded with its message thread running).
    Module (const Module&) = delete;
    Module& operator= (const Module&) = delete;

    bool valid() const noexcept { return problem.empty(); }
    const std::string& whyNot() const noexcept { return problem; }
    IPluginFactory* getFactory() const noexcept { return factory; }

private:
    void* handle = nullptr;
    IPluginFactory* factory = nullptr;
    std::string problem;
};

template <typename Interface>
Interface* createFrom (IPluginFactory& factory, const TUID classId)
{
    void* object = nullptr;
    return factory.createInstance (classId, Interface::iid, &object) == kResultOk ? static_cast<Interface*> (object) : nullptr;
}

template <typename Interface>
Interface* queried (FUnknown* object)
{
    void* result = nullptr;
    return object != nullptr && object->queryInterface (Interface::iid, &result) == kResultOk ? static_cast<Interface*> (result) : nullptr;
}

constexpr int maxBlockLength = 1024;

/** One instance, set up as a host sets one up for processing MIDI. */
class Instance
{
public:
    explicit Instance (IPluginFactory& factory)
    {
        PClassInfo info {};

        for (int32 i = 0; i < factory.countClasses(); ++i)
            if (factory.getClassInfo (i, &info) == kResultOk && std::strcmp (info.category, kVstAudioEffectClass) == 0)
                component = createFrom<Vst::IComponent> (factory, info.cid);

        if (component == nullptr || component->initialize (nullptr) != kResultOk)
            return;

        TUID controllerId {};

        if (component->getControllerClassId (controllerId) == kResultOk)
            controller = createFrom<Vst::IEditController> (factory, controllerId);

        if (controller == nullptr)
            controller = queried<Vst::IEditController> (component);

        if (controller != nullptr)
        {
            controller->initialize (nullptr);

            // The framework's component and controller find each other through their connection points.
            componentPoint = queried<Vst::IConnectionPoint> (component);
            controllerPoint = queried<Vst::IConnectionPoint> (controller);

            if (componentPoint != nullptr && controllerPoint != nullptr)
            {
                componentPoint->connect (controllerPoint);
                controllerPoint->connect (componentPoint);
            }

            MemoryStream state;
            component->getState (&state);
            state.seek (0, IBStream::kIBSeekSet, nullptr);
            controller->setComponentState (&state);
        }

        processor = queried<Vst::IAudioProcessor> (component);

        if (processor == nullptr)
            return;

        processor->setBusArrangements (nullptr, 0, nullptr, 0);
        Vst::ProcessSetup setup { Vst::kRealtime, Vst::kSample32, maxBlockLength, 48000.0 };
        processor->setupProcessing (setup);
        component->activateBus (Vst::kEvent, Vst::kInput, 0, true);
        component->activateBus (Vst::kEvent, Vst::kOutput, 0, true);
        component->setActive (true);
        processor->setProcessing (true);

        data.symbolicSampleSize = Vst::kSample32;
        data.processMode = Vst::kRealtime;
        data.inputEvents = &input;
        data.outputEvents = &output;
        data.inputParameterChanges = &noChanges;
        data.processContext = &context;
        context.sampleRate = 48000.0;
        ready = true;
    }

    ~Instance()
    {
        if (processor != nullptr)
        {
            processor->setProcessing (false);
            component->setActive (false);
            processor->release();
        }

        if (componentPoint != nullptr && controllerPoint != nullptr)
        {
            componentPoint->disconnect (controllerPoint);
            controllerPoint->disconnect (componentPoint);
        }

        for (auto* point : { componentPoint, controllerPoint })
            if (point != nullptr)
                point->release();

        if (controller != nullptr)
        {
            controller->terminate();
            controller->release();
        }

        if (component != nullptr)
        {
            component->terminate();
            component->release();
        }
    }

    Instance (const Instance&) = delete;
    Instance& operator= (const Instance&) = delete;

    bool valid() const noexcept { return ready; }

    void setNotePerBlock (bool withNote) noexcept { notePerBlock = withNote; }

    /** One block: the input event (a note on or off in turn) at offset 0, then process(). */
    void runBlock (int frames) noexcept
    {
        input.clear();
        output.clear();

        if (notePerBlock)
        {
            Vst::Event e {};
            noteIsOn = ! noteIsOn;
            e.type = noteIsOn ? Vst::Event::kNoteOnEvent : Vst::Event::kNoteOffEvent;

            if (noteIsOn)
                e.noteOn = { 0, 60, 0.0f, 100.0f / 127.0f, 0, -1 };
            else
                e.noteOff = { 0, 60, 0.0f, -1, 0.0f };

            input.addEvent (e);
        }

        data.numSamples = frames;
        processor->process (data);
    }

    int eventsOut() noexcept { return output.getEventCount(); }

private:
    Vst::IComponent* component = nullptr;
    Vst::IEditController* controller = nullptr;
    Vst::IConnectionPoint* componentPoint = nullptr;
    Vst::IConnectionPoint* controllerPoint = nullptr;
    Vst::IAudioProcessor* processor = nullptr;
    EventList input, output;
    NoParameterChanges noChanges;
    Vst::ProcessContext context {};
    Vst::ProcessData data {};
    bool ready = false, notePerBlock = false, noteIsOn = false;
};

struct Measured
{
    std::string name;
    std::unique_ptr<Module> module;
    std::unique_ptr<Instance> instance;
    double firstSeconds = 0.0, secondSeconds = 0.0;
    long residentAddedKilobytes = 0;
    int displayConnections = 0;
    std::vector<int> addedThreads;
    std::map<int, std::string> threadNames;
    double wakeupsPerSecond = 0.0, cpuPercent = 0.0;
    std::vector<double> nanosecondsPerBlock;
    std::vector<int> eventsOutPerBlock;
};
} // namespace

int main (int argc, char** argv)
{
    using namespace HostCostMeasures;

    int blocks = 20000, rounds = 31;
    double idleSeconds = 2.0;
    std::vector<std::string> bundles;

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
            bundles.push_back (argument);
    }

    if (bundles.empty())
        return fail (std::string ("usage: ") + argv[0] + " [--blocks=N] [--rounds=N] [--idle-seconds=S] BUNDLE...\n"
                     "  the first bundle is the yardstick", 2);

    DecoyDisplay decoy;

    if (! decoy.listening())
        return fail (decoy.whyNot());

    const std::vector<Case> cases { { 64, false, "process(), 64 frames, no notes (ns)" },
                                    { 64, true, "process(), 64 frames, a note per block (ns)" },
                                    { 1024, false, "process(), 1024 frames, no notes (ns)" },
                                    { 1024, true, "process(), 1024 frames, a note per block (ns)" } };
    std::vector<Measured> plugins;

    // First instances, one plugin after the other: what each adds to the process.
    for (const auto& bundle : bundles)
    {
        Measured m;
        m.name = std::filesystem::path (bundle).parent_path().filename().string() + "/" + std::filesystem::path (bundle).filename().string();

        const auto threadsBefore = threadIds();
        const auto residentBefore = residentKilobytes();
        const auto connectionsBefore = decoy.connectionsSoFar();
        const auto started = std::chrono::steady_clock::now();

        m.module = std::make_unique<Module> (bundle);

        if (! m.module->valid())
            return fail (bundle + ": " + m.module->whyNot());

        m.instance = std::make_unique<Instance> (*m.module->getFactory());
        m.firstSeconds = std::chrono::duration<double> (std::chrono::steady_clock::now() - started).count();

        if (! m.instance->valid())
            return fail (bundle + " did not make a processing instance");

        m.instance->runBlock (maxBlockLength);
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
                m.instance->runBlock ((int) c.frames);
                events += m.instance->eventsOut();
            }

            m.eventsOutPerBlock.push_back (events);
        }
    }

    // Per-block time: in every round each plugin runs a batch of blocks in turn; the median round counts.
    for (std::size_t c = 0; c < cases.size(); ++c)
    {
        std::vector<std::vector<double>> perRound (plugins.size());

        for (auto& m : plugins)
        {
            m.instance->setNotePerBlock (cases[c].note);

            for (int b = 0; b < blocks / 10; ++b) // warm up
                m.instance->runBlock ((int) cases[c].frames);
        }

        for (int r = 0; r < rounds; ++r)
        {
            for (std::size_t p = 0; p < plugins.size(); ++p)
            {
                auto& instance = *plugins[p].instance;
                const auto started = std::chrono::steady_clock::now();

                for (int b = 0; b < blocks; ++b)
                    instance.runBlock ((int) cases[c].frames);

                const auto elapsed = std::chrono::duration<double, std::nano> (std::chrono::steady_clock::now() - started).count();
                perRound[p].push_back (elapsed / blocks);
            }
        }

        for (std::size_t p = 0; p < plugins.size(); ++p)
            plugins[p].nanosecondsPerBlock.push_back (median (perRound[p]));
    }

    // The idle host: no process() calls; what the plugins' own threads do meanwhile.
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

    // A second instance of each, beside the first: once the module is in.
    for (auto& m : plugins)
    {
        const auto started = std::chrono::steady_clock::now();
        Instance second (*m.module->getFactory());
        m.secondSeconds = std::chrono::duration<double> (std::chrono::steady_clock::now() - started).count();
    }

    //==========================================================================
    const char* display = std::getenv ("DISPLAY");
    std::printf ("One process, one instance per plugin; CPUs allowed: %s; DISPLAY %s; network interfaces: %s\n",
                 pinnedCpus().c_str(), display == nullptr ? "unset" : ("= " + std::string (display)).c_str(),
                 networkInterfaces().c_str());
    std::printf ("process(): median of %d rounds of %d blocks each; idle: %.1f s with no process() calls\n\n", rounds, blocks, idleSeconds);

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

    row ("first instance: module loaded, component and controller set up (us)", [] (const Measured& m) { return m.firstSeconds * 1.0e6; }, 0, true);
    row ("second instance (us)", [] (const Measured& m) { return m.secondSeconds * 1.0e6; }, 0, true);
    row ("first instance: resident memory added (MB)", [] (const Measured& m) { return (double) m.residentAddedKilobytes / 1024.0; }, 2, true);
    row ("threads added", [] (const Measured& m) { return (double) m.addedThreads.size(); }, 0, false);
    row ("idle: wakeups of those threads per second", [] (const Measured& m) { return m.wakeupsPerSecond; }, 0, false);
    row ("idle: CPU of those threads (% of a core)", [] (const Measured& m) { return m.cpuPercent; }, 2, false);
    row ("connections to display :0 at instantiation", [] (const Measured& m) { return (double) m.displayConnections; }, 0, false);

    for (std::size_t c = 0; c < cases.size(); ++c)
        if (cases[c].note)
            row ("events out per note on + note off, " + std::to_string (cases[c].frames) + " frames",
                 [c] (const Measured& m) { return (double) m.eventsOutPerBlock[c]; }, 0, false);

    std::printf ("\nThreads the plugins started (a thread its creator does not name keeps the host's name):\n");

    for (const auto& m : plugins)
    {
        std::ostringstream names;

        for (const auto& [tid, name] : m.threadNames)
            names << (names.tellp() > 0 ? ", " : "") << '"' << name << "\" (tid " << tid << ")";

        std::printf ("  %s: %s\n", m.name.c_str(), m.threadNames.empty() ? "none" : names.str().c_str());
    }

    // The instances go before the modules that made them; the modules stay loaded.
    for (auto& m : plugins)
    {
        m.instance.reset();
        m.module.release();
    }

    return 0;
}
