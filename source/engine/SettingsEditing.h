#pragma once

#include "engine/SwitchBoard.h"

#include <atomic>
#include <cstdint>

/** The settings a user changes one at a time, in the window or (in a plugin) as host parameters.
    Switches are 0 (off) or 1 (on). */
enum class Setting
{
    inputChannel,
    anyChannel,
    outputChannel,
    baseCC,
    countHeld,
    obeyAllNotesOff,
    tapMapping
};

/** Where those settings live: the processor's three numbers and the board's playing modes. Any
    thread may read and write, without a lock (the note path reads the same atomics). */
struct SettingsStore
{
    std::atomic<std::int32_t>& inputChannel;
    std::atomic<std::int32_t>& outputChannel;
    std::atomic<std::int32_t>& baseCC;
    SwitchBoard& board;

    std::int32_t read (Setting setting) const noexcept
    {
        const auto modes = board.getPlayingModes();

        switch (setting)
        {
            case Setting::inputChannel:    return inputChannel.load (std::memory_order_relaxed);
            case Setting::outputChannel:   return outputChannel.load (std::memory_order_relaxed);
            case Setting::baseCC:          return baseCC.load (std::memory_order_relaxed);
            case Setting::anyChannel:      return modes.anyChannel ? 1 : 0;
            case Setting::countHeld:       return modes.countHeld ? 1 : 0;
            case Setting::obeyAllNotesOff: return modes.obeyAllNotesOff ? 1 : 0;
            case Setting::tapMapping:      return modes.tapMapping ? 1 : 0;
        }

        return 0;
    }

    /** Stores the value as given; a switch is on for anything but 0. */
    void write (Setting setting, std::int32_t value) noexcept
    {
        const auto isOn = value != 0;

        switch (setting)
        {
            case Setting::inputChannel:    inputChannel.store (value, std::memory_order_relaxed); return;
            case Setting::outputChannel:   outputChannel.store (value, std::memory_order_relaxed); return;
            case Setting::baseCC:          baseCC.store (value, std::memory_order_relaxed); return;
            case Setting::anyChannel:      board.changePlayingModes ([isOn] (PlayingModes& m) { m.anyChannel = isOn; }); return;
            case Setting::countHeld:       board.changePlayingModes ([isOn] (PlayingModes& m) { m.countHeld = isOn; }); return;
            case Setting::obeyAllNotesOff: board.changePlayingModes ([isOn] (PlayingModes& m) { m.obeyAllNotesOff = isOn; }); return;
            case Setting::tapMapping:      board.changePlayingModes ([isOn] (PlayingModes& m) { m.tapMapping = isOn; }); return;
        }
    }
};

/** How a change made in the window reaches the settings: stored at once in the app; in a plugin,
    a parameter change with its gesture, so that the host records it (HostParameters). Chosen
    once, where the processor is made. Message thread. */
class SettingsEditing
{
public:
    virtual ~SettingsEditing() = default;

    virtual void change (Setting, std::int32_t value) = 0;

    /** The settings were replaced as a whole (a loaded state): whoever shows them hears of it. */
    virtual void replacedAsWhole() = 0;
};

/** The app's way: the value is stored as it is, nobody else is told. */
class DirectSettingsEditing final : public SettingsEditing
{
public:
    explicit DirectSettingsEditing (SettingsStore storeToWrite) noexcept : store (storeToWrite) {}

    void change (Setting setting, std::int32_t value) override { store.write (setting, value); }
    void replacedAsWhole() override {}

private:
    SettingsStore store;
};
