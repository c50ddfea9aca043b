#include "plugin/OutboxSending.h"

#include "engine/MidiBufferSplicing.h"

#include <thread>

//==============================================================================
/** Sends the outbox's controllers to the bound output device. It wakes when another thread
    asks, and every millisecond to see what the audio thread (which never signals) left there.

    A standard thread rather than a juce::Thread: its end is joined at once, where the framework's
    stopThread polls in steps of 2 ms, which every removal of a plugin instance with a bound
    output paid on the message thread.
*/
class OutboxSending::OutputSender
{
public:
    /** Starts the thread. Called on the message thread. */
    explicit OutputSender (OutboxSending& o) : owner (o), thread ([this] { run(); }) {}

    /** Ends the thread after it sent what the outbox holds. Called on the message thread. */
    ~OutputSender()
    {
        shouldExit.store (true, std::memory_order_release);
        wakeUp.signal();
        thread.join();
    }

    /** Called on the MIDI input thread and the message thread. */
    void wake() { wakeUp.signal(); }

private:
    void run()
    {
        juce::Thread::setCurrentThreadName ("Zentrel MIDI output");

        while (! shouldExit.load (std::memory_order_acquire))
        {
            wakeUp.wait (1);
            owner.sendOutbox();
        }

        // What was written before the end was asked for still goes out.
        owner.sendOutbox();
    }

    OutboxSending& owner;
    juce::WaitableEvent wakeUp;
    std::atomic<bool> shouldExit { false };
    std::thread thread; // last: it starts once the members above exist
};

//==============================================================================
OutboxSending::OutboxSending (BoundDevices& bindingToSendTo, const SwitchBoard::Flags& flagsToRead, SwitchBoard::Settings settingsToRead) :
    SwitchSending (bindingToSendTo),
    flags (flagsToRead),
    settings (settingsToRead)
{
    // Room reserved here so that the audio thread does not allocate: the queue never grows past
    // its capacity (see emitWithTurnHeld).
    queue.ensureSize ((size_t) queueCapacityBytes);
}

OutboxSending::~OutboxSending()
{
    finish();
}

void OutboxSending::beginTurn() noexcept
{
    switchLock.enter();
}

void OutboxSending::endTurn() noexcept
{
    switchLock.exit();

    if (auto* sender = runningSender.load (std::memory_order_acquire))
        sender->wake();
}

// Called on any thread that changes switches, with switchLock held.
void OutboxSending::emitWithTurnHeld (int pitchClass, SwitchBoard::Controller controller, SwitchBoard::Placement placement) noexcept
{
    const auto* bytes = &controller.status;
    constexpr auto numBytes = (int) sizeof (controller);

    if (placement.into == SwitchBoard::Placement::Into::nextBlock)
    {
        // The queue never grows past the room reserved for it, so this never allocates. A
        // controller it refuses is made good by the twelve states at the next block's start.
        if (queue.data.size() + MidiBufferSplicing::eventHeaderBytes + numBytes > queueCapacityBytes)
            queueOverflowed = true;
        else
            MidiBufferSplicing::appendEvent (queue, 0, bytes, numBytes);
    }
    else if (placement.into == SwitchBoard::Placement::Into::block)
    {
        block.append (placement.samplePosition, bytes, numBytes);
    }

    if (runningSender.load (std::memory_order_acquire) != nullptr)
        outbox.push ({ (std::uint8_t) pitchClass, controller.status, controller.number, controller.value });
}

// Called on the MIDI input thread.
void OutboxSending::handleMessage (SwitchBoard& board, const std::uint8_t* bytes, int size) noexcept
{
    board.handleMessage (*this, bytes, size);
}

// Called on the audio thread.
void OutboxSending::processBlock (juce::MidiBuffer& midi, int numSamples, SwitchBoard& board) noexcept
{
    {
        // Not a turn of the board's own (see endTurn): the audio thread wakes nobody.
        const juce::SpinLock::ScopedLockType sl (switchLock);

        // Controllers of flag changes made before this block go before every controller of
        // the block's notes.
        block.start (queue);
        queue.data.clearQuick();

        if (queueOverflowed)
        {
            // Single controllers were refused: the twelve states put the receiver right.
            queueOverflowed = false;
            const auto channel = settings.outputChannel.load (std::memory_order_relaxed);
            const auto firstController = settings.firstController.load (std::memory_order_relaxed);

            for (int pitchClass = 0; pitchClass < SwitchBoard::numPitchClasses; ++pitchClass)
            {
                const auto state = SwitchBoard::makeController (channel, firstController, pitchClass,
                                                                flags[(size_t) pitchClass].load (std::memory_order_relaxed));
                block.append (0, &state.status, (int) sizeof (state));
            }
        }

        block.placeHostEvents (midi, numSamples, board, *this);
    }

    block.copyInto (midi);
}

// Called on the output sender thread.
void OutboxSending::sendOutbox()
{
    const juce::ScopedLock sl (binding.getOutputLock());

    outbox.drain ([this] (const ControllerRing::Entry& entry)
                  {
                      sendWithOutputLockHeld (entry.pitchClass, juce::MidiMessage (entry.status, entry.controller, entry.value));
                  });

    if (outbox.takeOverflow())
    {
        const auto channel = settings.outputChannel.load (std::memory_order_relaxed);
        const auto firstController = settings.firstController.load (std::memory_order_relaxed);

        for (int pitchClass = 0; pitchClass < SwitchBoard::numPitchClasses; ++pitchClass)
            sendWithOutputLockHeld (pitchClass,
                                    toMidiMessage (SwitchBoard::makeController (channel, firstController, pitchClass,
                                                                                flags[(size_t) pitchClass].load (std::memory_order_relaxed))));
    }
}

// Called on the message thread, after an output device was bound.
void OutboxSending::outputBound()
{
    if (outputSender != nullptr)
        return;

    outputSender = std::make_unique<OutputSender> (*this);
    runningSender.store (outputSender.get(), std::memory_order_release);
}

// Called on the message thread.
void OutboxSending::finish()
{
    runningSender.store (nullptr, std::memory_order_release);
    outputSender.reset();
}
