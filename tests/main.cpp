#include <gtest/gtest.h>
#include <juce_gui_basics/juce_gui_basics.h>

#include <cstdlib>

// One JUCE initialisation for the whole run: components, timers and the message manager work
// headless once it exists.
int main (int argc, char** argv)
{
    ::testing::InitGoogleTest (&argc, argv);

    // Unit tests never talk to an X server. With DISPLAY unset JUCE tries ":0", which may be an
    // end-to-end test's private Xvfb running at the same time; when that one exits, Xlib ends
    // this whole process. A display that cannot exist makes JUCE run headless instead.
    setenv ("DISPLAY", ":4095", 1);

    juce::ScopedJuceInitialiser_GUI juce;
    return RUN_ALL_TESTS();
}
