#include "engine/SwitchBoard.h"

SwitchBoard::SwitchBoard (Flags& flagsToChange, Settings settingsToRead, Outlets& outletsToUse) noexcept :
    flags (flagsToChange),
    settings (settingsToRead),
    outlets (outletsToUse)
{
}

void SwitchBoard::changeSwitch (int pitchClass, bool isOn) noexcept
{
    // The flag and its controller change as one step: whichever thread changes a flag next
    // emits after this controller, so the receiver ends in the state the flags show.
    outlets.beginTurn();

    if (changeSwitchWithTurnHeld (outlets, pitchClass, isOn, Placement::nextBlock()))
    {
        const auto bit = (std::uint16_t) (1u << pitchClass);
        const auto lit = litClasses.load (std::memory_order_relaxed);
        const auto litAfter = (std::uint16_t) (isOn ? (lit | bit) : (lit & ~bit));
        litClasses.store (litAfter, std::memory_order_relaxed);

        if (isTellingHeldSet())
            tellHeldSetWithTurnHeld (outlets, bit, litAfter, false);
    }

    outlets.endTurn();
}

void SwitchBoard::releaseLit() noexcept
{
    outlets.beginTurn();
    std::uint32_t changed = 0;

    for (int pitchClass = 0; pitchClass < numPitchClasses; ++pitchClass)
        if (changeSwitchWithTurnHeld (outlets, pitchClass, false, Placement::nextBlock()))
            changed |= 1u << pitchClass;

    litClasses.store (0, std::memory_order_relaxed);

    if (changed != 0 && isTellingHeldSet())
        tellHeldSetWithTurnHeld (outlets, (std::uint16_t) changed, 0, false);

    outlets.endTurn();
}

void SwitchBoard::turnAllOff() noexcept
{
    outlets.beginTurn();
    std::uint32_t changed = 0;

    for (int pitchClass = 0; pitchClass < numPitchClasses; ++pitchClass)
    {
        if (changeSwitchWithTurnHeld (outlets, pitchClass, false, Placement::nextBlock()))
            changed |= 1u << pitchClass;
        else // off here already, but perhaps lit at the receiver by a mapping button: its 0 goes too
            outlets.emitWithTurnHeld (pitchClass, controllerFor (pitchClass, false), Placement::nextBlock());
    }

    litClasses.store (0, std::memory_order_relaxed);

    if (changed != 0 && isTellingHeldSet())
        tellHeldSetWithTurnHeld (outlets, (std::uint16_t) changed, 0, false);

    outlets.endTurn();
}

void SwitchBoard::sendAllStates (Placement placement) noexcept
{
    // During one turn no flag changes, so the twelve controllers are one consistent picture and
    // a note's controller goes before or after all of them.
    outlets.beginTurn();
    sendAllStatesWithTurnHeld (placement);
    outlets.endTurn();
}

void SwitchBoard::sendAllStatesWithTurnHeld (Placement placement) noexcept
{
    const auto channel = settings.outputChannel.load (std::memory_order_relaxed);
    const auto firstController = settings.firstController.load (std::memory_order_relaxed);

    for (int pitchClass = 0; pitchClass < numPitchClasses; ++pitchClass)
        outlets.emitWithTurnHeld (pitchClass,
                                  makeController (channel, firstController, pitchClass, flags[(std::size_t) pitchClass].load (std::memory_order_relaxed)),
                                  placement);

    if (isTellingHeldSet())
        tellHeldSetWithTurnHeld (outlets, 0, litClasses.load (std::memory_order_relaxed), true);
}

void SwitchBoard::sendController (int pitchClass, Controller controller) noexcept
{
    outlets.beginTurn();
    outlets.emitWithTurnHeld (pitchClass, controller, Placement::nextBlock());
    outlets.endTurn();
}

PlayingModes SwitchBoard::getPlayingModes() const noexcept
{
    return PitchClassTracker::modesOf (playingModeWord.load (std::memory_order_relaxed));
}

void SwitchBoard::setPlayingModes (const PlayingModes& modes) noexcept
{
    changePlayingModes ([&modes] (PlayingModes& current) { current = modes; });
}
