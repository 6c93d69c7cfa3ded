// Fuzzes the "plugin" vector's side of the plugin interface with a fake plugin (fake-plugin.cc,
// built beside this program) that reports whatever symbols the input describes: the copying of
// reported symbols into the descriptor, their conversion into placeholder sections (unknown
// definition kinds, null names and arrays, negative counts, foreign handles, repeated reports),
// archive members sharing one host descriptor, and the object-only section of mixed ELF objects.
//
// The plugin reads the input through a file descriptor, so each input is written to a temporary
// file first.
#include <fcntl.h>
#include <unistd.h>

#include <cstdint>
#include <cstdlib>
#include <filesystem>
#include <string>

#include "orx/orx.h"

namespace {

void quiet(const char*, va_list) {}
void quiet_assert(const char*, const char*, const char*, int) {}

std::string input_path;
int input_fd = -1;

void remove_input() {
  if (input_fd >= 0) close(input_fd);
  if (!input_path.empty()) unlink(input_path.c_str());
}

void exercise_symbols(orx* abfd) {
  long bound = orx_symbol_table_bound(abfd);
  if (bound <= 0 || bound > (1L << 28)) return;
  auto** symbols = static_cast<asymbol**>(std::malloc(static_cast<std::size_t>(bound)));
  if (!symbols) return;
  long count = orx_read_symbol_table(abfd, symbols);
  for (long i = 0; i < count; ++i) {
    orx_symbol_summary summary;
    orx_fill_symbol_summary(abfd, symbols[i], &summary);
    (void)orx_symbol_class_letter(abfd, symbols[i]);
    if (symbols[i]->name) (void)symbols[i]->name[0];
  }
  std::free(symbols);
}

}  // namespace

extern "C" int LLVMFuzzerInitialize(int*, char***) {
  (void)orx_startup();
  orx_set_report_hook(quiet);
  orx_set_assert_hook(quiet_assert);
  std::error_code error;
  std::filesystem::path self = std::filesystem::read_symlink("/proc/self/exe", error);
  if (error || !orx_plugin_choose((self.parent_path() / "fake-plugin.so").c_str())) std::abort();
  std::string pattern = (std::filesystem::temp_directory_path() / "fuzz-plugin-XXXXXX").string();
  input_fd = mkstemp(pattern.data());
  if (input_fd < 0) std::abort();
  input_path = pattern;
  std::atexit(remove_input);
  return 0;
}

extern "C" int LLVMFuzzerTestOneInput(const uint8_t* data, std::size_t size) {
  if (ftruncate(input_fd, 0) != 0 ||
      (size > 0 && pwrite(input_fd, data, size, 0) != static_cast<ssize_t>(size)))
    return 0;
  orx* abfd = orx_open_read(input_path.c_str(), "plugin");
  if (!abfd) return 0;
  if (orx_recognize(abfd, orx_kind_archive, nullptr)) {
    orx* previous = nullptr;
    for (int i = 0; i < 64; ++i) {
      orx* member = orx_next_archive_member(abfd, previous);
      if (previous) (void)orx_close(previous);
      previous = member;
      if (!member) break;
      if (orx_recognize(member, orx_kind_object, nullptr)) exercise_symbols(member);
    }
    if (previous) (void)orx_close(previous);
  } else if (orx_recognize(abfd, orx_kind_object, nullptr)) {
    exercise_symbols(abfd);
  }
  (void)orx_close(abfd);
  return 0;
}
