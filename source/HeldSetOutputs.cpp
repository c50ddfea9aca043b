/*
 * Passes each held set on to an atomic word that other threads can read, to the OSC output while
 * it runs, and to a further listener if one is set. The message thread starts and stops OSC, and
 * an atomic flag tells the note path whether it may write there. Chord names are worked out on
 * request from the word.
 */
#include "HeldSetOutputs.h"

#include "osc/OscTarget.h"

namespace
{
int pitchClassOf (int note) noexcept
{
    return note < 0 ? -1 : note % SwitchBoard::numPitchClasses;
}
} // namespace

// Called during the board's turn, on the thread that holds it (see HeldSetListener).
void HeldSetOutputs::heldSetChanged (SwitchBoard::HeldSet heldSet) noexcept
{
    // Both parts share one word, so a reader never pairs the states of one set with the lowest
    // note of another. States 0x0091 with lowest note 60 are stored as 0x003D0091.
    latest.store ((std::uint32_t) heldSet.states | ((std::uint32_t) (std::uint16_t) (heldSet.lowestNote + 1) << 16),
                  std::memory_order_relaxed);

    if (sendingOsc.load (std::memory_order_acquire))
    {
        const auto bass = heldSet.lowestPitchClass;

        if (heldSet.isResend)
        {
            osc.writeState (heldSet.states, bass);
        }
        else
        {
            osc.writeChange (heldSet.changedClasses, heldSet.states, bass);
        }
    }

    if (auto* l = alsoTell.load (std::memory_order_acquire))
        l->heldSetChanged (heldSet);
}

// Called on the message thread.
std::string HeldSetOutputs::startOsc (const std::string& targetText, const std::string& prefix)
{
    if (targetText.empty())
    {
        stopOsc();
        return {};
    }

    auto opened = OscTransport::open (targetText, prefix);

    if (opened.transport == nullptr)
        return opened.error;

    // The writers stop before the sender changes: they write only while one runs.
    sendingOsc.store (false, std::memory_order_release);
    osc.start (std::move (opened.transport), prefix);
    sendingOsc.store (true, std::memory_order_release);
    return {};
}

void HeldSetOutputs::stopOsc()
{
    sendingOsc.store (false, std::memory_order_release);
    osc.stop();
}

SwitchBoard::HeldSet HeldSetOutputs::getLatest() const noexcept
{
    const auto word = latest.load (std::memory_order_relaxed);
    SwitchBoard::HeldSet heldSet;
    heldSet.states = (std::uint16_t) (word & 0xffffu);
    heldSet.lowestNote = (std::int16_t) ((int) (word >> 16) - 1);
    return heldSet;
}

ChordNames::Name HeldSetOutputs::nameOf (const SwitchBoard::HeldSet& heldSet) noexcept
{
    // The bass comes from the lowest note, because getLatest does not fill in lowestPitchClass.
    // Note 64 gives class 4.
    return ChordNames::name (heldSet.states, pitchClassOf (heldSet.lowestNote));
}

ChordNames::Name HeldSetOutputs::getLatestName() const noexcept
{
    return nameOf (getLatest());
}
