// Fuzzes archive reading: recognition (symbol maps, long-name table, first-member check), the
// map walk with the member of every entry, the member walk with member recognition, member
// reads and status, and closing with members still cached.
//
// The input is served through caller-supplied callbacks under a name in a directory that does not
// exist, so relative names in thin archives open nothing; absolute ones may name regular files.
#include <sys/stat.h>

#include <cstdint>
#include <cstdlib>
#include <cstring>

#include "orx/archive/archive.h"
#include "orx/internal.h"

namespace {

struct input {
  const uint8_t* data;
  std::size_t size;
};

void* open_input(orx*, void* arg) { return arg; }

file_ptr pread_input(orx*, void* stream, void* buffer, file_ptr count, file_ptr offset) {
  auto* in = static_cast<input*>(stream);
  if (offset < 0 || static_cast<uint64_t>(offset) >= in->size) return 0;
  uint64_t left = in->size - static_cast<uint64_t>(offset);
  uint64_t n = static_cast<uint64_t>(count) < left ? static_cast<uint64_t>(count) : left;
  std::memcpy(buffer, in->data + offset, n);
  return static_cast<file_ptr>(n);
}

int stat_input(orx*, void* stream, struct stat* sb) {
  sb->st_size = static_cast<off_t>(static_cast<input*>(stream)->size);
  sb->st_mode = S_IFREG | 0644;
  return 0;
}

orx_target_vector make_vector(const char* name, bool big_endian) {
  orx_target_vector t = srec_vec;
  t.target_name = name;
  t.archive_pad_char = '/';
  t.archive_name_max = 15;
  t.header = big_endian ? orx_big_endian_slots : orx_little_endian_slots;
  t.recognize[orx_kind_archive] = orx_archive_recognize;
  t.close_format = orx_archive_close_format;
  t.read_archive_map = read_any_archive_map;
  t.read_long_name_table = orx_archive_read_long_name_table;
  t.read_member_header = orx_archive_read_member_header;
  t.next_archive_member = orx_archive_next_member;
  t.member_at_index = orx_archive_member_at_index;
  t.stat_member = orx_archive_stat_member;
  return t;
}

const orx_target_vector little_vec = make_vector("fuzz-archive-le", false);
const orx_target_vector big_vec = make_vector("fuzz-archive-be", true);

void exercise_member(orx* m) {
  struct stat st;
  (void)orx_archive_stat_member(m, &st);
  char buffer[512];
  if (orx_set_position(m, 0, SEEK_SET) == 0)
    for (int i = 0; i < 8 && orx_read_bytes(buffer, sizeof buffer, m) > 0; ++i) {
    }
  if (orx_recognize(m, orx_kind_object, nullptr)) {
    long bound = orx_symbol_table_bound(m);
    if (bound > 0 && bound < (1L << 24)) {
      auto** symbols = static_cast<asymbol**>(std::malloc(static_cast<std::size_t>(bound)));
      if (symbols) {
        (void)orx_read_symbol_table(m, symbols);
        std::free(symbols);
      }
    }
  }
}

}  // namespace

extern "C" int LLVMFuzzerTestOneInput(const uint8_t* data, std::size_t size) {
  input in{data, size};
  orx* ar = orx_open_with_callbacks("/nonexistent-orx-fuzz/input.a", "srec", open_input, &in,
                                    pread_input, nullptr, stat_input);
  if (!ar) return 0;
  ar->target = size & 1 ? &big_vec : &little_vec;
  bool recognised;
  if (size & 2) {
    // The default-target path: the first member decides between full and fall-back matches.
    ar->default_target_used = 1;
    ar->kind = orx_kind_archive;
    recognised = orx_set_position(ar, 0, SEEK_SET) == 0 && orx_archive_recognize(ar) != nullptr;
    if (!recognised) ar->kind = orx_kind_unknown;
  } else {
    recognised = orx_recognize(ar, orx_kind_archive, nullptr);
  }
  if (recognised) {
    armap_entry* entry = nullptr;
    int entries = 0;
    for (long i = orx_armap_next(ar, -1, &entry); i >= 0 && entries < 64;
         i = orx_armap_next(ar, i, &entry), ++entries) {
      if (orx* m = orx_member_at_index(ar, i)) {
        struct stat st;
        (void)orx_archive_stat_member(m, &st);
      }
    }
    orx* last = nullptr;
    for (int n = 0; n < 256; ++n) {
      orx* m = orx_next_archive_member(ar, last);
      if (!m || m == last) break;
      // Every other member is closed as the walk goes on, the rest with the archive. Only members
      // whose vector closes through the archive code are closed here: those of other vectors
      // would stay in the cache.
      if (last && (n & 1) && last->target->close_format == orx_archive_close_format)
        (void)orx_close(last);
      last = m;
      exercise_member(m);
    }
  }
  (void)orx_close(ar);
  return 0;
}
