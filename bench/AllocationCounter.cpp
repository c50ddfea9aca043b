/*
 * Replaces the process's C allocation functions and global operator new, so that allocations made
 * through them are counted before glibc serves them. Plain new goes through the replaced malloc,
 * while aligned new calls glibc directly and adds to the heap count itself. Callers read the two
 * totals before and after a piece of work and subtract.
 */
#include "AllocationCounter.h"

#include <atomic>
#include <cstdlib>
#include <new>

// glibc's own allocator entry points: the replacements below count, then forward to them.
extern "C"
{
void* __libc_malloc (std::size_t);
void* __libc_calloc (std::size_t, std::size_t);
void* __libc_realloc (void*, std::size_t);
void* __libc_memalign (std::size_t, std::size_t);
void __libc_free (void*);
}

namespace
{
// Constant-initialised, so allocations made by other files' static constructors are counted too.
// Relaxed order is enough: the totals guard no other data.
std::atomic<std::uint64_t> newCalls { 0 }, heapCalls { 0 };

void countHeap() noexcept { heapCalls.fetch_add (1, std::memory_order_relaxed); }

void* newOrThrow (std::size_t size)
{
    newCalls.fetch_add (1, std::memory_order_relaxed);

    // This is the replaced malloc, which adds the heap count: one new int raises both totals by 1.
    // Counting here as well would make it 2. Size 0 becomes 1 because malloc (0) may return null,
    // which would look like a failure.
    if (auto* p = std::malloc (size == 0 ? 1 : size))
        return p;

    throw std::bad_alloc();
}

void* newAlignedOrThrow (std::size_t size, std::align_val_t alignment)
{
    newCalls.fetch_add (1, std::memory_order_relaxed);
    // Needed here because __libc_memalign bypasses the counting replacements.
    countHeap();

    if (auto* p = __libc_memalign (static_cast<std::size_t> (alignment), size == 0 ? 1 : size))
        return p;

    throw std::bad_alloc();
}
} // namespace

AllocationCount AllocationCount::now() noexcept
{
    // Two separate loads: an allocation on another thread may fall between them.
    return { newCalls.load (std::memory_order_relaxed), heapCalls.load (std::memory_order_relaxed) };
}

//==============================================================================
extern "C"
{
void* malloc (std::size_t size)                      { countHeap(); return __libc_malloc (size); }
void* calloc (std::size_t count, std::size_t size)   { countHeap(); return __libc_calloc (count, size); }
// Counts once per call, even when the block is resized in place.
void* realloc (void* p, std::size_t size)            { countHeap(); return __libc_realloc (p, size); }
void free (void* p)                                  { __libc_free (p); }
void* aligned_alloc (std::size_t a, std::size_t size) { countHeap(); return __libc_memalign (a, size); }
void* memalign (std::size_t a, std::size_t size)     { countHeap(); return __libc_memalign (a, size); }

int posix_memalign (void** result, std::size_t a, std::size_t size)
{
    countHeap();
    *result = __libc_memalign (a, size);
    return *result != nullptr ? 0 : 12; // ENOMEM
}
}

void* operator new (std::size_t size)                                    { return newOrThrow (size); }
void* operator new[] (std::size_t size)                                  { return newOrThrow (size); }
// A failed request has still been counted by the time the exception becomes null.
void* operator new (std::size_t size, const std::nothrow_t&) noexcept    { try { return newOrThrow (size); } catch (...) { return nullptr; } }
void* operator new[] (std::size_t size, const std::nothrow_t&) noexcept  { try { return newOrThrow (size); } catch (...) { return nullptr; } }
void* operator new (std::size_t size, std::align_val_t a)                { return newAlignedOrThrow (size, a); }
void* operator new[] (std::size_t size, std::align_val_t a)              { return newAlignedOrThrow (size, a); }
// Plain and aligned new both return glibc heap blocks, so one free serves all these forms, and
// size and alignment can be ignored.
void operator delete (void* p) noexcept                                  { std::free (p); }
void operator delete[] (void* p) noexcept                                { std::free (p); }
void operator delete (void* p, std::size_t) noexcept                     { std::free (p); }
void operator delete[] (void* p, std::size_t) noexcept                   { std::free (p); }
void operator delete (void* p, std::align_val_t) noexcept                { std::free (p); }
void operator delete[] (void* p, std::align_val_t) noexcept              { std::free (p); }
void operator delete (void* p, std::size_t, std::align_val_t) noexcept   { std::free (p); }
void operator delete[] (void* p, std::size_t, std::align_val_t) noexcept { std::free (p); }
