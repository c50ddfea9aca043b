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
//
// The UI (a binary of its own, built with the framework) reaches the plugin through its link
// (Lv2PanelLink.h): its actions are requests carried out at the start of the next run(), the
// switches and the held set are atomics it reads, and the lights settings it changes are kept in
// the state. Without the UI nothing of this runs but one relaxed load per block.

#include "engine/StateText.h"
#include "engine/SwitchBoard.h"
#include "osc/OscOutput.h"
#include "osc/OscTarget.h"
#include "plugin/FrameworkBase64.h"
#include "plugin/Lv2PanelLink.h"
#include "plugin/Lv2PanelRequests.h"
#include "plugin/Lv2Ports.h"

#include <lv2/atom/atom.h>
#include <lv2/atom/util.h>
#include <lv2/core/lv2.h>
#include <lv2/log/log.h>
#include <lv2/midi/midi.h>
#include <lv2/state/state.h>
#include <lv2/urid/urid.h>

#include <algorithm>
#include <array>
#include <atomic>
#include <cmath>
#include <cstdio>
#include <cstring>
#include <exception>
#include <limits>
#include <memory>
#include <mutex>
#include <new>
#include <string>

namespace
{
constexpr const char* pluginUri = "urn:brivane:zentrel";

// The property the framework's wrapper stores the state block under, as its base-64 text.
constexpr const char* stateStringUri = "urn:brivane:zentrel:StateString";

using namespace Lv2Ports;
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

    /** Told only while an OSC target is set or the UI shows the chord: kept for the UI, and one
        queue write per change with OSC. Audio thread. */
    void heldSetWithTurnHeld (const SwitchBoard::HeldSet& heldSet) noexcept override
    {
        latestHeldSet.store ((std::uint32_t) heldSet.states | ((std::uint32_t) (std::uint8_t) heldSet.lowestPitchClass << 16),
                             std::memory_order_relaxed);

        if (osc == nullptr)
            return;

        if (heldSet.isResend)
            osc->writeState (heldSet.states, heldSet.lowestPitchClass);
        else
            osc->writeChange (heldSet.changedClasses, heldSet.states, heldSet.lowestPitchClass);
    }

    /** Where the held set goes as OSC; null: nowhere. Audio thread, or not during run. */
    void setOsc (OscOutput* output) noexcept { osc = output; }

    /** The held set last told: its states and the bass's class (-1 if not known). Any thread. */
    void getLatestHeldSet (std::uint16_t& states, std::int8_t& lowestPitchClass) const noexcept
    {
        const auto word = latestHeldSet.load (std::memory_order_relaxed);
        states = (std::uint16_t) (word & 0xfff);
        lowestPitchClass = (std::int8_t) (std::uint8_t) (word >> 16);
    }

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
        appendEvent (frame, midiEvent, bytes, size);
    }

    /** One event of any atom type at a frame; dropped when the sequence is full. Audio thread. */
    void appendEvent (std::int64_t frame, LV2_URID type, const void* bytes, std::uint32_t size) noexcept
    {
        if (sequence == nullptr)
            return;

        const auto total = lv2_atom_pad_size ((std::uint32_t) sizeof (LV2_Atom_Event) + size);

        if ((std::uint64_t) sequence->atom.size + total > capacity)
            return;

        // Written through the buffer's bytes: the sequence's struct only declares its header.
        auto* end = reinterpret_cast<std::uint8_t*> (sequence) + sizeof (LV2_Atom) + sequence->atom.size;
        const LV2_Atom_Event header { { frame }, { size, type } };
        std::memcpy (end, &header, sizeof (header));
        std::memcpy (end + sizeof (header), bytes, size);
        sequence->atom.size += total;
    }

private:
    LV2_Atom_Sequence* sequence = nullptr;
    std::uint32_t capacity = 0;
    LV2_URID midiEvent = 0;
    OscOutput* osc = nullptr;
    std::atomic<std::uint32_t> latestHeldSet { 0xff0000u }; // states in the low 12 bits, the bass's class above
};

//==============================================================================
class Plugin
{
public:
    Plugin (const LV2_URID_Map& map, double hostSampleRate) :
        sampleRate (hostSampleRate),
        tapReleaseFrames (std::max<std::int64_t> (1, std::llround (0.150 * hostSampleRate))),
        midiEventType (map.map (map.handle, LV2_MIDI__MidiEvent)),
        sequenceType (map.map (map.handle, LV2_ATOM__Sequence)),
        stringType (map.map (map.handle, LV2_ATOM__String)),
        objectType (map.map (map.handle, LV2_ATOM__Object)),
        stateChangedType (map.map (map.handle, LV2_STATE__StateChanged)),
        stateString (map.map (map.handle, stateStringUri))
    {
        // A new instance follows every channel: a DAW track sends on channel 1 more often than not.
        settings.playingModes.anyChannel = true;
        played.modes.anyChannel = true;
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

        // The UI's requests, and then the action ports' controllers, go first, at the block's
        // start, before the host's events.
        if (const auto asked = requests.take(); asked != 0)
            carryOut (asked);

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

                if (resendPeriodFrames > 0 || pendingReleases != 0)
                    timedUpTo (position);

                outlets.append (position, bytes, size);
                board.handleMessageWithTurnHeld (outlets, bytes, (int) size, SwitchBoard::Placement::inBlock ((int) position));
            }
        }

        if (resendPeriodFrames > 0 || pendingReleases != 0)
        {
            if (numFrames > 0)
                timedUpTo (lastFrame);

            framesUntilResend -= (std::int64_t) numFrames;

            for (auto remaining = (std::uint32_t) pendingReleases; remaining != 0; remaining &= remaining - 1)
                releaseAt[(std::size_t) __builtin_ctz (remaining)] -= (std::int64_t) numFrames;
        }
    }

    /** May run beside run() (a host saves while playing): the port-driven settings come from
        the atomics the board reads, the rest from the settings under their lock. Any thread
        but the audio thread. */
    LV2_State_Status store (LV2_State_Store_Function storeFunction, LV2_State_Handle handle)
    {
        try
        {
            auto stored = storedSettings();
            const auto text = FrameworkBase64::encode (StateText::write (stored));
            return storeFunction (handle, stateString, text.c_str(), text.size() + 1, stringType,
                                  LV2_STATE_IS_POD | LV2_STATE_IS_PORTABLE);
        }
        catch (const std::exception&)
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

            const std::lock_guard<std::mutex> lock (settingsLock);
            settings = *read;
            played = { settings.inputChannel, settings.outputChannel, settings.baseCC, settings.playingModes };
            applyToBoard();
            followOscTarget();
            showingChord.store (settings.showChord, std::memory_order_relaxed);
            resendPeriodMs.store (settings.resendEveryMs, std::memory_order_relaxed);
            followResendPeriod();
            board.setTellingHeldSet (osc != nullptr || settings.showChord);
        }
        catch (const std::exception&)
        {
            return LV2_STATE_ERR_UNKNOWN;
        }

        takePortsAsTheyAre = true;
        return LV2_STATE_SUCCESS;
    }

    /** Ends what the UI handed over and run() did not take, or gave back. Not during run. */
    ~Plugin() { oscHandoff.clear(); }

    //==============================================================================
    // The UI's link (Lv2PanelLink.h). UI thread.

    std::uint16_t getLitClasses() const noexcept { return board.getLitClasses(); }

    void getLatestHeldSet (std::uint16_t& states, std::int8_t& lowestPitchClass) const noexcept
    {
        outlets.getLatestHeldSet (states, lowestPitchClass);
    }

    void sendMappingController (int pitchClass) noexcept
    {
        if (pitchClass >= 0 && pitchClass < SwitchBoard::numPitchClasses)
            requests.ask (1u << (Lv2PanelRequests::Pending::firstMappingBit + (std::uint32_t) pitchClass));
    }

    void sendAllSwitchStates() noexcept { requests.ask (Lv2PanelRequests::Pending::sendAllStatesBit); }
    void turnAllSwitchesOff() noexcept { requests.ask (Lv2PanelRequests::Pending::turnAllOffBit); }
    void tellHostStateChanged() noexcept { requests.ask (Lv2PanelRequests::Pending::stateChangedBit); }

    bool isShowingChord() const noexcept { return showingChord.load (std::memory_order_relaxed); }

    void setShowingChord (bool shouldShow)
    {
        const std::lock_guard<std::mutex> lock (settingsLock);
        settings.showChord = shouldShow;
        showingChord.store (shouldShow, std::memory_order_relaxed);
        requests.ask (Lv2PanelRequests::Pending::tellingChangedBit);
    }

    /** Kept in the state whether or not the target works; an unusable one stops OSC. May wait
        on the resolver. */
    std::string setOscTarget (const std::string& target, const std::string& prefix)
    {
        const std::lock_guard<std::mutex> lock (settingsLock);
        settings.oscTarget = target;
        settings.oscPrefix = prefix;
        oscProblem.clear();
        oscHandoff.collectRetired();

        std::unique_ptr<OscOutput> made;

        if (! target.empty())
        {
            auto opened = OscTransport::open (target, prefix);

            if (opened.transport == nullptr)
            {
                oscProblem = opened.error;
            }
            else
            {
                made = std::make_unique<OscOutput>();
                made->start (std::move (opened.transport), prefix);
            }
        }

        newestOsc = made.get();
        oscHandoff.offer (std::move (made));
        requests.ask (Lv2PanelRequests::Pending::oscOfferedBit);
        return oscProblem;
    }

    void getOscTarget (std::string& target, std::string& prefix, std::string& problem)
    {
        const std::lock_guard<std::mutex> lock (settingsLock);
        target = settings.oscTarget;
        prefix = settings.oscPrefix;
        problem = oscProblem;
    }

    std::uint64_t getOscDroppedCount()
    {
        const std::lock_guard<std::mutex> lock (settingsLock);
        return newestOsc != nullptr ? newestOsc->getDroppedCount() : 0;
    }

    void setResendPeriod (std::int32_t periodMs)
    {
        const std::lock_guard<std::mutex> lock (settingsLock);
        settings.resendEveryMs = std::max<std::int32_t> (0, periodMs);
        resendPeriodMs.store (settings.resendEveryMs, std::memory_order_relaxed);
        requests.ask (Lv2PanelRequests::Pending::resendChangedBit);
    }

    std::int32_t getResendPeriod() const noexcept { return resendPeriodMs.load (std::memory_order_relaxed); }

    void collectRetired() { oscHandoff.collectRetired(); }

private:
    enum Action : unsigned
    {
        sendAllStatesAction = 1,
        turnAllOffAction = 2
    };

    /** The UI's requests, at the block's start. Audio thread. */
    void carryOut (std::uint32_t asked) noexcept
    {
        using Bits = Lv2PanelRequests::Pending;

        if ((asked & Bits::oscOfferedBit) != 0)
        {
            if (oscHandoff.takeOffer (osc))
                outlets.setOsc (osc.get());
            else
                requests.ask (Bits::oscOfferedBit); // the last one given back is not collected yet: next block
        }

        if ((asked & (Bits::oscOfferedBit | Bits::tellingChangedBit)) != 0)
            board.setTellingHeldSet (osc != nullptr || showingChord.load (std::memory_order_relaxed));

        if ((asked & Bits::resendChangedBit) != 0)
        {
            const auto periodMs = resendPeriodMs.load (std::memory_order_relaxed);
            const auto frames = periodMs > 0 && sampleRate > 0 ? std::llround ((double) periodMs * sampleRate / 1000.0) : 0;
            resendPeriodFrames = frames > 0 ? std::max<std::int64_t> (1, frames) : 0;
            framesUntilResend = resendPeriodFrames;
        }

        if ((asked & Bits::turnAllOffBit) != 0)
            board.turnAllOff();

        if ((asked & Bits::sendAllStatesBit) != 0)
            board.sendAllStates (SwitchBoard::Placement::inBlock (0));

        const auto tap = board.getPlayingModes().tapMapping;

        for (auto classes = asked & Bits::mappingBits; classes != 0; classes &= classes - 1)
        {
            const auto pitchClass = __builtin_ctz (classes);
            board.sendController (pitchClass, board.controllerFor (pitchClass, true));

            // The release goes to the controller just sent, whatever the settings are by then; a
            // tap again before it moves it.
            if (tap)
            {
                releaseControllers[(std::size_t) pitchClass] = board.controllerFor (pitchClass, false);
                releaseAt[(std::size_t) pitchClass] = tapReleaseFrames;
                pendingReleases = (std::uint16_t) (pendingReleases | (1u << pitchClass));
            }
        }

        if ((asked & Bits::stateChangedBit) != 0)
        {
            const LV2_Atom_Object_Body notice { 0, stateChangedType };
            outlets.appendEvent (0, objectType, &notice, sizeof (notice));
        }
    }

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
            auto& modes = played.modes;

            switch (i + firstSettingPort)
            {
                case inputChannelPort:    played.inputChannel = limitedInteger (value, 1, 16); break;
                case anyChannelPort:      modes.anyChannel = isOn (value); break;
                case outputChannelPort:   played.outputChannel = limitedInteger (value, 1, 16); break;
                case baseCCPort:          played.baseCC = limitedInteger (value, 0, 116); break;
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

    /** The resends and tap releases of this block that fall at or before the frame and have not
        gone out yet, earliest first (a resend before a release at the same frame): both count
        from the block's start. Audio thread. */
    void timedUpTo (std::int64_t frame) noexcept
    {
        for (;;)
        {
            auto releaseFrame = std::numeric_limits<std::int64_t>::max();
            int releaseClass = -1;

            for (auto remaining = (std::uint32_t) pendingReleases; remaining != 0; remaining &= remaining - 1)
            {
                const auto pitchClass = __builtin_ctz (remaining);

                if (releaseAt[(std::size_t) pitchClass] < releaseFrame)
                {
                    releaseFrame = releaseAt[(std::size_t) pitchClass];
                    releaseClass = pitchClass;
                }
            }

            const auto resendFrame = resendPeriodFrames > 0 ? framesUntilResend : std::numeric_limits<std::int64_t>::max();

            if (std::min (releaseFrame, resendFrame) > frame)
                return;

            if (resendFrame <= releaseFrame)
            {
                board.sendAllStates (SwitchBoard::Placement::inBlock ((int) resendFrame));
                framesUntilResend += resendPeriodFrames;
            }
            else
            {
                const auto& release = releaseControllers[(std::size_t) releaseClass];
                const std::uint8_t bytes[] { release.status, release.number, release.value };
                outlets.append (releaseFrame, bytes, sizeof (bytes));
                pendingReleases = (std::uint16_t) (pendingReleases & ~(1u << releaseClass));
            }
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
        Instantiation thread (not during run), with the settings' lock: it may wait on the
        resolver for a host name. */
    void followOscTarget()
    {
        board.setTellingHeldSet (false);
        outlets.setOsc (nullptr);
        oscHandoff.clear();
        newestOsc = nullptr;
        oscProblem.clear();
        osc.reset(); // sends what is still waiting, then ends the sender thread

        if (settings.oscTarget.empty())
            return;

        try
        {
            auto opened = OscTransport::open (settings.oscTarget, settings.oscPrefix);

            if (opened.transport == nullptr)
            {
                oscProblem = opened.error;
                std::fprintf (stderr, "Zentrel: no OSC output: %s\n", opened.error.c_str());
                return;
            }

            osc = std::make_unique<OscOutput>();
            osc->start (std::move (opened.transport), settings.oscPrefix);
            outlets.setOsc (osc.get());
            newestOsc = osc.get();
        }
        catch (const std::exception&)
        {
            osc.reset();
        }
    }

    /** The settings as the state holds them now. Not on the audio thread. */
    StateText::Settings storedSettings()
    {
        const std::lock_guard<std::mutex> lock (settingsLock);
        auto stored = settings;
        stored.inputChannel = inputChannel.load (std::memory_order_relaxed);
        stored.outputChannel = outputChannel.load (std::memory_order_relaxed);
        stored.baseCC = firstController.load (std::memory_order_relaxed);
        stored.playingModes = board.getPlayingModes();
        return stored;
    }

    void applyToBoard() noexcept
    {
        inputChannel.store (played.inputChannel, std::memory_order_relaxed);
        outputChannel.store (played.outputChannel, std::memory_order_relaxed);
        firstController.store (played.baseCC, std::memory_order_relaxed);

        if (board.getPlayingModes() != played.modes)
            board.setPlayingModes (played.modes);
    }

    const double sampleRate;
    const std::int64_t tapReleaseFrames; // a tapped mapping button's release: about 150 ms later
    const LV2_URID midiEventType, sequenceType, stringType, objectType, stateChangedType, stateString;

    const LV2_Atom_Sequence* input = nullptr;
    LV2_Atom_Sequence* output = nullptr;
    const float* settingPorts[numSettingPorts] {};
    float lastPortValues[numSettingPorts];
    bool takePortsAsTheyAre = false;

    // The resend: its period, and the frames from the current block's start to the next one.
    std::int64_t resendPeriodFrames = 0, framesUntilResend = 0;

    // Tapped mapping buttons' releases waiting: a bit per class, its controller, and the frames
    // from the current block's start to it.
    std::uint16_t pendingReleases = 0;
    std::array<SwitchBoard::Controller, SwitchBoard::numPitchClasses> releaseControllers {};
    std::array<std::int64_t, SwitchBoard::numPitchClasses> releaseAt {};

    // The settings the ports drive, as run() last took them (restore sets them too).
    struct PortDriven
    {
        std::int32_t inputChannel = 7, outputChannel = 8, baseCC = 20;
        PlayingModes modes {};
    };

    PortDriven played;

    // The state as restored, with the lights settings the UI changes since; what the ports
    // drive is stored from the atomics below and the board. Device names are kept for the
    // state, since this plugin binds none. Under the lock: the UI thread, store and restore.
    std::mutex settingsLock;
    StateText::Settings settings;
    std::string oscProblem;         // why the OSC target set last does not work, or empty
    OscOutput* newestOsc = nullptr; // the output made last, alive until another replaces it

    // What the board reads.
    std::atomic<std::int32_t> inputChannel { 7 }, outputChannel { 8 }, firstController { 20 };

    // The UI's side: its requests, the chord shown, the resend period it set, and the OSC
    // outputs it makes for run() and ends when run() lets go of them.
    Lv2PanelRequests::Pending requests;
    std::atomic<bool> showingChord { false };
    std::atomic<std::int32_t> resendPeriodMs { 0 };
    Lv2PanelRequests::Handoff<OscOutput> oscHandoff;

    SwitchBoard::Flags flags {};
    std::unique_ptr<OscOutput> osc; // run()'s, only while an OSC target is set
    SequenceOutlets outlets;
    SwitchBoard board { flags, { inputChannel, outputChannel, firstController }, outlets };
};

//==============================================================================
/** Copies a text into one of the UI's buffers, cut to fit with its terminating 0. */
void copyText (const std::string& text, char* buffer) noexcept
{
    if (buffer == nullptr)
        return;

    const auto length = std::min<std::size_t> (text.size(), Lv2PanelLink::textCapacity - 1);
    std::memcpy (buffer, text.data(), length);
    buffer[length] = 0;
}

Plugin& pluginOf (void* handle) noexcept { return *static_cast<Plugin*> (handle); }

/** The link's table: C functions over the plugin's UI-thread functions, which let no exception
    out (a failed allocation changes nothing). */
const Lv2PanelLink::Functions panelLink {
    Lv2PanelLink::version,
    [] (void* p) { return pluginOf (p).getLitClasses(); },
    [] (void* p, std::uint16_t* states, std::int8_t* lowest) { pluginOf (p).getLatestHeldSet (*states, *lowest); },
    [] (void* p, int pitchClass) { pluginOf (p).sendMappingController (pitchClass); },
    [] (void* p) { pluginOf (p).sendAllSwitchStates(); },
    [] (void* p) { pluginOf (p).turnAllSwitchesOff(); },
    [] (void* p) { return (std::int32_t) pluginOf (p).isShowingChord(); },
    [] (void* p, std::int32_t show)
    {
        try
        {
            pluginOf (p).setShowingChord (show != 0);
        }
        catch (const std::exception&)
        {
        }
    },
    [] (void* p, const char* target, const char* prefix, char* problem)
    {
        try
        {
            copyText (pluginOf (p).setOscTarget (target != nullptr ? target : "", prefix != nullptr ? prefix : ""), problem);
        }
        catch (const std::exception&)
        {
            copyText ("There was not enough memory to start OSC.", problem);
        }
    },
    [] (void* p, char* target, char* prefix, char* problem)
    {
        try
        {
            std::string t, x, e;
            pluginOf (p).getOscTarget (t, x, e);
            copyText (t, target);
            copyText (x, prefix);
            copyText (e, problem);
        }
        catch (const std::exception&)
        {
            copyText ({}, target);
            copyText ({}, prefix);
            copyText ({}, problem);
        }
    },
    [] (void* p) { return pluginOf (p).getOscDroppedCount(); },
    [] (void* p, std::int32_t periodMs)
    {
        try
        {
            pluginOf (p).setResendPeriod (periodMs);
        }
        catch (const std::exception&)
        {
        }
    },
    [] (void* p) { return pluginOf (p).getResendPeriod(); },
    [] (void* p) { pluginOf (p).collectRetired(); },
    [] (void* p) { pluginOf (p).tellHostStateChanged(); }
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
    return static_cast<Plugin*> (instance)->store (store, handle);
}

LV2_State_Status restoreState (LV2_Handle instance, LV2_State_Retrieve_Function retrieve, LV2_State_Handle handle, std::uint32_t, const LV2_Feature* const*)
{
    return static_cast<Plugin*> (instance)->restore (retrieve, handle);
}

const void* extensionData (const char* uri)
{
    static const LV2_State_Interface state { storeState, restoreState };

    if (std::strcmp (uri, LV2_STATE__interface) == 0)
        return &state;

    return std::strcmp (uri, Lv2PanelLink::uri) == 0 ? &panelLink : nullptr;
}

const LV2_Descriptor descriptor { pluginUri, instantiate, connectPort, activate, run, deactivate, cleanup, extensionData };
} // namespace

extern "C" LV2_SYMBOL_EXPORT const LV2_Descriptor* lv2_descriptor (std::uint32_t index)
{
    return index == 0 ? &descriptor : nullptr;
}
