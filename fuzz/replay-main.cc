// Replays inputs through a fuzz target's entry point without libFuzzer, so that the test suite
// runs every committed corpus in the plain and the sanitizer builds.
//
// usage: <target>_replay [--times] PATH...   (a file is one input; a folder gives each regular
// file in it, in name order). --times prints each input's run time in microseconds and its path,
// one line each, so that slow inputs can be kept out of a committed corpus. The status is 0 when
// every input ran and at least one was found.
#include <signal.h>
#include <unistd.h>

#include <algorithm>
#include <chrono>
#include <cstddef>
#include <cstdint>
#include <cstdio>
#include <cstring>
#include <filesystem>
#include <fstream>
#include <iterator>
#include <string>
#include <vector>

extern "C" int LLVMFuzzerTestOneInput(const uint8_t* data, std::size_t size);
extern "C" __attribute__((weak)) int LLVMFuzzerInitialize(int* argc, char*** argv);
// Present in sanitizer builds: called before a sanitizer ends the program after a report.
extern "C" __attribute__((weak)) void __sanitizer_set_death_callback(void (*callback)());

namespace {

// The input being replayed, kept where a signal handler can print it without allocating.
char current[4096];

void say_current() {
  static const char prefix[] = "replay: fault while running ";
  (void)!write(STDERR_FILENO, prefix, sizeof prefix - 1);
  (void)!write(STDERR_FILENO, current, std::strlen(current));
  (void)!write(STDERR_FILENO, "\n", 1);
}

void on_fatal_signal(int signal_number) {
  say_current();
  ::signal(signal_number, SIG_DFL);
  ::raise(signal_number);
}

bool read_file(const std::filesystem::path& path, std::string* bytes) {
  std::ifstream in(path, std::ios::binary);
  if (!in) return false;
  bytes->assign(std::istreambuf_iterator<char>(in), std::istreambuf_iterator<char>());
  return !in.bad();
}

}  // namespace

int main(int argc, char** argv) {
  if (LLVMFuzzerInitialize) LLVMFuzzerInitialize(&argc, &argv);
  if (__sanitizer_set_death_callback) __sanitizer_set_death_callback(say_current);
  for (int s : {SIGSEGV, SIGBUS, SIGFPE, SIGILL, SIGABRT}) ::signal(s, on_fatal_signal);

  int first = 1;
  const bool times = argc > 1 && std::strcmp(argv[1], "--times") == 0;
  if (times) ++first;

  std::vector<std::filesystem::path> inputs;
  for (int i = first; i < argc; ++i) {
    std::error_code ec;
    std::filesystem::path path(argv[i]);
    if (std::filesystem::is_directory(path, ec)) {
      std::vector<std::filesystem::path> found;
      for (const auto& entry : std::filesystem::directory_iterator(path, ec))
        if (entry.is_regular_file()) found.push_back(entry.path());
      if (ec) {
        std::fprintf(stderr, "replay: %s: %s\n", argv[i], ec.message().c_str());
        return 2;
      }
      std::sort(found.begin(), found.end());
      inputs.insert(inputs.end(), found.begin(), found.end());
    } else {
      inputs.push_back(path);
    }
  }
  if (inputs.empty()) {
    std::fprintf(stderr, "replay: no inputs\n");
    return 2;
  }

  std::string bytes;
  for (const auto& path : inputs) {
    if (!read_file(path, &bytes)) {
      std::fprintf(stderr, "replay: %s: cannot read\n", path.c_str());
      return 2;
    }
    std::snprintf(current, sizeof current, "%s", path.c_str());
    // A copy of exactly the input's size, so that a read past its end is caught.
    std::vector<uint8_t> copy(bytes.begin(), bytes.end());
    const auto start = std::chrono::steady_clock::now();
    LLVMFuzzerTestOneInput(copy.data(), copy.size());
    if (times) {
      const auto spent = std::chrono::steady_clock::now() - start;
      std::printf("%lld %s\n",
                  static_cast<long long>(
                      std::chrono::duration_cast<std::chrono::microseconds>(spent).count()),
                  path.c_str());
    }
  }
  std::printf("replayed %zu inputs\n", inputs.size());
  return 0;
}
