// COFF line numbers: the per-section lists attached to function symbols, their repair when
// functions are out of order, malformed entries, and the source-line lookup built on them.
#include "tests/unit/orx/coff/coff-test-support.h"

using namespace coff_test;

namespace {

// One .text section of 0x40 bytes with two functions, each with .bf/.ef records:
//   raw 0-1  .file "lines.c"
//   raw 2-3  _f   (function at 0x00)
//   raw 4-5  .bf  (base line 10)
//   raw 6-7  .ef
//   raw 8-9  _g   (function at 0x20)
//   raw 10   .text section symbol (section number -2: a debugging entry between _g and .bf)
//   raw 11-12 .bf (base line 20)
//   raw 13   _h  (function at 0x30, no .bf)
coff_builder two_functions(std::vector<coff_line> lines) {
  // The coff_line entries passed in become the line number table of .text, so each test sets its
  // own lines against the same set of symbols.
  coff_builder b;
  coff_section_spec text{.name = ".text", .characteristics = 0x60500020, .data = bytes(0x40, 0x90)};
  text.lines = std::move(lines);
  b.sections.push_back(text);
  // The .file symbol has section -2 and keeps its file name in an auxiliary entry, which takes raw
  // index 1.
  b.symbols.push_back(
      {.name = ".file", .section = -2, .storage_class = 103, .aux = {aux_bytes("lines.c")}});
  b.symbols.push_back(
      {.name = "_f", .value = 0, .section = 1, .type = 0x20, .aux = {aux_function(0, 0x20, 0, 8)}});
  b.symbols.push_back(
      {.name = ".bf", .section = 1, .storage_class = 101, .aux = {aux_function(0, 10, 0, 0)}});
  b.symbols.push_back({.name = ".ef",
                       .value = 0x1f,
                       .section = 1,
                       .storage_class = 101,
                       .aux = {aux_function(0, 14, 0, 0)}});
  b.symbols.push_back({.name = "_g",
                       .value = 0x20,
                       .section = 1,
                       .type = 0x20,
                       .aux = {aux_function(0, 0x10, 0, 13)}});
  b.symbols.push_back({.name = ".dbg", .section = -2, .storage_class = 3});
  b.symbols.push_back({.name = ".bf",
                       .value = 0x20,
                       .section = 1,
                       .storage_class = 101,
                       .aux = {aux_function(0, 20, 0, 0)}});
  // _h has no auxiliary entry and no .bf, so its lines keep _g's base line.
  b.symbols.push_back({.name = "_h", .value = 0x30, .section = 1, .type = 0x20});
  return b;
}

// Each pair is either {raw symbol index, 0}, which starts a function's run (2 is _f, 8 is _g, 13
// is _h), or {address, line relative to the function's base line}. The list is in address order.
const std::vector<coff_line> ordered_lines = {{2, 0},    {0x03, 2}, {0x08, 3}, {8, 0},
                                              {0x23, 2}, {0x28, 5}, {13, 0},   {0x31, 7}};

// Results of one orx_find_source_line call. line starts at 99 so that a call which leaves it unset
// is noticed.
struct lookup {
  bool found = false;
  const char* file = nullptr;
  const char* function = nullptr;
  unsigned line = 99;
};

// Goes through the target vector's line_numbers_of directly. The result points into the section's
// line table, or is null for a symbol that has no run.
alent* lines_of(orx* abfd, asymbol* symbol) { return abfd->target->line_numbers_of(abfd, symbol); }

lookup find(orx* abfd, asymbol** symbols, asection* section, orx_vma offset) {
  lookup r;
  // Seeded with 7: every COFF lookup must set the discriminator to 0, which is checked below.
  unsigned discriminator = 7;
  r.found = orx_find_source_line(abfd, symbols, section, offset, &r.file, &r.function, &r.line,
                                 &discriminator);
  EXPECT_EQ(discriminator, 0u);
  return r;
}

}  // namespace

TEST(CoffLines, FunctionsGetTheirRunsOfLines) {
  memory_object obj(two_functions(ordered_lines).build());
  ASSERT_TRUE(obj.recognize());
  symbol_list list(obj.abfd);
  // Eight symbols, not the fourteen raw entries, because auxiliary entries are not counted.
  ASSERT_EQ(list.count, 8);
  asection* text = obj.abfd->sections;
  ASSERT_EQ(text->line_count, 8u);
  alent* f = lines_of(obj.abfd, list.find("_f"));
  ASSERT_NE(f, nullptr);
  EXPECT_EQ(f[0].line_number, 0u);
  EXPECT_STREQ(f[0].u.sym->name, "_f");
  EXPECT_EQ(f[1].line_number, 2u);
  EXPECT_EQ(f[1].u.offset, 3u);
  alent* g = lines_of(obj.abfd, list.find("_g"));
  ASSERT_NE(g, nullptr);
  // _f's run has three elements, so _g's run begins three places later in the same array.
  EXPECT_EQ(g, f + 3);
  // The list ends with an element of line 0 and no symbol.
  EXPECT_EQ(text->line_numbers[8].line_number, 0u);
  EXPECT_EQ(text->line_numbers[8].u.sym, nullptr);
  // .bf is not a function and so has no run.
  EXPECT_EQ(lines_of(obj.abfd, list.find(".bf")), nullptr);
}

namespace {

// One query: the offset in .text, plus the function and absolute line expected for it.
struct lookup_case {
  orx_vma offset;
  const char* function;  // null: none
  unsigned line;
};

class CoffLineLookup : public ::testing::TestWithParam<lookup_case> {};

}  // namespace

TEST_P(CoffLineLookup, FindsFunctionAndLine) {
  const lookup_case& c = GetParam();
  memory_object obj(two_functions(ordered_lines).build());
  ASSERT_TRUE(obj.recognize());
  symbol_list list(obj.abfd);
  lookup r = find(obj.abfd, list.symbols.data(), obj.abfd->sections, c.offset);
  ASSERT_TRUE(r.found);
  EXPECT_STREQ(r.file, "lines.c");
  if (c.function)
    EXPECT_STREQ(r.function, c.function);
  else
    EXPECT_EQ(r.function, nullptr);
  EXPECT_EQ(r.line, c.line);
}

INSTANTIATE_TEST_SUITE_P(
    Table, CoffLineLookup,
    ::testing::Values(lookup_case{0x00, "_f", 10},   // the base line of .bf
                      lookup_case{0x04, "_f", 11},   // 2 + 10 - 1
                      lookup_case{0x1f, "_f", 12},   // 3 + 10 - 1
                      lookup_case{0x22, "_g", 20},   // the .bf after the debugging entry
                      lookup_case{0x29, "_g", 24},   // 5 + 20 - 1
                      lookup_case{0x30, "_h", 24},   // no .bf: the base line stays 20
                      lookup_case{0x3f, "_h", 26},   // 7 + 20 - 1
                      lookup_case{0x130, "_h", 26},  // 0x100 past the last function: still it
                      lookup_case{0x331, nullptr, 0}));

TEST(CoffLineLookup, CacheServesAscendingQueriesAndRestartsForEarlierOnes) {
  memory_object obj(two_functions(ordered_lines).build());
  ASSERT_TRUE(obj.recognize());
  symbol_list list(obj.abfd);
  asection* text = obj.abfd->sections;
  // Offsets go up, then back to 0x04, repeat 0x22 and end at 0x00. Each answer from the reused
  // object must equal that of a newly built one, so state kept between lookups cannot change any
  // result.
  for (orx_vma offset : {0x04, 0x29, 0x3f, 0x04, 0x22, 0x22, 0x00}) {
    lookup again = find(obj.abfd, list.symbols.data(), text, offset);
    memory_object fresh(two_functions(ordered_lines).build());
    ASSERT_TRUE(fresh.recognize());
    symbol_list fresh_list(fresh.abfd);
    lookup first = find(fresh.abfd, fresh_list.symbols.data(), fresh.abfd->sections, offset);
    EXPECT_STREQ(again.function, first.function) << offset;
    EXPECT_EQ(again.line, first.line) << offset;
  }
}

TEST(CoffLineLookup, SectionWithoutLinesGivesTheFileOnly) {
  coff_builder b = two_functions(ordered_lines);
  // A second section with no line table and one symbol, _d at 2. A lookup there names the file but
  // gives no function or line.
  b.sections.push_back({.name = ".data", .characteristics = 0xc0300040, .data = {1, 2, 3, 4}});
  b.symbols.push_back({.name = "_d", .value = 2, .section = 2});
  memory_object obj(b.build());
  ASSERT_TRUE(obj.recognize());
  symbol_list list(obj.abfd);
  lookup r = find(obj.abfd, list.symbols.data(), section_named(obj.abfd, ".data"), 3);
  ASSERT_TRUE(r.found);
  EXPECT_STREQ(r.file, "lines.c");
  EXPECT_EQ(r.function, nullptr);
  EXPECT_EQ(r.line, 0u);
}

// The .file value is the raw index of the next .file entry, and 0 ends the chain. a.c's value of 3
// reaches b.c's entry, which comes after _a.
TEST(CoffLineLookup, FileIsTheOneWhoseSymbolsAreNearestBelow) {
  // Two files: a.c defines _a at 0, b.c defines _b at 0x10, both in .text.
  coff_builder b;
  b.sections.push_back({.name = ".text", .characteristics = 0x60500020, .data = bytes(0x20, 0x90)});
  b.symbols.push_back({.name = ".file",
                       .value = 3,
                       .section = -2,
                       .storage_class = 103,
                       .aux = {aux_bytes("a.c")}});
  b.symbols.push_back({.name = "_a", .section = 1, .type = 0x20});
  b.symbols.push_back({.name = ".file",
                       .value = 0,
                       .section = -2,
                       .storage_class = 103,
                       .aux = {aux_bytes("b.c")}});
  b.symbols.push_back({.name = "_b", .value = 0x10, .section = 1, .type = 0x20});
  memory_object obj(b.build());
  ASSERT_TRUE(obj.recognize());
  symbol_list list(obj.abfd);
  // At 0x4 the nearest symbol below is _a at 0, which belongs to a.c. At 0x14 it is _b at 0x10,
  // which belongs to b.c.
  EXPECT_STREQ(find(obj.abfd, list.symbols.data(), obj.abfd->sections, 0x4).file, "a.c");
  EXPECT_STREQ(find(obj.abfd, list.symbols.data(), obj.abfd->sections, 0x14).file, "b.c");
}

TEST(CoffLineLookup, EachFileOfTheChainOffersItsFirstSymbolOfTheSection) {
  // a.c links to c.c, passing over b.c, whose symbol would be nearest.
  coff_builder b;
  b.sections.push_back({.name = ".text", .characteristics = 0x60500020, .data = bytes(0x20, 0x90)});
  b.sections.push_back({.name = ".data", .characteristics = 0xc0300040, .data = bytes(0x20, 0)});
  // Adds a .file entry with its auxiliary entry, linking to the raw index next.
  auto file = [&](const char* name, uint32_t next) {
    b.symbols.push_back({.name = ".file",
                         .value = next,
                         .section = -2,
                         .storage_class = 103,
                         .aux = {aux_bytes(name)}});
  };
  // a.c's link of 7 goes straight to c.c, so b.c is never visited.
  file("a.c", 7);                                                      // raw 0-1
  b.symbols.push_back({.name = "_a_data", .section = 2});              // raw 2
  b.symbols.push_back({.name = "_a_text", .value = 8, .section = 1});  // raw 3
  file("b.c", 7);                                                      // raw 4-5
  b.symbols.push_back({.name = "_b_text", .value = 3, .section = 1});  // raw 6
  file("c.c", 0);                                                      // raw 7-8
  b.symbols.push_back({.name = "_c_data", .value = 0x10, .section = 2});
  b.symbols.push_back({.name = "_c_text", .value = 2, .section = 1});
  memory_object obj(b.build());
  ASSERT_TRUE(obj.recognize());
  symbol_list list(obj.abfd);
  asection* text = obj.abfd->sections;
  asection* data = text->next;
  // In .text at 0x4, a.c offers _a_text at 8, which is above the offset, and c.c offers _c_text at
  // 2, so the answer is c.c. b.c's _b_text at 3 is nearer but is not on the chain. At 0x9, _a_text
  // at 8 is nearer than _c_text. In .data, _a_data at 0 wins at 0x4 and _c_data at 0x10 wins at
  // 0x14.
  EXPECT_STREQ(find(obj.abfd, list.symbols.data(), text, 0x4).file, "c.c");
  EXPECT_STREQ(find(obj.abfd, list.symbols.data(), text, 0x9).file, "a.c");
  EXPECT_STREQ(find(obj.abfd, list.symbols.data(), data, 0x4).file, "a.c");
  EXPECT_STREQ(find(obj.abfd, list.symbols.data(), data, 0x14).file, "c.c");
}

// a.c's link of 2 reaches b.c's entry. b.c's link of 0 is not ahead of it, so the walk ends there
// instead of returning to a.c, and the lookup answers b.c for _b.
TEST(CoffLineLookup, FileChainThatPointsBackwardsEnds) {
  coff_builder b;
  b.sections.push_back({.name = ".text", .characteristics = 0x60500020, .data = bytes(0x20, 0x90)});
  b.symbols.push_back({.name = ".file",
                       .value = 2,
                       .section = -2,
                       .storage_class = 103,
                       .aux = {aux_bytes("a.c")}});
  b.symbols.push_back({.name = ".file",
                       .value = 0,
                       .section = -2,
                       .storage_class = 103,
                       .aux = {aux_bytes("b.c")}});
  b.symbols.push_back({.name = "_b", .section = 1});
  memory_object obj(b.build());
  ASSERT_TRUE(obj.recognize());
  symbol_list list(obj.abfd);
  lookup r = find(obj.abfd, list.symbols.data(), obj.abfd->sections, 4);
  ASSERT_TRUE(r.found);
  EXPECT_STREQ(r.file, "b.c");
}

TEST(CoffLines, FunctionsOutOfOrderAreSorted) {
  // _g's run comes first in the file.
  memory_object obj(two_functions({{8, 0}, {0x23, 2}, {2, 0}, {0x03, 2}, {0x08, 3}}).build());
  ASSERT_TRUE(obj.recognize());
  symbol_list list(obj.abfd);
  ASSERT_EQ(list.count, 8);
  asection* text = obj.abfd->sections;
  // Five elements: _g's run of two comes first in the file, then _f's three. After sorting, _f's
  // run comes first, so _g's function element moves to index 3 and the terminator to index 5.
  ASSERT_EQ(text->line_count, 5u);
  EXPECT_STREQ(text->line_numbers[0].u.sym->name, "_f");
  EXPECT_EQ(text->line_numbers[2].u.offset, 8u);
  EXPECT_STREQ(text->line_numbers[3].u.sym->name, "_g");
  EXPECT_EQ(lines_of(obj.abfd, list.find("_g")), &text->line_numbers[3]);
  EXPECT_EQ(lines_of(obj.abfd, list.find("_f")), &text->line_numbers[0]);
  EXPECT_EQ(text->line_numbers[5].u.sym, nullptr);
  // 0x24 falls in _g's run at {0x23, 2}, giving 2 + 20 - 1 = 21.
  EXPECT_EQ(find(obj.abfd, list.symbols.data(), text, 0x24).line, 21u);
}

namespace {

// One malformed table: the single report expected and how many elements .text keeps.
struct bad_line_case {
  std::vector<coff_line> lines;
  const char* report;
  unsigned kept;
};

class CoffBadLines : public ::testing::TestWithParam<bad_line_case> {};

}  // namespace

// In the first case, index 999 (0x3e7 in the report) names no symbol, so that entry and the line
// after it are dropped and _f's run of two is kept. In the second case, raw 3 is .ef, which is not
// a function, so only the first two elements survive.
TEST_P(CoffBadLines, AreReportedDroppedAndFailTheRead) {
  report_capture capture;
  memory_object obj(two_functions(GetParam().lines).build());
  ASSERT_TRUE(obj.recognize());
  // The first symbol table request fails with -1 because of the bad line entries, and exactly one
  // report is made.
  EXPECT_EQ(orx_symbol_table_bound(obj.abfd), -1);
  ASSERT_EQ(capture.reports().size(), 1u);
  EXPECT_EQ(capture.reports()[0], GetParam().report);
  EXPECT_EQ(obj.abfd->sections->line_count, GetParam().kept);
  // The table itself was stored: the next request succeeds.
  symbol_list list(obj.abfd);
  EXPECT_EQ(list.count, 8);
}

// clang-format off
INSTANTIATE_TEST_SUITE_P(
    Table, CoffBadLines,
    ::testing::Values(
        bad_line_case{{{999, 0}, {3, 2}, {2, 0}, {3, 2}},
                      "t.obj: warning: illegal symbol index 0x3e7 in line number entry 0", 2},
        bad_line_case{{{2, 0}, {3, 2}, {3, 0}, {5, 2}},
                      "t.obj: warning: illegal symbol index 0x3 in line number entry 2", 2}));
// clang-format on

TEST(CoffBadLines, DuplicateListIsOnlyAWarning) {
  // _f's run appears twice. This gives a single warning, the symbols still load, and _f's run is
  // taken to be the second copy, which starts at element 2.
  report_capture capture;
  memory_object obj(two_functions({{2, 0}, {3, 2}, {2, 0}, {5, 2}}).build());
  ASSERT_TRUE(obj.recognize());
  symbol_list list(obj.abfd);
  ASSERT_EQ(list.count, 8);
  ASSERT_EQ(capture.reports().size(), 1u);
  EXPECT_EQ(lines_of(obj.abfd, list.find("_f")), &obj.abfd->sections->line_numbers[2]);
}

TEST(CoffBadLines, TableBeyondTheFileIsReported) {
  report_capture capture;
  coff_builder b = two_functions(ordered_lines);
  // A count of 0xffff entries makes the line table run past the end of the object.
  b.sections[0].line_count = 0xffff;
  memory_object obj(b.build());
  ASSERT_TRUE(obj.recognize());
  // Again the first request fails with one report and the second succeeds. No lines were kept, so
  // _f has no run.
  EXPECT_EQ(orx_symbol_table_bound(obj.abfd), -1);
  ASSERT_EQ(capture.reports().size(), 1u);
  EXPECT_EQ(capture.reports()[0], "t.obj: warning: line number table read failed");
  symbol_list list(obj.abfd);
  EXPECT_EQ(list.count, 8);
  EXPECT_EQ(lines_of(obj.abfd, list.find("_f")), nullptr);
}

TEST(CoffBadLines, LinesOutsideAFunctionAreDropped) {
  // The first two entries come before any function entry, so they are dropped and only _f's run of
  // two is kept.
  memory_object obj(two_functions({{3, 2}, {4, 3}, {2, 0}, {5, 2}}).build());
  ASSERT_TRUE(obj.recognize());
  symbol_list list(obj.abfd);
  ASSERT_EQ(list.count, 8);
  EXPECT_EQ(obj.abfd->sections->line_count, 2u);
}
