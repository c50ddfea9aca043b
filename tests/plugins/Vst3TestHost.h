/*
 * Drives a plugin from one thread or several: Plugin's constructor gets the factory from
 * factory(), creates the two halves and starts processing, and its destructor undoes this in
 * reverse. In between, run() turns raw note bytes into events, has one block processed and turns
 * the controller events that come out back into bytes, which tests compare with controller().
 * getState() and setState() pass the state through memory streams. These three calls share only
 * the interface pointers set at construction, so the host side adds no state of its own between a
 * playing thread and a restoring one. Edits gather in the handler member.
 */
#pragma once

// A VST3 host of the tests' own over the SDK's interfaces alone: the bundle's module loaded as a
// host loads it, one instance's component and controller made, initialised with a host context,
// connected (directly, or through connection proxies of the host's own as some hosts do) and set
// up for processing; blocks of host notes run through it; the parameter edits the plugin makes
// recorded. The unit that includes it defines the interfaces' IDs (INIT_CLASS_IID).

#include <pluginterfaces/base/funknown.h>
#include <pluginterfaces/base/ibstream.h>
#include <pluginterfaces/base/ipluginbase.h>
#include <pluginterfaces/vst/ivstaudioprocessor.h>
#include <pluginterfaces/vst/ivstcomponent.h>
#include <pluginterfaces/vst/ivsteditcontroller.h>
#include <pluginterfaces/vst/ivstevents.h>
#include <pluginterfaces/vst/ivsthostapplication.h>
#include <pluginterfaces/vst/ivstmessage.h>

#include "plugin/Vst3Unknown.h"

#include <gtest/gtest.h>

#include <dlfcn.h>

#include <algorithm>
#include <cmath>
#include <cstdint>
#include <cstring>
#include <ostream>
#include <string>
#include <utility>
#include <vector>

namespace Vst3TestHost
{
using namespace Steinberg;

// The events of one block. Both lists live on run()'s stack, so the plugin can use them only
// during its process call.
class EventList final : public Vst3Unknown::Static<Vst3Unknown::Direct<Vst::IEventList>>
{
public:
    int32 PLUGIN_API getEventCount() override { return (int32) events.size(); }

    tresult PLUGIN_API getEvent (int32 index, Vst::Event& e) override
    {
        // An index outside the list leaves the caller's event untouched.
        if (index < 0 || index >= (int32) events.size())
            return kInvalidArgument;

        e = events[(std::size_t) index];
        return kResultOk;
    }

    tresult PLUGIN_API addEvent (Vst::Event& e) override
    {
        events.push_back (e);
        return kResultOk;
    }

    // Public, so that run() fills the input and reads the output without going through the
    // interface.
    std::vector<Vst::Event> events;
};

/** A host's message: its ID and integer attributes, as a connection between a component and
    its controller carries them. */
class Message final : public Vst3Unknown::RefCounted<Vst3Unknown::Direct<Vst::IMessage, Vst::IAttributeList>>
{
public:
    // The pointer is into the stored string, so it holds only until the next setMessageID() or the
    // message's end.
    FIDString PLUGIN_API getMessageID() override { return id.c_str(); }
    void PLUGIN_API setMessageID (FIDString newId) override { id = newId != nullptr ? newId : ""; }
    // The message is its own attribute list, so the list lives exactly as long as the message. No
    // reference is added for the caller.
    Vst::IAttributeList* PLUGIN_API getAttributes() override { return this; }

    tresult PLUGIN_API setInt (AttrID key, int64 value) override
    {
        // The key is copied into a string, so the sender's buffer need not outlive the call.
        integers.push_back ({ key, value });
        return kResultOk;
    }

    tresult PLUGIN_API getInt (AttrID key, int64& value) override
    {
        // Names are compared by their text, not by pointer, because sender and receiver may hold
        // the same key at different addresses. A missing key leaves value as it was.
        for (const auto& [name, stored] : integers)
            if (name == key)
                return (value = stored), kResultOk;

        return kResultFalse;
    }

    // Only integers are carried; the other kinds of attribute are refused, so a plugin that sent
    // one would see the error.
    tresult PLUGIN_API setFloat (AttrID, double) override { return kNotImplemented; }
    tresult PLUGIN_API getFloat (AttrID, double&) override { return kNotImplemented; }
    tresult PLUGIN_API setString (AttrID, const Vst::TChar*) override { return kNotImplemented; }
    tresult PLUGIN_API getString (AttrID, Vst::TChar*, uint32) override { return kNotImplemented; }
    tresult PLUGIN_API setBinary (AttrID, const void*, uint32) override { return kNotImplemented; }
    tresult PLUGIN_API getBinary (AttrID, const void*&, uint32&) override { return kNotImplemented; }

private:
    std::string id;
    std::vector<std::pair<std::string, int64>> integers;
};

/** What some hosts put between a component and its controller: a connection point of the
    host's own that hands each message on to the other side. */
class ConnectionProxy final : public Vst3Unknown::RefCounted<Vst3Unknown::Direct<Vst::IConnectionPoint>>
{
public:
    // Keeps a plain reference and takes no count on the source: whoever makes the proxy must keep
    // the source alive until it is disconnected.
    explicit ConnectionProxy (Vst::IConnectionPoint& sourceToUse) : source (sourceToUse) {}

    tresult PLUGIN_API connect (Vst::IConnectionPoint* other) override
    {
        // Set before the source is told of its peer, so that a message it sends from inside
        // connect() is already handed on.
        destination = other;
        return source.connect (this);
    }

    tresult PLUGIN_API disconnect (Vst::IConnectionPoint*) override
    {
        // Cleared first, so that anything the source sends while disconnecting is answered with
        // kResultFalse and does not reach the other side.
        destination = nullptr;
        // The source was connected to this proxy, not to the far side, so the proxy is the peer it
        // must be given here.
        return source.disconnect (this);
    }

    tresult PLUGIN_API notify (Vst::IMessage* message) override
    {
        return destination != nullptr ? destination->notify (message) : kResultFalse;
    }

private:
    Vst::IConnectionPoint& source;
    Vst::IConnectionPoint* destination = nullptr;
};

class HostApplication final : public Vst3Unknown::Static<Vst3Unknown::Direct<Vst::IHostApplication>>
{
public:
    tresult PLUGIN_API getName (Vst::String128 name) override
    {
        const char text[] = "Test Host";

        // The size counts the terminating zero, so ten characters are copied for the nine of the
        // name and the result is terminated.
        for (std::size_t i = 0; i < sizeof (text); ++i)
            name[i] = (Vst::TChar) text[i];

        return kResultOk;
    }

    tresult PLUGIN_API createInstance (TUID classId, TUID, void** object) override
    {
        *object = nullptr;

        // Messages are the one class this host makes. For others the caller gets kResultFalse and
        // the null written above.
        if (! FUnknownPrivate::iidEqual (classId, Vst::IMessage::iid))
            return kResultFalse;

        *object = static_cast<Vst::IMessage*> (new Message());
        // The new message's first reference belongs to the caller, who releases it.
        return kResultOk;
    }
};

/** Records the parameter edits the plugin makes, as a host records automation. */
class ComponentHandler final : public Vst3Unknown::Static<Vst3Unknown::Direct<Vst::IComponentHandler>>
{
public:
    // One recorded call. Beginnings and ends carry no value and are stored with 0.0, so that a
    // whole sequence can be compared with a literal list.
    struct Edit
    {
        char kind; // 'b'egin, 'p'erform, 'e'nd
        Vst::ParamID id;
        double value;

        // The tolerance takes up rounding: a value such as 41/116 may differ in its last bits
        // after the plugin has converted it to a plain value and back.
        bool operator== (const Edit& other) const { return kind == other.kind && id == other.id && std::abs (value - other.value) < 1.0e-9; }
        // Lets a failed GoogleTest comparison print the edits in readable form.
        friend std::ostream& operator<< (std::ostream& s, const Edit& e) { return s << e.kind << " " << e.id << " " << e.value; }
    };

    tresult PLUGIN_API beginEdit (Vst::ParamID id) override { edits.push_back ({ 'b', id, 0.0 }); return kResultOk; }
    tresult PLUGIN_API performEdit (Vst::ParamID id, Vst::ParamValue value) override { edits.push_back ({ 'p', id, value }); return kResultOk; }
    tresult PLUGIN_API endEdit (Vst::ParamID id) override { edits.push_back ({ 'e', id, 0.0 }); return kResultOk; }
    // Accepted but not recorded, so the edits hold nothing but the three kinds of call above.
    tresult PLUGIN_API restartComponent (int32) override { return kResultOk; }

    std::vector<Edit> edits;
};

/** A host's stream over memory: what a host saves a component's state into. */
class MemoryStream final : public Vst3Unknown::RefCounted<Vst3Unknown::Direct<IBStream>>
{
public:
    MemoryStream() = default;
    explicit MemoryStream (std::vector<unsigned char> content) : bytes (std::move (content)) {}

    tresult PLUGIN_API read (void* buffer, int32 numBytes, int32* numBytesRead) override
    {
        // Cut to what is left: with 10 bytes and the position at 8, a request for 5 gives 2. At
        // the end, or for a negative request, the count is 0 and the call still succeeds, so a
        // reader must look at the count to notice the end.
        const auto count = (std::size_t) std::max<int32> (0, std::min<int32> (numBytes, (int32) (bytes.size() - position)));
        std::memcpy (buffer, bytes.data() + position, count);
        position += count;

        // The count is optional for the caller, so null is accepted.
        if (numBytesRead != nullptr)
            *numBytesRead = (int32) count;

        return kResultOk;
    }

    tresult PLUGIN_API write (void* buffer, int32 numBytes, int32* numBytesWritten) override
    {
        const auto* data = static_cast<const unsigned char*> (buffer);
        bytes.insert (bytes.begin() + (std::ptrdiff_t) position, data, data + numBytes);
        position += (std::size_t) numBytes;

        if (numBytesWritten != nullptr)
            *numBytesWritten = numBytes;

        return kResultOk;
    }

    tresult PLUGIN_API seek (int64 pos, int32 mode, int64* result) override
    {
        // The offset counts from the start, the current position or the end; a mode that is
        // neither of the first two is taken as the end.
        const auto base = mode == kIBSeekSet ? 0 : (mode == kIBSeekCur ? (int64) position : (int64) bytes.size());
        // The position stays between 0 and the size: with 10 bytes, 4 back from the end gives 6,
        // and 20 back gives 0. read() relies on this, since its subtraction of unsigned numbers
        // would wrap if the position lay past the end.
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

    const std::vector<unsigned char>& content() const noexcept { return bytes; }

private:
    std::vector<unsigned char> bytes;
    std::size_t position = 0;
};

// Asks an object for another of its interfaces; null if the object is null or lacks it. By the
// rules of queryInterface the result carries a reference of its own, which the caller must
// release, as ~Plugin() does.
template <typename Interface>
Interface* queried (FUnknown* object)
{
    void* result = nullptr;
    return object != nullptr && object->queryInterface (Interface::iid, &result) == kResultOk ? static_cast<Interface*> (result) : nullptr;
}

/** The bundle's module, loaded once and kept, as a host keeps it. */
IPluginFactory* factory (const std::string& bundleFolder)
{
    // Run by the first call alone, whose folder decides the module for the whole process; later
    // calls get the same pointer whatever folder they pass. A failure is kept too, as null, and is
    // not tried again.
    static IPluginFactory* loaded = [&bundleFolder]() -> IPluginFactory*
    {
        // For "out/Zentrel.vst3" the name is "Zentrel.vst3" and the library
        // "out/Zentrel.vst3/Contents/x86_64-linux/Zentrel.so". A folder ending in a slash would
        // give an empty name, so callers strip it first. Without a slash, npos + 1 wraps to 0 and
        // the whole string is the name.
        const auto name = bundleFolder.substr (bundleFolder.find_last_of ('/') + 1);
        const auto library = bundleFolder + "/Contents/x86_64-linux/" + name.substr (0, name.rfind ('.')) + ".so";
        // RTLD_NOW makes an unresolved symbol fail here, with a reason from dlerror(), and not in
        // the middle of a test. RTLD_LOCAL keeps the module's symbols from serving libraries
        // loaded later.
        auto* handle = dlopen (library.c_str(), RTLD_NOW | RTLD_LOCAL);

        if (handle == nullptr)
        {
            ADD_FAILURE() << dlerror();
            return nullptr;
        }

        auto entry = reinterpret_cast<bool (*) (void*)> (dlsym (handle, "ModuleEntry"));
        auto get = reinterpret_cast<IPluginFactory* (PLUGIN_API*) ()> (dlsym (handle, "GetPluginFactory"));
        // The module must be entered, with its own handle, before its factory is asked for. A
        // lacking symbol or a refused entry gives null, which Plugin's constructor takes as its
        // sign to stop.
        return entry != nullptr && get != nullptr && entry (handle) ? get() : nullptr;
    }();

    return loaded;
}

/** One instance of the bundle's plugin, set up for processing at 48 kHz. */
class Plugin
{
public:
    /** How the host connects the component and the controller. */
    enum class Connection
    {
        direct,
        throughProxies
    };

    // May stop early and leave later pointers null; the destructor checks for that, and tests must
    // ask valid() before they use the instance.
    explicit Plugin (const std::string& bundleFolder, Connection connection = Connection::direct)
    {
        auto* f = factory (bundleFolder);

        if (f == nullptr)
            return;

        PClassInfo info {};

        for (int32 i = 0; i < f->countClasses(); ++i)
        {
            void* object = nullptr;

            if (f->getClassInfo (i, &info) == kResultOk && std::strcmp (info.category, kVstAudioEffectClass) == 0
                && f->createInstance (info.cid, Vst::IComponent::iid, &object) == kResultOk)
                component = static_cast<Vst::IComponent*> (object);
        }

        TUID controllerId {};
        void* object = nullptr;

        // The order matters, and each step runs only if the one before succeeded: the component is
        // initialised first, then names its controller's class, and the factory makes that class.
        if (component == nullptr || component->initialize (&host) != kResultOk || component->getControllerClassId (controllerId) != kResultOk
            || f->createInstance (controllerId, Vst::IEditController::iid, &object) != kResultOk)
        {
            ADD_FAILURE() << "no component and controller";
            return;
        }

        controller = static_cast<Vst::IEditController*> (object);
        controller->initialize (&host);
        // Given before anything can edit a parameter, so that no edit goes unrecorded.
        controller->setComponentHandler (&handler);

        componentPoint = queried<Vst::IConnectionPoint> (component);
        controllerPoint = queried<Vst::IConnectionPoint> (controller);

        if (componentPoint != nullptr && controllerPoint != nullptr)
        {
            // With proxies each half sees a host object as its peer: what the component sends goes
            // to componentProxy and on to controllerPoint, and the other way through
            // controllerProxy. Neither half can then reach the other by casting its peer, only by
            // messages.
            if (connection == Connection::throughProxies)
            {
                componentProxy = new ConnectionProxy (*componentPoint);
                controllerProxy = new ConnectionProxy (*controllerPoint);
                componentProxy->connect (controllerPoint);
                controllerProxy->connect (componentPoint);
            }
            else
            {
                componentPoint->connect (controllerPoint);
                controllerPoint->connect (componentPoint);
            }
        }

        processor = queried<Vst::IAudioProcessor> (component);
        // Real time, 32-bit samples, at most 512 frames a block; run() stays within that with its
        // 64.
        Vst::ProcessSetup setup { Vst::kRealtime, Vst::kSample32, 512, 48000.0 };
        processor->setupProcessing (setup);
        // VST3 wants the setup made while the component is inactive, then activation, then the
        // start of processing.
        component->setActive (true);
        processor->setProcessing (true);

    }

    // Takes down in reverse: processing stops, the halves part while both still exist, the extra
    // references go, and each half is terminated before its last release.
    ~Plugin()
    {
        if (processor != nullptr)
        {
            processor->setProcessing (false);
            component->setActive (false);
            processor->release();
        }

        // The proxies exist only as a pair, so one check serves for both.
        if (componentProxy != nullptr)
        {
            componentProxy->disconnect (controllerPoint);
            controllerProxy->disconnect (componentPoint);
            componentProxy->release();
            controllerProxy->release();
        }
        else if (componentPoint != nullptr && controllerPoint != nullptr)
        {
            componentPoint->disconnect (controllerPoint);
            controllerPoint->disconnect (componentPoint);
        }

        if (componentPoint != nullptr && controllerPoint != nullptr)
        {
            // These are the references taken by queried(), apart from those on the component and
            // controller themselves.
            componentPoint->release();
            controllerPoint->release();
        }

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

    // A copy would terminate and release the same objects a second time.
    Plugin (const Plugin&) = delete;
    Plugin& operator= (const Plugin&) = delete;

    // The processor is the last interface fetched, so having it means the earlier steps were
    // passed.
    bool valid() const noexcept { return processor != nullptr; }

    /** One block of 64 frames with the given note messages at frame 0; what comes out. */
    std::vector<std::vector<std::uint8_t>> run (const std::vector<std::vector<std::uint8_t>>& notes = {})
    {
        EventList in, out;

        for (const auto& bytes : notes)
        {
            Vst::Event e {};
            // The high half of the status byte tells the kind: 0x90 is a note on and whatever else
            // comes is sent as a note off. A note on with velocity 0 stays a note on.
            const auto on = (bytes[0] & 0xf0) == 0x90;
            e.type = on ? Vst::Event::kNoteOnEvent : Vst::Event::kNoteOffEvent;

            // The two structures order their fields differently: noteOn has tuning, velocity,
            // length, ID, noteOff has velocity, ID, tuning. The ID of -1 means none, so notes are
            // matched by channel and pitch. Velocity becomes a fraction: 100 gives about 0.787.
            if (on)
                e.noteOn = { (int16) (bytes[0] & 0x0f), bytes[1], 0.0f, (float) bytes[2] / 127.0f, 0, -1 };
            else
                e.noteOff = { (int16) (bytes[0] & 0x0f), bytes[1], (float) bytes[2] / 127.0f, -1, 0.0f };

            in.events.push_back (e);
        }

        // Zeroed, so the block has no audio buses, no parameter changes and no process context:
        // only the events go in and out.
        Vst::ProcessData data {};
        data.numSamples = 64;
        data.symbolicSampleSize = Vst::kSample32;
        data.inputEvents = &in;
        data.outputEvents = &out;
        processor->process (data);

        std::vector<std::vector<std::uint8_t>> controllers;

        // Numbers from 128 up are VST3's own codes for such things as aftertouch and pitch bend,
        // not controllers, so they are left out, as are events of other types. Channels count from
        // 0 here: channel 7 gives the status byte 0xb7.
        for (const auto& e : out.events)
            if (e.type == Vst::Event::kLegacyMIDICCOutEvent && e.midiCCOut.controlNumber < 128)
                controllers.push_back ({ (std::uint8_t) (0xb0 | e.midiCCOut.channel), e.midiCCOut.controlNumber, (std::uint8_t) e.midiCCOut.value });

        return controllers;
    }

    /** The component's state, as a host saves it. */
    std::vector<unsigned char> getState()
    {
        MemoryStream stream;
        component->getState (&stream);
        return stream.content();
    }

    /** Restores a component's state as a host does: the component's, then the controller's view of it. */
    tresult setState (const std::vector<unsigned char>& state)
    {
        // Two streams, since each keeps its own position: the controller must read from the start,
        // not from where the component stopped.
        MemoryStream forComponent (state), forController (state);
        const auto result = component->setState (&forComponent);
        controller->setComponentState (&forController);
        // Tells how the component took the state; the controller's answer is not part of it.
        return result;
    }

    // The host and handler are members, destroyed only after the destructor's body, so the plugin
    // can still call them while it is being terminated.
    HostApplication host;
    ComponentHandler handler;
    Vst::IComponent* component = nullptr;
    Vst::IEditController* controller = nullptr;
    Vst::IConnectionPoint* componentPoint = nullptr;
    Vst::IConnectionPoint* controllerPoint = nullptr;
    ConnectionProxy* componentProxy = nullptr;  // the component's side, when the host uses proxies
    ConnectionProxy* controllerProxy = nullptr;
    Vst::IAudioProcessor* processor = nullptr;
};

// The bytes expected from run() for one controller. The channel counts from 1, as users count it:
// controller (8, 24, true) is 0xb7, 24, 127, and with false the last byte is 0.
inline std::vector<std::uint8_t> controller (int channel, int number, bool on)
{
    return { (std::uint8_t) (0xb0 | (channel - 1)), (std::uint8_t) number, (std::uint8_t) (on ? 127 : 0) };
}
} // namespace Vst3TestHost
