#include "app/ControllerMonitor.h"

#include "PluginProcessor.h"
#include "engine/ChordNames.h"

#include <cstdio>

void ControllerMonitor::write (const Record& record) noexcept
{
    int start1, size1, start2, size2;
    fifo.prepareToWrite (1, start1, size1, start2, size2);

    if (size1 < 1)
    {
        if (! record.isHeldSet)
            dropped.fetch_add (1, std::memory_order_relaxed);

        return;
    }

    records[(size_t) start1] = record;
    fifo.finishedWrite (1);
}

void ControllerMonitor::recordController (int pitchClass, const juce::MidiMessage& controller) noexcept
{
    Record record;
    record.pitchClass = (std::uint8_t) pitchClass;
    record.channel = (std::uint8_t) controller.getChannel();
    record.controller = (std::uint8_t) controller.getControllerNumber();
    record.value = (std::uint8_t) controller.getControllerValue();
    write (record);
}

void ControllerMonitor::heldSetChanged (SwitchBoard::HeldSet heldSet) noexcept
{
    // Every state sent again changes nothing: its lines keep their form.
    if (heldSet.isResend)
        return;

    Record record;
    record.isHeldSet = true;
    record.states = heldSet.states;
    record.lowestNote = heldSet.lowestNote;
    write (record);
}

void ControllerMonitor::recordIgnoredNote (int channel) noexcept
{
    // Channel 1 gives bit 0 and channel 16 bit 15; the mask keeps the shift within 0 to 15 for any
    // other number.
    const auto bit = 1u << (std::uint32_t) ((channel - 1) & 15);

    // Loaded first: while the bit is set (a stream of notes on one channel) nothing is written.
    if ((ignoredChannels.load (std::memory_order_relaxed) & bit) == 0)
        ignoredChannels.fetch_or (bit, std::memory_order_relaxed);
}

void ControllerMonitor::collect (juce::StringArray& controllerLines, juce::StringArray& noticeLines,
                                 int listeningChannel, juce::uint32 nowMs, bool isLastCall)
{
    const auto& names = ZentrelProcessor::getPitchClassNames();
    int start1, size1, start2, size2;
    fifo.prepareToRead (fifo.getNumReady(), start1, size1, start2, size2);

    // The line last described is kept back until the next record says whether a chord ends it.
    const auto letWaitingLineGo = [&]
    {
        if (waitingLine.isNotEmpty())
            controllerLines.add (waitingLine);

        waitingLine = {};
        waitedOnce = false;
    };

    const auto describe = [&] (int start, int size)
    {
        for (int i = start; i < start + size; ++i)
        {
            const auto& record = records[(size_t) i];

            if (record.isHeldSet)
            {
                if (waitingLine.isEmpty())
                    continue; // its controllers were dropped

                SwitchBoard::HeldSet heldSet;
                heldSet.states = record.states;
                heldSet.lowestNote = record.lowestNote;
                const auto reading = ChordNames::read (heldSet.states, heldSet.lowestNote < 0 ? -1 : heldSet.lowestNote % 12);
                const auto name = ChordNames::nameOf (reading);
                const auto text = juce::String (name.view().data(), name.view().size());

                if (reading.kind == ChordNames::Reading::Kind::chord)
                    waitingLine << " chord " << text;
                else if (reading.kind == ChordNames::Reading::Kind::setClass)
                    waitingLine << " set " << text;
                else
                    waitingLine << " nothing held";

                letWaitingLineGo();
                continue;
            }

            letWaitingLineGo();
            waitingLine = names[record.pitchClass % ZentrelProcessor::numPitchClasses]
                          + (record.value != 0 ? " on" : " off")
                          + " -> CC " + juce::String (record.controller) + " = " + juce::String (record.value)
                          + " (ch " + juce::String (record.channel) + ")";
        }
    };

    describe (start1, size1);
    describe (start2, size2);
    fifo.finishedRead (size1 + size2);

    // Without chords a line has nothing to wait for; with them, a line waits one collect at most
    // (a controller of a mapping button or of a resend gets no chord).
    if (! namingChords || isLastCall || (waitedOnce && size1 + size2 == 0))
        letWaitingLineGo();
    else if (waitingLine.isNotEmpty())
        waitedOnce = true;

    if (const auto lost = dropped.exchange (0, std::memory_order_relaxed); lost > 0)
        noticeLines.add (juce::String (lost) + " controllers sent but not shown: the monitor fell behind");

    const auto channels = ignoredChannels.exchange (0, std::memory_order_relaxed);

    for (int i = 0; i < 16; ++i)
    {
        if ((channels & (1u << (std::uint32_t) i)) == 0)
            continue;

        auto& last = lastNoticeMs[(size_t) i];

        if (noticed[(size_t) i] && nowMs - last < noticeIntervalMs)
            continue;

        noticed[(size_t) i] = true;
        last = nowMs;
        noticeLines.add ("notes on channel " + juce::String (i + 1) + " ignored: listening on channel " + juce::String (listeningChannel));
    }
}

//==============================================================================
ControllerMonitorPrinter::ControllerMonitorPrinter (std::function<ZentrelProcessor*()> processorNow)
    : currentProcessor (std::move (processorNow))
{
    // Attaches at once instead of one interval later.
    timerCallback();
    startTimer (intervalMs);
}

ControllerMonitorPrinter::~ControllerMonitorPrinter()
{
    stopTimer();
}

void ControllerMonitorPrinter::printPending (bool isLastCall)
{
    juce::StringArray controllers, notices;
    const auto* processor = attachedTo;
    monitor.collect (controllers, notices, processor != nullptr ? processor->inputChannel.load (std::memory_order_relaxed) : 0,
                     juce::Time::getMillisecondCounter(), isLastCall);

    for (const auto& line : controllers)
        std::fputs ((line + "\n").toRawUTF8(), stdout);

    for (const auto& line : notices)
        std::fputs (("zentrel: " + line + "\n").toRawUTF8(), stderr);

    if (! controllers.isEmpty())
        std::fflush (stdout);

    if (! notices.isEmpty())
        std::fflush (stderr);
}

void ControllerMonitorPrinter::timerCallback()
{
    // A reset replaces the processor: the new one is attached on the next tick. Attaching again
    // is harmless, and a new processor may have the address of the old one.
    attachedTo = currentProcessor();

    if (attachedTo != nullptr)
    {
        attachedTo->setControllerListener (attached);

        // "Show chord" names the chord here too, from the next change on.
        const auto namingChords = attachedTo->isShowingChord();
        monitor.setNamingChords (namingChords);
        attachedTo->getHeldSetOutputs().setAlsoTell (namingChords ? &monitor : nullptr);
    }

    printPending();
}
