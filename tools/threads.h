// The worker threads of the listing pass: how many it may use, and running two pieces of work
// side by side.
#pragma once

#include <cstddef>
#include <functional>

// The number of threads the listing pass may use: SYMSCAN_THREADS when it holds a number from 1
// to 64, else the processors the process may run on. Read once.
unsigned listing_threads();

// Runs `side` on a new thread while `here` runs on the calling thread, and returns when both are
// done. With one thread allowed, or when no thread can be started, runs `side` and then `here`
// on the calling thread. Both must be safe to run at the same time as each other.
void run_side_by_side(const std::function<void()>& side, const std::function<void()>& here);

// Runs fn(begin, end) over [0, n) in contiguous ranges, one per allowed thread, when n is at
// least `min_parallel`; otherwise once over the whole range on the calling thread.
void for_each_range(std::size_t n, std::size_t min_parallel,
                    const std::function<void(std::size_t, std::size_t)>& fn);
