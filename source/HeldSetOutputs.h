#pragma once

#include "engine/ChordNames.h"
#include "engine/HeldSetListener.h"
#include "osc/OscOutput.h"

#include <atomic>
#include <cstdint>
#include <string>

/** Where the held set goes besides the controllers, each part off until chosen: the OSC target
    (OscOutput, its sends on a thread of its own), the chord shown in the window (the latest set,
    read by the editor's timer) and the monitor's chord (another listener, the app's --monitor).

    heldSetChanged runs on the note path during the board's turn: a few atomic loads and stores
    and, with OSC on, one queue write for the whole change; never a lock, an allocation or a
    system call.
*/
class HeldSetOutputs final : public HeldSetListener
{
public:
    HeldSetOutputs() = default;
    ~HeldSetOutputs() override { stopOsc(); }

    void heldSetChanged (SwitchBoard::HeldSet) noexcept override;

    //==============================================================================
    /** Reads and finds "HOST:PORT", checks the prefix and starts sending there; an empty target
        stops. Returns why it cannot send (one sentence, nothing started), or an empty text.
        May wait on the system's resolver for a host name. Message thread. */
    std::string startOsc (const std::string& target, const std::string& prefix);

    /** Sends what is still waiting, then stops. Message thread. */
    void stopOsc();

    bool isSendingOsc() const noexcept       { return sendingOsc.load (std::memory_order_relaxed); }
    const OscOutput& getOsc() const noexcept { return osc; }

    //==============================================================================
    /** The held set as last told (nothing held before the first change). Any thread. */
    SwitchBoard::HeldSet getLatest() const noexcept;

    /** The latest set's name: "Am7", "C/E", a set class, or empty when nothing is held. */
    ChordNames::Name getLatestName() const noexcept;

    /** The chord's name for a held set. */
    static ChordNames::Name nameOf (const SwitchBoard::HeldSet&) noexcept;

    /** Also tells the listener (null: nobody) of every held set. Any thread; it must outlive
        this or be taken away first. */
    void setAlsoTell (HeldSetListener* l) noexcept { alsoTell.store (l, std::memory_order_release); }

private:
    OscOutput osc;
    std::atomic<bool> sendingOsc { false };

    // The states (low 16 bits) and the lowest note + 1 (the high 16 bits; 0: none known).
    std::atomic<std::uint32_t> latest { 0 };

    std::atomic<HeldSetListener*> alsoTell { nullptr };

    HeldSetOutputs (const HeldSetOutputs&) = delete;
    HeldSetOutputs& operator= (const HeldSetOutputs&) = delete;
};
