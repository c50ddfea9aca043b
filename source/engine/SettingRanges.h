#pragma once

#include "engine/SettingsEditing.h"

#include <cmath>
#include <cstddef>
#include <cstdint>
#include <iterator>

/** The seven settings as a host sees them, whatever the plugin format: the ID sessions store for
    automation, the name a generic view shows, the range, and how a value reads ("Ch 8", "CC 20",
    "On"). One table for the framework's parameters (HostParameters) and the plugin entries of
    our own that link no framework code. */
namespace SettingRanges
{
    struct Description
    {
        Setting setting;
        const char* id;   // stored by sessions for automation: never change
        const char* name; // what a generic view shows
        std::int32_t minimum, maximum;
        const char* valuePrefix; // "Ch " gives "Ch 8"; none for a switch ("On", "Off")

        bool isSwitch() const noexcept { return valuePrefix == nullptr; }
        std::int32_t span() const noexcept { return maximum - minimum; }
    };

    // In the order hosts list them; indexed by Setting.
    inline constexpr Description descriptions[] {
        { Setting::inputChannel,    "inputChannel",    "Input channel",      1, 16,  "Ch " },
        { Setting::anyChannel,      "anyChannel",      "Any input channel",  0, 1,   nullptr },
        { Setting::outputChannel,   "outputChannel",   "Output channel",     1, 16,  "Ch " },
        { Setting::baseCC,          "baseCC",          "Base CC",            0, 116, "CC " },
        { Setting::countHeld,       "countHeld",       "Count held notes",   0, 1,   nullptr },
        { Setting::obeyAllNotesOff, "obeyAllNotesOff", "Obey All Notes Off", 0, 1,   nullptr },
        { Setting::tapMapping,      "tapMapping",      "Tap",                0, 1,   nullptr },
    };

    inline constexpr std::size_t numSettings = std::size (descriptions);

    constexpr const Description& describe (Setting setting) noexcept
    {
        return descriptions[(std::size_t) setting];
    }

    /** The value within the setting's range. */
    constexpr std::int32_t limited (const Description& description, std::int32_t value) noexcept
    {
        return value < description.minimum ? description.minimum : (value > description.maximum ? description.maximum : value);
    }

    /** The setting for a host's normalised value: equal steps over the range, anything outside
        0..1 (or not a number) limited to the range's ends. */
    inline std::int32_t fromNormalised (const Description& description, double normalised) noexcept
    {
        const auto clamped = std::isnan (normalised) ? 0.0 : (normalised < 0.0 ? 0.0 : (normalised > 1.0 ? 1.0 : normalised));
        return description.minimum + (std::int32_t) std::lround (clamped * (double) description.span());
    }

    inline double toNormalised (const Description& description, std::int32_t setting) noexcept
    {
        return (double) (limited (description, setting) - description.minimum) / (double) description.span();
    }
}
