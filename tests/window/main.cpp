#include <gtest/gtest.h>
#include <juce_gui_basics/juce_gui_basics.h>

#include <X11/Xlib.h>

#include <cstdio>
#include <cstdlib>

namespace
{
// Xlib's own handler ends the process at any error. A host installs one of its own, and so does
// the framework in its app; on a display without a window manager, where the atoms that only a
// window manager makes are missing, the framework's windows cause such errors, harmless ones.
int ignoreXError (Display*, XErrorEvent*)
{
    return 0;
}
} // namespace

// The tests that need a screen: run_with_display.py gives them an X server of their own.
int main (int argc, char** argv)
{
    ::testing::InitGoogleTest (&argc, argv);

    // Without DISPLAY the framework would try ":0", which may be anybody's.
    if (std::getenv ("DISPLAY") == nullptr)
    {
        std::fprintf (stderr, "%s: no DISPLAY; run it with tests/window/run_with_display.py\n", argv[0]);
        return 2;
    }

    XSetErrorHandler (ignoreXError);
    juce::ScopedJuceInitialiser_GUI juce;
    return RUN_ALL_TESTS();
}
