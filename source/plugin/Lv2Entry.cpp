// The LV2 plugin's entry point: the framework's descriptor, with a start that tells the host why
// the plugin declines to run in it.
//
// The framework's LV2 client needs three things from a host: a URI map (urid:map), host options
// that give the largest block (opts:options with bufsz:maxBlockLength) and the promise that blocks
// stay within it (bufsz:boundedBlockLength). Without one of them its instantiate() returns null,
// silently in a release build. We check the same features first and, when one is missing, say
// which through the host's log (or on stderr when the host gives no log), then decline as the
// framework would. Hosts that offer all three reach the framework's own instantiate() unchanged.
//
// The build compiles this target with lv2_descriptor renamed to zentrel_framework_lv2_descriptor
// (CMakeLists.txt): the framework's client then defines the renamed function, which lv2.h declares
// under that name below, and this file defines the real lv2_descriptor that hosts look up.

#include <lv2/buf-size/buf-size.h>
#include <lv2/core/lv2.h>
#include <lv2/log/log.h>
#include <lv2/options/options.h>
#include <lv2/urid/urid.h>

#include <cstdio>
#include <cstring>
#include <string>

#undef lv2_descriptor

namespace
{
const void* findFeature (const LV2_Feature* const* features, const char* uri, bool& found)
{
    found = false;

    for (auto* const* f = features; f != nullptr && *f != nullptr; ++f)
    {
        if ((*f)->URI != nullptr && std::strcmp ((*f)->URI, uri) == 0)
        {
            found = true;
            return (*f)->data;
        }
    }

    return nullptr;
}

// The names of the required features the host does not offer, separated by commas; empty when
// the host offers them all. Called on the host's instantiation thread.
std::string missingFeatures (const LV2_Feature* const* features)
{
    bool found = false;
    std::string missing;
    const auto add = [&missing] (const char* name) { missing += (missing.empty() ? "" : ", ") + std::string (name); };

    const auto* map = static_cast<const LV2_URID_Map*> (findFeature (features, LV2_URID__map, found));

    if (map == nullptr)
        add ("urid:map");

    const auto* options = static_cast<const LV2_Options_Option*> (findFeature (features, LV2_OPTIONS__options, found));

    if (options == nullptr)
    {
        add ("opts:options");
    }
    else if (map != nullptr)
    {
        const auto maxBlockLength = map->map (map->handle, LV2_BUF_SIZE__maxBlockLength);
        auto given = false;

        for (auto* o = options; o->key != 0 || o->value != nullptr; ++o)
            given = given || (o->key == maxBlockLength && o->value != nullptr);

        if (! given)
            add ("the option bufsz:maxBlockLength");
    }

    findFeature (features, LV2_BUF_SIZE__boundedBlockLength, found);

    if (! found)
        add ("bufsz:boundedBlockLength");

    return missing;
}

void reportRefusal (const LV2_Feature* const* features, const std::string& missing)
{
    const auto text = "Zentrel: this host does not offer " + missing
                    + ", which the LV2 plugin needs; it does not start. Use a host that does, or the VST3 plugin.\n";

    bool found = false;
    const auto* log = static_cast<const LV2_Log_Log*> (findFeature (features, LV2_LOG__log, found));
    const auto* map = static_cast<const LV2_URID_Map*> (findFeature (features, LV2_URID__map, found));

    if (log != nullptr && log->printf != nullptr && map != nullptr)
        log->printf (log->handle, map->map (map->handle, LV2_LOG__Error), "%s", text.c_str());
    else
        std::fputs (text.c_str(), stderr);
}

const LV2_Descriptor* frameworkDescriptor()
{
    static const LV2_Descriptor* descriptor = zentrel_framework_lv2_descriptor (0);
    return descriptor;
}

LV2_Handle instantiate (const LV2_Descriptor*, double sampleRate, const char* bundlePath, const LV2_Feature* const* features)
{
    const auto missing = missingFeatures (features);

    if (! missing.empty())
    {
        reportRefusal (features, missing);
        return nullptr;
    }

    const auto* framework = frameworkDescriptor();
    return framework->instantiate (framework, sampleRate, bundlePath, features);
}
} // namespace

extern "C" LV2_SYMBOL_EXPORT const LV2_Descriptor* lv2_descriptor (uint32_t index)
{
    if (index != 0 || frameworkDescriptor() == nullptr)
        return nullptr;

    static const LV2_Descriptor descriptor = []
    {
        auto d = *frameworkDescriptor();
        d.instantiate = instantiate;
        return d;
    }();

    return &descriptor;
}
