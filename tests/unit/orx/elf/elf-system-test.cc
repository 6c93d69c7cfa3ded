// Real 32-bit libraries of the system (from libc6-i386 and lib32stdc++6, which the project's
// setup installs): a few facts each, and no diagnostics.
#include <sys/stat.h>

#include <cstdlib>
#include <cstring>

#include "tests/unit/orx/elf/elf-test-util.h"

using elf_test::report_capture;

namespace {

// Closes the file when the test leaves scope, including after a failed ASSERT.
struct opened {
  orx* abfd = nullptr;
  ~opened() {
    if (abfd) (void)orx_close(abfd);
  }
};

bool exists(const char* path) {
  struct stat st;
  // A successful stat is taken to mean the path exists. Tests use this to skip when a library is
  // absent.
  return stat(path, &st) == 0;
}

// Turns the byte bound into a pointer count, reads the table, then shrinks the vector to the
// returned count so the null terminator is dropped. On failure it records a test failure and
// returns an empty vector.
std::vector<asymbol*> read_dynamic(orx* abfd) {
  long bound = orx_dynamic_symbol_table_bound(abfd);
  EXPECT_GT(bound, 0);
  if (bound <= 0) return {};
  std::vector<asymbol*> symbols(static_cast<std::size_t>(bound) / sizeof(asymbol*));
  long count = orx_read_dynamic_symbol_table(abfd, symbols.data());
  EXPECT_GT(count, 0);
  symbols.resize(count > 0 ? static_cast<std::size_t>(count) : 0);
  return symbols;
}

TEST(ElfSystem, LibcDynamicSymbolsAndPltEntries) {
  const char* path = "/usr/lib32/libc.so.6";
  if (!exists(path)) GTEST_SKIP() << path << " is not installed";
  report_capture capture;
  opened f;
  f.abfd = orx_open_read(path, nullptr);
  ASSERT_NE(f.abfd, nullptr);
  ASSERT_TRUE(orx_recognize(f.abfd, orx_kind_object, nullptr));
  EXPECT_STREQ(f.abfd->target->target_name, "elf32-i386");
  EXPECT_TRUE(f.abfd->flags & FILE_DYNAMIC);

  std::vector<asymbol*> symbols = read_dynamic(f.abfd);
  EXPECT_GT(symbols.size(), 2000u);
  bool printf_seen = false;
  for (asymbol* s : symbols) {
    if (std::strcmp(s->name, "printf") != 0) continue;
    bool hidden = true;
    // printf must carry its default version text and not be marked hidden.
    EXPECT_STREQ(orx_symbol_version_string(f.abfd, s, false, &hidden), "GLIBC_2.0");
    EXPECT_FALSE(hidden);
    EXPECT_EQ(elf_test::letter_of(f.abfd, s), 'T');
    printf_seen = true;
  }
  EXPECT_TRUE(printf_seen);

  asymbol* synthetic = nullptr;
  long made = orx_make_synthetic_symbols(f.abfd, 0, nullptr, static_cast<long>(symbols.size()),
                                         symbols.data(), &synthetic);
  EXPECT_GT(made, 0);
  for (long i = 0; i < made; ++i) {
    std::string name = synthetic[i].name;
    // The size check comes first so that `size() - 4` cannot wrap around in substr.
    EXPECT_GE(name.size(), 4u);
    EXPECT_EQ(name.substr(name.size() - 4), "@plt");
    EXPECT_TRUE(synthetic[i].flags & SYM_SYNTHETIC);
  }
  std::free(synthetic);
  // The library must be read without any diagnostic report.
  EXPECT_TRUE(capture.reports().empty()) << capture.reports().front();
}

TEST(ElfSystem, LibstdcxxListsWithoutDiagnostics) {
  const char* path = "/usr/lib32/libstdc++.so.6";
  if (!exists(path)) GTEST_SKIP() << path << " is not installed";
  report_capture capture;
  opened f;
  f.abfd = orx_open_read(path, nullptr);
  ASSERT_NE(f.abfd, nullptr);
  ASSERT_TRUE(orx_recognize(f.abfd, orx_kind_object, nullptr));
  std::vector<asymbol*> symbols = read_dynamic(f.abfd);
  EXPECT_GT(symbols.size(), 1000u);
  int versioned = 0;
  for (asymbol* s : symbols) {
    bool hidden;
    const char* v = orx_symbol_version_string(f.abfd, s, false, &hidden);
    // Counts symbols whose version text starts with the 8-character prefix "GLIBCXX_".
    if (v && std::strncmp(v, "GLIBCXX_", 8) == 0) ++versioned;
  }
  EXPECT_GT(versioned, 1000);
  EXPECT_TRUE(capture.reports().empty());
}

}  // namespace

namespace {

// Walks an archive's members, recognising each as an ELF object; returns the member count.
int walk_members(orx* archive, int limit, int* with_symbols) {
  int members = 0;
  *with_symbols = 0;
  orx* last = nullptr;
  // The walk stops at `limit` members, at a null member, or when the same member comes back twice.
  for (; members < limit; ++members) {
    orx* m = orx_next_archive_member(archive, last);
    // Comparing with the previous member stops a walk that would otherwise repeat one member
    // forever.
    if (!m || m == last) break;
    last = m;
    EXPECT_TRUE(orx_recognize(m, orx_kind_object, nullptr)) << m->file_name;
    EXPECT_STREQ(m->target->target_name, "elf32-i386") << m->file_name;
    // A member whose symbol table bound is not positive counts as a member but not as one with
    // symbols.
    long bound = orx_symbol_table_bound(m);
    if (bound <= 0) continue;
    std::vector<asymbol*> symbols(static_cast<std::size_t>(bound) / sizeof(asymbol*));
    if (orx_read_symbol_table(m, symbols.data()) > 0) ++*with_symbols;
  }
  return members;
}

TEST(ElfArchive, MembersAreElfObjects) {
  report_capture capture;
  opened f;
  f.abfd = orx_open_read(elf_test::fixture_path("objects.a").c_str(), nullptr);
  ASSERT_NE(f.abfd, nullptr);
  ASSERT_TRUE(orx_recognize(f.abfd, orx_kind_archive, nullptr));
  int with_symbols = 0;
  // The fixture archive holds two members, and both have symbol tables. The limit of 10 is never
  // reached.
  EXPECT_EQ(walk_members(f.abfd, 10, &with_symbols), 2);
  EXPECT_EQ(with_symbols, 2);
  EXPECT_TRUE(capture.reports().empty());
}

TEST(ElfSystem, StaticLibcMembersList) {
  const char* path = "/usr/lib32/libc.a";
  if (!exists(path)) GTEST_SKIP() << path << " is not installed";
  report_capture capture;
  opened f;
  f.abfd = orx_open_read(path, nullptr);
  ASSERT_NE(f.abfd, nullptr);
  ASSERT_TRUE(orx_recognize(f.abfd, orx_kind_archive, nullptr));
  int with_symbols = 0;
  // Only the first 200 members are walked. The archive must have at least that many, and more than
  // 150 of them must list symbols.
  EXPECT_EQ(walk_members(f.abfd, 200, &with_symbols), 200);
  EXPECT_GT(with_symbols, 150);
  EXPECT_TRUE(capture.reports().empty()) << capture.reports().front();
}

}  // namespace
