#include <gtest/gtest.h>
#include <juce_gui_basics/juce_gui_basics.h>

// One JUCE initialisation for the whole run: components, timers and the message manager work
// headless once it exists.
int main (int argc, char** argv)
{
    ::testing::InitGoogleTest (&argc, argv);
    juce::ScopedJuceInitialiser_GUI juce;
    return RUN_ALL_TESTS();
}
