#pragma once

#include <atomic>
#include <cstdint>
#include <memory>
#include <utility>

/** What the LV2 plugin's UI asks of run(), and how an object made on the UI thread reaches it.
    Plain C++ and atomics: the plugin that uses them has no framework, and run() never waits on
    the UI thread.
*/
namespace Lv2PanelRequests
{
    /** The requests the UI thread leaves for the next run(), as bits of one word: asking twice
        before a block is asking once (a button pressed twice within one block sends once). */
    class Pending
    {
    public:
        enum Bit : std::uint32_t
        {
            firstMappingBit = 0,          // bits 0..11: a mapping button of that pitch class
            sendAllStatesBit = 1u << 12,
            turnAllOffBit = 1u << 13,
            tellingChangedBit = 1u << 14, // the chord shown or not: whether the board tells the held set
            resendChangedBit = 1u << 15,  // a new resend period
            stateChangedBit = 1u << 16,   // the host is told that the state changed
            oscOfferedBit = 1u << 17      // a new OSC sender waits in the handoff
        };

        static constexpr std::uint32_t mappingBits = 0xfffu;

        /** UI thread. */
        void ask (std::uint32_t bits) noexcept { word.fetch_or (bits, std::memory_order_release); }

        /** Every request left since the last call, or 0: one relaxed load when there is none.
            Audio thread. */
        std::uint32_t take() noexcept
        {
            if (word.load (std::memory_order_relaxed) == 0)
                return 0;

            return word.exchange (0, std::memory_order_acquire);
        }

    private:
        std::atomic<std::uint32_t> word { 0 };
    };

    /** An object made on the UI thread (which may allocate, start a thread, wait on a resolver)
        handed to the audio thread, and the one it replaces handed back to be ended on the UI
        thread, without a lock on either side.

        Offering again before the audio thread took the last offer replaces that offer (the UI
        thread ends it). The audio thread takes an offer only once the object it gave back last
        time was collected, so each side owns at most one box in flight.
    */
    template <typename Object>
    class Handoff
    {
    public:
        Handoff() = default;
        Handoff (const Handoff&) = delete;
        Handoff& operator= (const Handoff&) = delete;
        ~Handoff() { clear(); }

        /** From now on the audio thread uses this object (null: none). UI thread. */
        void offer (std::unique_ptr<Object> object)
        {
            delete offered.exchange (new Box { std::move (object) }, std::memory_order_acq_rel);
        }

        /** Swaps an offered object into current, and the one that was current out for the UI
            thread to end; false (nothing changes) when nothing is offered, or when the last
            object given back has not been collected yet. Allocates and frees nothing. Audio
            thread. */
        bool takeOffer (std::unique_ptr<Object>& current) noexcept
        {
            if (offered.load (std::memory_order_relaxed) == nullptr || retired.load (std::memory_order_acquire) != nullptr)
                return false;

            auto* box = offered.exchange (nullptr, std::memory_order_acq_rel);

            if (box == nullptr)
                return false;

            std::swap (box->object, current);
            retired.store (box, std::memory_order_release);
            return true;
        }

        /** Ends the object the audio thread gave back, if any. UI thread. */
        void collectRetired() { delete retired.exchange (nullptr, std::memory_order_acq_rel); }

        /** Ends what is offered and what was given back. Not while the audio thread may take. */
        void clear()
        {
            delete offered.exchange (nullptr, std::memory_order_acq_rel);
            collectRetired();
        }

    private:
        struct Box
        {
            std::unique_ptr<Object> object;
        };

        std::atomic<Box*> offered { nullptr }, retired { nullptr };
    };
} // namespace Lv2PanelRequests
