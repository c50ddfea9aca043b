#pragma once

#include <juce_core/juce_core.h>

/*  What the app without a window says on standard error once it has started: each device it
    could not bind, and one line with what it is bound to, the channels, the controllers, the
    playing modes and reconnect. The words are formed here from a plain description of the
    situation, so that every case can be checked without devices.

    Message thread.
*/
namespace StartReport
{
    struct Direction
    {
        juce::String wanted;  // the name asked for, on the command line or stored; empty for none
        juce::String bound;   // the name of the device bound; empty while unbound
        bool listed = false;  // a device of the wanted name is in the system's list
        bool absenceSaid = false; // named already as absent and awaited (a device of the command line)
    };

    struct Situation
    {
        bool midiSystemAvailable = true;
        bool reconnecting = false;
        Direction input, output;
        int inputChannel = 7, outputChannel = 8;
        int firstController = 20, lastController = 31;
        juce::String modes = "none";
    };

    /** The lines, each without the program's name. */
    juce::StringArray describe (const Situation&);

    /** The line that ends a start without a window when there is no MIDI system and devices are
        stored: which ones, and what to do. Empty when no device is wanted. */
    juce::String describeStoredDevicesWithoutMidiSystem (const juce::String& input, const juce::String& output);
}
