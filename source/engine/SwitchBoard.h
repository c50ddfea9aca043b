#pragma once

#include "engine/PitchClassTracker.h"
#include "engine/PlayingModes.h"

#include <array>
#include <atomic>
#include <cassert>
#include <cstdint>

/** The twelve switches, one per pitch class, and every way they change: the notes of a bound
    device or of a host's block (through the tracker and the playing modes), single switches,
    all of them at once, and controllers sent for their own sake (mapping buttons).

    Each flag change and the controller it causes are one step, taken during one turn of the
    outlets (see Outlets::beginTurn), so the controllers leave in the order the flags changed,
    whichever thread changes them. Where a controller goes, and how threads take turns, is the
    outlets' business: the board only says which controller, for which class, placed where.

    Plain C++: no framework type in or out, controllers are their three bytes. Nothing here
    allocates, waits or does I/O besides what the outlets do.
*/
class SwitchBoard
{
public:
    static constexpr int numPitchClasses = PitchClassTracker::numPitchClasses;
    using Flags = PitchClassTracker::Flags;

    /** A Control Change message as its three bytes. */
    struct Controller
    {
        std::uint8_t status, number, value;
    };

    static_assert (sizeof (Controller) == 3, "a controller is its three bytes, in order");

    /** The numbers the board reads with every message or controller it forms. Whoever owns them
        may change them at any time from any thread. */
    struct Settings
    {
        const std::atomic<std::int32_t>& inputChannel;    // tracked while any-channel is off
        const std::atomic<std::int32_t>& outputChannel;   // clamped into 1..16
        const std::atomic<std::int32_t>& firstController; // the controller of pitch class 0
    };

    /** Where a controller goes in the processor's own MIDI output, besides its outlets' device
        and listener. */
    struct Placement
    {
        enum class Into : std::uint8_t
        {
            nextBlock, // the queue for the next block, at its start
            nowhere,   // the device and the listener only
            block      // the block being built, at samplePosition
        };

        Into into;
        int samplePosition;

        static constexpr Placement nextBlock() noexcept             { return { Into::nextBlock, 0 }; }
        static constexpr Placement nowhere() noexcept               { return { Into::nowhere, 0 }; }
        static constexpr Placement inBlock (int position) noexcept  { return { Into::block, position }; }
    };

    /** The switches after one step (a message, a switch changed by hand, every switch turned
        off) or when every state is sent again, for whoever names or shows the held set. */
    struct HeldSet
    {
        std::uint16_t changedClasses = 0; // bit N: class N changed in this step
        std::uint16_t states = 0;         // bit N: class N is lit
        std::int16_t lowestNote = -1;     // the lowest held note of a lit class, -1 if none is known
        bool isResend = false;            // every state again (sendAllStates), nothing changed
        std::int8_t lowestPitchClass = -1; // the class of lowestNote, -1 if none is known
    };

    static_assert (sizeof (HeldSet) == 8, "a held set fits one register");

    /** Where controllers go, and how the threads that change switches take turns. */
    class Outlets
    {
    public:
        virtual ~Outlets() = default;

        /** Starts a turn: until endTurn, no other thread changes a flag or emits. */
        virtual void beginTurn() noexcept = 0;
        virtual void endTurn() noexcept = 0;

        /** One controller, during a turn, in the order of the flag changes. */
        virtual void emitWithTurnHeld (int pitchClass, Controller, Placement) noexcept = 0;

        /** A note of a bound device on a channel (1..16) that is not tracked. Outside a turn. */
        virtual void noteIgnored (int channel) noexcept = 0;

        /** While the board is telling the held set (setTellingHeldSet): once per step that
            changed a switch, after its controllers, and once after the controllers of
            sendAllStates; during the same turn. Nothing by default. */
        virtual void heldSetWithTurnHeld (const HeldSet&) noexcept {}
    };

    /** The flags, the settings and the outlets must outlive the board. */
    SwitchBoard (Flags& flags, Settings settings, Outlets& outlets) noexcept;

    //==============================================================================
    /** A message of a bound device: tracked, and each class it changes emitted for the next
        block, lowest class first, all during one turn. Called on the MIDI input thread.

        The message functions are handed the board's own outlets again, as their own class, so
        that the calls to them compile inline into the note path. */
    template <typename OutletsClass>
    void handleMessage (OutletsClass& ownOutlets, const std::uint8_t* bytes, int size) noexcept;

    /** The same for a message that is placed in the block being built (a host's event), with a
        turn already held: its controllers go into the block at the given position. */
    template <typename OutletsClass>
    void handleMessageWithTurnHeld (OutletsClass& ownOutlets, const std::uint8_t* bytes, int size, Placement) noexcept;

    /** handleMessage for outlets whose calling thread is the only one that ever hands the
        board messages: the message is tracked before the turn, and the turn only changes the
        flags (each checked again, as another thread may have changed it meanwhile) and emits.
        The shortest turn, and a message that changes nothing takes none. */
    template <typename OutletsClass>
    void handleMessageFromOnlyTrackingThread (OutletsClass& ownOutlets, const std::uint8_t* bytes, int size) noexcept;

    /** Sets one flag and, if it changed, emits its controller for the next block. */
    void changeSwitch (int pitchClass, bool isOn) noexcept;

    /** Turns every lit class off, each with its value-0 controller, lowest first: what the
        note-offs of every held note would do. */
    void releaseLit() noexcept;

    /** Turns every class off and sends all twelve value-0 controllers, lowest first, whatever
        the flags said: a receiver's switch lit by a mapping button, which no flag records,
        goes off too. */
    void turnAllOff() noexcept;

    /** The twelve current states as controllers (127 lit, 0 not), as one picture: no flag
        changes between them. */
    void sendAllStates (Placement) noexcept;

    /** A controller for its own sake (a mapping button), for the next block. Flags stay. */
    void sendController (int pitchClass, Controller) noexcept;

    //==============================================================================
    /** The controller for a class with the settings as they are now. */
    Controller controllerFor (int pitchClass, bool isOn) const noexcept;

    /** The controller for a class: the channel clamped into 1..16, the controller number the
        low 7 bits of firstController + pitchClass. */
    static Controller makeController (std::int32_t channel, std::int32_t firstController, int pitchClass, bool isOn) noexcept;

    /** The twelve switches now, bit n for pitch class n. Any thread. */
    std::uint16_t getLitClasses() const noexcept { return litClasses.load (std::memory_order_relaxed); }

    /** Whether the outlets are told the held set (heldSetWithTurnHeld) from the next step on;
        off by default, when nobody names or sends the chord: then the lowest held note is not
        looked for either. Any thread. */
    void setTellingHeldSet (bool shouldTell) noexcept { tellingHeldSet.store (shouldTell, std::memory_order_relaxed); }

    // Playing modes: written on any thread (the message thread, and in a plugin the host's
    // thread that sets parameters), picked up by the tracker with the next message.
    PlayingModes getPlayingModes() const noexcept;
    void setPlayingModes (const PlayingModes&) noexcept;

    /** Changes some of the modes as they are at that moment, without a lock: two threads that
        change different modes at once both keep their change. */
    template <typename Change>
    void changePlayingModes (Change&& change) noexcept;

private:
    void sendAllStatesWithTurnHeld (Placement) noexcept;

    /** Emits one controller per changed class, lowest first, then tells the held set if
        telling (the value of tellingHeldSet read once for the whole message). */
    template <typename OutletsClass>
    void applyWithTurnHeld (OutletsClass&, PitchClassTracker::Changes, Placement, bool telling) noexcept;

    /** Sets the flag and emits its controller; returns whether the flag changed. The caller
        brings litClasses up to date before its turn ends. */
    template <typename OutletsClass>
    bool changeSwitchWithTurnHeld (OutletsClass&, int pitchClass, bool isOn, Placement) noexcept;

    bool isTellingHeldSet() const noexcept { return tellingHeldSet.load (std::memory_order_relaxed); }

    /** The held set to the outlets, with the lit classes as they are now. Only while telling. */
    template <typename OutletsClass>
    void tellHeldSetWithTurnHeld (OutletsClass& ownOutlets, std::uint16_t changedClasses, std::uint16_t states, bool isResend) noexcept
    {
        auto lowest = lowestHeldNote.load (std::memory_order_relaxed);
        auto lowestClass = lowest >= 0 ? (int) PitchClassTrackerDetail::classOfNote[(std::size_t) lowest] : -1;

        // Found by the last message tracked: a class switched off since (by hand) has no bass.
        if (lowestClass >= 0 && ((states >> lowestClass) & 1) == 0)
        {
            lowest = -1;
            lowestClass = -1;
        }

        ownOutlets.heldSetWithTurnHeld ({ changedClasses, states, lowest, isResend, (std::int8_t) lowestClass });
    }

    PitchClassTracker::Changes track (const std::uint8_t* bytes, int size, bool telling) noexcept
    {
        const auto changes = tracker.handle (bytes,
                                             size,
                                             settings.inputChannel.load (std::memory_order_relaxed),
                                             playingModeWord.load (std::memory_order_relaxed));

        // The bass only matters with a change of the held set, and to someone who is told it.
        if (telling && ! changes.isEmpty())
        {
            const auto litAfter = (std::uint16_t) ((litClasses.load (std::memory_order_relaxed) | changes.turnedOn) & ~changes.turnedOff);
            const auto lowest = (std::int16_t) tracker.lowestHeldNote (changes, litAfter);

            // Stored only when it moves: a store here waits at the turn's lock (a chord's notes
            // mostly leave the bass where it was).
            if (lowest != lowestHeldNote.load (std::memory_order_relaxed))
                lowestHeldNote.store (lowest, std::memory_order_relaxed);
        }

        return changes;
    }

    Flags& flags;
    const Settings settings;
    Outlets& outlets;

    // The modes as PitchClassTracker::withModes packs them.
    std::atomic<std::uint32_t> playingModeWord { 0 };
    PitchClassTracker tracker { flags }; // used by the one thread that tracks at a time

    // The flags as one word (changed during turns with them) and the lowest held note as the
    // tracking thread last found it: read in any turn.
    std::atomic<std::uint16_t> litClasses { 0 };
    std::atomic<std::int16_t> lowestHeldNote { -1 };
    std::atomic<bool> tellingHeldSet { false };
};

//==============================================================================
// Defined here, as the tracker is, so that the note handler compiles the note path inline.
inline SwitchBoard::Controller SwitchBoard::makeController (std::int32_t channel, std::int32_t firstController, int pitchClass, bool isOn) noexcept
{
    const auto clampedChannel = channel < 1 ? 1 : (channel > 16 ? 16 : channel);

    // Unsigned arithmetic: any base and pitch class give a controller in 0..127 without overflow.
    return { (std::uint8_t) (0xb0 | (clampedChannel - 1)),
             (std::uint8_t) (((std::uint32_t) firstController + (std::uint32_t) pitchClass) & 0x7fu),
             (std::uint8_t) (isOn ? 127 : 0) };
}

inline SwitchBoard::Controller SwitchBoard::controllerFor (int pitchClass, bool isOn) const noexcept
{
    return makeController (settings.outputChannel.load (std::memory_order_relaxed),
                           settings.firstController.load (std::memory_order_relaxed),
                           pitchClass,
                           isOn);
}

template <typename OutletsClass>
bool SwitchBoard::changeSwitchWithTurnHeld (OutletsClass& ownOutlets, int pitchClass, bool isOn, Placement placement) noexcept
{
    auto& flag = flags[(std::size_t) pitchClass];

    if (flag.load (std::memory_order_relaxed) == isOn)
        return false;

    flag.store (isOn, std::memory_order_relaxed);
    ownOutlets.emitWithTurnHeld (pitchClass, controllerFor (pitchClass, isOn), placement);
    return true;
}

template <typename OutletsClass>
void SwitchBoard::applyWithTurnHeld (OutletsClass& ownOutlets, PitchClassTracker::Changes changes, Placement placement, bool telling) noexcept
{
    assert (static_cast<Outlets*> (&ownOutlets) == &outlets);

    // One class for a note; every lit class, in order, for All Notes Off. Only the changed
    // classes are visited, lowest first: a note costs one step, not twelve tests.
    for (auto remaining = (std::uint32_t) (changes.turnedOn | changes.turnedOff); remaining != 0; remaining &= remaining - 1)
    {
        const auto pitchClass = __builtin_ctz (remaining); // the lowest set bit
        changeSwitchWithTurnHeld (ownOutlets, pitchClass, ((changes.turnedOn >> pitchClass) & 1) != 0, placement);
    }

    // Within the turn each class asked for now has the asked state and no other flag moved, so
    // the word follows from the one before, and the classes that changed are the difference:
    // one store a step, none a class.
    const auto litBefore = litClasses.load (std::memory_order_relaxed);
    const auto litAfter = (std::uint16_t) ((litBefore | changes.turnedOn) & ~changes.turnedOff);

    if (litAfter == litBefore)
        return;

    litClasses.store (litAfter, std::memory_order_relaxed);

    if (telling)
        tellHeldSetWithTurnHeld (ownOutlets, (std::uint16_t) (litBefore ^ litAfter), litAfter, false);
}

template <typename OutletsClass>
void SwitchBoard::handleMessageWithTurnHeld (OutletsClass& ownOutlets, const std::uint8_t* bytes, int size, Placement placement) noexcept
{
    const auto telling = isTellingHeldSet();
    applyWithTurnHeld (ownOutlets, track (bytes, size, telling), placement, telling);
}

template <typename OutletsClass>
void SwitchBoard::handleMessage (OutletsClass& ownOutlets, const std::uint8_t* bytes, int size) noexcept
{
    const auto telling = isTellingHeldSet();
    ownOutlets.beginTurn();
    const auto changes = track (bytes, size, telling);
    applyWithTurnHeld (ownOutlets, changes, Placement::nextBlock(), telling);
    ownOutlets.endTurn();

    if (changes.ignoredNoteChannel != 0)
        ownOutlets.noteIgnored (changes.ignoredNoteChannel);
}

template <typename OutletsClass>
void SwitchBoard::handleMessageFromOnlyTrackingThread (OutletsClass& ownOutlets, const std::uint8_t* bytes, int size) noexcept
{
    const auto telling = isTellingHeldSet();
    const auto changes = track (bytes, size, telling);

    if (changes.ignoredNoteChannel != 0)
    {
        ownOutlets.noteIgnored (changes.ignoredNoteChannel);
        return;
    }

    if (changes.isEmpty())
        return;

    ownOutlets.beginTurn();
    applyWithTurnHeld (ownOutlets, changes, Placement::nextBlock(), telling);
    ownOutlets.endTurn();
}

template <typename Change>
void SwitchBoard::changePlayingModes (Change&& change) noexcept
{
    auto word = playingModeWord.load (std::memory_order_relaxed);

    for (;;)
    {
        auto modes = PitchClassTracker::modesOf (word);
        change (modes);

        // A failed exchange reloads the word another thread wrote meanwhile.
        if (playingModeWord.compare_exchange_weak (word, PitchClassTracker::withModes (word, modes), std::memory_order_relaxed))
            return;
    }
}
