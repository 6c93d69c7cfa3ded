// Fuzzes the program-database container: recognition by the "pdb" vector, the stream directory
// (block size, block map, directory blocks, stream sizes and block numbers), the walk over the
// streams as archive members with each stream recognised as an object and its symbols read, and
// streams opened by index, as a listing of the file would.
//
// Input: the file itself. With bit 0 of the byte after the magic clear the walk goes by
// member, otherwise by index first.
#include <cstdint>
#include <cstdlib>

#include "fuzz/quiet-reports.h"
#include "fuzz/span-stream.h"
#include "orx/archive/pdb.h"
#include "orx/internal.h"

namespace {

void exercise_stream(orx* member) {
  struct stat st;
  (void)orx_file_status(member, &st);
  format_text("%pB", member);
  char** matching = nullptr;
  if (orx_recognize(member, orx_kind_object, &matching)) {
    void* array = nullptr;
    unsigned element = 0;
    long count = orx_read_compact_symbols(member, false, &array, &element);
    auto** symbols = static_cast<asymbol**>(array);
    for (long i = 0; i < count && i < 256; ++i) {
      orx_symbol_summary summary;
      orx_fill_symbol_summary(member, symbols[i], &summary);
    }
    std::free(array);
  }
  std::free(matching);
}

}  // namespace

extern "C" int LLVMFuzzerTestOneInput(const uint8_t* data, std::size_t size) {
  static const bool started = [] {
    (void)orx_startup();
    orx_set_report_hook(quiet_hook);
    return true;
  }();
  (void)started;
  span_stream stream{data, size};
  orx* archive = span_open_descriptor(&stream, "fuzz.pdb", "pdb");
  if (!archive) return 0;
  if (orx_recognize(archive, orx_kind_archive, nullptr)) {
    const bool by_index_first = size > pdb_magic_size && (data[pdb_magic_size] & 1);
    auto by_index = [&] {
      for (long i : {0L, 1L, 2L, 3L, 4L, 0x7fffL, 0x7fffffffL, -1L})
        if (orx* m = orx_member_at_index(archive, i)) {
          exercise_stream(m);
          (void)orx_close(m);
        }
    };
    if (by_index_first) by_index();
    // Stream members are not cached by their archive: the walk closes each one after the next
    // is opened, as the front end does.
    orx* last = nullptr;
    for (int n = 0; n < 1024; ++n) {
      orx* m = orx_next_archive_member(archive, last);
      if (!m || m == last) break;
      if (last) (void)orx_close(last);
      last = m;
      exercise_stream(m);
    }
    if (last) (void)orx_close(last);
    if (!by_index_first) by_index();
  }
  (void)orx_close(archive);
  return 0;
}
