// Worker threads for the listing pass. The pass hands them only work that reads shared data and
// writes what it alone owns; the library's process-wide state is never reached from them.
#include "tools/threads.h"

#include <sched.h>

#include <cstdlib>
#include <system_error>
#include <thread>
#include <vector>

namespace {

unsigned processors_available() {
  cpu_set_t set;
  if (sched_getaffinity(0, sizeof set, &set) == 0) {
    int n = CPU_COUNT(&set);
    if (n > 0) return static_cast<unsigned>(n);
  }
  unsigned n = std::thread::hardware_concurrency();
  return n > 0 ? n : 1;
}

unsigned threads_from_environment() {
  constexpr unsigned max_threads = 64;
  if (const char* text = std::getenv("SYMSCAN_THREADS")) {
    char* end = nullptr;
    unsigned long n = std::strtoul(text, &end, 10);
    if (end != text && *end == '\0' && n >= 1 && n <= max_threads) return static_cast<unsigned>(n);
  }
  unsigned n = processors_available();
  return n < max_threads ? n : max_threads;
}

}  // namespace

unsigned listing_threads() {
  static const unsigned threads = threads_from_environment();
  return threads;
}

void run_side_by_side(const std::function<void()>& side, const std::function<void()>& here) {
  if (listing_threads() > 1) {
    std::thread worker;
    try {
      worker = std::thread(side);
    } catch (const std::system_error&) {
      // No thread to be had (a process or memory limit): do the work here.
    }
    if (worker.joinable()) {
      here();
      worker.join();
      return;
    }
  }
  side();
  here();
}

void for_each_range(std::size_t n, std::size_t min_parallel,
                    const std::function<void(std::size_t, std::size_t)>& fn) {
  std::size_t parts = listing_threads();
  if (n < min_parallel || parts < 2) {
    fn(0, n);
    return;
  }
  if (parts > n) parts = n;
  std::vector<std::thread> workers;
  std::size_t done_here_end = n / parts;
  for (std::size_t p = 1; p < parts; ++p) {
    std::size_t begin = n * p / parts;
    std::size_t end = n * (p + 1) / parts;
    try {
      workers.emplace_back(fn, begin, end);
    } catch (const std::system_error&) {
      fn(begin, end);
    }
  }
  fn(0, done_here_end);
  for (std::thread& worker : workers) worker.join();
}
