// The VST3 plugin on the VST3 SDK's interfaces alone, over the switch board: no framework code,
// no thread, no display. Loading the module makes nothing but its factory; an instance is a
// component (the processor) and a controller (the parameters), with the class IDs, parameter
// IDs, buses and state of the framework's VST3 that earlier builds shipped, so hosts and projects
// saved with that one take this one for it.
//
// process() copies every host event to the output, each directly followed by the controllers
// it causes, at its sample offset, as the framework-hosted plugin does (HostBlock): events are
// taken in the order of their offsets, an offset outside the block goes to its nearest end.
// VST3 has no controller event: controllers go out as legacy MIDI CC output events, and the
// controllers a host sends in reach a plugin only as parameters it maps them to (IMidiMapping).
// Every controller, channel pressure and pitch bend of each channel is mapped, with the
// framework's IDs, so that the board gets All Notes Off and the output keeps the host's
// controllers, as with the framework's VST3; unlike the framework's, those parameters are
// hidden and cannot be automated, so hosts list only the settings and the bypass.
//
// Settings: the seven parameters, read per block (the last value a host gives in the block
// counts from its start, as in the framework's VST3 and the LV2), and the state.
// Outputs beside the controllers come only through the state, as in the LV2: an OSC
// target (the held set goes out as OSC through OscOutput's bounded queue; its sender thread
// runs only while a target is set) and a resend period counted in frames.
//
// The window is the panel in a library of its own beside this module (vst3ui/), loaded the
// first time a host asks the controller for its view: this module links no framework code. The
// window reaches the plugin through the controller (Vst3PanelLink): the settings as parameter
// edits the host records, the switches, the actions and the lights settings through the
// processor of the same instance, which the controller finds through their connection points.
// The window's actions are played by the processor at the start of its next block.

// This unit defines the interfaces' IDs; no other of the module does.
#define INIT_CLASS_IID

#include <pluginterfaces/base/funknown.h>
#include <pluginterfaces/base/ibstream.h>
#include <pluginterfaces/base/ipluginbase.h>
#include <pluginterfaces/vst/ivstaudioprocessor.h>
#include <pluginterfaces/vst/ivstcomponent.h>
#include <pluginterfaces/vst/ivsteditcontroller.h>
#include <pluginterfaces/gui/iplugview.h>
#include <pluginterfaces/vst/ivstevents.h>
#include <pluginterfaces/vst/ivsthostapplication.h>
#include <pluginterfaces/vst/ivstmessage.h>
#include <pluginterfaces/vst/ivstmidicontrollers.h>
#include <pluginterfaces/vst/ivstparameterchanges.h>
#include <pluginterfaces/vst/ivstunits.h>
#include <pluginterfaces/vst/vsttypes.h>

#include "engine/SettingRanges.h"
#include "engine/StateText.h"
#include "engine/SwitchBoard.h"
#include "osc/OscOutput.h"
#include "plugin/Vst3Midi.h"
#include "plugin/Vst3PanelLink.h"
#include "plugin/Vst3State.h"
#include "plugin/Vst3Unknown.h"

#include <dlfcn.h>

#include <algorithm>
#include <array>
#include <atomic>
#include <cmath>
#include <cstdio>
#include <cstring>
#include <exception>
#include <memory>
#include <new>
#include <optional>
#include <string>
#include <thread>
#include <vector>

using namespace Steinberg;

namespace
{
constexpr const char* pluginName = "Zentrel";
constexpr const char* vendorName = "Brivane";
constexpr const char* versionText = "1.0.2";

// The framework's class IDs for the manufacturer code "Brvn" and the plugin code "Zntr".
constexpr std::uint32_t manufacturerCode = 0x4272766e, pluginCode = 0x5a6e7472;
const TUID componentId = INLINE_UID (0xABCDEF01, 0x9182FAEB, manufacturerCode, pluginCode);
const TUID controllerId = INLINE_UID (0xABCDEF01, 0x1234ABCD, manufacturerCode, pluginCode);

//==============================================================================
// Parameter IDs: the framework hashes each parameter's string ID (its String::hashCode, kept
// positive), so automation saved with the framework's VST3 applies here.
constexpr Vst::ParamID hashedId (const char* id) noexcept
{
    std::uint32_t hash = 0;

    for (auto* c = id; *c != 0; ++c)
        hash = 31u * hash + (std::uint32_t) (unsigned char) *c;

    return hash & 0x7fffffffu;
}

constexpr Vst::ParamID bypassId = 0x62797073;                // 'byps', the framework's own bypass
constexpr Vst::ParamID firstControllerParameter = 0x6d636d00; // the framework's emulated controllers
constexpr int controllersPerChannel = Vst::kCountCtrlNumber;

// Each channel's controllers, channel pressure and pitch bend, mapped to hidden parameters.
constexpr int numChannels = 16;
constexpr int numMapped = controllersPerChannel * numChannels;
constexpr int numSettings = (int) SettingRanges::numSettings;
constexpr int numParameters = numSettings + 1 + numMapped;

constexpr Vst::ParamID controllerParameter (int channelIndex, int controller) noexcept
{
    return firstControllerParameter + (Vst::ParamID) (channelIndex * controllersPerChannel + controller);
}

/** The channel and controller of a mapped parameter, or false. */
bool mappedControllerOf (Vst::ParamID id, int& channelIndex, std::uint8_t& controller) noexcept
{
    if (id < firstControllerParameter)
        return false;

    const auto offset = id - firstControllerParameter;

    if (offset >= (Vst::ParamID) numMapped)
        return false;

    channelIndex = (int) (offset / controllersPerChannel);
    controller = (std::uint8_t) (offset % controllersPerChannel);
    return true;
}

/** The setting of a parameter ID, or -1. */
int settingIndexOf (Vst::ParamID id) noexcept
{
    for (int i = 0; i < numSettings; ++i)
        if (hashedId (SettingRanges::descriptions[i].id) == id)
            return i;

    return -1;
}

const SettingRanges::Description& descriptionAt (int index) noexcept { return SettingRanges::descriptions[index]; }

void copyText (Vst::String128 destination, const std::string& text) noexcept
{
    std::size_t i = 0;

    for (; i < text.size() && i < 127; ++i)
        destination[i] = (Vst::TChar) (unsigned char) text[i];

    destination[i] = 0;
}

std::string asciiOf (const Vst::TChar* text)
{
    std::string result;

    for (auto* c = text; c != nullptr && *c != 0 && result.size() < 128; ++c)
        result += *c < 128 ? (char) *c : '?';

    return result;
}

/** The number in a text as the framework reads "Ch 8" or "CC 20": its digits and signs, read as
    far as they form a number. */
std::int32_t numberIn (const std::string& text) noexcept
{
    std::string kept;

    for (const auto c : text)
        if ((c >= '0' && c <= '9') || c == '-')
            kept += c;

    return (std::int32_t) std::atol (kept.c_str());
}

std::string lowerCase (std::string text)
{
    for (auto& c : text)
        c = (char) std::tolower ((unsigned char) c);

    return text;
}

std::string trimmed (const std::string& text)
{
    const auto first = text.find_first_not_of (" \t\r\n");
    const auto last = text.find_last_not_of (" \t\r\n");
    return first == std::string::npos ? std::string() : text.substr (first, last - first + 1);
}

/** The value text a generic view shows: "Ch 8", "CC 20", "On". */
std::string textOf (const SettingRanges::Description& description, double normalised)
{
    const auto setting = SettingRanges::fromNormalised (description, normalised);

    if (description.isSwitch())
        return setting != 0 ? "On" : "Off";

    return description.valuePrefix + std::to_string (setting);
}

double normalisedForText (const SettingRanges::Description& description, const std::string& text)
{
    const auto clean = trimmed (text);

    if (description.isSwitch())
        return lowerCase (clean) == "on" || numberIn (clean) != 0 ? 1.0 : 0.0;

    return SettingRanges::toNormalised (description, numberIn (clean));
}

/** Reads a host's whole stream. */
std::vector<unsigned char> readAll (IBStream& stream)
{
    std::vector<unsigned char> bytes;
    unsigned char chunk[4096];

    for (;;)
    {
        int32 read = 0;

        if (stream.read (chunk, (int32) sizeof (chunk), &read) != kResultOk || read <= 0)
            break;

        bytes.insert (bytes.end(), chunk, chunk + read);

        if (bytes.size() > 16 * 1024 * 1024) // a state is a few hundred bytes; this is not one
            return {};
    }

    return bytes;
}

/** The settings of a new instance: the app's, following every channel (a DAW track sends on
    channel 1 more often than not). */
StateText::Settings newInstanceSettings()
{
    StateText::Settings settings;
    settings.playingModes.anyChannel = true;
    return settings;
}

StateText::Settings limitedToRanges (StateText::Settings settings) noexcept
{
    using SettingRanges::describe;
    settings.inputChannel = SettingRanges::limited (describe (Setting::inputChannel), settings.inputChannel);
    settings.outputChannel = SettingRanges::limited (describe (Setting::outputChannel), settings.outputChannel);
    settings.baseCC = SettingRanges::limited (describe (Setting::baseCC), settings.baseCC);
    return settings;
}

/** The component state in a host's stream, its numbers limited to the parameters' ranges; none
    when it cannot be read (such a state changes nothing). */
std::optional<Vst3State::Component> readComponentState (IBStream& stream)
{
    const auto bytes = readAll (stream);
    auto read = Vst3State::read (bytes.data(), bytes.size());

    if (read.has_value())
        read->settings = limitedToRanges (read->settings);

    return read;
}

std::int32_t settingValueOf (const StateText::Settings& settings, Setting setting) noexcept
{
    const auto& modes = settings.playingModes;

    switch (setting)
    {
        case Setting::inputChannel:    return settings.inputChannel;
        case Setting::outputChannel:   return settings.outputChannel;
        case Setting::baseCC:          return settings.baseCC;
        case Setting::anyChannel:      return modes.anyChannel ? 1 : 0;
        case Setting::countHeld:       return modes.countHeld ? 1 : 0;
        case Setting::obeyAllNotesOff: return modes.obeyAllNotesOff ? 1 : 0;
        case Setting::tapMapping:      return modes.tapMapping ? 1 : 0;
    }

    return 0;
}

//==============================================================================
/** One host block's events, in the order the framework's MIDI buffer gives them: by sample
    offset, events of one offset in the order they were added (mapped controllers first). Its
    room is reserved once; what does not fit a block is dropped. */
class StagedEvents
{
public:
    struct Staged
    {
        std::int32_t offset;
        Vst3Midi::Message message;
        const std::uint8_t* sysex; // the system exclusive's data bytes (no F0, F7), else null
        std::uint32_t sysexSize;
    };

    void clear() noexcept { count = 0; }

    void add (const Staged& staged) noexcept
    {
        if (count == events.size())
            return;

        // Stable insertion from the back: hosts send events in order, so this is one step.
        auto i = count++;

        while (i > 0 && events[i - 1].offset > staged.offset)
        {
            events[i] = events[i - 1];
            --i;
        }

        events[i] = staged;
    }

    const Staged* begin() const noexcept { return events.data(); }
    const Staged* end() const noexcept { return events.data() + count; }

private:
    std::array<Staged, 4096> events {};
    std::size_t count = 0;
};

//==============================================================================
/** The board's outlets in this plugin: the audio thread is the only one that changes switches,
    so a turn needs no lock, and every controller goes into the host's output event list at its
    position. At most as many events a block as the framework's wrapper writes. */
class EventListOutlets final : public SwitchBoard::Outlets
{
public:
    static constexpr int maxEventsPerBlock = 2048;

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

    void emitWithTurnHeld (int, SwitchBoard::Controller controller, SwitchBoard::Placement placement) noexcept override
    {
        const std::uint8_t bytes[] { controller.status, controller.number, controller.value };
        append (placement.samplePosition, bytes, sizeof (bytes));
    }

    /** Starts a block's output (none: null). Audio thread. */
    void start (Vst::IEventList* list, OscOutput* oscOutput) noexcept
    {
        output = list;
        osc = oscOutput;
        written = 0;
    }

    void append (std::int32_t offset, const std::uint8_t* bytes, int size) noexcept
    {
        Vst::Event e {};

        if (output != nullptr && Vst3Midi::toEvent (bytes, size, e))
            add (e, offset);
    }

    void appendSysex (std::int32_t offset, const std::uint8_t* data, std::uint32_t size) noexcept
    {
        Vst::Event e {};
        e.type = Vst::Event::kDataEvent;
        e.data = { size, Vst::DataEvent::kMidiSysEx, data };

        if (output != nullptr)
            add (e, offset);
    }

private:
    void add (Vst::Event& e, std::int32_t offset) noexcept
    {
        if (written >= maxEventsPerBlock)
            return;

        e.busIndex = 0;
        e.sampleOffset = offset;
        output->addEvent (e);
        ++written;
    }

    Vst::IEventList* output = nullptr;
    OscOutput* osc = nullptr;
    int written = 0;
};

//==============================================================================
class Processor;

/** How the controller reaches the processor of the same instance, both in this module: asked
    of the processor's connection point where the host connects the two directly, or sent as
    the address in a message where the host puts a proxy between them. */
// An interface in the SDK's way: released through FUnknown, never deleted through itself.
#pragma GCC diagnostic push
#pragma GCC diagnostic ignored "-Wnon-virtual-dtor"
class IProcessorAccess : public FUnknown
{
public:
    virtual Processor* PLUGIN_API getProcessor() = 0;
    static const FUID iid;

protected:
    ~IProcessorAccess() = default;
};
#pragma GCC diagnostic pop

DECLARE_CLASS_IID (IProcessorAccess, 0x5A6E7472, 0x50726F63, 0x4272766E, 0x00000001)

constexpr const char* processorMessageId = "ZentrelProcessor";
constexpr const char* processorAddressKey = "address";

class Processor final : public Vst3Unknown::RefCounted<Vst3Unknown::Direct<Vst::IComponent, Vst::IAudioProcessor,
                                                                           Vst::IProcessContextRequirements,
                                                                           Vst::IConnectionPoint, IProcessorAccess>,
                                                       Vst3Unknown::Inherited<IPluginBase>>
{
public:
    Processor() { applyToBoard (settings); }

    ~Processor() override
    {
        stopOsc();
        setHostContext (nullptr);
    }

    // IPluginBase (the host's UI thread).
    tresult PLUGIN_API initialize (FUnknown* context) override
    {
        setHostContext (context);
        return kResultOk;
    }

    tresult PLUGIN_API terminate() override
    {
        stopOsc();
        setHostContext (nullptr);
        return kResultOk;
    }

    // IConnectionPoint: the processor tells the controller where it is. The host's UI thread.
    tresult PLUGIN_API connect (Vst::IConnectionPoint* other) override
    {
        if (other == nullptr)
            return kInvalidArgument;

        Vst::IHostApplication* host = nullptr;

        if (hostContext != nullptr && hostContext->queryInterface (Vst::IHostApplication::iid, (void**) &host) == kResultOk && host != nullptr)
        {
            Vst::IMessage* message = nullptr;
            TUID messageIid;
            Vst::IMessage::iid.toTUID (messageIid);

            if (host->createInstance (messageIid, messageIid, (void**) &message) == kResultOk && message != nullptr)
            {
                message->setMessageID (processorMessageId);

                if (auto* attributes = message->getAttributes())
                    attributes->setInt (processorAddressKey, (int64) reinterpret_cast<std::intptr_t> (static_cast<IProcessorAccess*> (this)));

                other->notify (message);
                message->release();
            }

            host->release();
        }

        return kResultOk;
    }

    tresult PLUGIN_API disconnect (Vst::IConnectionPoint*) override { return kResultOk; }
    tresult PLUGIN_API notify (Vst::IMessage*) override { return kResultFalse; }

    Processor* PLUGIN_API getProcessor() override { return this; }

    // IComponent (the host's UI thread).
    tresult PLUGIN_API getControllerClassId (TUID classId) override
    {
        std::memcpy (classId, controllerId, sizeof (TUID));
        return kResultOk;
    }

    tresult PLUGIN_API setIoMode (Vst::IoMode) override { return kResultOk; }

    int32 PLUGIN_API getBusCount (Vst::MediaType type, Vst::BusDirection) override
    {
        return type == Vst::kEvent ? 1 : 0;
    }

    tresult PLUGIN_API getBusInfo (Vst::MediaType type, Vst::BusDirection direction, int32 index, Vst::BusInfo& info) override
    {
        if (type != Vst::kEvent || index != 0)
            return kInvalidArgument;

        info = {};
        info.mediaType = Vst::kEvent;
        info.direction = direction;
        info.channelCount = numChannels;
        copyText (info.name, direction == Vst::kInput ? "MIDI Input" : "MIDI Output");
        info.busType = Vst::kMain;
        info.flags = Vst::BusInfo::kDefaultActive;
        return kResultOk;
    }

    tresult PLUGIN_API getRoutingInfo (Vst::RoutingInfo&, Vst::RoutingInfo&) override { return kNotImplemented; }

    tresult PLUGIN_API activateBus (Vst::MediaType type, Vst::BusDirection direction, int32 index, TBool state) override
    {
        if (type != Vst::kEvent || index != 0)
            return kInvalidArgument;

        (direction == Vst::kInput ? inputActive : outputActive).store (state != 0, std::memory_order_relaxed);
        return kResultOk;
    }

    tresult PLUGIN_API setActive (TBool) override { return kResultOk; }

    /** A state the plugin cannot read changes nothing. */
    tresult PLUGIN_API setState (IBStream* stream) override
    {
        if (stream == nullptr)
            return kInvalidArgument;

        try
        {
            const auto read = readComponentState (*stream);

            if (! read.has_value())
                return kResultFalse;

            settings = read->settings;
            bypassed.store (read->bypassed, std::memory_order_relaxed);
            pendingNumbers.store (packed (settings), std::memory_order_release);
            followOscTarget();
            resendEveryMs.store (settings.resendEveryMs, std::memory_order_relaxed);
            resendRestarts.store (true, std::memory_order_release);
            return kResultOk;
        }
        catch (const std::exception&)
        {
            return kResultFalse;
        }
    }

    tresult PLUGIN_API getState (IBStream* stream) override
    {
        if (stream == nullptr)
            return kInvalidArgument;

        try
        {
            const auto bytes = Vst3State::write ({ currentSettings(), bypassed.load (std::memory_order_relaxed) });
            int32 written = 0;
            return stream->write (const_cast<char*> (bytes.data()), (int32) bytes.size(), &written) == kResultOk
                        && written == (int32) bytes.size()
                     ? kResultOk
                     : kResultFalse;
        }
        catch (const std::exception&)
        {
            return kResultFalse;
        }
    }

    // IAudioProcessor (the host's UI thread, but for process).
    tresult PLUGIN_API setBusArrangements (Vst::SpeakerArrangement*, int32 numIns, Vst::SpeakerArrangement*, int32 numOuts) override
    {
        return numIns == 0 && numOuts == 0 ? kResultTrue : kResultFalse;
    }

    tresult PLUGIN_API getBusArrangement (Vst::BusDirection, int32, Vst::SpeakerArrangement&) override { return kInvalidArgument; }

    tresult PLUGIN_API canProcessSampleSize (int32 size) override
    {
        return size == Vst::kSample32 || size == Vst::kSample64 ? kResultTrue : kResultFalse;
    }

    uint32 PLUGIN_API getLatencySamples() override { return 0; }

    tresult PLUGIN_API setupProcessing (Vst::ProcessSetup& setup) override
    {
        sampleRate.store (setup.sampleRate, std::memory_order_relaxed);
        resendRestarts.store (true, std::memory_order_release);
        return kResultOk;
    }

    tresult PLUGIN_API setProcessing (TBool) override { return kResultOk; }

    uint32 PLUGIN_API getTailSamples() override { return Vst::kNoTail; }

    // IProcessContextRequirements: nothing of the host's transport is read.
    uint32 PLUGIN_API getProcessContextRequirements() override { return 0; }

    /** One block. Audio thread. */
    tresult PLUGIN_API process (Vst::ProcessData& data) override
    {
        // While this is set, the OSC output taken below is not destroyed (see stopOsc).
        processing.store (true, std::memory_order_seq_cst);
        auto* oscOutput = oscForAudio.load (std::memory_order_seq_cst);

        staged.clear();
        takeRestoredNumbers();

        if (data.inputParameterChanges != nullptr)
            followParameters (*data.inputParameterChanges);

        if (data.inputEvents != nullptr && inputActive.load (std::memory_order_relaxed))
            stageHostEvents (*data.inputEvents);

        outlets.start (outputActive.load (std::memory_order_relaxed) ? data.outputEvents : nullptr, oscOutput);

        if (bypassed.load (std::memory_order_relaxed))
            passThrough();
        else
            play (data.numSamples);

        processing.store (false, std::memory_order_release);
        return kResultOk;
    }

    //==============================================================================
    // What the window asks of the processor. The host's UI thread.

    std::uint16_t getLitClasses() const noexcept
    {
        std::uint16_t lit = 0;

        for (int i = 0; i < SwitchBoard::numPitchClasses; ++i)
            lit |= flags[(std::size_t) i].load (std::memory_order_relaxed) ? (std::uint16_t) (1u << i) : (std::uint16_t) 0;

        return lit;
    }

    // Played at the start of the next block that is not bypassed.
    void requestMapping (int pitchClass) noexcept
    {
        if (pitchClass >= 0 && pitchClass < SwitchBoard::numPitchClasses)
            pendingMappings.fetch_or ((std::uint16_t) (1u << pitchClass), std::memory_order_release);
    }

    void requestAllStates() noexcept { pendingActions.fetch_or (sendAllStatesAction, std::memory_order_release); }
    void requestAllOff() noexcept    { pendingActions.fetch_or (turnAllOffAction, std::memory_order_release); }

    bool isShowingChord() const noexcept { return settings.showChord; }
    void setShowingChord (bool shouldShow) noexcept { settings.showChord = shouldShow; }

    std::string setOscTarget (const std::string& target, const std::string& prefix)
    {
        settings.oscTarget = target;
        settings.oscPrefix = prefix;
        followOscTarget();
        return oscProblem;
    }

    std::string getOscTarget() const { return settings.oscTarget; }
    std::string getOscPrefix() const { return settings.oscPrefix; }
    std::string getOscProblem() const { return oscProblem; }
    std::uint64_t getOscDroppedCount() const noexcept { return osc != nullptr ? osc->getDroppedCount() : 0; }

    void setResendPeriod (int periodMs) noexcept
    {
        settings.resendEveryMs = std::max (0, periodMs);
        resendEveryMs.store (settings.resendEveryMs, std::memory_order_relaxed);
        resendRestarts.store (true, std::memory_order_release);
    }

    int getResendPeriod() const noexcept { return settings.resendEveryMs; }

private:
    enum Action : unsigned
    {
        sendAllStatesAction = 1,
        turnAllOffAction = 2
    };

    void setHostContext (FUnknown* context) noexcept
    {
        if (context != nullptr)
            context->addRef();

        if (hostContext != nullptr)
            hostContext->release();

        hostContext = context;
    }

    /** The window's requests, at the block's start, before the host's events; a tapped
        controller's release when it falls in this block. Audio thread. */
    void playRequests (std::int32_t numSamples) noexcept
    {
        // Plain loads first: the exchanges, locked instructions, only when the window asked.
        const auto actions = pendingActions.load (std::memory_order_relaxed) != 0 ? pendingActions.exchange (0, std::memory_order_acquire) : 0u;

        if ((actions & turnAllOffAction) != 0)
            board.turnAllOff();

        if ((actions & sendAllStatesAction) != 0)
            board.sendAllStates (SwitchBoard::Placement::inBlock (0));

        if (pendingMappings.load (std::memory_order_relaxed) != 0)
            playMappings();

        if (tapsPending)
            playTapReleases (numSamples);
    }

    /** The mapping buttons' controllers, and in tap mode their releases one tap later. Audio thread. */
    void playMappings() noexcept
    {
        const auto rate = sampleRate.load (std::memory_order_relaxed);
        const auto tapFrames = (std::int64_t) std::llround (rate * tapReleaseSeconds);
        const auto tapping = board.getPlayingModes().tapMapping;

        for (auto mappings = (unsigned) pendingMappings.exchange (0, std::memory_order_acquire); mappings != 0; mappings &= mappings - 1)
        {
            const auto pitchClass = __builtin_ctz (mappings);
            board.sendController (pitchClass, board.controllerFor (pitchClass, true));

            if (tapping)
            {
                framesUntilTapRelease[(std::size_t) pitchClass] = std::max<std::int64_t> (1, tapFrames);
                tapsPending = true;
            }
        }
    }

    void playTapReleases (std::int32_t numSamples) noexcept
    {
        tapsPending = false;

        // A release goes out at the start of the block it falls in (before the host's events,
        // which keeps the output in order), with the settings of that block.
        for (int pitchClass = 0; pitchClass < SwitchBoard::numPitchClasses; ++pitchClass)
        {
            auto& frames = framesUntilTapRelease[(std::size_t) pitchClass];

            if (frames <= 0)
                continue;

            if (frames <= (std::int64_t) std::max (1, numSamples))
            {
                board.sendController (pitchClass, board.controllerFor (pitchClass, false));
                frames = 0;
            }
            else
            {
                frames -= numSamples;
                tapsPending = true;
            }
        }
    }

    /** The last value of each setting's queue, from the block's start; mapped controllers staged
        at their offsets. Audio thread. */
    void followParameters (Vst::IParameterChanges& changes) noexcept
    {
        for (int32 i = 0, n = changes.getParameterCount(); i < n; ++i)
        {
            auto* queue = changes.getParameterData (i);

            if (queue == nullptr || queue->getPointCount() <= 0)
                continue;

            const auto id = queue->getParameterId();
            int channelIndex = 0;
            std::uint8_t controller = 0;

            if (mappedControllerOf (id, channelIndex, controller))
            {
                for (int32 p = 0, points = queue->getPointCount(); p < points; ++p)
                {
                    int32 offset = 0;
                    Vst::ParamValue value = 0;

                    if (queue->getPoint (p, offset, value) == kResultOk)
                        staged.add ({ offset, Vst3Midi::fromMappedParameter (channelIndex, controller, value), nullptr, 0 });
                }

                continue;
            }

            int32 offset = 0;
            Vst::ParamValue value = 0;

            if (queue->getPoint (queue->getPointCount() - 1, offset, value) != kResultOk)
                continue;

            if (id == bypassId)
            {
                bypassed.store (value >= 0.5, std::memory_order_relaxed);
                continue;
            }

            if (const auto index = settingIndexOf (id); index >= 0)
                setSetting (descriptionAt (index), SettingRanges::fromNormalised (descriptionAt (index), value));
        }
    }

    /** Stores a setting where the board reads it. Audio thread. */
    void setSetting (const SettingRanges::Description& description, std::int32_t value) noexcept
    {
        const auto on = value != 0;

        switch (description.setting)
        {
            case Setting::inputChannel:    inputChannel.store (value, std::memory_order_relaxed); break;
            case Setting::outputChannel:   outputChannel.store (value, std::memory_order_relaxed); break;
            case Setting::baseCC:          firstController.store (value, std::memory_order_relaxed); break;
            case Setting::anyChannel:      board.changePlayingModes ([on] (PlayingModes& m) { m.anyChannel = on; }); break;
            case Setting::countHeld:       board.changePlayingModes ([on] (PlayingModes& m) { m.countHeld = on; }); break;
            case Setting::obeyAllNotesOff: board.changePlayingModes ([on] (PlayingModes& m) { m.obeyAllNotesOff = on; }); break;
            case Setting::tapMapping:      board.changePlayingModes ([on] (PlayingModes& m) { m.tapMapping = on; }); break;
        }
    }

    void stageHostEvents (Vst::IEventList& events) noexcept
    {
        sysexUsed = 0;

        for (int32 i = 0, n = events.getEventCount(); i < n; ++i)
        {
            Vst::Event e {};

            if (events.getEvent (i, e) != kResultOk)
                continue;

            if (e.type == Vst::Event::kDataEvent)
            {
                // Kept in the plugin's own room: the host reads the output after the block.
                if (e.data.bytes == nullptr || e.data.size > sysexRoom.size() - sysexUsed)
                    continue;

                std::memcpy (sysexRoom.data() + sysexUsed, e.data.bytes, e.data.size);
                staged.add ({ e.sampleOffset, {}, sysexRoom.data() + sysexUsed, e.data.size });
                sysexUsed += e.data.size;
                continue;
            }

            const auto message = Vst3Midi::fromEvent (e);

            if (message.size > 0)
                staged.add ({ e.sampleOffset, message, nullptr, 0 });
        }
    }

    /** Bypassed: the host's events go out as they came, nothing tracked. Audio thread. */
    void passThrough() noexcept
    {
        for (const auto& event : staged)
        {
            if (event.sysex != nullptr)
                outlets.appendSysex (event.offset, event.sysex, event.sysexSize);
            else
                outlets.append (event.offset, event.message.bytes, event.message.size);
        }
    }

    void play (int32 numSamples) noexcept
    {
        if (resendRestarts.load (std::memory_order_relaxed) && resendRestarts.exchange (false, std::memory_order_acquire))
            restartResend();

        playRequests (numSamples);

        const auto lastSample = numSamples > 0 ? (std::int32_t) numSamples - 1 : 0;
        std::int32_t position = 0;

        for (const auto& event : staged)
        {
            position = std::min (lastSample, std::max (position, event.offset));

            if (resendPeriodFrames > 0)
                resendDueUpTo (position);

            if (event.sysex != nullptr)
            {
                outlets.appendSysex (position, event.sysex, event.sysexSize);
                continue;
            }

            outlets.append (position, event.message.bytes, event.message.size);
            board.handleMessageWithTurnHeld (outlets, event.message.bytes, event.message.size, SwitchBoard::Placement::inBlock (position));
        }

        if (resendPeriodFrames > 0)
        {
            if (numSamples > 0)
                resendDueUpTo (lastSample);

            framesUntilResend -= numSamples > 0 ? (std::int64_t) numSamples : 0;
        }
    }

    /** The resends of this block that fall at or before the offset and have not gone out yet:
        framesUntilResend counts from the block's start. Audio thread. */
    void resendDueUpTo (std::int32_t offset) noexcept
    {
        while (framesUntilResend <= offset)
        {
            board.sendAllStates (SwitchBoard::Placement::inBlock ((int) framesUntilResend));
            framesUntilResend += resendPeriodFrames;
        }
    }

    /** The state's resend period in frames at the host's rate (none for 0 or less), the first
        one period from now. Audio thread. */
    void restartResend() noexcept
    {
        const auto periodMs = resendEveryMs.load (std::memory_order_relaxed);
        const auto rate = sampleRate.load (std::memory_order_relaxed);
        const auto frames = periodMs > 0 && rate > 0 ? std::llround ((double) periodMs * rate / 1000.0) : 0;
        resendPeriodFrames = frames > 0 ? std::max<std::int64_t> (1, frames) : 0;
        framesUntilResend = resendPeriodFrames;
    }

    /** Sends the held set to the state's OSC target from now on, or stops sending when it has
        none (or one that cannot be sent to: the reason goes to the host's standard error). UI
        thread: it may wait on the resolver for a host name. */
    void followOscTarget()
    {
        stopOsc();

        if (settings.oscTarget.empty())
            return;

        auto opened = OscTransport::open (settings.oscTarget, settings.oscPrefix);

        if (opened.transport == nullptr)
        {
            oscProblem = opened.error;
            std::fprintf (stderr, "Zentrel: no OSC output: %s\n", opened.error.c_str());
            return;
        }

        osc = std::make_unique<OscOutput>();
        osc->start (std::move (opened.transport), settings.oscPrefix);
        oscForAudio.store (osc.get(), std::memory_order_seq_cst);
        board.setTellingHeldSet (true);
    }

    /** Ends the OSC output once no block uses it. UI thread. */
    void stopOsc() noexcept
    {
        oscProblem.clear();
        board.setTellingHeldSet (false);
        oscForAudio.store (nullptr, std::memory_order_seq_cst);

        // A block that took the output before the store above is still running: wait for it.
        while (processing.load (std::memory_order_seq_cst))
            std::this_thread::yield();

        osc.reset(); // sends what is still waiting, then ends the sender thread
    }

    /** A restored state's numbers and modes as one word, so that the audio thread takes them
        whole at the start of its next block: a note played while a host restores a state gets
        its controller from the settings before or after, never from a mix. Zero: none waiting. */
    static std::uint64_t packed (const StateText::Settings& applied) noexcept
    {
        const auto& m = applied.playingModes;
        return (std::uint64_t) 1 << 63
             | (std::uint64_t) (std::uint32_t) applied.inputChannel
             | (std::uint64_t) (std::uint32_t) applied.outputChannel << 8
             | (std::uint64_t) (std::uint32_t) applied.baseCC << 16
             | (std::uint64_t) ((m.anyChannel ? 1u : 0u) | (m.countHeld ? 2u : 0u) | (m.obeyAllNotesOff ? 4u : 0u) | (m.tapMapping ? 8u : 0u)) << 24;
    }

    static void unpack (std::uint64_t word, StateText::Settings& into) noexcept
    {
        into.inputChannel = (std::int32_t) (word & 0xff);
        into.outputChannel = (std::int32_t) ((word >> 8) & 0xff);
        into.baseCC = (std::int32_t) ((word >> 16) & 0xff);
        const auto modes = (unsigned) ((word >> 24) & 0xf);
        into.playingModes.anyChannel = (modes & 1) != 0;
        into.playingModes.countHeld = (modes & 2) != 0;
        into.playingModes.obeyAllNotesOff = (modes & 4) != 0;
        into.playingModes.tapMapping = (modes & 8) != 0;
    }

    /** Audio thread. */
    void takeRestoredNumbers() noexcept
    {
        // A plain load first: the exchange, a locked instruction, only when a state is waiting.
        if (pendingNumbers.load (std::memory_order_relaxed) == 0)
            return;

        if (const auto word = pendingNumbers.exchange (0, std::memory_order_acquire); word != 0)
        {
            StateText::Settings restored;
            unpack (word, restored);
            applyToBoard (restored);
        }
    }

    void applyToBoard (const StateText::Settings& applied) noexcept
    {
        inputChannel.store (applied.inputChannel, std::memory_order_relaxed);
        outputChannel.store (applied.outputChannel, std::memory_order_relaxed);
        firstController.store (applied.baseCC, std::memory_order_relaxed);
        board.setPlayingModes (applied.playingModes);
    }

    /** The settings as they are now: the names and outputs as the state gave them, the rest as
        the parameters and the board have them. UI thread. */
    StateText::Settings currentSettings() const
    {
        auto now = settings;

        // A restored state that no block has taken yet is what the plugin has.
        if (const auto word = pendingNumbers.load (std::memory_order_acquire); word != 0)
        {
            unpack (word, now);
            return now;
        }

        now.inputChannel = inputChannel.load (std::memory_order_relaxed);
        now.outputChannel = outputChannel.load (std::memory_order_relaxed);
        now.baseCC = firstController.load (std::memory_order_relaxed);
        now.playingModes = board.getPlayingModes();
        return now;
    }

    // The settings: the state's names and outputs (UI thread), the numbers the board reads.
    StateText::Settings settings = newInstanceSettings();
    std::atomic<std::int32_t> inputChannel { 7 }, outputChannel { 8 }, firstController { 20 };
    std::atomic<bool> bypassed { false }, inputActive { true }, outputActive { true };
    std::atomic<std::uint64_t> pendingNumbers { 0 }; // a restored state's, for the next block

    std::atomic<double> sampleRate { 44100.0 };
    std::atomic<std::int32_t> resendEveryMs { 0 };
    std::atomic<bool> resendRestarts { true };
    std::int64_t resendPeriodFrames = 0, framesUntilResend = 0; // audio thread

    std::unique_ptr<OscOutput> osc; // only while a state names an OSC target; UI thread
    std::string oscProblem;         // why the target cannot be sent to; UI thread
    std::atomic<OscOutput*> oscForAudio { nullptr };
    std::atomic<bool> processing { false };

    // The window's requests, and the tapped controllers' releases (audio thread).
    static constexpr double tapReleaseSeconds = 0.15;
    std::atomic<unsigned> pendingActions { 0 };
    std::atomic<std::uint16_t> pendingMappings { 0 };
    std::array<std::int64_t, SwitchBoard::numPitchClasses> framesUntilTapRelease {};
    bool tapsPending = false;

    FUnknown* hostContext = nullptr;

    StagedEvents staged;
    std::vector<std::uint8_t> sysexRoom = std::vector<std::uint8_t> (64 * 1024);
    std::size_t sysexUsed = 0;

    SwitchBoard::Flags flags {};
    EventListOutlets outlets;
    SwitchBoard board { flags, { inputChannel, outputChannel, firstController }, outlets };
};

//==============================================================================
/** The parameters a host lists and automates: the seven settings, the bypass and the hidden
    parameters that carry the mapped controllers. It knows their values from the host and from
    the component's state. The host's UI thread. */
class Controller final : public Vst3Unknown::RefCounted<Vst3Unknown::Direct<Vst::IEditController, Vst::IMidiMapping,
                                                                            Vst::IConnectionPoint>,
                                                        Vst3Unknown::Inherited<IPluginBase>>,
                         public Vst3PanelLink
{
public:
    Controller()
    {
        const auto defaults = newInstanceSettings();

        for (int i = 0; i < numSettings; ++i)
            values[(std::size_t) i] = defaultValueAt (i, defaults);
    }

    ~Controller() override
    {
        setComponentHandler (nullptr);
        setProcessor (nullptr);
    }

    tresult PLUGIN_API initialize (FUnknown* context) override
    {
        Vst::IHostApplication* host = nullptr;

        if (context != nullptr && context->queryInterface (Vst::IHostApplication::iid, (void**) &host) == kResultOk && host != nullptr)
        {
            Vst::String128 name {};

            if (host->getName (name) == kResultOk)
                hostName = asciiOf (name);

            host->release();
        }

        return kResultOk;
    }

    tresult PLUGIN_API terminate() override
    {
        setComponentHandler (nullptr);
        setProcessor (nullptr);
        return kResultOk;
    }

    // IConnectionPoint: where the processor is, asked directly or told by its message.
    tresult PLUGIN_API connect (Vst::IConnectionPoint* other) override
    {
        if (other == nullptr)
            return kInvalidArgument;

        IProcessorAccess* access = nullptr;

        if (other->queryInterface (IProcessorAccess::iid, (void**) &access) == kResultOk && access != nullptr)
        {
            setProcessor (access);
            access->release();
        }

        return kResultOk;
    }

    tresult PLUGIN_API disconnect (Vst::IConnectionPoint*) override
    {
        setProcessor (nullptr);
        return kResultOk;
    }

    tresult PLUGIN_API notify (Vst::IMessage* message) override
    {
        if (message == nullptr || message->getMessageID() == nullptr || std::strcmp (message->getMessageID(), processorMessageId) != 0)
            return kResultFalse;

        int64 address = 0;
        auto* attributes = message->getAttributes();

        if (attributes == nullptr || attributes->getInt (processorAddressKey, address) != kResultOk || address == 0)
            return kResultFalse;

        // The processor of this instance, in this module: the message only carried its address.
        if (processorAccess == nullptr)
            setProcessor (reinterpret_cast<IProcessorAccess*> ((std::intptr_t) address));

        return kResultOk;
    }

    /** The component's state: the parameters take its settings. A state that cannot be read
        changes nothing. */
    tresult PLUGIN_API setComponentState (IBStream* stream) override
    {
        if (stream == nullptr)
            return kInvalidArgument;

        try
        {
            const auto read = readComponentState (*stream);

            if (! read.has_value())
                return kResultFalse;

            const auto& restored = read->settings;

            for (int i = 0; i < numSettings; ++i)
                values[(std::size_t) i] = SettingRanges::toNormalised (descriptionAt (i), settingValueOf (restored, descriptionAt (i).setting));

            values[(std::size_t) numSettings] = read->bypassed ? 1.0 : 0.0;
            return kResultOk;
        }
        catch (const std::exception&)
        {
            return kResultFalse;
        }
    }

    // The controller keeps nothing of its own: the component's state holds every setting.
    tresult PLUGIN_API setState (IBStream*) override { return kResultOk; }
    tresult PLUGIN_API getState (IBStream*) override { return kResultOk; }

    int32 PLUGIN_API getParameterCount() override { return numParameters; }

    tresult PLUGIN_API getParameterInfo (int32 index, Vst::ParameterInfo& info) override
    {
        if (index < 0 || index >= numParameters)
            return kInvalidArgument;

        info = {};
        info.unitId = Vst::kRootUnitId;

        if (index < numSettings)
        {
            const auto& description = descriptionAt (index);
            info.id = hashedId (description.id);
            copyText (info.title, description.name);
            copyText (info.shortTitle, description.name);
            info.stepCount = description.span();
            info.defaultNormalizedValue = defaultValueAt (index, newInstanceSettings());
            info.flags = Vst::ParameterInfo::kCanAutomate;
            return kResultOk;
        }

        if (index == numSettings)
        {
            info.id = bypassId;
            copyText (info.title, "Bypass");
            copyText (info.shortTitle, "Bypass");
            info.stepCount = 1;
            info.flags = Vst::ParameterInfo::kCanAutomate | Vst::ParameterInfo::kIsBypass;
            return kResultOk;
        }

        const auto mapped = index - numSettings - 1;
        const auto channelIndex = mapped / controllersPerChannel;
        const auto controller = mapped % controllersPerChannel;
        info.id = controllerParameter (channelIndex, controller);
        copyText (info.title, "MIDI CC " + std::to_string (channelIndex) + "|" + std::to_string (controller));
        copyText (info.shortTitle, "CC " + std::to_string (controller));
        info.flags = Vst::ParameterInfo::kIsHidden;
        return kResultOk;
    }

    tresult PLUGIN_API getParamStringByValue (Vst::ParamID id, Vst::ParamValue value, Vst::String128 text) override
    {
        int channelIndex = 0;
        std::uint8_t controller = 0;

        if (const auto index = settingIndexOf (id); index >= 0)
            copyText (text, textOf (descriptionAt (index), value));
        else if (id == bypassId)
            copyText (text, value >= 0.5 ? "On" : "Off");
        else if (mappedControllerOf (id, channelIndex, controller))
            copyText (text, std::to_string ((int) Vst3Midi::fromMappedParameter (channelIndex, controller, value).bytes[1]));
        else
            return kInvalidArgument;

        return kResultOk;
    }

    tresult PLUGIN_API getParamValueByString (Vst::ParamID id, Vst::TChar* text, Vst::ParamValue& value) override
    {
        const auto ascii = asciiOf (text);

        if (const auto index = settingIndexOf (id); index >= 0)
            value = normalisedForText (descriptionAt (index), ascii);
        else if (id == bypassId)
            value = lowerCase (trimmed (ascii)) == "on" || numberIn (ascii) != 0 ? 1.0 : 0.0;
        else
            return kInvalidArgument;

        return kResultOk;
    }

    /** Plain values are the normalised ones, as in the framework's VST3: hosts that keep
        automation in plain values (Ardour does) read sessions made with either alike. */
    Vst::ParamValue PLUGIN_API normalizedParamToPlain (Vst::ParamID, Vst::ParamValue value) override { return value; }
    Vst::ParamValue PLUGIN_API plainParamToNormalized (Vst::ParamID, Vst::ParamValue plain) override { return plain; }

    Vst::ParamValue PLUGIN_API getParamNormalized (Vst::ParamID id) override
    {
        const auto slot = slotOf (id);
        return slot >= 0 ? values[(std::size_t) slot] : 0.0;
    }

    tresult PLUGIN_API setParamNormalized (Vst::ParamID id, Vst::ParamValue value) override
    {
        const auto slot = slotOf (id);

        if (slot < 0)
            return kInvalidArgument;

        values[(std::size_t) slot] = std::isnan (value) ? 0.0 : std::clamp (value, 0.0, 1.0);
        return kResultOk;
    }

    tresult PLUGIN_API setComponentHandler (Vst::IComponentHandler* handler) override
    {
        if (handler != nullptr)
            handler->addRef();

        if (componentHandler != nullptr)
            componentHandler->release();

        componentHandler = handler;
        return kResultOk;
    }

    /** The window, from a library of its own in the bundle: loaded with the first window the
        host opens, so that the module itself links no framework. */
    IPlugView* PLUGIN_API createView (FIDString name) override
    {
        if (name == nullptr || std::strcmp (name, Vst::ViewType::kEditor) != 0)
            return nullptr;

        const auto create = panelLibrary();
        return create != nullptr ? create (*this) : nullptr;
    }

    //==============================================================================
    // Vst3PanelLink: the window's calls. The host's UI thread.

    std::string getHostName() const override { return hostName; }

    std::int32_t getSetting (Setting setting) const override
    {
        const auto index = (int) setting;
        return SettingRanges::fromNormalised (descriptionAt (index), values[(std::size_t) index]);
    }

    /** A parameter edit the host records, as a knob's drag would be. */
    void changeSetting (Setting setting, std::int32_t value) override
    {
        const auto index = (int) setting;
        const auto id = hashedId (descriptionAt (index).id);
        const auto normalised = SettingRanges::toNormalised (descriptionAt (index), value);
        values[(std::size_t) index] = normalised;

        if (componentHandler != nullptr)
        {
            componentHandler->beginEdit (id);
            componentHandler->performEdit (id, normalised);
            componentHandler->endEdit (id);
        }
    }

    std::uint16_t getLitClasses() const override { return processor != nullptr ? processor->getLitClasses() : 0; }

    void sendMappingController (int pitchClass) override
    {
        if (processor != nullptr)
            processor->requestMapping (pitchClass);
    }

    void sendAllSwitchStates() override
    {
        if (processor != nullptr)
            processor->requestAllStates();
    }

    void turnAllSwitchesOff() override
    {
        if (processor != nullptr)
            processor->requestAllOff();
    }

    bool isShowingChord() const override { return processor != nullptr && processor->isShowingChord(); }

    void setShowingChord (bool shouldShow) override
    {
        if (processor != nullptr)
            processor->setShowingChord (shouldShow);
    }

    std::string setOscTarget (const std::string& hostAndPort, const std::string& prefix) override
    {
        return processor != nullptr ? processor->setOscTarget (hostAndPort, prefix) : std::string();
    }

    std::string getOscTarget() const override { return processor != nullptr ? processor->getOscTarget() : std::string(); }
    std::string getOscPrefix() const override { return processor != nullptr ? processor->getOscPrefix() : std::string ("/zentrel"); }
    std::string getOscProblem() const override { return processor != nullptr ? processor->getOscProblem() : std::string(); }
    std::uint64_t getOscDroppedCount() const override { return processor != nullptr ? processor->getOscDroppedCount() : 0; }

    void setResendPeriod (int periodMs) override
    {
        if (processor != nullptr)
            processor->setResendPeriod (periodMs);
    }

    int getResendPeriod() const override { return processor != nullptr ? processor->getResendPeriod() : 0; }

    void tellHostStateChanged() override
    {
        Vst::IComponentHandler2* handler2 = nullptr;

        if (componentHandler != nullptr && componentHandler->queryInterface (Vst::IComponentHandler2::iid, (void**) &handler2) == kResultOk
            && handler2 != nullptr)
        {
            handler2->setDirty (true);
            handler2->release();
        }
    }

    // IMidiMapping: every controller of the one event bus's sixteen channels.
    tresult PLUGIN_API getMidiControllerAssignment (int32 busIndex, int16 channel, Vst::CtrlNumber controller, Vst::ParamID& id) override
    {
        if (busIndex != 0 || channel < 0 || channel >= numChannels || controller < 0 || controller >= controllersPerChannel)
            return kResultFalse;

        id = controllerParameter (channel, controller);
        return kResultTrue;
    }

private:
    static double defaultValueAt (int index, const StateText::Settings& defaults) noexcept
    {
        return SettingRanges::toNormalised (descriptionAt (index), settingValueOf (defaults, descriptionAt (index).setting));
    }

    /** Where a parameter's value is kept: the settings, then the bypass; -1 for the mapped
        controllers, which carry events rather than values. */
    static int slotOf (Vst::ParamID id) noexcept
    {
        if (const auto index = settingIndexOf (id); index >= 0)
            return index;

        return id == bypassId ? numSettings : -1;
    }

    /** Holds a reference to the processor while connected. */
    void setProcessor (IProcessorAccess* access) noexcept
    {
        if (access != nullptr)
            access->addRef();

        if (processorAccess != nullptr)
            processorAccess->release();

        processorAccess = access;
        processor = access != nullptr ? access->getProcessor() : nullptr;
    }

    /** The window library's entry, loaded once from beside this module and kept. */
    static CreateView panelLibrary()
    {
        static const auto create = []() -> CreateView
        {
            Dl_info info {};

            if (dladdr (reinterpret_cast<void*> (&GetPluginFactoryAddress), &info) == 0 || info.dli_fname == nullptr)
                return nullptr;

            std::string path (info.dli_fname);
            path = path.substr (0, path.find_last_of ('/') + 1) + "ZentrelPanel.so";

            auto* handle = dlopen (path.c_str(), RTLD_NOW | RTLD_LOCAL);

            if (handle == nullptr)
            {
                std::fprintf (stderr, "Zentrel: no window: %s\n", dlerror());
                return nullptr;
            }

            return reinterpret_cast<CreateView> (dlsym (handle, createViewSymbol));
        }();

        return create;
    }

    /** Any function of this module: where its file is. */
    static void GetPluginFactoryAddress() {}

    std::array<double, (std::size_t) numSettings + 1> values {};
    Vst::IComponentHandler* componentHandler = nullptr;
    IProcessorAccess* processorAccess = nullptr;
    Processor* processor = nullptr; // of the same instance, while connected
    std::string hostName;
};

//==============================================================================
template <typename Object>
tresult createAs (FIDString interfaceId, void** object)
{
    auto* created = new (std::nothrow) Object();

    if (created == nullptr)
        return kOutOfMemory;

    const auto result = created->queryInterface (interfaceId, object);
    created->release(); // the query's reference is the caller's
    return result;
}

/** The module's one factory: the component and the controller, described as the framework's
    VST3 describes them. */
class Factory final : public Vst3Unknown::Static<Vst3Unknown::Direct<IPluginFactory2>,
                                                 Vst3Unknown::Inherited<IPluginFactory>>
{
public:
    tresult PLUGIN_API getFactoryInfo (PFactoryInfo* info) override
    {
        if (info == nullptr)
            return kInvalidArgument;

        *info = PFactoryInfo (vendorName, "", "", Vst::kDefaultFactoryFlags);
        return kResultOk;
    }

    int32 PLUGIN_API countClasses() override { return 2; }

    tresult PLUGIN_API getClassInfo (int32 index, PClassInfo* info) override
    {
        if (info == nullptr || index < 0 || index > 1)
            return kInvalidArgument;

        const auto full = classInfo (index);
        *info = PClassInfo (full.cid, full.cardinality, full.category, full.name);
        return kResultOk;
    }

    tresult PLUGIN_API getClassInfo2 (int32 index, PClassInfo2* info) override
    {
        if (info == nullptr || index < 0 || index > 1)
            return kInvalidArgument;

        *info = classInfo (index);
        return kResultOk;
    }

    tresult PLUGIN_API createInstance (FIDString classId, FIDString interfaceId, void** object) override
    {
        if (classId == nullptr || interfaceId == nullptr || object == nullptr)
            return kInvalidArgument;

        *object = nullptr;

        if (FUnknownPrivate::iidEqual (classId, componentId))
            return createAs<Processor> (interfaceId, object);

        if (FUnknownPrivate::iidEqual (classId, controllerId))
            return createAs<Controller> (interfaceId, object);

        return kNoInterface;
    }

private:
    static PClassInfo2 classInfo (int32 index) noexcept
    {
        return PClassInfo2 (index == 0 ? componentId : controllerId,
                            PClassInfo::kManyInstances,
                            index == 0 ? kVstAudioEffectClass : kVstComponentControllerClass,
                            pluginName,
                            0,
                            Vst::PlugType::kFx,
                            vendorName,
                            versionText,
                            kVstVersionString);
    }
};
} // namespace

//==============================================================================
// The module's entry points. Loading and entering the module makes nothing: the factory is a
// static object, and instances come only when a host asks for them.
extern "C"
{
SMTG_EXPORT_SYMBOL bool ModuleEntry (void*) { return true; }
SMTG_EXPORT_SYMBOL bool ModuleExit() { return true; }

SMTG_EXPORT_SYMBOL IPluginFactory* PLUGIN_API GetPluginFactory()
{
    static Factory factory;
    return &factory;
}
}
