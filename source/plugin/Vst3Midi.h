#pragma once

#include <pluginterfaces/vst/ivstevents.h>
#include <pluginterfaces/vst/ivstmidicontrollers.h>

#include <cmath>
#include <cstdint>

/** A VST3 host's events as MIDI messages and a plugin's MIDI messages as the events a VST3 host
    reads, converted as the framework's VST3 wrapper converts them, so that both VST3s hand a
    host the same events: notes as note events (velocities over 127), controllers, channel
    pressure, pitch bend, program changes, quarter frames and key pressure as legacy MIDI CC
    output events (VST3 has no controller event), system exclusive as data events. System
    exclusive is handled by the caller, as its bytes live elsewhere.
*/
namespace Vst3Midi
{
    /** A channel message (or a quarter frame): its bytes, size 0 for none. */
    struct Message
    {
        std::uint8_t bytes[3] {};
        std::uint8_t size = 0;
    };

    namespace Detail
    {
        constexpr int limited (int value, int lowest, int highest) noexcept
        {
            return value < lowest ? lowest : (value > highest ? highest : value);
        }

        constexpr std::uint8_t status (int kind, int channelIndex) noexcept
        {
            return (std::uint8_t) (kind | limited (channelIndex, 0, 15));
        }

        inline std::uint8_t fromNormalised (float value) noexcept
        {
            return (std::uint8_t) std::lround (value * 127.0f < 0.0f ? 0.0f : (value * 127.0f > 127.0f ? 127.0f : value * 127.0f));
        }

        constexpr std::uint8_t dataByte (int value) noexcept { return (std::uint8_t) limited (value, 0, 127); }

        inline Message message (std::uint8_t first, std::uint8_t second) noexcept { return { { first, second, 0 }, 2 }; }
        inline Message message (std::uint8_t first, std::uint8_t second, std::uint8_t third) noexcept { return { { first, second, third }, 3 }; }
    }

    /** The message of a host's event; size 0 for events the framework turns into none (and for
        system exclusive). */
    inline Message fromEvent (const Steinberg::Vst::Event& e) noexcept
    {
        using namespace Detail;
        using Steinberg::Vst::Event;

        switch (e.type)
        {
            case Event::kNoteOnEvent:
                return message (status (0x90, e.noteOn.channel), dataByte (e.noteOn.pitch), fromNormalised (e.noteOn.velocity));

            case Event::kNoteOffEvent:
                return message (status (0x80, e.noteOff.channel), dataByte (e.noteOff.pitch), fromNormalised (e.noteOff.velocity));

            case Event::kPolyPressureEvent:
                return message (status (0xa0, e.polyPressure.channel), dataByte (e.polyPressure.pitch), fromNormalised (e.polyPressure.pressure));

            case Event::kLegacyMIDICCOutEvent:
            {
                const auto& cc = e.midiCCOut;

                if (cc.controlNumber <= 127)
                    return message (status (0xb0, cc.channel), cc.controlNumber, dataByte (cc.value));

                switch (cc.controlNumber)
                {
                    case Steinberg::Vst::kAfterTouch:         return message (status (0xd0, cc.channel), dataByte (cc.value));
                    case Steinberg::Vst::kPitchBend:          return message (status (0xe0, cc.channel), (std::uint8_t) (cc.value & 0x7f), (std::uint8_t) (cc.value2 & 0x7f));
                    case Steinberg::Vst::kCtrlProgramChange:  return message (status (0xc0, cc.channel), dataByte (cc.value));
                    case Steinberg::Vst::kCtrlPolyPressure:   return message (status (0xa0, cc.channel), dataByte (cc.value), dataByte (cc.value2));
                    // The framework makes the channel (1..16) the frame's sequence number.
                    case Steinberg::Vst::kCtrlQuarterFrame:   return message (0xf1, (std::uint8_t) (((limited (cc.channel, 0, 15) + 1) << 4) | dataByte (cc.value)));
                    default:                                  return {};
                }
            }

            default:
                return {};
        }
    }

    /** The message the framework makes of a host's value for a controller mapped to a
        parameter: a controller (0..127), channel pressure or pitch bend. */
    inline Message fromMappedParameter (int channelIndex, int controller, double normalised) noexcept
    {
        using namespace Detail;

        if (controller == Steinberg::Vst::kAfterTouch)
            return message (status (0xd0, channelIndex), dataByte ((int) (normalised * 128.0)));

        if (controller == Steinberg::Vst::kPitchBend)
        {
            const auto bend = limited ((int) (normalised * 0x4000), 0, 0x3fff);
            return message (status (0xe0, channelIndex), (std::uint8_t) (bend & 0x7f), (std::uint8_t) (bend >> 7));
        }

        return message (status (0xb0, channelIndex), dataByte (controller), dataByte ((int) (normalised * 128.0)));
    }

    /** The event a host reads for a complete channel message (or a quarter frame); false for
        messages the framework sends none for. busIndex, sampleOffset and the rest are zero. */
    inline bool toEvent (const std::uint8_t* bytes, int size, Steinberg::Vst::Event& e) noexcept
    {
        using Steinberg::Vst::Event;

        if (size < 2)
            return false;

        e = {};
        const auto kind = bytes[0] & 0xf0;
        const auto channel = (Steinberg::int16) (bytes[0] & 0x0f);
        const auto second = bytes[1];
        const auto third = size >= 3 ? bytes[2] : (std::uint8_t) 0;

        const auto legacy = [&] (int controlNumber, int value, int value2 = 0)
        {
            e.type = Event::kLegacyMIDICCOutEvent;
            e.midiCCOut.controlNumber = (std::uint8_t) controlNumber;
            e.midiCCOut.channel = (Steinberg::int8) channel;
            e.midiCCOut.value = (Steinberg::int8) value;
            e.midiCCOut.value2 = (Steinberg::int8) value2;
            return true;
        };

        if (kind == 0x90 && size >= 3 && third > 0)
        {
            e.type = Event::kNoteOnEvent;
            e.noteOn = { channel, (Steinberg::int16) second, 0.0f, (float) third / 127.0f, 0, -1 };
            return true;
        }

        if ((kind == 0x80 || kind == 0x90) && size >= 3)
        {
            e.type = Event::kNoteOffEvent;
            e.noteOff = { channel, (Steinberg::int16) second, (float) third / 127.0f, -1, 0.0f };
            return true;
        }

        switch (kind)
        {
            case 0xa0: return size >= 3 && legacy (Steinberg::Vst::kCtrlPolyPressure, second, third);
            case 0xb0: return size >= 3 && legacy (second, third);
            case 0xc0: return legacy (Steinberg::Vst::kCtrlProgramChange, second);
            case 0xd0: return legacy (Steinberg::Vst::kAfterTouch, second);
            case 0xe0: return size >= 3 && legacy (Steinberg::Vst::kPitchBend, second, third);
            default: break;
        }

        if (bytes[0] == 0xf1)
        {
            // Not a channel message: the framework puts it on the first channel.
            e.type = Event::kLegacyMIDICCOutEvent;
            e.midiCCOut.controlNumber = Steinberg::Vst::kCtrlQuarterFrame;
            e.midiCCOut.value = (Steinberg::int8) (second & 0x0f);
            return true;
        }

        return false;
    }
}
