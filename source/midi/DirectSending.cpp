#include "midi/DirectSending.h"

#include "engine/MidiBufferSplicing.h"
#include "midi/NotePathTrace.h"

// Called on the MIDI input thread and the message thread.
void DirectSending::beginTurn() noexcept
{
    NotePathTrace::stamp (NotePathTrace::trackerDone);
    binding.getOutputLock().enter();
    NotePathTrace::stamp (NotePathTrace::outputLockHeld);
}

void DirectSending::endTurn() noexcept
{
    binding.getOutputLock().exit();
}

forcedinline const juce::MidiMessage& DirectSending::messageFor (int pitchClass, SwitchBoard::Controller controller) noexcept
{
    // Any pitch class may come here (a mapping call's is not checked): the slot is only where
    // to look, the bytes decide.
    auto& message = messages[2 * ((std::size_t) (std::uint32_t) pitchClass % SwitchBoard::numPitchClasses) + (controller.value != 0 ? 1 : 0)];
    const auto* bytes = message.getRawData();

    if (message.getRawDataSize() != 3 || bytes[0] != controller.status || bytes[1] != controller.number || bytes[2] != controller.value)
        message = toMidiMessage (controller);

    return message;
}

// Inlined into the note path below.
forcedinline void DirectSending::emitWithTurnHeld (int pitchClass, SwitchBoard::Controller controller, SwitchBoard::Placement placement) noexcept
{
    const auto& message = messageFor (pitchClass, controller);
    sendWithOutputLockHeld (pitchClass, message);

    if (placement.into == SwitchBoard::Placement::Into::nextBlock)
    {
        // Every queued message lies at sample 0, so appending at the end is where addEvent
        // would put it, without walking the queue.
        const juce::ScopedLock ql (queueLock);
        MidiBufferSplicing::appendAtSampleZero (queue, message);
    }
}

// Called on the MIDI input thread: the note path, with this class's turn and sends inline. In
// the app that thread is the only one that hands the board messages (a host's blocks carry no
// notes here), so the note is tracked before the output lock is taken.
void DirectSending::handleMessage (SwitchBoard& board, const std::uint8_t* bytes, int size) noexcept
{
    board.handleMessageFromOnlyTrackingThread (*this, bytes, size);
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
