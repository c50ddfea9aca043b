#pragma once

#include "IgnoredNoteWatch.h"

#include <juce_events/juce_events.h>

#include <functional>

/*  Without a window: says once on standard error, for each channel, that notes arrive on it
    while Zentrel listens on another, with the options that change that. (--monitor says it
    itself, once a second while it goes on.) Message thread.
*/
class IgnoredNoteNotice : private juce::Timer
{
public:
    IgnoredNoteNotice (IgnoredNoteWatch&, std::function<int()> listeningChannel, std::function<void (const juce::String&)> say);
    ~IgnoredNoteNotice() override;

    /** Says what is new since the last call (the timer calls it a few times a second). */
    void sayWhatIsNew();

    /** "notes on channel 1 ignored: listening on channel 7; choose ...". */
    static juce::String describe (int heardChannel, int listeningChannel);

    static constexpr int intervalMs = 200;

private:
    void timerCallback() override { sayWhatIsNew(); }

    IgnoredNoteWatch& watch;
    std::function<int()> listeningChannel;
    std::function<void (const juce::String&)> say;
    std::uint32_t alreadySaid = 0; // bit n: channel n + 1

    JUCE_DECLARE_NON_COPYABLE_WITH_LEAK_DETECTOR (IgnoredNoteNotice)
};
