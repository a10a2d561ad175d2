#pragma once
// Counts every allocation of the program by replacing the global operator new: a benchmark
// reads the counters before and after its loop, so an append that must not allocate shows
// any allocation it makes. Include it in one file of a benchmark program only.

#include <atomic>
#include <cstdlib>
#include <new>

inline std::atomic<long long> g_allocs{0};
inline std::atomic<long long> g_alloc_bytes{0};

void* operator new(std::size_t n) {
    g_allocs.fetch_add(1, std::memory_order_relaxed);
    g_alloc_bytes.fetch_add(static_cast<long long>(n), std::memory_order_relaxed);
    if (void* p = std::malloc(n ? n : 1)) return p;
    throw std::bad_alloc();
}
void operator delete(void* p) noexcept {
    std::free(p);
}
void operator delete(void* p, std::size_t) noexcept {
    std::free(p);
}
