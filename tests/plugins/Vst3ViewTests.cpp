// The VST3 plugin's window, opened for real as a host opens it: the module loaded
// from the built bundle over the VST3 SDK's interfaces alone, its component and controller made
// and connected, the controller's view attached to an X window of the host's, and the host's
// run loop (timers and file descriptors, asked of the view's frame) driven on this thread, as a
// host's UI thread drives it. Input comes from the XTest extension, what the window shows from
// the X server's pixels.
//   ZentrelVst3ViewTests --bundle=BUILD/Zentrel_artefacts/Release/VST3/Zentrel.vst3
// It needs an X server of its own: tests/window/run_with_display.py gives it one.

// This unit defines the interfaces' IDs.
#define INIT_CLASS_IID

#include "Vst3TestHost.h"
#include "plugin/Vst3State.h"

#include <pluginterfaces/gui/iplugview.h>

#include <gtest/gtest.h>

#include <X11/Xlib.h>
#include <X11/Xutil.h>
#include <X11/extensions/XTest.h>
#include <X11/keysym.h>
#include <dirent.h>
#include <dlfcn.h>
#include <poll.h>

#include <algorithm>
#include <chrono>
#include <cmath>
#include <cstdlib>
#include <cstring>
#include <functional>
#include <ostream>
#include <string>
#include <thread>
#include <vector>

using namespace Steinberg;
using namespace Vst3TestHost;

namespace
{
std::string bundleFolder;

// The panel's layout (SwitchPanel::resized) at its fixed size: where a user clicks and looks.
constexpr int panelWidth = 500, panelHeight = 400;
constexpr int baseCCBoxX = 165, baseCCBoxY = 176;               // the Base CC box's middle
constexpr int columnX (int column) { return 27 + 75 * column + 35; } // a mapping button's middle, and its strip's
constexpr int firstRowButtonY = 268, firstRowStripY = 292;

// The framework's ID for the "baseCC" parameter: its string ID's hash.
constexpr Vst::ParamID baseCCId = []
{
    std::uint32_t hash = 0;

    for (const auto* c = "baseCC"; *c != 0; ++c)
        hash = 31u * hash + (std::uint32_t) *c;

    return hash & 0x7fffffffu;
}();

int ignoreXError (Display*, XErrorEvent*)
{
    return 0;
}

int threadCount()
{
    int count = 0;

    if (auto* folder = opendir ("/proc/self/task"))
    {
        while (auto* entry = readdir (folder))
            count += entry->d_name[0] != '.' ? 1 : 0;

        closedir (folder);
    }

    return count;
}

//==============================================================================
// The host's window side.

/** The view's frame and the host's run loop: what the view registers is called from pump(). */
class Frame final : public Vst3Unknown::Static<Vst3Unknown::Direct<IPlugFrame, Linux::IRunLoop>>
{
public:
    tresult PLUGIN_API resizeView (IPlugView*, ViewRect*) override { return kResultFalse; }

    tresult PLUGIN_API registerEventHandler (Linux::IEventHandler* handler, Linux::FileDescriptor fd) override
    {
        handlers.push_back ({ handler, fd });
        return kResultOk;
    }

    tresult PLUGIN_API unregisterEventHandler (Linux::IEventHandler* handler) override
    {
        handlers.erase (std::remove_if (handlers.begin(), handlers.end(), [handler] (const Handler& h) { return h.handler == handler; }), handlers.end());
        return kResultOk;
    }

    tresult PLUGIN_API registerTimer (Linux::ITimerHandler* handler, Linux::TimerInterval ms) override
    {
        timers.push_back ({ handler, std::chrono::milliseconds (ms), std::chrono::steady_clock::now() });
        return kResultOk;
    }

    tresult PLUGIN_API unregisterTimer (Linux::ITimerHandler* handler) override
    {
        timers.erase (std::remove_if (timers.begin(), timers.end(), [handler] (const Timer& t) { return t.handler == handler; }), timers.end());
        return kResultOk;
    }

    /** Calls the handlers of descriptors with something to read, and the timers that are due. */
    void pump()
    {
        for (const auto handler : std::vector<Handler> (handlers))
        {
            pollfd fd { handler.fd, POLLIN, 0 };

            if (poll (&fd, 1, 0) > 0)
                handler.handler->onFDIsSet (handler.fd);
        }

        const auto now = std::chrono::steady_clock::now();

        for (auto& timer : std::vector<Timer> (timers))
        {
            if (now - timer.last >= timer.interval)
            {
                timer.handler->onTimer();

                for (auto& kept : timers)
                    if (kept.handler == timer.handler)
                        kept.last = now;
            }
        }
    }

    bool hasRegistrations() const { return ! handlers.empty() || ! timers.empty(); }
    bool hasTimer() const { return ! timers.empty(); }

private:
    struct Handler
    {
        Linux::IEventHandler* handler;
        Linux::FileDescriptor fd;
    };

    struct Timer
    {
        Linux::ITimerHandler* handler;
        std::chrono::milliseconds interval;
        std::chrono::steady_clock::time_point last;
    };

    std::vector<Handler> handlers;
    std::vector<Timer> timers;
};

/** A host with the plugin, an X window of its own and the plugin's view in it. */
class ViewHost
{
public:
    explicit ViewHost (Plugin::Connection connection = Plugin::Connection::direct) : plugin (bundleFolder, connection)
    {
        display = XOpenDisplay (nullptr);

        if (display == nullptr)
        {
            ADD_FAILURE() << "no X display";
            return;
        }

        const auto screen = DefaultScreen (display);
        parent = XCreateSimpleWindow (display, RootWindow (display, screen), 0, 0, 640, 480, 0, 0, BlackPixel (display, screen));
        XMapWindow (display, parent);
        XSync (display, False);
    }

    ~ViewHost()
    {
        close();

        if (display != nullptr)
        {
            XDestroyWindow (display, parent);
            XCloseDisplay (display);
        }
    }

    /** The view, made by the controller and attached to the host's window; false if declined. */
    bool open()
    {
        if (! plugin.valid() || display == nullptr)
            return false;

        view = plugin.controller->createView (Vst::ViewType::kEditor);

        if (view == nullptr || view->isPlatformTypeSupported (kPlatformTypeX11EmbedWindowID) != kResultTrue)
            return false;

        view->setFrame (&frame);
        return view->attached (reinterpret_cast<void*> (parent), kPlatformTypeX11EmbedWindowID) == kResultOk;
    }

    void close()
    {
        if (view != nullptr)
        {
            view->removed();
            view->setFrame (nullptr);
            view->release();
            view = nullptr;
        }
    }

    /** Drives the run loop every few milliseconds until the condition holds (true) or the time
        is up (false). */
    bool pumpUntil (const std::function<bool()>& condition, std::chrono::milliseconds timeout = std::chrono::milliseconds (5000))
    {
        const auto until = std::chrono::steady_clock::now() + timeout;

        for (;;)
        {
            frame.pump();
            XSync (display, False);

            if (condition())
                return true;

            if (std::chrono::steady_clock::now() > until)
                return false;

            std::this_thread::sleep_for (std::chrono::milliseconds (5));
        }
    }

    void pumpFor (std::chrono::milliseconds time)
    {
        pumpUntil ([] { return false; }, time);
    }

    /** The view's window: the host window's child. */
    Window viewWindow() const
    {
        Window root = 0, windowParent = 0, *children = nullptr;
        unsigned count = 0;
        Window found = 0;

        if (XQueryTree (display, parent, &root, &windowParent, &children, &count) != 0 && children != nullptr)
        {
            if (count > 0)
                found = children[0];

            XFree (children);
        }

        return found;
    }

    struct Placement
    {
        int width = 0, height = 0;
        bool viewable = false;
    };

    Placement placement() const
    {
        XWindowAttributes attributes {};
        const auto window = viewWindow();

        if (window == 0 || XGetWindowAttributes (display, window, &attributes) == 0)
            return {};

        return { attributes.width, attributes.height, attributes.map_state == IsViewable };
    }

    unsigned long pixel (int x, int y) const
    {
        auto* image = XGetImage (display, viewWindow(), x, y, 1, 1, AllPlanes, ZPixmap);

        if (image == nullptr)
            return ~0ul;

        const auto value = XGetPixel (image, 0, 0);
        XDestroyImage (image);
        return value & 0xffffff;
    }

    void click (int x, int y)
    {
        int rootX = 0, rootY = 0;
        Window child = 0;
        XTranslateCoordinates (display, viewWindow(), DefaultRootWindow (display), x, y, &rootX, &rootY, &child);
        XTestFakeMotionEvent (display, DefaultScreen (display), rootX, rootY, CurrentTime);
        pumpFor (std::chrono::milliseconds (100));
        XTestFakeButtonEvent (display, 1, True, CurrentTime);
        pumpFor (std::chrono::milliseconds (50));
        XTestFakeButtonEvent (display, 1, False, CurrentTime);
        pumpFor (std::chrono::milliseconds (100));
    }

    void key (KeySym symbol)
    {
        const auto code = XKeysymToKeycode (display, symbol);
        XTestFakeKeyEvent (display, code, True, CurrentTime);
        pumpFor (std::chrono::milliseconds (30));
        XTestFakeKeyEvent (display, code, False, CurrentTime);
        pumpFor (std::chrono::milliseconds (100));
    }

    Plugin plugin;
    Frame frame;
    IPlugView* view = nullptr;
    Display* display = nullptr;
    Window parent = 0;
};

} // namespace

// The window appears inside the host's at the panel's size, runs on the host's run loop, and
// leaves no thread behind when it closes: a plugin whose window is closed starts none.
TEST (Vst3View, OpensInTheHostsWindowAtThePanelsSizeOnTheHostsRunLoop)
{
    ViewHost host;
    const auto threadsBefore = threadCount();

    ASSERT_TRUE (host.open());
    ASSERT_TRUE (host.pumpUntil ([&] { return host.placement().viewable; })) << "the window never showed";

    const auto placement = host.placement();
    EXPECT_EQ (placement.width, panelWidth);
    EXPECT_EQ (placement.height, panelHeight);
    EXPECT_TRUE (host.frame.hasTimer()) << "the view drives the framework from the host's run loop";

    ViewRect size {};
    EXPECT_EQ (host.view->getSize (&size), kResultOk);
    EXPECT_EQ (size.getWidth(), panelWidth);
    EXPECT_EQ (size.getHeight(), panelHeight);

    host.close();
    EXPECT_FALSE (host.frame.hasRegistrations()) << "the closed view left something on the run loop";
    EXPECT_EQ (threadCount(), threadsBefore) << "a thread outlived the window";
}

// The host's automation moves the Base CC box (to 40); picking the next entry in the box (41) is
// a parameter edit the host records: begin, perform, end.
TEST (Vst3View, TheHostsValueMovesTheBoxAndAPickIsAnEditTheHostRecords)
{
    ViewHost host;
    ASSERT_TRUE (host.open());
    ASSERT_TRUE (host.pumpUntil ([&] { return host.placement().viewable; }));

    host.plugin.controller->setParamNormalized (baseCCId, 40.0 / 116.0);
    host.pumpFor (std::chrono::milliseconds (300)); // the panel follows its model on a 100 ms timer

    host.click (baseCCBoxX, baseCCBoxY);
    host.pumpFor (std::chrono::milliseconds (300));
    host.key (XK_Down);
    host.key (XK_Return);
    ASSERT_TRUE (host.pumpUntil ([&] { return host.plugin.handler.edits.size() >= 3; })) << "no edit reached the host";

    using Edit = ComponentHandler::Edit;
    EXPECT_EQ (host.plugin.handler.edits, (std::vector<Edit> { { 'b', baseCCId, 0.0 }, { 'p', baseCCId, 41.0 / 116.0 }, { 'e', baseCCId, 0.0 } }));
}

// A click on a mapping button (E) makes the processor send E's controller in its next block,
// whether the host connects the component and the controller directly or through proxies of
// its own (then the processor's message tells the controller where it is).
TEST (Vst3View, AMappingButtonClickComesOutOfTheProcessorsNextBlock)
{
    for (const auto connection : { Plugin::Connection::direct, Plugin::Connection::throughProxies })
    {
        SCOPED_TRACE (connection == Plugin::Connection::direct ? "connected directly" : "connected through proxies");
        ViewHost host (connection);
        ASSERT_TRUE (host.open());
        ASSERT_TRUE (host.pumpUntil ([&] { return host.placement().viewable; }));

        host.click (columnX (4), firstRowButtonY);
        EXPECT_EQ (host.plugin.run(), std::vector<std::vector<std::uint8_t>> { controller (8, 24, true) });
        EXPECT_EQ (host.plugin.run(), std::vector<std::vector<std::uint8_t>>()) << "once";
    }
}

// In tap mode (from a restored state) the button's controller is released one tap (150 ms)
// later, in the block where that falls, once.
TEST (Vst3View, InTapModeTheButtonsControllerIsReleasedOneTapLater)
{
    ViewHost host;
    Vst3State::Component tapping;
    tapping.settings.playingModes.anyChannel = true;
    tapping.settings.playingModes.tapMapping = true;
    const auto state = Vst3State::write (tapping);
    ASSERT_EQ (host.plugin.setState ({ state.begin(), state.end() }), kResultOk);
    host.plugin.run();

    ASSERT_TRUE (host.open());
    ASSERT_TRUE (host.pumpUntil ([&] { return host.placement().viewable; }));
    host.click (columnX (4), firstRowButtonY);

    std::vector<std::pair<int, std::vector<std::uint8_t>>> sent; // block, controller

    for (int block = 0; block < 200; ++block)
        for (const auto& c : host.plugin.run())
            sent.emplace_back (block, c);

    // 150 ms at 48 kHz is 7 200 frames: the block of 64 frames that holds it is the 113th on.
    const std::vector<std::pair<int, std::vector<std::uint8_t>>> expected { { 0, controller (8, 24, true) }, { 112, controller (8, 24, false) } };
    EXPECT_EQ (sent, expected);
}

// The strips under the buttons follow the processor's switches: C's lights while C sounds and
// goes dark again after; D's stays as it was. Closing and opening the window again (the
// framework shut down and started again) shows the same.
TEST (Vst3View, TheStripsFollowTheProcessorsSwitches)
{
    ViewHost host;

    for (int opening = 0; opening < 2; ++opening)
    {
        SCOPED_TRACE (opening == 0 ? "first opening" : "opened again");
        ASSERT_TRUE (host.open());
        ASSERT_TRUE (host.pumpUntil ([&] { return host.placement().viewable; }));
        host.pumpFor (std::chrono::milliseconds (300));

        const auto dark = host.pixel (columnX (0), firstRowStripY);
        const auto otherStrip = host.pixel (columnX (2), firstRowStripY);
        EXPECT_EQ (dark, otherStrip) << "every strip dark at first";

        host.plugin.run ({ { 0x90, 60, 100 } });
        EXPECT_TRUE (host.pumpUntil ([&] { return host.pixel (columnX (0), firstRowStripY) != dark; })) << "C's strip never lit";
        EXPECT_EQ (host.pixel (columnX (2), firstRowStripY), otherStrip);

        host.plugin.run ({ { 0x80, 60, 0 } });
        EXPECT_TRUE (host.pumpUntil ([&] { return host.pixel (columnX (0), firstRowStripY) == dark; })) << "C's strip stayed lit";

        host.close();
    }
}

int main (int argc, char** argv)
{
    ::testing::InitGoogleTest (&argc, argv);
    const std::string option = "--bundle=";

    for (int i = 1; i < argc; ++i)
        if (std::string (argv[i]).rfind (option, 0) == 0)
            bundleFolder = std::string (argv[i]).substr (option.size());

    while (bundleFolder.size() > 1 && bundleFolder.back() == '/')
        bundleFolder.pop_back();

    if (bundleFolder.empty() || std::getenv ("DISPLAY") == nullptr)
    {
        std::fprintf (stderr, "usage: %s --bundle=PATH/Zentrel.vst3 [gtest options], on a display of its own "
                              "(tests/window/run_with_display.py)\n", argv[0]);
        return 2;
    }

    // Xlib's own handler ends the process at any error; a host installs one of its own.
    XSetErrorHandler (ignoreXError);
    return RUN_ALL_TESTS();
}
