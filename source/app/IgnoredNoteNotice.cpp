/*
 * Polls an IgnoredNoteWatch on a timer and passes one line per newly heard channel to the say
 * callback, with alreadySaid holding the channels that are done.
 */
#include "app/IgnoredNoteNotice.h"

IgnoredNoteNotice::IgnoredNoteNotice (IgnoredNoteWatch& watchToRead, std::function<int()> channelListenedTo,
                                      std::function<void (const juce::String&)> sayLine)
    : watch (watchToRead), listeningChannel (std::move (channelListenedTo)), say (std::move (sayLine))
{
    startTimer (intervalMs);
}

IgnoredNoteNotice::~IgnoredNoteNotice()
{
    stopTimer();
}

void IgnoredNoteNotice::sayWhatIsNew()
{
    const auto heard = watch.takeChannelsHeard() & ~alreadySaid;

    for (int i = 0; i < 16; ++i)
    {
        const auto bit = 1u << (std::uint32_t) i;

        if ((heard & bit) == 0)
            continue;

        // Set before say runs and not cleared here, so a channel is reported once in this object's
        // lifetime, even if the listening channel changes later.
        alreadySaid |= bit;
        say (describe (i + 1, listeningChannel()));
    }
}

juce::String IgnoredNoteNotice::describe (int heardChannel, int listening)
{
    return "notes on channel " + juce::String (heardChannel) + " ignored: listening on channel " + juce::String (listening)
           + "; choose the channel with --input-channel " + juce::String (heardChannel) + ", or follow every channel with --any-channel";
}
