#include "midi/DirectSending.h"

#include "engine/MidiBufferSplicing.h"
#include "midi/NotePathTrace.h"

// Called on the MIDI input thread and the message thread.
void DirectSending::beginTurn() noexcept
{
    binding.getOutputLock().enter();
    NotePathTrace::stamp (NotePathTrace::outputLockHeld);
}

void DirectSending::endTurn() noexcept
{
    binding.getOutputLock().exit();
}

void DirectSending::emitWithTurnHeld (int pitchClass, SwitchBoard::Controller controller, SwitchBoard::Placement placement) noexcept
{
    NotePathTrace::stamp (NotePathTrace::trackerDone);
    sendWithOutputLockHeld (pitchClass, toMidiMessage (controller));

    if (placement.into == SwitchBoard::Placement::Into::nextBlock)
    {
        // Every queued message lies at sample 0, so appending at the end is where addEvent
        // would put it, without walking the queue.
        const juce::ScopedLock ql (queueLock);
        MidiBufferSplicing::appendEvent (queue, 0, &controller.status, (int) sizeof (controller));
    }
}

// Called on the audio thread.
void DirectSending::processBlock (juce::MidiBuffer& midi, int, SwitchBoard&) noexcept
{
    // One copy whatever the queue's length. clear() keeps the queue's storage, so steady use
    // does not allocate.
    const juce::ScopedLock ql (queueLock);

    if (queue.isEmpty())
        return;

    MidiBufferSplicing::insertAfterSampleZero (midi, queue);
    queue.clear();
}
