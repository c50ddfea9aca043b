#pragma once

#include <juce_core/juce_core.h>

/** "C", "C#/Db", ... "B", indexed by pitch class: the mapping buttons' captions, the status line's
    and the monitor's words for a class. */
inline const juce::StringArray& pitchClassNames()
{
    static const juce::StringArray names { "C", "C#/Db", "D", "D#/Eb", "E", "F",
                                           "F#/Gb", "G", "G#/Ab", "A", "A#/Bb", "B" };
    return names;
}
