#pragma once

#include <juce_audio_basics/juce_audio_basics.h>
#include <juce_events/juce_events.h>

#include <functional>

/** The second half of a tapped mapping button: the value-0 controller message that follows the
    127, about 150 ms later, for programs whose MIDI learn completes only on a 127 followed by a 0.

    A tap remembers its release; a timer on the message thread sends each release when it is due.
    Tapping a controller again before its release went out moves that release to 150 ms after the
    new tap, so every 127 is followed by one 0 after the last tap. Whoever owns this sends the
    releases still pending when it goes away (sendAll), so no 127 is left without its 0.

    Everything here runs on the message thread.
*/
class MappingTaps : private juce::Timer
{
public:
    static constexpr juce::uint32 releaseDelayMs = 150;

    /** send is called with each release, and the pitch class it was tapped for, when it is due. */
    explicit MappingTaps (std::function<void (int pitchClass, const juce::MidiMessage&)> send);
    ~MappingTaps() override;

    /** Remembers the release of a controller tapped at the given time (a millisecond counter
        reading) and makes sure the timer sends it. */
    void tapped (int pitchClass, const juce::MidiMessage& release, juce::uint32 nowMs = juce::Time::getMillisecondCounter());

    /** Sends the releases due at the given time, oldest first. The timer calls this with the
        millisecond counter; tests call it with their own readings. */
    void sendDue (juce::uint32 nowMs);

    /** Sends every pending release now. */
    void sendAll();

    int getNumPending() const noexcept { return pending.size(); }

private:
    struct Release
    {
        int pitchClass;
        juce::MidiMessage message;
        juce::uint32 dueMs;
    };

    void timerCallback() override;
    void scheduleNext (juce::uint32 nowMs);

    std::function<void (int, const juce::MidiMessage&)> send;
    juce::Array<Release> pending; // in the order they fall due

    JUCE_DECLARE_NON_COPYABLE_WITH_LEAK_DETECTOR (MappingTaps)
};
