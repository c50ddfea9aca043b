#include "midi/NotePathTrace.h"

#include <atomic>
#include <cstdint>
#include <cstdio>
#include <cstdlib>
#include <ctime>

// Only in a build configured with -DZENTREL_NOTE_PATH_TRACE=ON (see the header).
namespace
{
struct Record
{
    std::uint64_t nanoseconds;
    std::uint32_t stage;
};

// About a million stamps: the VM stage's latency runs take some 30 000, its bursts the rest;
// stamps past the end are not kept.
constexpr std::size_t capacity = 1 << 20;
Record records[capacity];
std::atomic<std::size_t> used { 0 };

const char* const stageNames[] = { "waitEntered", "woke", "readEntered", "readDone", "delivering", "decoded",
                                   "handlerEntered", "trackerDone", "outputLockHeld", "encoded", "sent",
                                   "handlerDone", "delivered" };
static_assert (sizeof (stageNames) / sizeof (stageNames[0]) == NotePathTrace::numStages, "a name for every stage");

// At exit: one line per stamp, "nanoseconds stage".
void writeOut()
{
    const auto* path = std::getenv ("ZENTREL_NOTE_PATH_TRACE_FILE");

    if (path == nullptr)
        return;

    if (auto* file = std::fopen (path, "w"))
    {
        const auto count = used.load() < capacity ? used.load() : capacity;

        for (std::size_t i = 0; i < count; ++i)
            std::fprintf (file, "%llu %s\n", (unsigned long long) records[i].nanoseconds, stageNames[records[i].stage]);

        std::fclose (file);
    }
}

[[maybe_unused]] const int registered = std::atexit (writeOut);
} // namespace

void NotePathTrace::stamp (Stage stage) noexcept
{
    const auto index = used.fetch_add (1, std::memory_order_relaxed);

    if (index >= capacity)
        return;

    timespec now {};
    clock_gettime (CLOCK_MONOTONIC, &now);
    records[index] = { (std::uint64_t) now.tv_sec * 1000000000u + (std::uint64_t) now.tv_nsec, (std::uint32_t) stage };
}
