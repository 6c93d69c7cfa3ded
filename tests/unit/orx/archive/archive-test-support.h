// Shared pieces of the archive tests: a vector that reads S-record objects and archives (so
// that archives of text images can be read end to end), scratch directories and walks.
#pragma once

#include <gtest/gtest.h>
#include <sys/stat.h>
#include <unistd.h>

#include <cstdio>
#include <cstdlib>
#include <string>
#include <vector>

#include "orx/archive/archive.h"
#include "orx/internal.h"
#include "tests/lib/archive-builder.h"

namespace archive_test {

// The S-record reader with the generic archive operations in its archive slots, in the header
// byte order asked for.
inline orx_target_vector make_vector(const char* name, bool big_endian) {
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

inline const orx_target_vector& little_vec() {
  static const orx_target_vector v = make_vector("srec-archive-le", false);
  return v;
}
inline const orx_target_vector& big_vec() {
  static const orx_target_vector v = make_vector("srec-archive-be", true);
  return v;
}

// A scratch directory, removed with its files when the test ends.
struct scratch_dir {
  std::string path;
  std::vector<std::string> made;
  scratch_dir() {
    char name[] = "/tmp/orx-archive-XXXXXX";
    const char* p = mkdtemp(name);
    EXPECT_NE(p, nullptr);
    path = p ? p : "/tmp";
  }
  ~scratch_dir() {
    for (auto it = made.rbegin(); it != made.rend(); ++it) std::remove(it->c_str());
    rmdir(path.c_str());
  }
  std::string file(const std::string& name, const std::string& bytes) {
    std::string full = path + "/" + name;
    FILE* f = std::fopen(full.c_str(), "wb");
    EXPECT_NE(f, nullptr);
    if (f) {
      std::fwrite(bytes.data(), 1, bytes.size(), f);
      std::fclose(f);
    }
    made.push_back(full);
    return full;
  }
  std::string dir(const std::string& name) {
    std::string full = path + "/" + name;
    mkdir(full.c_str(), 0755);
    made.push_back(full);
    return full;
  }
  std::string fifo(const std::string& name) {
    std::string full = path + "/" + name;
    mkfifo(full.c_str(), 0644);
    made.push_back(full);
    return full;
  }
};

// Opens `path` with the vector `v` as its explicitly named target.
inline orx* open_with(const std::string& path, const orx_target_vector& v = little_vec()) {
  orx* abfd = orx_open_read(path.c_str(), "srec");
  if (abfd) abfd->target = &v;
  return abfd;
}

// Opens and recognises an archive; null when either step fails.
inline orx* open_archive(const std::string& path, const orx_target_vector& v = little_vec()) {
  orx* abfd = open_with(path, v);
  if (!abfd) return nullptr;
  if (!orx_recognize(abfd, orx_kind_archive, nullptr)) {
    (void)orx_close(abfd);
    return nullptr;
  }
  return abfd;
}

// Calls the archive recognizer directly, as a recognition attempt would.
inline bool recognize_directly(orx* abfd) {
  abfd->kind = orx_kind_archive;
  if (orx_set_position(abfd, 0, SEEK_SET) != 0) return false;
  if (orx_archive_recognize(abfd)) return true;
  abfd->kind = orx_kind_unknown;
  return false;
}

// The names of the members in walk order, as the front end walks: each member is closed once the
// next one is open. Ends with the error that stopped the walk.
struct walk_result {
  std::vector<std::string> names;
  orx_error_type end;
};

inline walk_result walk(orx* archive) {
  walk_result r;
  orx* last = nullptr;
  for (;;) {
    orx* m = orx_next_archive_member(archive, last);
    if (!m) break;
    if (m == last) {
      orx_set_error(orx_err_bad_archive);
      break;
    }
    if (last) {
      EXPECT_TRUE(orx_close(last));
    }
    last = m;
    r.names.push_back(m->file_name ? m->file_name : "(null)");
  }
  r.end = orx_last_error();
  if (last) {
    EXPECT_TRUE(orx_close(last));
  }
  return r;
}

// The whole data of a member, read through the member descriptor.
inline std::string member_bytes(orx* member) {
  std::string out;
  if (orx_set_position(member, 0, SEEK_SET) != 0) return out;
  char buf[256];
  for (;;) {
    file_ptr got = orx_read_bytes(buf, sizeof buf, member);
    if (got <= 0) break;
    out.append(buf, static_cast<std::size_t>(got));
  }
  return out;
}

inline std::string build_fixture(const std::string& name) {
  return std::string(SYMSCAN_BUILD_FIXTURES) + "/archive/" + name;
}

}  // namespace archive_test
