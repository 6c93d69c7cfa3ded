// Big ELF and COFF symbol tables converted on the listing's threads: the symbols are those of a
// conversion on one thread, and what must be reported is reported in place, once.
#include <gtest/gtest.h>

#include <cstdio>
#include <string>
#include <vector>

#include "orx/orx.h"
#include "tests/lib/coff-builder.h"
#include "tests/lib/elf-builder.h"
#include "tests/lib/temp-file.h"
#include "tools/threads.h"

namespace {

using namespace elf_builder;

// An object with `count` global functions "f00000"... at values 0, 1, ..., after a section
// symbol, whose symbol number `bad` has a name offset past its string table.
std::string big_table(uint32_t count, uint32_t bad) {
  file f;
  section text;
  text.name = ".text";
  text.flags = shf_alloc | shf_execinstr;
  text.contents = std::string(16, '\x90');
  const uint16_t text_index = f.add(text);
  symbol own;
  own.type = stt_section;
  own.bind = stb_local;
  own.section = text_index;
  f.symbols.push_back(own);
  constexpr uint32_t marked_value = 0x7e57beef;
  for (uint32_t i = 0; i < count; ++i) {
    char name[16];
    std::snprintf(name, sizeof name, "f%05u", i);
    symbol s;
    s.name = name;
    s.value = i + 2 == bad ? marked_value : i;
    s.section = text_index;
    f.symbols.push_back(s);
  }
  std::string bytes = f.bytes();
  // The marked symbol's entry: its name offset is the word before its value.
  const std::string value("\xef\xbe\x57\x7e", 4);
  const std::size_t at = bytes.find(value);
  EXPECT_NE(at, std::string::npos);
  const std::string past_the_table("\xf0\xff\xff\x7f", 4);
  bytes.replace(at - 4, 4, past_the_table);
  return bytes;
}

using test_files::temp_file;

// Each symbol as "name value flags section", then what was reported; read from a file, or from
// `memory` when it is given.
std::vector<std::string> read_symbols(const std::string& path, orx_range_runner runner,
                                      const char* target = "elf32-i386",
                                      const coff_test::bytes* memory = nullptr) {
  orx_set_range_runner(runner);
  std::vector<std::string> out;
  testing::internal::CaptureStderr();
  orx* abfd = memory ? orx_open_memory(path.c_str(), target, memory->data(), memory->size())
                     : orx_open_read(path.c_str(), target);
  if (abfd && orx_recognize(abfd, orx_kind_object, nullptr)) {
    long bound = orx_symbol_table_bound(abfd);
    std::vector<asymbol*> symbols(bound > 0 ? static_cast<std::size_t>(bound) : 0);
    long n = bound > 0 ? orx_read_symbol_table(abfd, symbols.data()) : -1;
    for (long i = 0; i < n; ++i) {
      const asymbol* s = symbols[static_cast<std::size_t>(i)];
      out.push_back(std::string(s->name) + " " + std::to_string(s->value) + " " +
                    std::to_string(s->flags) + " " + s->section->name);
    }
  }
  if (abfd) (void)orx_close(abfd);
  out.push_back(testing::internal::GetCapturedStderr());
  orx_set_range_runner(nullptr);
  return out;
}

TEST(SymbolTableOnThreads, ReadsAsOneThreadAndReportsInPlace) {
  constexpr uint32_t count = 70000;
  constexpr uint32_t bad = 50001;
  temp_file object(big_table(count, bad));
  const std::vector<std::string> alone = read_symbols(object.path, nullptr);
  const std::vector<std::string> side_by_side = read_symbols(object.path, for_each_range);
  ASSERT_EQ(alone.size(), count + 2);
  // The section symbol is named after its section; the marked symbol has the empty text that
  // marks an unreadable name.
  EXPECT_EQ(alone[0],
            ".text 0 " +
                std::to_string(SYM_LOCAL | SYM_SECTION | SYM_DEBUGGING | SYM_SECTION_USED) +
                " .text");
  EXPECT_EQ(alone[bad - 1], " 2119679727 " + std::to_string(SYM_GLOBAL | SYM_FUNCTION) + " .text");
  for (uint32_t i = 0; i < count; ++i) {
    if (i + 2 == bad) continue;
    char expected[48];
    std::snprintf(expected, sizeof expected, "f%05u %u %u .text", i, i, SYM_GLOBAL | SYM_FUNCTION);
    ASSERT_EQ(alone[i + 1], expected);
  }
  EXPECT_NE(alone.back().find("invalid string offset 2147483632"), std::string::npos)
      << alone.back();
  EXPECT_TRUE(side_by_side == alone);
  EXPECT_EQ(side_by_side.back(), alone.back());
}

// A COFF object of `count` functions "g00000"..., every fifth with an aux record; symbol `odd`,
// when there is one, has a storage class the reader does not know.
coff_test::bytes coff_table(uint32_t count, uint32_t odd) {
  using namespace coff_test;
  coff_builder b;
  b.sections.push_back({".text", 0x60000020, bytes(16, 0x90)});
  for (uint32_t i = 0; i < count; ++i) {
    char name[16];
    std::snprintf(name, sizeof name, "g%05u", i);
    coff_symbol_spec s;
    s.name = name;
    s.value = i;
    s.section = 1;
    s.type = 0x20;
    if (i % 5 == 0) s.aux.push_back(aux_function(0, 16, 0, 0));
    if (i == odd) s.storage_class = 99;
    b.symbols.push_back(s);
  }
  return b.build();
}

TEST(SymbolTableOnThreads, CoffSymbolsAsOneThread) {
  constexpr uint32_t count = 50000;
  const coff_test::bytes object = coff_table(count, count);
  const std::vector<std::string> alone = read_symbols("t.obj", nullptr, "pe-i386", &object);
  const std::vector<std::string> side_by_side =
      read_symbols("t.obj", for_each_range, "pe-i386", &object);
  ASSERT_EQ(alone.size(), count + 1) << alone.back();
  for (uint32_t i = 0; i < count; ++i) {
    char expected[48];
    std::snprintf(expected, sizeof expected, "g%05u %u %u .text", i, i,
                  SYM_GLOBAL | SYM_FUNCTION | SYM_NOT_AT_END);
    ASSERT_EQ(alone[i], expected);
  }
  EXPECT_EQ(alone.back(), "");
  EXPECT_TRUE(side_by_side == alone);
}

// A storage class the reader does not know fails the read, reported once, whatever the threads.
TEST(SymbolTableOnThreads, CoffUnknownStorageClassReportedOnce) {
  const coff_test::bytes object = coff_table(50000, 40000);
  const std::vector<std::string> alone = read_symbols("t.obj", nullptr, "pe-i386", &object);
  const std::vector<std::string> side_by_side =
      read_symbols("t.obj", for_each_range, "pe-i386", &object);
  ASSERT_EQ(alone.size(), 1u);
  EXPECT_EQ(alone.back(), "ORX: t.obj: unrecognized storage class 99 for .text symbol `g40000'\n");
  EXPECT_TRUE(side_by_side == alone);
}

}  // namespace
