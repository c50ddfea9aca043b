// The LV2 plugin of our own's UI, loaded for real as a host loads it: the plugin instantiated
// with lilv (Lv2TestHost), the UI's binary opened from the built bundle, given an X window of
// the host's as its parent and the features a host gives (instance-access, data-access,
// ui:resize, ui:touch), and driven through its idle interface on this thread, as a host's UI
// thread drives it. Input comes from the XTest extension, what the UI shows from the X server's
// pixels.
//   ZentrelLv2UiTests --bundle=BUILD/Zentrel_artefacts/Release/LV2/Zentrel.lv2
// It needs an X server of its own: tests/window/run_with_display.py gives it one.

#include "Lv2TestHost.h"

#include <gtest/gtest.h>

#include <X11/Xlib.h>
#include <X11/Xutil.h>
#include <X11/extensions/XTest.h>
#include <X11/keysym.h>
#include <dlfcn.h>
#include <lv2/data-access/data-access.h>
#include <lv2/instance-access/instance-access.h>
#include <lv2/ui/ui.h>

#include <chrono>
#include <cstdlib>
#include <cstring>
#include <functional>
#include <ostream>
#include <string>
#include <thread>
#include <utility>
#include <vector>

namespace
{
const std::string zentrelUri = "urn:brivane:zentrel";
std::string bundleFolder;

using Event = Lv2TestHost::MidiEvent;

// The panel's layout (SwitchPanel::resized) at its fixed size: where a user clicks and looks.
constexpr int panelWidth = 500, panelHeight = 400;
constexpr int baseCCBoxX = 165, baseCCBoxY = 176;               // the Base CC box's middle
constexpr int columnX (int column) { return 27 + 75 * column + 35; } // a mapping button's middle, and its strip's
constexpr int firstRowButtonY = 268, firstRowStripY = 292;

constexpr std::uint32_t baseCCPort = 5; // the plugin's port index (plugin/Lv2Ports.h)

int ignoreXError (Display*, XErrorEvent*)
{
    return 0;
}

/** The built UI's binary, opened once. */
const LV2UI_Descriptor* uiDescriptor()
{
    static const LV2UI_Descriptor* descriptor = []() -> const LV2UI_Descriptor*
    {
        auto* library = dlopen ((bundleFolder + "/libZentrelUI.so").c_str(), RTLD_NOW | RTLD_LOCAL);

        if (library == nullptr)
        {
            ADD_FAILURE() << dlerror();
            return nullptr;
        }

        using Entry = const LV2UI_Descriptor* (*) (std::uint32_t);
        auto entry = reinterpret_cast<Entry> (dlsym (library, "lv2ui_descriptor"));
        return entry != nullptr ? entry (0) : nullptr;
    }();

    return descriptor;
}

/** A host with the plugin, an X window of its own and the plugin's UI in it. */
class UiHost
{
public:
    UiHost()
    {
        std::string error;
        plugin = Lv2TestHost::load (zentrelUri, 64, {}, error);

        if (plugin == nullptr)
        {
            ADD_FAILURE() << error;
            return;
        }

        plugin->run (64, {});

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

    ~UiHost()
    {
        close();

        if (display != nullptr)
        {
            XDestroyWindow (display, parent);
            XCloseDisplay (display);
        }
    }

    /** Opens the UI with the features a host gives; false if the UI declined. */
    bool open()
    {
        const auto* descriptor = uiDescriptor();

        if (descriptor == nullptr || plugin == nullptr || display == nullptr)
            return false;

        currentPlugin = plugin.get();
        dataAccess.data_access = [] (const char* uri) { return currentPlugin->extensionData (uri); };

        const LV2_Feature instanceAccess { LV2_INSTANCE_ACCESS_URI, plugin->instanceHandle() };
        const LV2_Feature dataAccessFeature { LV2_DATA_ACCESS_URI, &dataAccess };
        const LV2_Feature parentFeature { LV2_UI__parent, reinterpret_cast<void*> (parent) };
        const LV2_Feature resizeFeature { LV2_UI__resize, &resize };
        const LV2_Feature touchFeature { LV2_UI__touch, &touch };
        const LV2_Feature* features[] { &instanceAccess, &dataAccessFeature, &parentFeature, &resizeFeature, &touchFeature, nullptr };

        LV2UI_Widget widget = nullptr;
        ui = descriptor->instantiate (descriptor, zentrelUri.c_str(), bundleFolder.c_str(), &UiHost::write, this, &widget, features);

        if (ui == nullptr)
            return false;

        uiWindow = (Window) reinterpret_cast<std::uintptr_t> (widget);
        idle = static_cast<const LV2UI_Idle_Interface*> (descriptor->extension_data (LV2_UI__idleInterface));
        EXPECT_NE (idle, nullptr) << "no idle interface";

        // As a host does after instantiating: every control port's value.
        for (const auto* symbol : { "inputChannel", "anyChannel", "outputChannel", "baseCC", "countHeld", "obeyAllNotesOff", "tapMapping" })
            portEvent ((std::uint32_t) plugin->portIndex (symbol), plugin->getControl (symbol));

        return idle != nullptr;
    }

    void close()
    {
        if (ui != nullptr)
        {
            uiDescriptor()->cleanup (ui);
            ui = nullptr;
        }
    }

    void portEvent (std::uint32_t port, float value)
    {
        uiDescriptor()->port_event (ui, port, sizeof (float), 0, &value);
    }

    /** Calls the UI's idle function every few milliseconds until the condition holds (true) or
        the time is up (false). */
    bool pumpUntil (const std::function<bool()>& condition, std::chrono::milliseconds timeout = std::chrono::milliseconds (5000))
    {
        const auto until = std::chrono::steady_clock::now() + timeout;

        for (;;)
        {
            EXPECT_EQ (idle->idle (ui), 0);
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

    /** The UI's window as the X server has it: its parent, size and whether it is shown. */
    struct Placement
    {
        Window parentWindow = 0;
        int width = 0, height = 0;
        bool viewable = false;
    };

    Placement placement() const
    {
        Placement result;
        Window root = 0, windowParent = 0, *children = nullptr;
        unsigned count = 0;

        if (XQueryTree (display, uiWindow, &root, &windowParent, &children, &count) != 0)
        {
            result.parentWindow = windowParent;

            if (children != nullptr)
                XFree (children);
        }

        XWindowAttributes attributes {};

        if (XGetWindowAttributes (display, uiWindow, &attributes) != 0)
        {
            result.width = attributes.width;
            result.height = attributes.height;
            result.viewable = attributes.map_state == IsViewable;
        }

        return result;
    }

    /** The colour of a pixel of the UI's window, as 0xRRGGBB. */
    unsigned long pixel (int x, int y) const
    {
        auto* image = XGetImage (display, uiWindow, x, y, 1, 1, AllPlanes, ZPixmap);

        if (image == nullptr)
            return ~0ul;

        const auto value = XGetPixel (image, 0, 0);
        XDestroyImage (image);
        return value & 0xffffff;
    }

    /** A left click at a point of the UI's window, pumping between press and release. */
    void click (int x, int y)
    {
        int rootX = 0, rootY = 0;
        Window child = 0;
        XTranslateCoordinates (display, uiWindow, DefaultRootWindow (display), x, y, &rootX, &rootY, &child);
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

    std::unique_ptr<Lv2TestHost> plugin;
    Display* display = nullptr;
    Window parent = 0, uiWindow = 0;

    // What the UI asked of the host.
    struct Write
    {
        std::uint32_t port;
        float value;
        bool operator== (const Write& other) const { return port == other.port && value == other.value; }

        friend std::ostream& operator<< (std::ostream& stream, const Write& w) { return stream << "port " << w.port << " = " << w.value; }
    };

    std::vector<Write> writes;
    std::vector<std::pair<std::uint32_t, bool>> touches;
    std::vector<std::pair<int, int>> resizes;

private:
    static void write (LV2UI_Controller controller, std::uint32_t port, std::uint32_t size, std::uint32_t protocol, const void* buffer)
    {
        auto& host = *static_cast<UiHost*> (controller);
        ASSERT_EQ (protocol, 0u) << "a control port's float";
        ASSERT_EQ (size, sizeof (float));
        float value;
        std::memcpy (&value, buffer, sizeof (value));
        host.writes.push_back ({ port, value });

        // As a host does: the port takes the value for the next block.
        for (const auto* symbol : { "inputChannel", "anyChannel", "outputChannel", "baseCC", "countHeld", "obeyAllNotesOff", "tapMapping" })
            if (host.plugin->portIndex (symbol) == (int) port)
                host.plugin->setControl (symbol, value);
    }

    static int resizeTo (LV2UI_Feature_Handle handle, int width, int height)
    {
        static_cast<UiHost*> (handle)->resizes.emplace_back (width, height);
        return 0;
    }

    static void touched (LV2UI_Feature_Handle handle, std::uint32_t port, bool grabbed)
    {
        static_cast<UiHost*> (handle)->touches.emplace_back (port, grabbed);
    }

    static inline Lv2TestHost* currentPlugin = nullptr; // data-access has no handle of its own

    LV2_Extension_Data_Feature dataAccess {};
    LV2UI_Resize resize { this, &UiHost::resizeTo };
    LV2UI_Touch touch { this, &UiHost::touched };
    LV2UI_Handle ui = nullptr;
    const LV2UI_Idle_Interface* idle = nullptr;
};

Lv2TestHost::MidiEvent controller (int channel, int number, bool on)
{
    return { 0, { (std::uint8_t) (0xb0 | (channel - 1)), (std::uint8_t) number, (std::uint8_t) (on ? 127 : 0) } };
}
} // namespace

// The window appears inside the host's, at the panel's size, which the UI asks the host for.
TEST (Lv2Ui, OpensInTheHostsWindowAtThePanelsSize)
{
    UiHost host;
    ASSERT_TRUE (host.open());
    ASSERT_TRUE (host.pumpUntil ([&] { return host.placement().viewable; })) << "the window never showed";

    const auto placement = host.placement();
    EXPECT_EQ (placement.parentWindow, host.parent);
    EXPECT_EQ (placement.width, panelWidth);
    EXPECT_EQ (placement.height, panelHeight);
    EXPECT_EQ (host.resizes, (std::vector<std::pair<int, int>> { { panelWidth, panelHeight } }));
}

// The host's port event moves the Base CC box (to 40); picking the next entry in the box (41)
// writes the port through the host inside a touch gesture, so that the host records it.
TEST (Lv2Ui, AHostPortEventMovesTheBoxAndAPickIsWrittenInsideATouch)
{
    UiHost host;
    ASSERT_TRUE (host.open());
    ASSERT_TRUE (host.pumpUntil ([&] { return host.placement().viewable; }));

    host.portEvent (baseCCPort, 40.0f);
    host.pumpFor (std::chrono::milliseconds (300)); // the panel follows its model on a 100 ms timer

    host.click (baseCCBoxX, baseCCBoxY);
    host.pumpFor (std::chrono::milliseconds (300));
    host.key (XK_Down);
    host.key (XK_Return);
    ASSERT_TRUE (host.pumpUntil ([&] { return ! host.writes.empty(); })) << "nothing was written";

    EXPECT_EQ (host.writes, (std::vector<UiHost::Write> { { baseCCPort, 41.0f } }));
    EXPECT_EQ (host.touches, (std::vector<std::pair<std::uint32_t, bool>> { { baseCCPort, true }, { baseCCPort, false } }));
}

// A click on a mapping button (E) makes the plugin send E's controller in its next block.
TEST (Lv2Ui, AMappingButtonClickComesOutOfThePluginsNextRun)
{
    UiHost host;
    ASSERT_TRUE (host.open());
    ASSERT_TRUE (host.pumpUntil ([&] { return host.placement().viewable; }));

    host.click (columnX (4), firstRowButtonY);
    EXPECT_EQ (host.plugin->run (64, {}), std::vector<Event> { controller (8, 24, true) });
    EXPECT_EQ (host.plugin->run (64, {}), std::vector<Event>()) << "once";
}

// The strips under the buttons follow the plugin's switches: C's lights while C sounds and goes
// dark again after; D's stays as it was. Closing and opening the UI again (the framework shut
// down and started again) shows the same.
TEST (Lv2Ui, TheStripsFollowThePluginsSwitches)
{
    UiHost host;

    for (int opening = 0; opening < 2; ++opening)
    {
        SCOPED_TRACE (opening == 0 ? "first opening" : "opened again");
        ASSERT_TRUE (host.open());
        ASSERT_TRUE (host.pumpUntil ([&] { return host.placement().viewable; }));
        host.pumpFor (std::chrono::milliseconds (300));

        const auto dark = host.pixel (columnX (0), firstRowStripY);
        const auto otherStrip = host.pixel (columnX (2), firstRowStripY);
        EXPECT_EQ (dark, otherStrip) << "every strip dark at first";

        host.plugin->run (64, { { 0, { 0x90, 60, 100 } } });
        EXPECT_TRUE (host.pumpUntil ([&] { return host.pixel (columnX (0), firstRowStripY) != dark; })) << "C's strip never lit";
        EXPECT_EQ (host.pixel (columnX (2), firstRowStripY), otherStrip);

        host.plugin->run (64, { { 0, { 0x80, 60, 0 } } });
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
        std::fprintf (stderr, "usage: %s --bundle=PATH/Zentrel.lv2 [gtest options], on a display of its own "
                              "(tests/window/run_with_display.py)\n", argv[0]);
        return 2;
    }

    const auto parent = bundleFolder.substr (0, bundleFolder.find_last_of ('/'));
    setenv ("LV2_PATH", (parent + ":/usr/lib/lv2").c_str(), 1);

    // Xlib's own handler ends the process at any error; a host installs one of its own.
    XSetErrorHandler (ignoreXError);
    return RUN_ALL_TESTS();
}
