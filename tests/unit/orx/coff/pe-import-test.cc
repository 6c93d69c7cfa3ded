// Short import-library members: the sections, symbols and relocations made for each import and
// name type, the refusals of bad headers, and import libraries made by llvm-dlltool, lld-link and
// llvm-lib.
#include <string>
#include <vector>

#include "orx/coff/coff.h"
#include "orx/coff/pe.h"
#include "tests/unit/orx/coff/coff-test-support.h"

using namespace coff_test;

namespace {

// A short import member: header, then the symbol name, the DLL name and (when given) the export
// name, each with its NUL.
bytes import_member(const std::string& symbol, const std::string& dll, unsigned import_type,
                    unsigned name_type, uint16_t ordinal_or_hint,
                    const std::string* export_name = nullptr, uint16_t machine = 0x14c) {
  // The strings are built first so that their total length can go into the size field; with "_foo"
  // and "KERNEL32.dll" that is 5 + 13 = 18 bytes.
  bytes data(symbol.begin(), symbol.end());
  data.push_back(0);
  data.insert(data.end(), dll.begin(), dll.end());
  data.push_back(0);
  if (export_name) {
    data.insert(data.end(), export_name->begin(), export_name->end());
    data.push_back(0);
  }
  // This is the 20-byte short import header: signature words 0 and 0xffff, version 0, machine,
  // time stamp, data size at offset 12, ordinal or hint at 16, and the type word at 18. The
  // with_size and truncated helpers below rely on this layout.
  bytes b;
  put16(b, 0);
  put16(b, 0xffff);
  put16(b, 0);
  put16(b, machine);
  put32(b, 0x12345678);  // time stamp
  // The size counts only the strings after the header, never the header itself.
  put32(b, static_cast<uint32_t>(data.size()));
  put16(b, ordinal_or_hint);
  // The import type takes bits 0–1 and the name type starts at bit 2. For example, import type 0
  // with name type 2 gives 0x0008, and import type 1 with name type 4 gives 0x0011.
  put16(b, static_cast<uint16_t>(import_type | name_type << 2));
  b.insert(b.end(), data.begin(), data.end());
  return b;
}

// These are the whole contents a section must read back, and whether it must carry SECT_CODE.
struct expected_section {
  const char* name;
  bytes contents;
  bool code;
};

// This names the section the symbol must lie in; "*UND*" stands for an undefined symbol.
struct expected_symbol {
  const char* name;
  const char* section;
  flagword flags;
};

// This holds the offset inside the section, the howto type number, and the name of the symbol the
// relocation refers to.
struct expected_reloc {
  const char* section;
  orx_size_type address;
  unsigned type;
  const char* symbol;
};

// One import member and everything its object must show, each list in the order the reader
// produces it.
struct member_case {
  const char* label;
  bytes member;
  std::vector<expected_section> sections;
  std::vector<expected_symbol> symbols;
  std::vector<expected_reloc> relocs;
};

// Section symbols carry both flags. The symbol loop below uses exactly this value to expect COFF
// storage class 3 (static) rather than 2 (external).
constexpr flagword section_symbol = SYM_LOCAL | SYM_GLOBAL;
constexpr flagword function = SYM_GLOBAL | SYM_FUNCTION | SYM_NOT_AT_END;
// This is a four-byte lookup or address entry whose value comes only from its relocation against
// .idata$6.
const bytes zero4 = {0, 0, 0, 0};
// This is an x86 "jmp [absolute address]" whose four zero bytes at offset 2 are filled by the
// DIR32 (type 6) relocation against the __imp_ symbol. It is followed by two 0x90 NOPs that pad
// the thunk to 8 bytes.
const bytes thunk = {0xff, 0x25, 0, 0, 0, 0, 0x90, 0x90};

// This is the third string, used only by the export-as name type.
const std::string exported = "Exported";

// Every by-name case expects .idata$6 to hold a two-byte little-endian hint, the name as written,
// then zeros up to 2 + the untrimmed name's length + 2 bytes ("_foo" gives 8, "_bar@12" gives 11).
// The descriptor symbol takes the DLL name cut at its last dot, so "a.b.dll" gives "a.b" and
// "NODOT" stays whole. Type 7 (DIR32NB) ties each lookup entry to its name. The by-ordinal data
// case instead sets the high bit over ordinal 5 and has no name, thunk or relocation.
std::vector<member_case> member_cases() {
  return {
      {"CodeByNameWithoutPrefix",
       import_member("_foo", "KERNEL32.dll", 0, 2, 0x0112),
       {{".idata$4", zero4, false},
        {".idata$5", zero4, false},
        {".idata$6", {0x12, 0x01, 'f', 'o', 'o', 0, 0, 0}, false},
        {".text", thunk, true}},
       {{".idata$4", ".idata$4", section_symbol},
        {".idata$5", ".idata$5", section_symbol},
        {".idata$6", ".idata$6", section_symbol},
        {"__imp__foo", ".idata$5", SYM_GLOBAL},
        {".text", ".text", section_symbol},
        {"_foo", ".text", function},
        {"__IMPORT_DESCRIPTOR_KERNEL32", "*UND*", SYM_GLOBAL}},
       {{".idata$4", 0, 7, ".idata$6"},
        {".idata$5", 0, 7, ".idata$6"},
        {".text", 2, 6, "__imp__foo"}}},
      {"CodeUndecorated",
       import_member("_bar@12", "user32.dll", 0, 3, 7),
       {{".idata$4", zero4, false},
        {".idata$5", zero4, false},
        {".idata$6", {7, 0, 'b', 'a', 'r', 0, 0, 0, 0, 0, 0}, false},
        {".text", thunk, true}},
       {{".idata$4", ".idata$4", section_symbol},
        {".idata$5", ".idata$5", section_symbol},
        {".idata$6", ".idata$6", section_symbol},
        {"__imp__bar@12", ".idata$5", SYM_GLOBAL},
        {".text", ".text", section_symbol},
        {"_bar@12", ".text", function},
        {"__IMPORT_DESCRIPTOR_user32", "*UND*", SYM_GLOBAL}},
       {{".idata$4", 0, 7, ".idata$6"},
        {".idata$5", 0, 7, ".idata$6"},
        {".text", 2, 6, "__imp__bar@12"}}},
      {"DataByOrdinal",
       import_member("_table", "data.dll", 1, 0, 5),
       {{".idata$4", {5, 0, 0, 0x80}, false}, {".idata$5", {5, 0, 0, 0x80}, false}},
       {{".idata$4", ".idata$4", section_symbol},
        {".idata$5", ".idata$5", section_symbol},
        {"__imp__table", ".idata$5", SYM_GLOBAL},
        {"__IMPORT_DESCRIPTOR_data", "*UND*", SYM_GLOBAL}},
       {}},
      {"ConstantByNameKeepsTheName",
       import_member("_limit", "NODOT", 2, 1, 3),
       {{".idata$4", zero4, false},
        {".idata$5", zero4, false},
        {".idata$6", {3, 0, '_', 'l', 'i', 'm', 'i', 't', 0, 0}, false}},
       {{".idata$4", ".idata$4", section_symbol},
        {".idata$5", ".idata$5", section_symbol},
        {".idata$6", ".idata$6", section_symbol},
        {"__imp__limit", ".idata$5", SYM_GLOBAL},
        {"_limit", ".idata$5", SYM_GLOBAL},
        {"__IMPORT_DESCRIPTOR_NODOT", "*UND*", SYM_GLOBAL}},
       {{".idata$4", 0, 7, ".idata$6"}, {".idata$5", 0, 7, ".idata$6"}}},
      {"ExportAsUsesTheThirdName",
       import_member("_alias", "a.b.dll", 1, 4, 0, &exported),
       {{".idata$4", zero4, false},
        {".idata$5", zero4, false},
        {".idata$6", {0, 0, 'E', 'x', 'p', 'o', 'r', 't', 'e', 'd', 0, 0}, false}},
       {{".idata$4", ".idata$4", section_symbol},
        {".idata$5", ".idata$5", section_symbol},
        {".idata$6", ".idata$6", section_symbol},
        {"__imp__alias", ".idata$5", SYM_GLOBAL},
        {"__IMPORT_DESCRIPTOR_a.b", "*UND*", SYM_GLOBAL}},
       {{".idata$4", 0, 7, ".idata$6"}, {".idata$5", 0, 7, ".idata$6"}}},
      {"QuestionMarkIsDroppedWithoutPrefix",
       import_member("?f@@YAXXZ", "m.dll", 1, 2, 0),
       {{".idata$4", zero4, false},
        {".idata$5", zero4, false},
        {".idata$6", {0, 0, 'f', '@', '@', 'Y', 'A', 'X', 'X', 'Z', 0, 0, 0}, false}},
       {{".idata$4", ".idata$4", section_symbol},
        {".idata$5", ".idata$5", section_symbol},
        {".idata$6", ".idata$6", section_symbol},
        {"__imp_?f@@YAXXZ", ".idata$5", SYM_GLOBAL},
        {"__IMPORT_DESCRIPTOR_m", "*UND*", SYM_GLOBAL}},
       {{".idata$4", 0, 7, ".idata$6"}, {".idata$5", 0, 7, ".idata$6"}}},
  };
}

// The member cases are run through full recognition.
class ImportMember : public testing::TestWithParam<member_case> {};

// Each member must be taken by the image vector as pei-i386 without any report. The resulting
// object must have symbols and a zero entry point.
TEST_P(ImportMember, BuildsTheObjectOfAnImport) {
  const member_case& c = GetParam();
  report_capture capture;
  memory_object obj(c.member, nullptr, "import.o");
  ASSERT_TRUE(obj.recognize());
  EXPECT_STREQ(obj.target_name(), "pei-i386");
  EXPECT_TRUE(capture.reports().empty());
  EXPECT_TRUE(obj.abfd->flags & FILE_HAS_SYMBOLS);
  EXPECT_EQ(obj.abfd->entry_point, 0u);

  // Sections, in creation order.
  std::vector<asection*> sections;
  // The section chain is walked in the order the reader made the sections, which is the order the
  // cases list them.
  for (asection* s = obj.abfd->sections; s; s = s->next) sections.push_back(s);
  ASSERT_EQ(sections.size(), c.sections.size());
  for (std::size_t i = 0; i < sections.size(); ++i) {
    SCOPED_TRACE(c.sections[i].name);
    asection* s = sections[i];
    EXPECT_STREQ(s->name, c.sections[i].name);
    // Every section, code or data, must carry at least these flags; SECT_CODE is checked apart
    // from them.
    const flagword base = SECT_HAS_CONTENTS | SECT_ALLOC | SECT_LOAD | SECT_KEEP | SECT_IN_MEMORY;
    EXPECT_EQ(s->flags & base, base);
    EXPECT_EQ((s->flags & SECT_CODE) != 0, c.sections[i].code);
    // An alignment power of 2 means 4-byte alignment for every section made from an import.
    EXPECT_EQ(s->align_log2, 2u);
    ASSERT_EQ(s->size, c.sections[i].contents.size());
    bytes contents(s->size);
    // The whole section is read from offset 0 so that the relocation targets still read as zero.
    ASSERT_TRUE(orx_read_section(obj.abfd, s, contents.data(), 0, s->size));
    EXPECT_EQ(contents, c.sections[i].contents);
  }

  // Symbols, in the order they were made.
  symbol_list list(obj.abfd);
  // The symbol table must match the case list exactly in count and order.
  ASSERT_EQ(list.count, static_cast<long>(c.symbols.size()));
  for (std::size_t i = 0; i < c.symbols.size(); ++i) {
    SCOPED_TRACE(c.symbols[i].name);
    asymbol* s = list.symbols[i];
    EXPECT_STREQ(s->name, c.symbols[i].name);
    EXPECT_STREQ(s->section->name, c.symbols[i].section);
    EXPECT_EQ(s->flags, c.symbols[i].flags);
    // Every symbol, section symbol or not, sits at the start of its section.
    EXPECT_EQ(s->value, 0u);
    int storage_class = 0;
    unsigned type = 99;
    ASSERT_TRUE(orx_coff_symbol_native(s, &storage_class, &type));
    // Section symbols must be static (3) and all others external (2), including the undefined
    // import descriptor.
    EXPECT_EQ(storage_class, c.symbols[i].flags == section_symbol ? 3 : 2);
  }

  // Relocations, section by section.
  std::vector<expected_reloc> seen;
  for (asection* s : sections) {
    // The bound is given in bytes and must be positive even for a section that has no relocations.
    long bound = orx_reloc_table_bound(obj.abfd, s);
    ASSERT_GT(bound, 0);
    // The byte bound is turned into a count of pointer slots.
    std::vector<arelent*> relocs(static_cast<std::size_t>(bound) / sizeof(arelent*));
    // Relocations are resolved against the symbol table read above, so sym_ptr_ptr points into
    // list.symbols.
    long count = orx_read_relocs(obj.abfd, s, relocs.data(), list.symbols.data());
    ASSERT_GE(count, 0);
    // SECT_RELOC must be set exactly when the section yields at least one relocation.
    EXPECT_EQ((s->flags & SECT_RELOC) != 0, count > 0);
    for (long i = 0; i < count; ++i)
      seen.push_back(
          {s->name, relocs[i]->address, relocs[i]->howto->type, (*relocs[i]->sym_ptr_ptr)->name});
  }
  ASSERT_EQ(seen.size(), c.relocs.size());
  for (std::size_t i = 0; i < seen.size(); ++i) {
    EXPECT_STREQ(seen[i].section, c.relocs[i].section);
    EXPECT_EQ(seen[i].address, c.relocs[i].address);
    EXPECT_EQ(seen[i].type, c.relocs[i].type);
    EXPECT_STREQ(seen[i].symbol, c.relocs[i].symbol);
  }
}

// Each label becomes the test name, so labels must be unique and made of letters, digits and
// underscores.
INSTANTIATE_TEST_SUITE_P(Members, ImportMember, testing::ValuesIn(member_cases()),
                         [](const testing::TestParamInfo<member_case>& info) {
                           return std::string(info.param.label);
                         });

// The same member is offered to the two non-image COFF vectors. Each must refuse it as the wrong
// format rather than as damaged.
TEST(ImportMember, OnlyTheImageVectorReadsImportMembers) {
  report_capture capture;
  const bytes member = import_member("_foo", "k.dll", 0, 1, 0);
  for (const char* target : {"pe-i386", "pe-bigobj-i386"}) {
    SCOPED_TRACE(target);
    orx* abfd = orx_open_memory("import.o", target, member.data(), member.size());
    ASSERT_NE(abfd, nullptr);
    // coff_recognize_object is called directly, so the refusal and its error come from that vector
    // alone.
    EXPECT_EQ(coff_recognize_object(abfd), nullptr);
    EXPECT_EQ(orx_last_error(), orx_err_wrong_format);
    (void)orx_close(abfd);
  }
}

// Refusals, asked of the image vector's recognizer directly so that its error stays visible.
struct refusal_case {
  // The label doubles as the test name.
  const char* label;
  bytes member;
  // This is the error expected from orx_last_error after the recognizer refuses.
  orx_error_type error;
  const char* report;  // null: no report
};

// The data-size field at offset 12 is overwritten while the strings stay as they are.
bytes with_size(bytes b, uint32_t size) {
  set32(b, 12, size);
  return b;
}

// The member is cut to its first keep bytes; 12 leaves only part of the 20-byte header.
bytes truncated(bytes b, std::size_t keep) {
  b.resize(keep);
  return b;
}

std::vector<refusal_case> refusal_cases() {
  // This member is well formed (code, name kept, hint 0); the cases below derive their mutations
  // from it.
  const bytes good = import_member("_foo", "k.dll", 0, 1, 0);
  bytes no_nul = good;
  // The final NUL after the DLL name becomes 'x', so the data no longer ends in a terminator.
  no_nul.back() = 'x';
  bytes one_string = import_member("_foo", "k.dll", 0, 1, 0);
  // Only the 20-byte header is kept, then "_foo" and its NUL are appended and the size is set to
  // 5. The data then holds a symbol name and no DLL name.
  one_string.resize(20);
  const std::string one = "_foo";
  one_string.insert(one_string.end(), one.begin(), one.end());
  one_string.push_back(0);
  one_string = with_size(one_string, 5);
  // An empty export name still adds one NUL, so the third string exists but has length zero.
  const std::string empty;
  // A known but unhandled machine (0x8664) is the wrong format, and an unknown one is a bad
  // archive. A size past the member or a header shorter than 20 bytes is truncated with no report.
  // Import type 3, name type 5, and an export-as member with a missing or empty third name are the
  // wrong format. So is ordinal 0 under the by-ordinal name type, which gives no report.
  return {
      {"UnhandledMachine", import_member("_f", "k.dll", 0, 1, 0, nullptr, 0x8664),
       orx_err_wrong_format,
       "import.o: recognised but unhandled machine type (0x8664) in Import Library Format archive"},
      {"UnknownMachine", import_member("_f", "k.dll", 0, 1, 0, nullptr, 0x1234),
       orx_err_bad_archive,
       "import.o: unrecognised machine type (0x1234) in Import Library Format archive"},
      {"ZeroSize", with_size(good, 0), orx_err_bad_archive,
       "import.o: size field is zero in Import Library Format header"},
      {"SizeBeyondTheMember", with_size(good, 0x7fffffff), orx_err_truncated, nullptr},
      {"ShortHeader", truncated(good, 12), orx_err_truncated, nullptr},
      {"DataNotTerminated", no_nul, orx_err_bad_archive,
       "import.o: string not null terminated in ILF object file"},
      {"NoDllName", one_string, orx_err_bad_archive,
       "import.o: string not null terminated in ILF object file"},
      {"InvalidImportType", import_member("_f", "k.dll", 3, 1, 0), orx_err_wrong_format,
       "import.o: unrecognized import type; 3"},
      {"InvalidNameType", import_member("_f", "k.dll", 0, 5, 0), orx_err_wrong_format,
       "import.o: unrecognized import name type; 5"},
      {"ExportAsWithoutName", import_member("_f", "k.dll", 0, 4, 0), orx_err_wrong_format,
       "import.o: missing import name for IMPORT_NAME_EXPORTAS for _f"},
      {"ExportAsWithEmptyName", import_member("_f", "k.dll", 0, 4, 0, &empty), orx_err_wrong_format,
       "import.o: missing import name for IMPORT_NAME_EXPORTAS for _f"},
      {"OrdinalZero", import_member("_f", "k.dll", 0, 0, 0), orx_err_wrong_format, nullptr},
  };
}

// The refusal cases are run against pe_recognize_image itself.
class ImportRefusal : public testing::TestWithParam<refusal_case> {};

TEST_P(ImportRefusal, IsReportedAndRefused) {
  const refusal_case& c = GetParam();
  report_capture capture;
  // The member is opened under the image target name so that the recognizer below reads it as that
  // vector.
  orx* abfd = orx_open_memory("import.o", "pei-i386", c.member.data(), c.member.size());
  ASSERT_NE(abfd, nullptr);
  // The kind is set by hand because the recognizer is called directly rather than through
  // orx_recognize.
  abfd->kind = orx_kind_object;
  // The error is preset to wrong_format, so a case expecting that value also passes when the
  // recognizer leaves the error untouched.
  orx_set_error(orx_err_wrong_format);
  EXPECT_EQ(pe_recognize_image(abfd), nullptr);
  EXPECT_EQ(orx_last_error(), c.error);
  if (c.report) {
    // Exactly one report is allowed, and it must match word for word.
    ASSERT_EQ(capture.reports().size(), 1u);
    EXPECT_EQ(capture.reports()[0], c.report);
  } else {
    EXPECT_TRUE(capture.reports().empty());
  }
  // A refusal must leave neither sections nor format data attached to the handle.
  EXPECT_EQ(abfd->sections, nullptr);
  EXPECT_EQ(abfd->format_data, nullptr);
  // This undoes the hand-set kind before closing, since the refused handle holds no object data.
  abfd->kind = orx_kind_unknown;
  (void)orx_close(abfd);
}

INSTANTIATE_TEST_SUITE_P(Members, ImportRefusal, testing::ValuesIn(refusal_cases()),
                         [](const testing::TestParamInfo<refusal_case>& info) {
                           return std::string(info.param.label);
                         });

// Through full recognition, a member whose strings are not terminated fails and leaves some error
// set.
TEST(ImportRefusal, AMalformedMemberIsAnErrorOfRecognition) {
  report_capture capture;
  bytes member = import_member("_f", "k.dll", 0, 1, 0);
  member.back() = 'x';
  memory_object obj(member, nullptr, "import.o");
  EXPECT_FALSE(obj.recognize());
  EXPECT_NE(orx_last_error(), orx_err_none);
}

// ---------------------------------------------------------------------------------------------
// Import libraries made by the tools.

std::string import_fixture(const char* name) {
  // SYMSCAN_BUILD_FIXTURES is supplied by the build and names the directory of generated fixtures.
  return std::string(SYMSCAN_BUILD_FIXTURES) + "/import/" + name;
}

// Every member's symbol names, member by member.
std::vector<std::vector<std::string>> member_symbols(const std::string& path) {
  // This returns an empty list when the archive cannot be opened or is not recognised as an
  // archive.
  std::vector<std::vector<std::string>> result;
  orx* archive = orx_open_read(path.c_str(), nullptr);
  if (!archive) return result;
  if (orx_recognize(archive, orx_kind_archive, nullptr)) {
    // Each call passes the previous member to get the next one, and null ends the walk.
    for (orx* m = orx_next_archive_member(archive, nullptr); m;
         m = orx_next_archive_member(archive, m)) {
      std::vector<std::string> names;
      if (orx_recognize(m, orx_kind_object, nullptr)) {
        symbol_list list(m);
        for (asymbol* s : list.symbols) names.push_back(s->name);
      } else {
        // A member the object reader refuses is recorded as "<unrecognised>", so the member count
        // still holds.
        names.push_back("<unrecognised>");
      }
      result.push_back(names);
    }
  }
  (void)orx_close(archive);
  return result;
}

bool has_member(const std::vector<std::vector<std::string>>& members,
                const std::vector<std::string>& names) {
  // This is an exact, ordered comparison of one member's whole symbol list.
  for (const auto& m : members)
    if (m == names) return true;
  return false;
}

TEST(ImportLibrary, DlltoolMembers) {
  report_capture capture;
  auto members = member_symbols(import_fixture("dlltool.lib"));
  // Seven members are expected, but only four are checked, each against a whole symbol list.
  ASSERT_EQ(members.size(), 7u);
  // The code import with a name keeps its decorated name "__foo@8" and has a thunk. bar has a name
  // but no thunk, baz has no .idata$6 (by ordinal), and qux also defines its plain name in
  // .idata$5, as in ConstantByNameKeepsTheName.
  EXPECT_TRUE(has_member(members, {".idata$4", ".idata$5", ".idata$6", "__imp___foo@8", ".text",
                                   "__foo@8", "__IMPORT_DESCRIPTOR_KERNEL32"}));
  EXPECT_TRUE(has_member(
      members, {".idata$4", ".idata$5", ".idata$6", "__imp__bar", "__IMPORT_DESCRIPTOR_KERNEL32"}));
  EXPECT_TRUE(has_member(members, {".idata$4", ".idata$5", "__imp__baz", ".text", "_baz",
                                   "__IMPORT_DESCRIPTOR_KERNEL32"}));
  EXPECT_TRUE(has_member(members, {".idata$4", ".idata$5", ".idata$6", "__imp__qux", "_qux",
                                   "__IMPORT_DESCRIPTOR_KERNEL32"}));
  EXPECT_TRUE(capture.reports().empty());
}

TEST(ImportLibrary, LinkerAndLibrarianMembers) {
  report_capture capture;
  // Both libraries must yield the same three imports.
  for (const char* lib : {"implib.lib", "merged.lib"}) {
    SCOPED_TRACE(lib);
    auto members = member_symbols(import_fixture(lib));
    EXPECT_TRUE(has_member(members, {".idata$4", ".idata$5", ".idata$6", "__imp__func1", ".text",
                                     "_func1", "__IMPORT_DESCRIPTOR_dll"}));
    // The func2 member has no .idata$6, so like baz above it is imported by ordinal.
    EXPECT_TRUE(has_member(members, {".idata$4", ".idata$5", "__imp__func2", ".text", "_func2",
                                     "__IMPORT_DESCRIPTOR_dll"}));
    EXPECT_TRUE(has_member(
        members, {".idata$4", ".idata$5", ".idata$6", "__imp__var1", "__IMPORT_DESCRIPTOR_dll"}));
    // A member that is a single "<unrecognised>" entry would show a member the object reader
    // refused.
    for (const auto& m : members) EXPECT_NE(m, std::vector<std::string>{"<unrecognised>"});
  }
  EXPECT_TRUE(capture.reports().empty());
}

}  // namespace
