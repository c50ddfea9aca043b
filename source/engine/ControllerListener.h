#pragma once

#include <juce_audio_basics/juce_audio_basics.h>

/*  Told of every controller the processor sends and of every note it ignores for its channel
    (the app's --monitor implements it). Both calls come on the note path: they must not block,
    allocate or do I/O.
*/
class ControllerListener
{
public:
    virtual ~ControllerListener() = default;

    /** Called on the thread that sends the controller (MIDI input or message thread), with the
        processor's output lock held, so one caller at a time. */
    virtual void recordController (int pitchClass, const juce::MidiMessage& controller) noexcept = 0;

    /** Called on the MIDI input thread for a note on a channel (1-16) not listened to. */
    virtual void recordIgnoredNote (int channel) noexcept = 0;
};
