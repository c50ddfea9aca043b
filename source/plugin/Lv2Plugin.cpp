// The LV2 plugin on the LV2 C API alone: atom MIDI in and out, the seven settings as control
// ports, the state block through the state interface, over the switch board. No framework code,
// no thread, no display: a host pays for run() and little else.
//
// run() copies every host MIDI event to the output, each directly followed by the controllers it
// causes, at its frame, as the framework-hosted plugin does (HostBlock): an event outside the
// block or ahead of the one before it goes to the nearest frame that keeps both, and each event
// keeps the length the framework's MIDI buffer gives it.
//
// Two more control ports are actions, "Send all switch states" and "Turn all switches off": each
// time one goes on, its controllers go out at the start of that block.
//
// Settings: the control ports are the host's, the state block is the plugin's. A port's value
// counts from the first block in which it differs from what it was; after a state is restored
// the ports' values at the next block are taken as they are and the restored settings stand
// until the host moves a port. So a session saved before the plugin had ports (the framework's
// wrapper stored only the block) keeps its settings, and automation still moves them.
//
// Outputs beside the controllers, set only through the state (a session made with the
// framework's LV2 carries them; this plugin keeps them as they are when it saves again): with an
// OSC target the held set goes out as OSC, through OscOutput's bounded queue (run() only writes
// it; the sender thread exists only while a target is set). Without one, the board does not tell
// the held set and run() does what it did before. With a resend period, every period (counted
// in frames at the host's sample rate, from the restore) the twelve states go out at the frame
// where it falls, before the host's events at that frame, and to the OSC target with them.

#include "engine/StateText.h"
#include "engine/SwitchBoard.h"
#include "osc/OscOutput.h"
#include "osc/OscTarget.h"
#include "plugin/FrameworkBase64.h"

#include <lv2/atom/atom.h>
#include <lv2/atom/util.h>
#include <lv2/core/lv2.h>
#include <lv2/log/log.h>
#include <lv2/midi/midi.h>
#include <lv2/state/state.h>
#include <lv2/urid/urid.h>

#include <algorithm>
#include <atomic>
#include <cmath>
#include <cstdio>
#include <cstring>
#include <exception>
#include <memory>
#include <new>
#include <string>

namespace
{
constexpr const char* pluginUri = "urn:brivane:zentrel";

// The property the framework's wrapper stores the state block under, as its base-64 text.
constexpr const char* stateStringUri = "urn:brivane:zentrel:StateString";

enum Port : std::uint32_t
{
    midiInPort,
    midiOutPort,
    inputChannelPort,
    anyChannelPort,
    outputChannelPort,
    baseCCPort,
    countHeldPort,
    obeyAllNotesOffPort,
    tapMappingPort,
    sendAllStatesPort,
    turnAllOffPort,
    numPorts
};

constexpr std::uint32_t firstSettingPort = inputChannelPort;
constexpr std::uint32_t numSettingPorts = numPorts - firstSettingPort; // the two actions included

/** A port value as a whole number within the port's range: rounded, out-of-range values and NaN
    limited to the nearest end (NaN to the lower). */
std::int32_t limitedInteger (float value, std::int32_t lowest, std::int32_t highest) noexcept
{
    if (! (value >= (float) lowest))
        return lowest;

    if (value >= (float) highest)
        return highest;

    return (std::int32_t) std::lround (value);
}

bool isOn (float value) noexcept { return value > 0.5f; }

/** The length the framework's MIDI buffer keeps of an event (its findActualEventLength): a system
    exclusive message up to its end, a meta event by its length field, a channel or system message
    by its status byte, and 0 for data bytes without a status (dropped). */
std::uint32_t keptLength (const std::uint8_t* data, std::uint32_t size) noexcept
{
    if (size == 0)
        return 0;

    const auto first = data[0];

    if (first == 0xf0 || first == 0xf7)
    {
        std::uint32_t i = 1;

        while (i < size)
            if (data[i++] == 0xf7)
                break;

        return i;
    }

    if (first == 0xff)
    {
        if (size == 1)
            return 1;

        // A variable-length value of at most four bytes; a value that does not end reads as 0 in 0.
        std::uint32_t value = 0, used = 0;

        for (std::uint32_t k = 0; k < 4 && k < size - 1; ++k)
        {
            value = (value << 7) + (data[1 + k] & 0x7fu);

            if ((data[1 + k] & 0x80) == 0)
            {
                used = k + 1;
                break;
            }
        }

        if (used == 0)
            value = 0;

        const auto length = (std::uint64_t) value + 2 + used;
        return (std::uint32_t) std::min<std::uint64_t> (size, length);
    }

    if (first < 0x80)
        return 0;

    static constexpr std::uint8_t systemLengths[16] { 1, 2, 3, 2, 1, 1, 1, 1, 1, 1, 1, 1, 1, 1, 1, 1 };
    const auto length = first >= 0xf0 ? systemLengths[first & 0x0f] : ((first & 0xe0) == 0xc0 ? 2u : 3u);
    return std::min<std::uint32_t> (size, length);
}

//==============================================================================
/** The board's outlets in this plugin: the audio thread is the only one that changes switches,
    so a turn needs no lock, and every controller goes into the output sequence being written, at
    its position (one placed for the next block is made during run(), before the host's events,
    and goes at the start of this one). */
class SequenceOutlets final : public SwitchBoard::Outlets
{
public:
    void beginTurn() noexcept override {}
    void endTurn() noexcept override {}
    void noteIgnored (int) noexcept override {}

    /** Told only while an OSC target is set: one queue write per change. Audio thread. */
    void heldSetWithTurnHeld (const SwitchBoard::HeldSet& heldSet) noexcept override
    {
        if (osc == nullptr)
            return;

        if (heldSet.isResend)
            osc->writeState (heldSet.states, heldSet.lowestPitchClass);
        else
            osc->writeChange (heldSet.changedClasses, heldSet.states, heldSet.lowestPitchClass);
    }

    /** Where the held set goes as OSC; null: nowhere. Not during run. */
    void setOsc (OscOutput* output) noexcept { osc = output; }

    void emitWithTurnHeld (int, SwitchBoard::Controller controller, SwitchBoard::Placement placement) noexcept override
    {
        const std::uint8_t bytes[] { controller.status, controller.number, controller.value };
        append (placement.samplePosition, bytes, sizeof (bytes));
    }

    /** Starts the output of a block; the host gave the sequence's capacity in its size. Audio thread. */
    void start (LV2_Atom_Sequence* output, LV2_URID sequenceType, LV2_URID midiEventType) noexcept
    {
        sequence = output;
        midiEvent = midiEventType;

        if (sequence == nullptr)
            return;

        capacity = sequence->atom.size;
        sequence->atom.type = sequenceType;
        sequence->atom.size = sizeof (LV2_Atom_Sequence_Body);
        sequence->body.unit = 0;
        sequence->body.pad = 0;
    }

    /** One MIDI event at a frame; dropped when the sequence is full. Audio thread. */
    void append (std::int64_t frame, const std::uint8_t* bytes, std::uint32_t size) noexcept
    {
        if (sequence == nullptr)
            return;

        const auto total = lv2_atom_pad_size ((std::uint32_t) sizeof (LV2_Atom_Event) + size);

        if ((std::uint64_t) sequence->atom.size + total > capacity)
            return;

        // Written through the buffer's bytes: the sequence's struct only declares its header.
        auto* end = reinterpret_cast<std::uint8_t*> (sequence) + sizeof (LV2_Atom) + sequence->atom.size;
        const LV2_Atom_Event header { { frame }, { size, midiEvent } };
        std::memcpy (end, &header, sizeof (header));
        std::memcpy (end + sizeof (header), bytes, size);
        sequence->atom.size += total;
    }

private:
    LV2_Atom_Sequence* sequence = nullptr;
    std::uint32_t capacity = 0;
    LV2_URID midiEvent = 0;
    OscOutput* osc = nullptr;
};

//==============================================================================
class Plugin
{
public:
    Plugin (const LV2_URID_Map& map, double hostSampleRate) :
        sampleRate (hostSampleRate),
        midiEventType (map.map (map.handle, LV2_MIDI__MidiEvent)),
        sequenceType (map.map (map.handle, LV2_ATOM__Sequence)),
        stringType (map.map (map.handle, LV2_ATOM__String)),
        stateString (map.map (map.handle, stateStringUri))
    {
        // A new instance follows every channel: a DAW track sends on channel 1 more often than not.
        settings.playingModes.anyChannel = true;
        applyToBoard();

        for (auto& value : lastPortValues)
            value = std::nanf ("");
    }

    void connect (std::uint32_t port, void* data) noexcept
    {
        if (port == midiInPort)
            input = static_cast<const LV2_Atom_Sequence*> (data);
        else if (port == midiOutPort)
            output = static_cast<LV2_Atom_Sequence*> (data);
        else if (port < numPorts)
            settingPorts[port - firstSettingPort] = static_cast<const float*> (data);
    }

    /** One block. Audio thread. */
    void run (std::uint32_t numFrames) noexcept
    {
        const auto actions = followPorts();
        outlets.start (output, sequenceType, midiEventType);

        // The actions' controllers go first, at the block's start, before the host's events.
        if ((actions & turnAllOffAction) != 0)
            board.turnAllOff();

        if ((actions & sendAllStatesAction) != 0)
            board.sendAllStates (SwitchBoard::Placement::inBlock (0));

        const auto lastFrame = numFrames > 0 ? (std::int64_t) numFrames - 1 : 0;
        std::int64_t position = 0;

        if (input != nullptr)
        {
            LV2_ATOM_SEQUENCE_FOREACH (input, event)
            {
                if (event->body.type != midiEventType)
                    continue;

                const auto* bytes = reinterpret_cast<const std::uint8_t*> (event + 1);
                const auto size = keptLength (bytes, event->body.size);

                if (size == 0 || size > 0xffff)
                    continue;

                position = std::min (lastFrame, std::max (position, event->time.frames));

                if (resendPeriodFrames > 0)
                    resendDueUpTo (position);

                outlets.append (position, bytes, size);
                board.handleMessageWithTurnHeld (outlets, bytes, (int) size, SwitchBoard::Placement::inBlock ((int) position));
            }
        }

        if (resendPeriodFrames > 0)
        {
            if (numFrames > 0)
                resendDueUpTo (lastFrame);

            framesUntilResend -= (std::int64_t) numFrames;
        }
    }

    /** Instantiation thread (not during run). */
    LV2_State_Status store (LV2_State_Store_Function storeFunction, LV2_State_Handle handle) const
    {
        try
        {
            const auto text = FrameworkBase64::encode (StateText::write (settings));
            return storeFunction (handle, stateString, text.c_str(), text.size() + 1, stringType,
                                  LV2_STATE_IS_POD | LV2_STATE_IS_PORTABLE);
        }
        catch (const std::bad_alloc&)
        {
            return LV2_STATE_ERR_UNKNOWN;
        }
    }

    /** A state the plugin cannot read changes nothing. Instantiation thread (not during run). */
    LV2_State_Status restore (LV2_State_Retrieve_Function retrieve, LV2_State_Handle handle)
    {
        std::size_t size = 0;
        std::uint32_t type = 0, propertyFlags = 0;
        const auto* data = retrieve (handle, stateString, &size, &type, &propertyFlags);

        if (data == nullptr)
            return LV2_STATE_ERR_NO_PROPERTY;

        if (type != stringType)
            return LV2_STATE_ERR_BAD_TYPE;

        try
        {
            const auto block = FrameworkBase64::decode (static_cast<const char*> (data), size);
            const auto read = block.has_value() ? StateText::read (block->data(), block->size()) : std::nullopt;

            if (! read.has_value())
                return LV2_STATE_ERR_UNKNOWN;

            settings = *read;
        }
        catch (const std::bad_alloc&)
        {
            return LV2_STATE_ERR_UNKNOWN;
        }

        applyToBoard();
        followOscTarget();
        followResendPeriod();
        takePortsAsTheyAre = true;
        return LV2_STATE_SUCCESS;
    }

private:
    enum Action : unsigned
    {
        sendAllStatesAction = 1,
        turnAllOffAction = 2
    };

    /** Takes each port value that moved since the last block, and says which action ports went
        on (a momentary button, or a switch turned on: each time it goes on counts once). Audio
        thread. */
    unsigned followPorts() noexcept
    {
        auto changed = false;
        unsigned actions = 0;

        for (std::uint32_t i = 0; i < numSettingPorts; ++i)
        {
            if (settingPorts[i] == nullptr)
                continue;

            const auto value = *settingPorts[i];

            if (value == lastPortValues[i] || (std::isnan (value) && std::isnan (lastPortValues[i])))
                continue;

            lastPortValues[i] = value;

            if (takePortsAsTheyAre)
                continue;

            changed = true;
            auto& modes = settings.playingModes;

            switch (i + firstSettingPort)
            {
                case inputChannelPort:    settings.inputChannel = limitedInteger (value, 1, 16); break;
                case anyChannelPort:      modes.anyChannel = isOn (value); break;
                case outputChannelPort:   settings.outputChannel = limitedInteger (value, 1, 16); break;
                case baseCCPort:          settings.baseCC = limitedInteger (value, 0, 116); break;
                case countHeldPort:       modes.countHeld = isOn (value); break;
                case obeyAllNotesOffPort: modes.obeyAllNotesOff = isOn (value); break;
                case tapMappingPort:      modes.tapMapping = isOn (value); break;
                case sendAllStatesPort:   actions |= isOn (value) ? sendAllStatesAction : 0u; break;
                case turnAllOffPort:      actions |= isOn (value) ? turnAllOffAction : 0u; break;
                default: break;
            }
        }

        takePortsAsTheyAre = false;

        if (changed)
            applyToBoard();

        return actions;
    }

    /** The resends of this block that fall at or before the frame and have not gone out yet:
        framesUntilResend counts from the block's start. Audio thread. */
    void resendDueUpTo (std::int64_t frame) noexcept
    {
        while (framesUntilResend <= frame)
        {
            board.sendAllStates (SwitchBoard::Placement::inBlock ((int) framesUntilResend));
            framesUntilResend += resendPeriodFrames;
        }
    }

    /** The state's resend period in frames (none for 0 or less), the first one period from now.
        Instantiation thread (not during run). */
    void followResendPeriod() noexcept
    {
        const auto frames = settings.resendEveryMs > 0 && sampleRate > 0 ? std::llround ((double) settings.resendEveryMs * sampleRate / 1000.0) : 0;
        resendPeriodFrames = frames > 0 ? std::max<std::int64_t> (1, frames) : 0;
        framesUntilResend = resendPeriodFrames;
    }

    /** Sends the held set to the state's OSC target from now on, or stops sending when it has
        none (or one that cannot be sent to: the reason goes to the host's standard error).
        Instantiation thread (not during run): it may wait on the resolver for a host name. */
    void followOscTarget()
    {
        board.setTellingHeldSet (false);
        outlets.setOsc (nullptr);
        osc.reset(); // sends what is still waiting, then ends the sender thread

        if (settings.oscTarget.empty())
            return;

        try
        {
            auto opened = OscTransport::open (settings.oscTarget, settings.oscPrefix);

            if (opened.transport == nullptr)
            {
                std::fprintf (stderr, "Zentrel: no OSC output: %s\n", opened.error.c_str());
                return;
            }

            osc = std::make_unique<OscOutput>();
            osc->start (std::move (opened.transport), settings.oscPrefix);
            outlets.setOsc (osc.get());
            board.setTellingHeldSet (true);
        }
        catch (const std::exception&)
        {
            osc.reset();
        }
    }

    void applyToBoard() noexcept
    {
        inputChannel.store (settings.inputChannel, std::memory_order_relaxed);
        outputChannel.store (settings.outputChannel, std::memory_order_relaxed);
        firstController.store (settings.baseCC, std::memory_order_relaxed);

        if (board.getPlayingModes() != settings.playingModes)
            board.setPlayingModes (settings.playingModes);
    }

    const double sampleRate;
    const LV2_URID midiEventType, sequenceType, stringType, stateString;

    const LV2_Atom_Sequence* input = nullptr;
    LV2_Atom_Sequence* output = nullptr;
    const float* settingPorts[numSettingPorts] {};
    float lastPortValues[numSettingPorts];
    bool takePortsAsTheyAre = false;

    // The resend: its period, and the frames from the current block's start to the next one.
    std::int64_t resendPeriodFrames = 0, framesUntilResend = 0;

    // What the board reads; device names are kept for the block, since this plugin binds none.
    StateText::Settings settings;
    std::atomic<std::int32_t> inputChannel { 7 }, outputChannel { 8 }, firstController { 20 };

    SwitchBoard::Flags flags {};
    std::unique_ptr<OscOutput> osc; // only while an OSC target is set
    SequenceOutlets outlets;
    SwitchBoard board { flags, { inputChannel, outputChannel, firstController }, outlets };
};

//==============================================================================
const void* findFeature (const LV2_Feature* const* features, const char* uri) noexcept
{
    for (auto* const* f = features; f != nullptr && *f != nullptr; ++f)
        if ((*f)->URI != nullptr && std::strcmp ((*f)->URI, uri) == 0)
            return (*f)->data;

    return nullptr;
}

LV2_Handle instantiate (const LV2_Descriptor*, double sampleRate, const char*, const LV2_Feature* const* features)
{
    const auto* map = static_cast<const LV2_URID_Map*> (findFeature (features, LV2_URID__map));

    if (map == nullptr)
    {
        // No URI map, so no way to name a log entry's type either.
        std::fputs ("Zentrel: this host does not offer urid:map, which the LV2 plugin needs; it does not start. "
                    "Use a host that does, or the VST3 plugin.\n",
                    stderr);
        return nullptr;
    }

    return new (std::nothrow) Plugin (*map, sampleRate);
}

void connectPort (LV2_Handle instance, std::uint32_t port, void* data)
{
    static_cast<Plugin*> (instance)->connect (port, data);
}

void activate (LV2_Handle) {}

void run (LV2_Handle instance, std::uint32_t numFrames)
{
    static_cast<Plugin*> (instance)->run (numFrames);
}

void deactivate (LV2_Handle) {}

void cleanup (LV2_Handle instance)
{
    delete static_cast<Plugin*> (instance);
}

LV2_State_Status storeState (LV2_Handle instance, LV2_State_Store_Function store, LV2_State_Handle handle, std::uint32_t, const LV2_Feature* const*)
{
    return static_cast<const Plugin*> (instance)->store (store, handle);
}

LV2_State_Status restoreState (LV2_Handle instance, LV2_State_Retrieve_Function retrieve, LV2_State_Handle handle, std::uint32_t, const LV2_Feature* const*)
{
    return static_cast<Plugin*> (instance)->restore (retrieve, handle);
}

const void* extensionData (const char* uri)
{
    static const LV2_State_Interface state { storeState, restoreState };
    return std::strcmp (uri, LV2_STATE__interface) == 0 ? &state : nullptr;
}

const LV2_Descriptor descriptor { pluginUri, instantiate, connectPort, activate, run, deactivate, cleanup, extensionData };
} // namespace

extern "C" LV2_SYMBOL_EXPORT const LV2_Descriptor* lv2_descriptor (std::uint32_t index)
{
    return index == 0 ? &descriptor : nullptr;
}
