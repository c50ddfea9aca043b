/*
 * Loads an installed LV2 plugin through lilv, runs it block by block with MIDI events and control
 * values, and saves or restores its state; it can also read a plugin's description without
 * instantiating it. Describing uses a lilv world of its own and copies what it finds into plain
 * values. Loading fills an Impl that owns the world, the instance, the URID table and the port
 * buffers, connects each port and then activates the instance. Later calls work on that Impl:
 * setting a control writes a float the plugin already points to, so the next run sees it. Type
 * checks on events and state values rely on all URIDs coming from the one table.
 */
#include "Lv2TestHost.h"

#include <lilv/lilv.h>
#include <lv2/atom/atom.h>
#include <lv2/atom/util.h>
#include <lv2/buf-size/buf-size.h>
#include <lv2/core/lv2.h>
#include <lv2/log/log.h>
#include <lv2/midi/midi.h>
#include <lv2/options/options.h>
#include <lv2/parameters/parameters.h>
#include <lv2/port-props/port-props.h>
#include <lv2/state/state.h>
#include <lv2/patch/patch.h>
#include <lv2/urid/urid.h>

#include <algorithm>
#include <cstdarg>
#include <cstdio>
#include <cstring>

namespace
{
// Holds a lilv node and frees it.
struct Node
{
    Node (LilvNode* n) : node (n) {}
    ~Node() { lilv_node_free (node); }
    // A copy would free the same lilv node twice, so a Node stays in the scope that created it. A
    // Node must also be destroyed before its world, which holds when it is declared after the
    // world.
    Node (const Node&) = delete;
    Node& operator= (const Node&) = delete;
    operator const LilvNode*() const noexcept { return node; }

    LilvNode* node;
};

struct WorldDeleter
{
    // Freeing the world also frees the plugins and ports looked up in it, so a LilvPlugin pointer
    // must not be used after its World is gone.
    void operator() (LilvWorld* w) const { lilv_world_free (w); }
};

using World = std::unique_ptr<LilvWorld, WorldDeleter>;

World loadWorld()
{
    World world { lilv_world_new() };
    // Reads the bundles lilv finds on its search path, which LV2_PATH can set. Each call builds a
    // new world and reads them again.
    lilv_world_load_all (world.get());
    return world;
}

const LilvPlugin* findPlugin (LilvWorld* world, const std::string& uri)
{
    const Node uriNode { lilv_new_uri (world, uri.c_str()) };
    // The plugin returned belongs to the world and is not freed by the caller; it is null when no
    // loaded bundle describes the URI. The URI node is only needed for the lookup.
    return lilv_plugins_get_by_uri (lilv_world_get_all_plugins (world), uriNode);
}

enum class PortKind { audioIn, audioOut, controlIn, controlOut, midiIn, midiOut, other };

// Sorts a port by its LV2 classes, testing audio first, then control, then atom. An atom port
// counts as MIDI only if it also declares support for MIDI events, so an atom port without that,
// or a CV port, ends as other. A port that is not an input is taken as an output.
PortKind kindOf (LilvWorld* world, const LilvPlugin* plugin, const LilvPort* port)
{
    const Node input { lilv_new_uri (world, LV2_CORE__InputPort) };
    const Node audio { lilv_new_uri (world, LV2_CORE__AudioPort) };
    const Node control { lilv_new_uri (world, LV2_CORE__ControlPort) };
    const Node atomPort { lilv_new_uri (world, LV2_ATOM__AtomPort) };
    const Node midiEvent { lilv_new_uri (world, LV2_MIDI__MidiEvent) };

    const auto isInput = lilv_port_is_a (plugin, port, input);

    if (lilv_port_is_a (plugin, port, audio))
        return isInput ? PortKind::audioIn : PortKind::audioOut;

    if (lilv_port_is_a (plugin, port, control))
        return isInput ? PortKind::controlIn : PortKind::controlOut;

    if (lilv_port_is_a (plugin, port, atomPort) && lilv_port_supports_event (plugin, port, midiEvent))
        return isInput ? PortKind::midiIn : PortKind::midiOut;

    return PortKind::other;
}

// Room for a few thousand MIDI events per block; more than any plugin here asks for (rsz:minimumSize).
constexpr std::uint32_t atomCapacity = 1u << 16;
} // namespace

//==============================================================================
struct Lv2TestHost::Impl
{
    // Declared first, so it is destroyed last among the members; plugin points into it.
    World world = loadWorld();
    const LilvPlugin* plugin = nullptr;
    LilvInstance* instance = nullptr;

    // urid:map and urid:unmap over one table; a URID is its index + 1.
    std::vector<std::string> uris;
    // The map, unmap and log structs hold this object's address, and the plugin keeps pointers to
    // them. An Impl therefore has to stay where it was created; the host holds it by unique_ptr,
    // and moving that pointer does not move the Impl.
    LV2_URID_Map map { this, &Impl::mapUri };
    LV2_URID_Unmap unmap { this, &Impl::unmapUrid };

    // The options array points at these fields and at sampleRate rather than copying them, so they
    // must live as long as the plugin may read its options. load sets maxBlockLength.
    std::int32_t minBlockLength = 1, maxBlockLength = 0, sequenceSize = (std::int32_t) atomCapacity;
    float sampleRate = 48000.0f;
    std::vector<LV2_Options_Option> options;

    std::vector<std::vector<float>> audioBuffers;
    // One slot per port of whatever kind, so the port index is the index here and in symbols.
    // Control ports are connected to the addresses of these elements, so the vector must not be
    // resized once load has connected them.
    std::vector<float> controlValues;
    std::vector<std::string> symbols; // by port index
    std::vector<std::uint64_t> midiIn, midiOut;  // 64-bit words keep the atoms 8-byte aligned

    LV2_URID atomSequence = 0, atomChunk = 0, atomObject = 0, midiEventType = 0;

    // Looks the URI up by a linear search and appends it if it is new, so mapping the same URI
    // twice gives the same number. LV2 reserves URID 0 as invalid, hence the + 1: in load, the
    // sequence type is mapped first into an empty table and gets 1, the chunk type gets 2.
    static LV2_URID mapUri (LV2_URID_Map_Handle handle, const char* uri)
    {
        auto& table = static_cast<Impl*> (handle)->uris;
        const auto found = std::find (table.begin(), table.end(), uri);

        if (found != table.end())
            return (LV2_URID) (found - table.begin()) + 1;

        table.emplace_back (uri);
        return (LV2_URID) table.size();
    }

    static const char* unmapUrid (LV2_URID_Unmap_Handle handle, LV2_URID urid)
    {
        const auto& table = static_cast<Impl*> (handle)->uris;
        // Reverses mapUri: URID 1 reads table[0]. Zero and numbers past the end of the table give
        // null, which run checks for.
        return urid >= 1 && urid <= table.size() ? table[urid - 1].c_str() : nullptr;
    }

    LV2_URID urid (const char* uri) { return mapUri (this, uri); }

    // log:log: what the plugin logs is kept, for the reason of a refusal.
    std::string logged;
    LV2_Log_Log log { this, &Impl::logPrintf, &Impl::logVprintf };

    static int logVprintf (LV2_Log_Handle handle, LV2_URID, const char* format, va_list args)
    {
        char text[1024];
        const auto length = std::vsnprintf (text, sizeof (text), format, args);
        // Messages are appended one after another. Text longer than 1023 characters is cut to fit
        // the buffer, while the length returned is that of the whole message, as with vsnprintf.
        static_cast<Impl*> (handle)->logged += text;
        return length;
    }

    static int logPrintf (LV2_Log_Handle handle, LV2_URID type, const char* format, ...)
    {
        va_list args;
        va_start (args, format);
        // The variadic entry point only packs its arguments and hands them on, so both log
        // functions write to the same string.
        const auto length = logVprintf (handle, type, format, args);
        va_end (args);
        return length;
    }

    // The body runs before the members are destroyed, so the plugin is shut down while its
    // buffers, URID table and world still exist. After a failed load there is no instance and
    // nothing to shut down.
    ~Impl()
    {
        if (instance != nullptr)
        {
            lilv_instance_deactivate (instance);
            lilv_instance_free (instance);
        }
    }
};

Lv2TestHost::Lv2TestHost (std::unique_ptr<Impl> i) : impl (std::move (i)) {}
// Defined here, after Impl, because unique_ptr needs the complete type to delete it.
Lv2TestHost::~Lv2TestHost() = default;

namespace
{
float floatOf (LilvWorld* world, const LilvNode* subject, const char* predicateUri)
{
    const Node predicate { lilv_new_uri (world, predicateUri) };
    const Node value { lilv_world_get (world, subject, predicate, nullptr) };
    // A missing value reads as 0, so a caller cannot tell it from a stated 0. textOf does the same
    // with an empty string.
    return value.node != nullptr ? lilv_node_as_float (value) : 0.0f;
}

std::string textOf (LilvWorld* world, const LilvNode* subject, const char* predicateUri)
{
    const Node predicate { lilv_new_uri (world, predicateUri) };
    const Node value { lilv_world_get (world, subject, predicate, nullptr) };
    return value.node != nullptr ? lilv_node_as_string (value) : std::string();
}

// Collects the parameters the plugin lists under patch:writable, reading the label, range, default
// and scale points of each from the world's data. Everything is copied, so the result does not
// depend on the world afterwards.
std::vector<Lv2TestHost::Parameter> parametersOf (LilvWorld* world, const LilvPlugin* plugin)
{
    std::vector<Lv2TestHost::Parameter> result;
    const Node writable { lilv_new_uri (world, LV2_PATCH__writable) };
    const Node scalePoint { lilv_new_uri (world, LV2_CORE__scalePoint) };
    LilvNodes* parameters = lilv_world_find_nodes (world, lilv_plugin_get_uri (plugin), writable, nullptr);

    LILV_FOREACH (nodes, i, parameters)
    {
        const auto* node = lilv_nodes_get (parameters, i);
        Lv2TestHost::Parameter parameter;
        parameter.uri = lilv_node_as_uri (node);
        parameter.label = textOf (world, node, LILV_NS_RDFS "label");
        parameter.minimum = floatOf (world, node, LV2_CORE__minimum);
        parameter.maximum = floatOf (world, node, LV2_CORE__maximum);
        parameter.defaultValue = floatOf (world, node, LV2_CORE__default);

        std::vector<std::pair<float, std::string>> points;
        LilvNodes* found = lilv_world_find_nodes (world, node, scalePoint, nullptr);

        LILV_FOREACH (nodes, j, found)
        {
            const auto* point = lilv_nodes_get (found, j);
            points.emplace_back (floatOf (world, point, LILV_NS_RDF "value"), textOf (world, point, LILV_NS_RDFS "label"));
        }

        lilv_nodes_free (found);
        // Pairs sort by value first, then by label. Points read as 2 High, 0 Low, 1 Mid thus
        // become the texts Low, Mid, High; the numbers themselves are dropped, leaving only their
        // order.
        std::sort (points.begin(), points.end());

        for (const auto& point : points)
            parameter.valueTexts.push_back (point.second);

        result.push_back (std::move (parameter));
    }

    lilv_nodes_free (parameters);
    // Sorting by URI gives a fixed order whatever order lilv returns the nodes in.
    std::sort (result.begin(), result.end(), [] (const auto& a, const auto& b) { return a.uri < b.uri; });
    return result;
}
} // namespace

// Gives nullopt if no bundle describes the plugin. The library itself is not loaded; all that is
// returned comes from the bundle's data.
std::optional<Lv2TestHost::Description> Lv2TestHost::describe (const std::string& pluginUri)
{
    const auto world = loadWorld();
    const auto* plugin = findPlugin (world.get(), pluginUri);

    if (plugin == nullptr)
        return std::nullopt;

    Description d;
    d.classUri = lilv_node_as_uri (lilv_plugin_class_get_uri (lilv_plugin_get_class (plugin)));

    // The parsed path is allocated by lilv and has to go back through lilv_free. If the library
    // URI is not a file URI the result is null and libraryPath is left as it was.
    if (char* path = lilv_file_uri_parse (lilv_node_as_uri (lilv_plugin_get_library_uri (plugin)), nullptr))
    {
        d.libraryPath = path;
        lilv_free (path);
    }

    for (std::uint32_t i = 0; i < lilv_plugin_get_num_ports (plugin); ++i)
    {
        switch (kindOf (world.get(), plugin, lilv_plugin_get_port_by_index (plugin, i)))
        {
            case PortKind::audioIn:    ++d.ports.audioIn; break;
            case PortKind::audioOut:   ++d.ports.audioOut; break;
            case PortKind::controlIn:  ++d.ports.controlIn; break;
            case PortKind::controlOut: ++d.ports.controlOut; break;
            case PortKind::midiIn:     ++d.ports.midiIn; break;
            case PortKind::midiOut:    ++d.ports.midiOut; break;
            case PortKind::other:      ++d.ports.other; break;
        }
    }

    LilvNodes* required = lilv_plugin_get_required_features (plugin);
    LILV_FOREACH (nodes, i, required)
        d.requiredFeatures.emplace_back (lilv_node_as_uri (lilv_nodes_get (required, i)));
    lilv_nodes_free (required);

    const Node integer { lilv_new_uri (world.get(), LV2_CORE__integer) };
    const Node toggled { lilv_new_uri (world.get(), LV2_CORE__toggled) };
    const Node enumeration { lilv_new_uri (world.get(), LV2_CORE__enumeration) };

    // A second pass over the ports, this time for the details of control inputs only; their order
    // in controls follows the port index.
    for (std::uint32_t i = 0; i < lilv_plugin_get_num_ports (plugin); ++i)
    {
        const auto* port = lilv_plugin_get_port_by_index (plugin, i);

        if (kindOf (world.get(), plugin, port) != PortKind::controlIn)
            continue;

        ControlPort c;
        c.symbol = lilv_node_as_string (lilv_port_get_symbol (plugin, port));
        // The name is a new node that the caller must free, unlike the symbol above, which stays
        // with the port.
        LilvNode* name = lilv_port_get_name (plugin, port);
        c.name = lilv_node_as_string (name);
        lilv_node_free (name);

        LilvNode *defaultValue = nullptr, *minimum = nullptr, *maximum = nullptr;
        lilv_port_get_range (plugin, port, &defaultValue, &minimum, &maximum);
        // Pairs each range node with the field it fills. A limit the port does not state gives a
        // null node, which leaves the field at its initial value; lilv_node_free accepts null.
        for (auto [node, value] : { std::pair { defaultValue, &c.defaultValue }, { minimum, &c.minimum }, { maximum, &c.maximum } })
        {
            if (node != nullptr)
                *value = lilv_node_as_float (node);
            lilv_node_free (node);
        }

        c.integer = lilv_port_has_property (plugin, port, integer);
        c.toggled = lilv_port_has_property (plugin, port, toggled);
        c.enumeration = lilv_port_has_property (plugin, port, enumeration);

        LilvScalePoints* points = lilv_port_get_scale_points (plugin, port);
        LILV_FOREACH (scale_points, p, points)
        {
            const auto* point = lilv_scale_points_get (points, p);
            c.scalePoints.emplace_back (lilv_node_as_float (lilv_scale_point_get_value (point)),
                                        lilv_node_as_string (lilv_scale_point_get_label (point)));
        }
        lilv_scale_points_free (points);
        std::sort (c.scalePoints.begin(), c.scalePoints.end());
        d.controls.push_back (std::move (c));
    }

    d.parameters = parametersOf (world.get(), plugin);
    return d;
}

// Builds a running host, or returns null with the reason in error. The features flags decide which
// of urid:map, options and boundedBlockLength the plugin is offered, so a test can see how it
// behaves without one of them. maxBlockLength sets the size of the audio buffers and is also told
// to the plugin as an option.
std::unique_ptr<Lv2TestHost> Lv2TestHost::load (const std::string& pluginUri, std::uint32_t maxBlockLength,
                                                Features features, std::string& error)
{
    auto impl = std::make_unique<Impl>();
    impl->plugin = findPlugin (impl->world.get(), pluginUri);

    if (impl->plugin == nullptr)
    {
        error = "no bundle on LV2_PATH describes " + pluginUri;
        return nullptr;
    }

    impl->maxBlockLength = (std::int32_t) maxBlockLength;
    // These types are mapped once and kept, so run can compare plain numbers for every event.
    impl->atomSequence = impl->urid (LV2_ATOM__Sequence);
    impl->atomChunk = impl->urid (LV2_ATOM__Chunk);
    impl->atomObject = impl->urid (LV2_ATOM__Object);
    impl->midiEventType = impl->urid (LV2_MIDI__MidiEvent);

    const auto atomInt = impl->urid (LV2_ATOM__Int);
    const auto atomFloat = impl->urid (LV2_ATOM__Float);
    const auto option = [&] (const char* key, LV2_URID type, const void* value)
    {
        // The one size fits all four options, since both the 32-bit integer and the float take
        // four bytes. The value is passed as a pointer and must outlive the call, so callers give
        // fields of the Impl.
        return LV2_Options_Option { LV2_OPTIONS_INSTANCE, 0, impl->urid (key), sizeof (std::int32_t), type, value };
    };
    // The all-zero entry at the end marks where the array stops, as LV2 options require.
    impl->options = { option (LV2_BUF_SIZE__minBlockLength, atomInt, &impl->minBlockLength),
                      option (LV2_BUF_SIZE__maxBlockLength, atomInt, &impl->maxBlockLength),
                      option (LV2_BUF_SIZE__sequenceSize, atomInt, &impl->sequenceSize),
                      option (LV2_PARAMETERS__sampleRate, atomFloat, &impl->sampleRate),
                      LV2_Options_Option { LV2_OPTIONS_INSTANCE, 0, 0, 0, 0, nullptr } };

    const LV2_Feature mapFeature { LV2_URID__map, &impl->map };
    const LV2_Feature unmapFeature { LV2_URID__unmap, &impl->unmap };
    const LV2_Feature logFeature { LV2_LOG__log, &impl->log };
    const LV2_Feature optionsFeature { LV2_OPTIONS__options, impl->options.data() };
    const LV2_Feature boundedFeature { LV2_BUF_SIZE__boundedBlockLength, nullptr };

    // Unmap and log are offered whatever the flags say; the log is what lets a refusal be
    // explained below.
    std::vector<const LV2_Feature*> offered { &unmapFeature, &logFeature };

    if (features.uridMap)
        offered.push_back (&mapFeature);

    if (features.options)
        offered.push_back (&optionsFeature);

    if (features.boundedBlockLength)
        offered.push_back (&boundedFeature);

    // lilv and the plugin walk the feature list up to a null pointer, so this must be pushed last.
    offered.push_back (nullptr);

    // The plugin may map URIs, read options and log during this call, so all of that has to be set
    // up beforehand.
    impl->instance = lilv_plugin_instantiate (impl->plugin, impl->sampleRate, offered.data());

    if (impl->instance == nullptr)
    {
        error = "the plugin refused to instantiate; it logged: " + impl->logged;
        return nullptr;
    }

    // Every port gets a buffer, optional ones too; control inputs start at their defaults.
    const auto numPorts = lilv_plugin_get_num_ports (impl->plugin);
    impl->controlValues.assign (numPorts, 0.0f);
    impl->symbols.assign (numPorts, {});
    // 65536 bytes make 8192 words. MIDI ports of the same direction share one buffer.
    impl->midiIn.assign (atomCapacity / sizeof (std::uint64_t), 0);
    impl->midiOut.assign (atomCapacity / sizeof (std::uint64_t), 0);

    for (std::uint32_t i = 0; i < numPorts; ++i)
    {
        const auto* port = lilv_plugin_get_port_by_index (impl->plugin, i);
        impl->symbols[i] = lilv_node_as_string (lilv_port_get_symbol (impl->plugin, port));
        void* data = nullptr;

        switch (kindOf (impl->world.get(), impl->plugin, port))
        {
            case PortKind::audioIn:
            case PortKind::audioOut:
                // Each audio port gets its own buffer. Growing the outer vector moves the inner
                // vectors without moving their samples, so pointers handed to earlier ports remain
                // valid. Nothing here writes samples afterwards, so the host feeds silence to the
                // inputs.
                impl->audioBuffers.emplace_back (maxBlockLength, 0.0f);
                data = impl->audioBuffers.back().data();
                break;

            case PortKind::controlIn:
            case PortKind::controlOut:
            {
                LilvNode* defaultValue = nullptr;
                lilv_port_get_range (impl->plugin, port, &defaultValue, nullptr, nullptr);

                // A port without a default keeps the 0 assigned above.
                if (defaultValue != nullptr)
                    impl->controlValues[i] = lilv_node_as_float (defaultValue);

                lilv_node_free (defaultValue);
                data = &impl->controlValues[i];
                break;
            }

            case PortKind::midiIn:  data = impl->midiIn.data(); break;
            case PortKind::midiOut: data = impl->midiOut.data(); break;
            // Ports of other kinds are connected to null.
            case PortKind::other:   break;
        }

        lilv_instance_connect_port (impl->instance, i, data);
    }

    // Activation comes after every port is connected and before the first run; the Impl destructor
    // makes the matching deactivate call.
    lilv_instance_activate (impl->instance);
    return std::unique_ptr<Lv2TestHost> (new Lv2TestHost (std::move (impl)));
}

// Runs one block and returns the MIDI events the plugin wrote. numFrames must not exceed the
// maxBlockLength given to load, since the audio buffers hold no more. Input events are written in
// the order given, and LV2 expects a sequence to be ordered by time, so the caller should pass
// them by rising frame within the block.
std::vector<Lv2TestHost::MidiEvent> Lv2TestHost::run (std::uint32_t numFrames, const std::vector<MidiEvent>& input)
{
    auto& d = *impl;

    auto* in = reinterpret_cast<LV2_Atom_Sequence*> (d.midiIn.data());
    in->atom.type = d.atomSequence;
    // An empty sequence still counts its 8-byte body header. Resetting the size here discards the
    // events of the previous block.
    in->atom.size = sizeof (LV2_Atom_Sequence_Body);
    in->body.unit = 0;
    in->body.pad = 0;

    for (const auto& event : input)
    {
        auto* slot = lv2_atom_sequence_end (&in->body, in->atom.size);
        const auto bodySize = (std::uint32_t) event.bytes.size();
        // Events start on 8-byte boundaries, so each is padded. A 3-byte note takes 16 bytes of
        // header plus 3, which is 19, rounded up to 24.
        const auto total = lv2_atom_pad_size ((std::uint32_t) sizeof (LV2_Atom_Event) + bodySize);

        // The atom header is not part of atom.size and is added separately. With 3-byte messages
        // 2730 events fit; the first event that does not fit ends the loop, and it and the ones
        // after it are dropped without notice.
        if (sizeof (LV2_Atom) + in->atom.size + total > atomCapacity)
            break;

        slot->time.frames = event.frame;
        slot->body.size = bodySize;
        slot->body.type = d.midiEventType;
        std::memcpy (slot + 1, event.bytes.data(), bodySize);
        // Raised only after the event is written, and by the padded size, so the next
        // lv2_atom_sequence_end lands on the next free aligned slot.
        in->atom.size += total;
    }

    // An output sequence port gets its capacity in its size, as LV2 asks of hosts.
    auto* out = reinterpret_cast<LV2_Atom_Sequence*> (d.midiOut.data());
    // The header has to be set again before each run because the plugin overwrites it. The size
    // offered is 65536 less the 8-byte atom header, 65528. The chunk type also serves as a marker:
    // if it is still there after the run, the plugin wrote no sequence.
    out->atom.type = d.atomChunk;
    out->atom.size = atomCapacity - (std::uint32_t) sizeof (LV2_Atom);

    lilv_instance_run (d.instance, numFrames);

    std::vector<MidiEvent> result;
    // Cleared before the early return, so both describe this block even when the plugin wrote
    // nothing.
    lastNonMidiEvents = 0;
    lastObjectTypes.clear();

    if (out->atom.type != d.atomSequence)
        return result;

    LV2_ATOM_SEQUENCE_FOREACH (out, event)
    {
        if (event->body.type == d.midiEventType)
        {
            const auto* bytes = reinterpret_cast<const std::uint8_t*> (event + 1);
            // The bytes are copied, since the output buffer is reused by the next run.
            result.push_back ({ event->time.frames, { bytes, bytes + event->body.size } });
        }
        else
        {
            ++lastNonMidiEvents;

            // The size check makes sure the object's body header is there before its type is read.
            if (event->body.type == d.atomObject && event->body.size >= sizeof (LV2_Atom_Object_Body))
            {
                const auto* body = reinterpret_cast<const LV2_Atom_Object_Body*> (event + 1);
                const auto* uri = Impl::unmapUrid (&d, body->otype);
                // An unknown type adds an empty string, so the list keeps one entry for each
                // object counted.
                lastObjectTypes.emplace_back (uri != nullptr ? uri : "");
            }
        }
    }

    return result;
}

// The handle is the plugin's own instance pointer; it is only valid while this host lives.
void* Lv2TestHost::instanceHandle() const
{
    return lilv_instance_get_handle (impl->instance);
}

const void* Lv2TestHost::extensionData (const std::string& uri) const
{
    return lilv_instance_get_extension_data (impl->instance, uri.c_str());
}

int Lv2TestHost::portIndex (const std::string& symbol) const
{
    const auto& symbols = impl->symbols;
    const auto found = std::find (symbols.begin(), symbols.end(), symbol);
    // Relies on symbols being stored by port index; -1 means no port has that symbol.
    return found == symbols.end() ? -1 : (int) (found - symbols.begin());
}

float Lv2TestHost::getControl (const std::string& symbol) const
{
    const auto index = portIndex (symbol);
    // An unknown symbol reads as 0. For a control output this is the value the plugin last wrote
    // through its port.
    return index < 0 ? 0.0f : impl->controlValues[(std::size_t) index];
}

// Changes the float the port is connected to, so the plugin sees it at the next run. It returns
// false only for an unknown symbol; neither the port's kind nor its range is checked.
bool Lv2TestHost::setControl (const std::string& symbol, float value)
{
    const auto& symbols = impl->symbols;
    const auto found = std::find (symbols.begin(), symbols.end(), symbol);

    if (found == symbols.end())
        return false;

    impl->controlValues[(std::size_t) (found - symbols.begin())] = value;
    return true;
}

namespace
{
struct StateDeleter
{
    void operator() (LilvState* s) const { lilv_state_free (s); }
};
} // namespace

// Returns the state as Turtle text that restoreState can read back, or an empty string if the
// state could not be made or written.
std::string Lv2TestHost::saveState()
{
    auto& d = *impl;
    const auto floatType = d.urid (LV2_ATOM__Float);

    // Every control input's value, as a host writes them into a session beside the plugin's state.
    struct Context
    {
        Impl& host;
        LV2_URID floatType;
    } context { d, floatType };

    // lilv takes a plain function pointer here, so the lambda captures nothing and gets the host
    // through userData.
    const auto getValue = [] (const char* symbol, void* userData, std::uint32_t* size, std::uint32_t* type) -> const void*
    {
        auto& c = *static_cast<Context*> (userData);
        const auto found = std::find (c.host.symbols.begin(), c.host.symbols.end(), symbol);
        const auto index = (std::size_t) (found - c.host.symbols.begin());

        // The end check must come first, because index is then one past the last port. Values of
        // ports that are not control inputs are left out by reporting null with size and type 0.
        if (found == c.host.symbols.end() || kindOf (c.host.world.get(), c.host.plugin, lilv_plugin_get_port_by_index (c.host.plugin, (std::uint32_t) index)) != PortKind::controlIn)
        {
            *size = *type = 0;
            return nullptr;
        }

        *size = sizeof (float);
        *type = c.floatType;
        return &c.host.controlValues[index];
    };

    const LV2_Feature mapFeature { LV2_URID__map, &d.map };
    const LV2_Feature* features[] { &mapFeature, nullptr };
    std::unique_ptr<LilvState, StateDeleter> state { lilv_state_new_from_instance (d.plugin, d.instance, &d.map, nullptr, nullptr, nullptr, nullptr,
                                                                                   getValue, &context, LV2_STATE_IS_POD | LV2_STATE_IS_PORTABLE, features) };

    if (state == nullptr)
        return {};

    // The text is allocated by lilv, so it is copied into the string and then released with
    // lilv_free.
    char* text = lilv_state_to_string (d.world.get(), &d.map, &d.unmap, state.get(), "urn:zentrel-test:state", nullptr);
    std::string result = text != nullptr ? text : "";
    lilv_free (text);
    return result;
}

// False means the text could not be read as a state. True does not tell whether the plugin took
// it, as the restore call reports nothing back.
bool Lv2TestHost::restoreState (const std::string& turtle)
{
    auto& d = *impl;
    std::unique_ptr<LilvState, StateDeleter> state { lilv_state_new_from_string (d.world.get(), &d.map, turtle.c_str()) };

    if (state == nullptr)
        return false;

    const auto setValue = [] (const char* symbol, void* userData, const void* value, std::uint32_t size, std::uint32_t type)
    {
        auto& host = *static_cast<Impl*> (userData);
        const auto found = std::find (host.symbols.begin(), host.symbols.end(), symbol);

        // Only a four-byte float for a known symbol is taken; other values are skipped and the
        // control keeps what it had. The value is copied bytewise because it arrives as an untyped
        // pointer.
        if (found != host.symbols.end() && size == sizeof (float) && type == host.urid (LV2_ATOM__Float))
            std::memcpy (&host.controlValues[(std::size_t) (found - host.symbols.begin())], value, sizeof (float));
    };

    const LV2_Feature mapFeature { LV2_URID__map, &d.map };
    const LV2_Feature* features[] { &mapFeature, nullptr };
    lilv_state_restore (state.get(), d.instance, setValue, &d, 0, features);
    return true;
}
