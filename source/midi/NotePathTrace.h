#pragma once

/** A trace of the note path, for measuring where a note's time goes: each stage stamps
    CLOCK_MONOTONIC into a fixed array, which is written out when the process exits to the file
    named by ZENTREL_NOTE_PATH_TRACE_FILE (tests/alsa/note_path_trace.py reads it).

    Compiled in only by a build configured with -DZENTREL_NOTE_PATH_TRACE=ON, a build for
    measuring; otherwise every stamp is nothing at all. Stamps are taken on the MIDI input
    thread (and, in a plugin, on the output sender thread); nothing in them waits or allocates.
*/
namespace NotePathTrace
{
enum Stage
{
    waitEntered,        // the input thread is about to wait for input
    woke,               // ... and was woken
    readEntered,        // about to read the client's queue
    readDone,           // ... which gave what it had, or nothing
    delivering,         // one event handed to its port's receiver
    decoded,            // the event is a MIDI message, about to be handed to the processor
    handlerEntered,     // the processor has the message
    trackerDone,        // the pitch-class tracker said what changed, a controller is due
    outputLockHeld,     // the output lock is held for the message's controllers
    encoded,            // the controller is a sequencer event
    sent,               // ... handed to the sequencer
    handlerDone,        // the processor returned
    delivered,          // the receiver returned
    numStages
};

#if ZENTREL_NOTE_PATH_TRACE
void stamp (Stage stage) noexcept;
#else
inline void stamp (Stage) noexcept {}
#endif
} // namespace NotePathTrace
