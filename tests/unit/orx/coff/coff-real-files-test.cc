// Files no one here wrote: the i386 runtime objects of mingw-w64 and the members of some of its
// libraries (import libraries and runtime code) are read without a diagnostic.
#include <filesystem>

#include "tests/unit/orx/coff/coff-test-support.h"

using namespace coff_test;

namespace {

namespace fs = std::filesystem;

// Recognises, reads the symbols and the relocations of every section; the file's symbol count.
long read_whole(const fs::path& path, std::string* target) {
  // Any failure below returns -1, so the callers' `EXPECT_GT(..., 0)` and `EXPECT_GE(..., 0)` both
  // catch it. `*target` is set before the symbols are read, so the target name is still checked
  // when a later step fails.
  memory_object obj(path.c_str());
  if (!obj.abfd || !obj.recognize()) return -1;
  *target = obj.target_name();
  // The symbol list must outlive the loop, because `orx_read_relocs` is given its pointer array to
  // resolve each relocation's symbol.
  symbol_list list(obj.abfd);
  if (list.count < 0) return -1;
  for (asection* s = obj.abfd->sections; s; s = s->next) {
    // The bound is treated as a byte count: dividing by the pointer size gives the slot count,
    // e.g. 24 bytes with 8-byte pointers gives 3 slots.
    long bound = orx_reloc_table_bound(obj.abfd, s);
    if (bound < 0) return -1;
    std::vector<arelent*> relocs(static_cast<std::size_t>(bound) / sizeof(arelent*));
    if (orx_read_relocs(obj.abfd, s, relocs.data(), list.symbols.data()) < 0) return -1;
  }
  // The result is the symbol count, so 0 is a success here; only the runtime-object test demands
  // more than zero.
  return list.count;
}

}  // namespace

TEST(CoffRealFiles, MingwRuntimeObjects) {
  const fs::path dir = "/usr/i686-w64-mingw32/lib";
  if (!fs::exists(dir / "crt2.o")) GTEST_SKIP() << "mingw-w64-i686-dev is not installed";
  // Diagnostics are collected across the whole loop and checked once at the end. `front()` is
  // streamed only when that expectation fails, that is, when the list is not empty.
  report_capture capture;
  int files = 0;
  for (const auto& entry : fs::directory_iterator(dir)) {
    if (entry.path().extension() != ".o") continue;
    std::string target;
    // Every runtime object must recognise, read fully and hold at least one symbol.
    EXPECT_GT(read_whole(entry.path(), &target), 0) << entry.path();
    EXPECT_EQ(target, "pe-i386") << entry.path();
    ++files;
  }
  // Requiring at least 10 objects keeps a nearly empty directory from passing.
  EXPECT_GE(files, 10);
  EXPECT_TRUE(capture.reports().empty()) << capture.reports().front();
}

TEST(CoffRealFiles, MembersOfMingwLibraries) {
  const fs::path dir = built_fixture("mingw");
  // The stamp file gates the test; without it the per-library directories below are not read.
  if (!fs::exists(dir / "kernel32.stamp")) GTEST_SKIP() << "mingw-w64-i686-dev is not installed";
  report_capture capture;
  int files = 0;
  for (const char* lib : {"kernel32", "mingw32", "moldname"}) {
    for (const auto& entry : fs::directory_iterator(dir / lib)) {
      std::string target;
      // Unlike the runtime objects, a member with no symbols still passes here.
      EXPECT_GE(read_whole(entry.path(), &target), 0) << entry.path();
      EXPECT_EQ(target, "pe-i386") << entry.path();
      ++files;
    }
  }
  // The count covers all three libraries together.
  EXPECT_GE(files, 1000);
  EXPECT_TRUE(capture.reports().empty()) << capture.reports().front();
}

TEST(CoffRealFiles, ImportMemberOfKernel32) {
  // The member's file name depends on how the library numbers its members, hence the skip when the
  // expected symbol is absent.
  const fs::path member = built_fixture("mingw") + "/kernel32/libkernel32s00693.o";
  if (!fs::exists(member)) GTEST_SKIP() << "mingw-w64-i686-dev is not installed";
  memory_object obj(member.c_str());
  ASSERT_TRUE(obj.recognize());
  symbol_list list(obj.abfd);
  // The member names one imported function: its thunk, its import address slot and the head.
  asymbol* imp = list.find("__imp__GetProcAddress@8");
  if (!imp) GTEST_SKIP() << "another mingw-w64 release numbers its members differently";
  // The import address slot lies in `.idata$5` and classifies as 'I', the thunk as 'T' and the
  // library head as undefined 'U'.
  EXPECT_STREQ(imp->section->name, ".idata$5");
  EXPECT_EQ(orx_symbol_class_letter(obj.abfd, imp), 'I');
  asymbol* thunk = list.find("_GetProcAddress@8");
  ASSERT_NE(thunk, nullptr);
  EXPECT_EQ(orx_symbol_class_letter(obj.abfd, thunk), 'T');
  asymbol* head = list.find("__head_lib32_libkernel32_a");
  ASSERT_NE(head, nullptr);
  EXPECT_EQ(orx_symbol_class_letter(obj.abfd, head), 'U');
}

TEST(CoffRealFiles, ArchivesAreWalkedMemberByMember) {
  const fs::path dir = "/usr/i686-w64-mingw32/lib";
  if (!fs::exists(dir / "libkernel32.a")) GTEST_SKIP() << "mingw-w64-i686-dev is not installed";
  report_capture capture;
  for (const char* lib : {"libkernel32.a", "libmingw32.a", "libmoldname.a"}) {
    // The archive is recognised with the archive kind directly rather than through `recognize()`,
    // and it reports the same target as its members.
    memory_object archive((dir / lib).c_str());
    ASSERT_NE(archive.abfd, nullptr);
    ASSERT_TRUE(orx_recognize(archive.abfd, orx_kind_archive, nullptr)) << lib;
    EXPECT_STREQ(archive.target_name(), "pe-i386");
    int members = 0;
    // A null previous member asks for the first member, and the walk ends when null comes back.
    for (orx* m = orx_next_archive_member(archive.abfd, nullptr); m;
         m = orx_next_archive_member(archive.abfd, m)) {
      ++members;
      // Each member must recognise as an object on its own and give a symbol list without error.
      ASSERT_TRUE(orx_recognize(m, orx_kind_object, nullptr)) << lib << " " << m->file_name;
      EXPECT_STREQ(m->target->target_name, "pe-i386");
      symbol_list list(m);
      EXPECT_GE(list.count, 0) << lib << " " << m->file_name;
    }
    EXPECT_GT(members, 0) << lib;
  }
  EXPECT_TRUE(capture.reports().empty()) << capture.reports().front();
}
