#pragma once

#include <pluginterfaces/base/funknown.h>

#include <atomic>
#include <type_traits>

/** FUnknown for a class made of VST3 interfaces: reference counting and queryInterface over the
    interfaces it derives from, for every SDK the framework carries: the SDK's own template helpers
    (funknownimpl.h) are missing from the SDK 3.7.2 in Debian 12's JUCE 7.0.5.

        class Processor final : public Vst3Unknown::RefCounted<Vst3Unknown::Direct<IComponent, IAudioProcessor>,
                                                               Vst3Unknown::Inherited<IPluginBase>>

    Direct lists the interfaces the class derives from; Inherited lists those that the first direct
    interface derives from, which queryInterface answers through it (FUnknown always is one). A
    RefCounted object deletes itself at its last release; a Static one lives as long as the module
    and only answers the counting calls. Any thread: the count is atomic. */
namespace Vst3Unknown
{
template <typename... Interfaces>
struct Direct
{
};

template <typename... Interfaces>
struct Inherited
{
};

template <typename DirectInterfaces, typename InheritedInterfaces>
class Interfaces;

// The SDK's interfaces have no virtual destructor (an object is released, never deleted through
// one); these classes have one, so deleting through them is right.
#pragma GCC diagnostic push
#pragma GCC diagnostic ignored "-Wnon-virtual-dtor"

template <typename First, typename... Others, typename... InheritedOnes>
class Interfaces<Direct<First, Others...>, Inherited<InheritedOnes...>> : public First, public Others...
{
public:
    Steinberg::tresult PLUGIN_API queryInterface (const Steinberg::TUID wanted, void** object) override
    {
        if (object == nullptr)
            return Steinberg::kInvalidArgument;

        void* found = nullptr;
        findDirect<First, Others...> (wanted, found);
        findInherited<Steinberg::FUnknown, InheritedOnes...> (wanted, found);

        *object = found;

        if (found == nullptr)
            return Steinberg::kNoInterface;

        static_cast<First*> (this)->addRef();
        return Steinberg::kResultOk;
    }

protected:
    Interfaces() = default;
    virtual ~Interfaces() = default;

private:
    template <typename... Bases>
    void findDirect (const Steinberg::TUID wanted, void*& found)
    {
        ((found == nullptr && Steinberg::FUnknownPrivate::iidEqual (wanted, Bases::iid)
              ? (void) (found = static_cast<Bases*> (this))
              : (void) 0),
         ...);
    }

    template <typename... Bases>
    void findInherited (const Steinberg::TUID wanted, void*& found)
    {
        static_assert ((std::is_base_of_v<Bases, First> && ...),
                       "an inherited interface must be a base of the first direct one");
        ((found == nullptr && Steinberg::FUnknownPrivate::iidEqual (wanted, Bases::iid)
              ? (void) (found = static_cast<Bases*> (static_cast<First*> (this)))
              : (void) 0),
         ...);
    }
};

template <typename DirectInterfaces, typename InheritedInterfaces = Inherited<>>
class RefCounted : public Interfaces<DirectInterfaces, InheritedInterfaces>
{
public:
    Steinberg::uint32 PLUGIN_API addRef() override
    {
        return references.fetch_add (1, std::memory_order_relaxed) + 1;
    }

    Steinberg::uint32 PLUGIN_API release() override
    {
        const auto left = references.fetch_sub (1, std::memory_order_acq_rel) - 1;

        if (left == 0)
            delete this;

        return left;
    }

private:
    std::atomic<Steinberg::uint32> references { 1 };
};

template <typename DirectInterfaces, typename InheritedInterfaces = Inherited<>>
class Static : public Interfaces<DirectInterfaces, InheritedInterfaces>
{
public:
    Steinberg::uint32 PLUGIN_API addRef() override { return 1; }
    Steinberg::uint32 PLUGIN_API release() override { return 1; }
};
#pragma GCC diagnostic pop
} // namespace Vst3Unknown
