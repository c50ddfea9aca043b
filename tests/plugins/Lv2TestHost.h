#pragma once

#include <cstdint>
#include <memory>
#include <optional>
#include <string>
#include <utility>
#include <vector>

/** A small LV2 host built on lilv, for tests: it loads one plugin by URI from the bundles on
    LV2_PATH, offers the features a real host offers (urid:map, options with the block lengths,
    sequence size and sample rate, bufsz:boundedBlockLength; each can be left out to play a
    host that lacks it), connects every port and runs blocks of MIDI through the plugin's atom
    ports. Everything runs on the calling thread.
*/
class Lv2TestHost
{
public:
    struct MidiEvent
    {
        std::int64_t frame = 0;
        std::vector<std::uint8_t> bytes;

        bool operator== (const MidiEvent& other) const { return frame == other.frame && bytes == other.bytes; }
    };

    /** What the host offers the plugin. */
    struct Features
    {
        bool uridMap = true;
        bool options = true;
        bool boundedBlockLength = true;
    };

    struct PortCounts
    {
        int audioIn = 0, audioOut = 0, controlIn = 0, controlOut = 0, midiIn = 0, midiOut = 0, other = 0;
    };

    /** A control input as a generic host view shows it. */
    struct ControlPort
    {
        std::string symbol, name;
        float minimum = 0, maximum = 0, defaultValue = 0;
        bool integer = false, toggled = false, enumeration = false;
        std::vector<std::pair<float, std::string>> scalePoints; // by value
    };

    /** A parameter the plugin lets hosts set (patch:writable), as a generic view shows it. */
    struct Parameter
    {
        std::string uri, label;
        float minimum = 0, maximum = 0, defaultValue = 0;
        std::vector<std::string> valueTexts; // its scale points' labels, by value
    };

    /** The plugin's description as lilv reads it from the bundles on LV2_PATH. */
    struct Description
    {
        std::string classUri;     // the plugin's class, e.g. ...lv2core#MIDIPlugin
        std::string libraryPath;  // the shared library lilv would load
        PortCounts ports;
        std::vector<std::string> requiredFeatures; // URIs
        std::vector<ControlPort> controls;         // the control inputs, in port order
        std::vector<Parameter> parameters; // by URI
    };

    /** Reads the plugin's description; nothing if no bundle on LV2_PATH has the URI. */
    static std::optional<Description> describe (const std::string& pluginUri);

    /** Loads and activates the plugin; null (with the reason in 'error', including what the
        plugin logged) when the URI is unknown or the plugin refuses to instantiate with the given
        features. The host always offers log:log and urid:unmap. */
    static std::unique_ptr<Lv2TestHost> load (const std::string& pluginUri, std::uint32_t maxBlockLength,
                                              Features features, std::string& error);

    ~Lv2TestHost();

    /** Runs one block of 'numFrames' frames with the given input events (frames within the block,
        in order) and returns the events of the plugin's MIDI output, frames within the block. */
    std::vector<MidiEvent> run (std::uint32_t numFrames, const std::vector<MidiEvent>& input);

    /** Sets a control input by its symbol, as a host does between blocks; false if there is none. */
    bool setControl (const std::string& symbol, float value);

    /** The plugin's state with the control values, as a host saves it in a session (Turtle). */
    std::string saveState();

    /** Restores a state saved by saveState, or written by hand (Turtle): its port values, then
        the plugin's own properties; false if lilv cannot read it. */
    bool restoreState (const std::string& turtle);

    /** The atom types other than MIDI that the last run's output carried, if any. */
    int nonMidiOutputEvents() const noexcept { return lastNonMidiEvents; }

    /** The object types (URIs) of the atom objects among them, in order. */
    const std::vector<std::string>& outputObjectTypes() const noexcept { return lastObjectTypes; }

    /** What a UI in the host's process reaches: the instance's handle (instance-access) and its
        extension data (data-access); null for an extension it does not have. */
    void* instanceHandle() const;
    const void* extensionData (const std::string& uri) const;

    /** A port's index by its symbol; -1 if there is none. */
    int portIndex (const std::string& symbol) const;

    /** A control input's value as the host holds it now. */
    float getControl (const std::string& symbol) const;

private:
    struct Impl;
    explicit Lv2TestHost (std::unique_ptr<Impl>);

    std::unique_ptr<Impl> impl;
    int lastNonMidiEvents = 0;
    std::vector<std::string> lastObjectTypes;
};
