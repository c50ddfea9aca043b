// The VST3 plugin's window: the panel (SwitchPanel) as the host's view, over the
// plugin's link (Vst3PanelModel). A library of its own in the bundle, built with the framework
// and loaded by the plugin only when a host first opens the window, so that the plugin itself
// starts no framework, thread or display: the framework starts with the first window and stops
// after the last one closes.
//
// There is no message thread of the framework's here: the host's run loop (its IRunLoop, asked
// of the view's frame) calls the view back on the host's UI thread, on a timer and when the
// framework's file descriptors (the X connection, its message queue) have something to read;
// each call makes that thread the message thread and dispatches what is pending. Every function
// below runs on the host's UI thread.

// This library's one unit that defines the interfaces' IDs.
#define INIT_CLASS_IID

#include <pluginterfaces/base/funknown.h>
#include <pluginterfaces/gui/iplugview.h>

#include "HostMidiView.h"
#include "SwitchPanel.h"
#include "plugin/Vst3Unknown.h"
#include "ui/HostDrivenFramework.h"
#include "vst3ui/Vst3PanelModel.h"

#include <juce_gui_basics/juce_gui_basics.h>

#include <cstring>
#include <memory>
#include <vector>

namespace juce
{
// The event loop's descriptors, as the framework's own VST3 wrapper hands them to a host.
struct LinuxEventLoopInternal
{
    struct Listener
    {
        virtual ~Listener() = default;
        virtual void fdCallbacksChanged() = 0;
    };

    static void registerLinuxEventLoopListener (Listener&);
    static void deregisterLinuxEventLoopListener (Listener&);
    static void invokeEventLoopCallbackForFd (int);
    static std::vector<int> getRegisteredFds();
};
} // namespace juce

using namespace Steinberg;

namespace
{
class PanelView final : public Vst3Unknown::RefCounted<Vst3Unknown::Direct<IPlugView, Linux::ITimerHandler, Linux::IEventHandler>>
{
public:
    explicit PanelView (Vst3PanelLink& linkToUse) : link (linkToUse) {}

    ~PanelView() override { detach(); }

    tresult PLUGIN_API isPlatformTypeSupported (FIDString type) override
    {
        return type != nullptr && std::strcmp (type, kPlatformTypeX11EmbedWindowID) == 0 ? kResultTrue : kResultFalse;
    }

    tresult PLUGIN_API attached (void* parent, FIDString type) override
    {
        if (parent == nullptr || isPlatformTypeSupported (type) != kResultTrue || panel != nullptr)
            return kResultFalse;

        framework = std::make_unique<HostDrivenFramework>();
        model = std::make_unique<Vst3PanelModel> (link, HostMidiView::entryName (juce::String::fromUTF8 (link.getHostName().c_str())));
        panel = std::make_unique<SwitchPanel> (*model);
        panel->setOpaque (true);
        panel->addToDesktop (0, parent);
        panel->setVisible (true);
        followRunLoop();
        return kResultOk;
    }

    tresult PLUGIN_API removed() override
    {
        detach();
        return kResultOk;
    }

    tresult PLUGIN_API onWheel (float) override { return kResultFalse; }
    tresult PLUGIN_API onKeyDown (char16, int16, int16) override { return kResultFalse; }
    tresult PLUGIN_API onKeyUp (char16, int16, int16) override { return kResultFalse; }

    tresult PLUGIN_API getSize (ViewRect* size) override
    {
        if (size == nullptr)
            return kInvalidArgument;

        *size = ViewRect (0, 0, SwitchPanel::width, SwitchPanel::height);
        return kResultOk;
    }

    tresult PLUGIN_API onSize (ViewRect* newSize) override { return newSize != nullptr ? kResultOk : kInvalidArgument; }
    tresult PLUGIN_API onFocus (TBool) override { return kResultOk; }

    tresult PLUGIN_API setFrame (IPlugFrame* newFrame) override
    {
        frame = newFrame;
        return kResultOk;
    }

    // A fixed size: the host makes its window fit.
    tresult PLUGIN_API canResize() override { return kResultFalse; }

    tresult PLUGIN_API checkSizeConstraint (ViewRect* rect) override
    {
        if (rect == nullptr)
            return kInvalidArgument;

        *rect = ViewRect (0, 0, SwitchPanel::width, SwitchPanel::height);
        return kResultOk;
    }

    // The host's run loop.
    void PLUGIN_API onTimer() override { HostDrivenFramework::dispatchPending(); }

    void PLUGIN_API onFDIsSet (Linux::FileDescriptor fd) override
    {
        juce::MessageManager::getInstance()->setCurrentThreadAsMessageThread();
        juce::LinuxEventLoopInternal::invokeEventLoopCallbackForFd (fd);
        HostDrivenFramework::dispatchPending();
    }

private:
    static constexpr Linux::TimerInterval timerMs = 10;

    /** The timer and the framework's descriptors on the frame's run loop. */
    void followRunLoop()
    {
        if (frame == nullptr || frame->queryInterface (Linux::IRunLoop::iid, (void**) &runLoop) != kResultOk || runLoop == nullptr)
        {
            runLoop = nullptr;
            return;
        }

        runLoop->registerTimer (this, timerMs);

        for (const auto fd : juce::LinuxEventLoopInternal::getRegisteredFds())
            runLoop->registerEventHandler (this, fd);
    }

    void detach()
    {
        if (runLoop != nullptr)
        {
            runLoop->unregisterTimer (this);
            runLoop->unregisterEventHandler (this);
            runLoop->release();
            runLoop = nullptr;
        }

        if (panel != nullptr)
        {
            juce::MessageManager::getInstance()->setCurrentThreadAsMessageThread();
            panel->removeFromDesktop();
        }

        panel.reset();
        model.reset();
        framework.reset(); // last out
    }

    Vst3PanelLink& link;
    IPlugFrame* frame = nullptr; // the host's, while it is set
    Linux::IRunLoop* runLoop = nullptr;

    std::unique_ptr<HostDrivenFramework> framework; // first in, last out
    std::unique_ptr<Vst3PanelModel> model;
    std::unique_ptr<SwitchPanel> panel;
};
} // namespace

extern "C" __attribute__ ((visibility ("default"))) IPlugView* zentrelCreateVst3View (Vst3PanelLink& link)
{
    return new (std::nothrow) PanelView (link);
}
