// Demangling benchmark: demangles about 100,000 real names (the committed libstdc++ and
// compiler name lists, repeated; then the harvested Microsoft names under the msvc style) and
// prints names per second, bytes per second and the peak resident memory; then times names
// built to hit the work and output ceilings. Rates are
// given on the thread's CPU time and on wall time (the two differ on a busy machine).
// Usage: bench_demangle [names-file ...]
#include <sys/resource.h>
#include <time.h>

#include <chrono>
#include <cstdio>
#include <cstdlib>
#include <cstring>
#include <fstream>
#include <string>
#include <vector>

#include "demangle/demangle.h"

namespace {

using clock_type = std::chrono::steady_clock;

// Reads name lists with blank lines dropped and repeats them in order until there are exactly
// 100,000 pointers into the read strings. The whole set goes through demangle_any once to warm up,
// then five times per option set. For each set, the run with the least thread CPU time supplies
// the rate and output size, and the least wall time is kept separately. Without arguments a
// Microsoft list follows under the msvc style. Three generated names are then timed with and
// without DEM_NO_RECURSE_LIMIT, and peak RSS closes the report.
std::vector<std::string> read_names(const std::string& path) {
  std::vector<std::string> names;
  std::ifstream in(path);
  for (std::string line; std::getline(in, line);)
    if (!line.empty()) names.push_back(line);
  return names;
}

long peak_rss_kib() {
  rusage usage{};
  getrusage(RUSAGE_SELF, &usage);
  return usage.ru_maxrss;
}

// Upper-case base-36 digits, most significant first: 35 gives Z and 37 gives 11. The do-while
// makes 0 give "0" rather than an empty string.
std::string base36(unsigned value) {
  std::string digits;
  do {
    unsigned d = value % 36;
    digits.insert(digits.begin(), static_cast<char>(d < 10 ? '0' + d : 'A' + d - 10));
    value /= 36;
  } while (value);
  return digits;
}

// An Itanium substitution reference: index 0 is S_, and index n is S, then base36(n-1), then _. So
// 1 gives S0_ and 11 gives SA_.
std::string sub(unsigned index) { return index == 0 ? "S_" : "S" + base36(index - 1) + "_"; }

// Counts only CPU time spent by the calling thread, so time spent waiting to be scheduled is left
// out, unlike the wall clock.
double thread_cpu_seconds() {
  timespec ts{};
  clock_gettime(CLOCK_THREAD_CPUTIME_ID, &ts);
  return static_cast<double>(ts.tv_sec) + static_cast<double>(ts.tv_nsec) * 1e-9;
}

struct run_result {
  double seconds;
  double cpu_seconds;
  std::size_t demangled;
  std::size_t output_bytes;
};

// A null result counts as not demangled; output_bytes sums the lengths of the texts returned.
run_result run(const std::vector<const char*>& names, int options) {
  run_result r{0, 0, 0, 0};
  double cpu_start = thread_cpu_seconds();
  auto start = clock_type::now();
  for (const char* name : names) {
    char* text = demangle_any(name, options);
    if (text) {
      ++r.demangled;
      r.output_bytes += std::strlen(text);
      std::free(text);
    }
  }
  r.seconds = std::chrono::duration<double>(clock_type::now() - start).count();
  r.cpu_seconds = thread_cpu_seconds() - cpu_start;
  return r;
}

}  // namespace

int main(int argc, char** argv) {
  std::vector<std::string> files;
  for (int i = 1; i < argc; ++i) files.push_back(argv[i]);
  if (files.empty()) {
    files.push_back(std::string(SYMSCAN_DEMANGLE_DATA) + "/itanium-libstdcxx-names.txt");
    files.push_back(std::string(SYMSCAN_DEMANGLE_DATA) + "/itanium-compiler-names.txt");
  }
  std::vector<std::string> unique;
  for (const std::string& f : files) {
    std::vector<std::string> more = read_names(f);
    if (more.empty()) std::fprintf(stderr, "bench_demangle: no names in %s\n", f.c_str());
    unique.insert(unique.end(), more.begin(), more.end());
  }
  // The repeat loop below would never end on an empty list, so the run stops here first.
  if (unique.empty()) return 1;

  const std::size_t target = 100000;
  std::vector<const char*> names;
  names.reserve(target);
  std::size_t input_bytes = 0;
  while (names.size() < target) {
    for (const std::string& n : unique) {
      if (names.size() == target) break;
      // These point into unique, which is not changed afterwards, so they stay valid for every
      // run.
      names.push_back(n.c_str());
      input_bytes += n.size();
    }
  }
  std::printf("names: %zu (%zu distinct), %.1f bytes on average\n", names.size(), unique.size(),
              static_cast<double>(input_bytes) / names.size());

  struct mode {
    const char* label;
    int options;
  };
  const mode modes[] = {
      {"lister options, auto style", DEM_PARAMS | DEM_QUALIFIERS},
      {"lister options, qrv-v3 style", DEM_PARAMS | DEM_QUALIFIERS | DEM_ITANIUM},
      {"names only (no parameters)", DEM_ITANIUM},
  };
  run(names, DEM_PARAMS | DEM_ITANIUM);  // warm-up
  for (const mode& m : modes) {
    // Seeded at 1e30 so the first repetition always replaces it. best keeps the whole run with the
    // least CPU time, while best_wall may come from a different repetition.
    run_result best{1e30, 1e30, 0, 0};
    double best_wall = 1e30;
    for (int rep = 0; rep < 5; ++rep) {
      run_result r = run(names, m.options);
      if (r.cpu_seconds < best.cpu_seconds) best = r;
      if (r.seconds < best_wall) best_wall = r.seconds;
    }
    std::printf(
        "%-30s %10.0f names/s (cpu) %10.0f names/s (wall)  %6.1f MB/s out  (%zu of %zu "
        "demangled)\n",
        m.label, names.size() / best.cpu_seconds, names.size() / best_wall,
        best.output_bytes / best.cpu_seconds / 1e6, best.demangled, names.size());
  }

  // The Microsoft scheme on its own harvested names, repeated to the same count.
  if (argc == 1) {
    std::vector<std::string> msvc_unique =
        read_names(std::string(SYMSCAN_DEMANGLE_DATA) + "/msvc-names.txt");
    std::vector<const char*> msvc_names;
    msvc_names.reserve(target);
    std::size_t msvc_bytes = 0;
    // The emptiness test guards against the same endless loop; a missing msvc list just skips this
    // section.
    while (!msvc_unique.empty() && msvc_names.size() < target) {
      for (const std::string& n : msvc_unique) {
        if (msvc_names.size() == target) break;
        msvc_names.push_back(n.c_str());
        msvc_bytes += n.size();
      }
    }
    if (!msvc_names.empty()) {
      std::printf("msvc names: %zu (%zu distinct), %.1f bytes on average\n", msvc_names.size(),
                  msvc_unique.size(), static_cast<double>(msvc_bytes) / msvc_names.size());
      const int options = DEM_PARAMS | DEM_QUALIFIERS | DEM_MSVC;
      run(msvc_names, options);  // warm-up
      run_result best{1e30, 1e30, 0, 0};
      double best_wall = 1e30;
      for (int rep = 0; rep < 5; ++rep) {
        run_result r = run(msvc_names, options);
        if (r.cpu_seconds < best.cpu_seconds) best = r;
        if (r.seconds < best_wall) best_wall = r.seconds;
      }
      std::printf(
          "%-30s %10.0f names/s (cpu) %10.0f names/s (wall)  %6.1f MB/s out  (%zu of %zu "
          "demangled)\n",
          "lister options, msvc style", msvc_names.size() / best.cpu_seconds,
          msvc_names.size() / best_wall, best.output_bytes / best.cpu_seconds / 1e6, best.demangled,
          msvc_names.size());
    }
  }

  // Names whose shared sub-trees describe exponential text: each must stop at the ceilings.
  std::string doubling = "_Z1f1A1BIS_S_E";
  // Each step adds a template whose two arguments are the same substitution. k = 1 adds
  // S0_IS1_S1_E, and from k = 10 the references use letters, starting with SA_.
  for (unsigned k = 1; k < 60; ++k) doubling += "S0_I" + sub(k + 1) + sub(k + 1) + "E";
  std::string declarators = "_Z1f1APFvS_S_E";
  // Step k refers twice to substitution 2k: k = 1 adds PFvS1_S1_E and k = 2 adds PFvS3_S3_E.
  for (unsigned k = 1; k < 40; ++k) declarators += "PFv" + sub(2 * k) + sub(2 * k) + "E";
  std::string conversions = "_ZN1Acv";
  for (int k = 0; k < 120; ++k) conversions += "T_I";
  // 120 nested T_I openings, an i, 120 closing E and a final Ev make a 490-byte name.
  conversions += "i" + std::string(120, 'E') + "Ev";
  const std::pair<const char*, std::string> bombs[] = {
      {"doubling templates", doubling},
      {"doubling declarators", declarators},
      {"nested conversion arguments", conversions},
  };
  for (const auto& [label, name] : bombs) {
    // Each name runs once with the default options and once with DEM_NO_RECURSE_LIMIT added; the
    // size printed is the name's length, not the output's.
    for (int options :
         {DEM_PARAMS | DEM_ITANIUM, DEM_PARAMS | DEM_ITANIUM | DEM_NO_RECURSE_LIMIT}) {
      auto start = clock_type::now();
      char* text = demangle_any(name.c_str(), options);
      double ms = std::chrono::duration<double, std::milli>(clock_type::now() - start).count();
      std::printf("ceiling case: %-28s %4zu bytes%s: %s in %.1f ms\n", label, name.size(),
                  (options & DEM_NO_RECURSE_LIMIT) ? " (no recurse limit)" : "",
                  text ? "demangled" : "no result", ms);
      std::free(text);
    }
  }
  std::printf("peak resident memory: %ld KiB\n", peak_rss_kib());
  return 0;
}
