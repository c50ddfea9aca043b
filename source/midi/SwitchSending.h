#pragma once

#include "engine/ControllerListener.h"
#include "engine/HeldSetListener.h"
#include "engine/SwitchBoard.h"
#include "midi/BoundDevices.h"

#include <atomic>

/** How a processor's controllers leave it: the switch board's outlets (the bound output device,
    the controller listener, the queue for the next block, the block being built) together with
    the way the threads that change switches take turns, and what the processor's framework
    callbacks ask of them. The standalone app and the plugins each have their own (DirectSending,
    OutboxSending); the processor talks to this interface only.
*/
class SwitchSending : public SwitchBoard::Outlets
{
public:
    /** The binding must outlive this. */
    explicit SwitchSending (BoundDevices& bindingToSendTo) noexcept : binding (bindingToSendTo) {}

    /** From now on tells the listener (null: nobody) of every controller sent to the output
        device's side and of every note ignored for its channel. Message thread. */
    void setControllerListener (ControllerListener* l) noexcept      { listener.store (l, std::memory_order_release); }

    /** From now on tells the listener (null: nobody) of the held set after each change. Any
        thread; the listener must outlive this. */
    void setHeldSetListener (HeldSetListener* l) noexcept            { heldSetListener.store (l, std::memory_order_release); }

    void heldSetWithTurnHeld (const SwitchBoard::HeldSet& heldSet) noexcept override
    {
        if (auto* l = heldSetListener.load (std::memory_order_acquire))
            l->heldSetChanged (heldSet);
    }

    void noteIgnored (int channel) noexcept override
    {
        if (auto* l = listener.load (std::memory_order_acquire))
            l->recordIgnoredNote (channel);
    }

    /** A message of a bound device, run through the board with these outlets (see
        SwitchBoard::handleMessage). Called on the MIDI input thread. */
    virtual void handleMessage (SwitchBoard& board, const std::uint8_t* bytes, int size) noexcept = 0;

    /** The processor's MIDI output for a block of numSamples, built in place of the host's
        input. Called on the audio thread. */
    virtual void processBlock (juce::MidiBuffer& midi, int numSamples, SwitchBoard& board) noexcept = 0;

    /** An output device was bound. Message thread. */
    virtual void outputBound() {}

    /** The processor goes away: whatever is still on its way to the device goes now, while the
        device is still there. Message thread, after the input was closed. */
    virtual void finish() {}

    static juce::MidiMessage toMidiMessage (SwitchBoard::Controller c) noexcept
    {
        return juce::MidiMessage ((int) c.status, (int) c.number, (int) c.value);
    }

protected:
    /** To the bound output device and the listener. The caller holds the output lock, which
        keeps the device's order and gives the listener one caller at a time. */
    void sendWithOutputLockHeld (int pitchClass, const juce::MidiMessage& message)
    {
        binding.sendWithOutputLockHeld (message);

        if (auto* l = listener.load (std::memory_order_acquire))
            l->recordController (pitchClass, message);
    }

    BoundDevices& binding;

private:
    std::atomic<ControllerListener*> listener { nullptr };
    std::atomic<HeldSetListener*> heldSetListener { nullptr };
};
