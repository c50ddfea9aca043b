#include "engine/MappingTaps.h"

namespace
{
// The counter wraps after about 49 days: compare readings by their signed distance.
bool isDue (juce::uint32 dueMs, juce::uint32 nowMs) noexcept
{
    return (std::int32_t) (nowMs - dueMs) >= 0;
}

bool isSameController (const juce::MidiMessage& a, const juce::MidiMessage& b) noexcept
{
    return a.getChannel() == b.getChannel() && a.getControllerNumber() == b.getControllerNumber();
}
} // namespace

MappingTaps::MappingTaps (std::function<void (int, const juce::MidiMessage&)> sendFunction) : send (std::move (sendFunction))
{
}

MappingTaps::~MappingTaps()
{
    stopTimer();
}

void MappingTaps::tapped (int pitchClass, const juce::MidiMessage& release, juce::uint32 nowMs)
{
    pending.removeIf ([&release] (const Release& r) { return isSameController (r.message, release); });
    pending.add ({ pitchClass, release, nowMs + releaseDelayMs });
    scheduleNext (nowMs);
}

void MappingTaps::sendDue (juce::uint32 nowMs)
{
    // Sends one at a time from the front: a send may not call back into here, but the list must
    // be consistent whenever it runs.
    while (! pending.isEmpty() && isDue (pending.getReference (0).dueMs, nowMs))
    {
        const auto release = pending.getReference (0);
        pending.remove (0);
        send (release.pitchClass, release.message);
    }

    scheduleNext (nowMs);
}

void MappingTaps::sendAll()
{
    while (! pending.isEmpty())
    {
        const auto release = pending.getReference (0);
        pending.remove (0);
        send (release.pitchClass, release.message);
    }

    stopTimer();
}

void MappingTaps::timerCallback()
{
    sendDue (juce::Time::getMillisecondCounter());
}

void MappingTaps::scheduleNext (juce::uint32 nowMs)
{
    if (pending.isEmpty())
    {
        stopTimer();
        return;
    }

    // Wake when the oldest release falls due (at least 1 ms from now).
    const auto wait = (std::int32_t) (pending.getReference (0).dueMs - nowMs);
    startTimer (juce::jmax (1, (int) wait));
}
