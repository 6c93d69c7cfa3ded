// ELF symbol tables: classes, flags, sizes and types of static symbols, dynamic symbols with
// their versions, and the dynamic table rebuilt from PT_DYNAMIC.
#include <set>

#include "orx/elf/elf.h"
#include "tests/unit/orx/elf/elf-test-util.h"

using elf_test::elf_file;
using elf_test::find_symbol;
using elf_test::letter_of;
using elf_test::report_capture;

namespace {

// One expected static symbol: its letter, ELF type, ELF size and the flag bits it must carry.
struct symbol_row {
  const char* fixture;
  const char* name;
  char letter;
  unsigned type;       // the ELF symbol type
  orx_size_type size;  // the ELF size field (any_size: code size the compiler chooses)
  flagword flags;      // flags that must be set
};

// All bits set serves as a "don't check" marker for sizes that depend on the compiler's code
// generation. The test skips the size comparison when it sees this value.
constexpr orx_size_type any_size = ~orx_size_type{0};

class ElfStaticSymbols : public testing::TestWithParam<symbol_row> {};

// Each symbol is checked three ways: by its letter, by the typed accessors, and by the raw info
// byte and size from `elf_symbol_info`. All three must agree.
TEST_P(ElfStaticSymbols, ClassTypeSizeAndFlags) {
  const symbol_row& row = GetParam();
  elf_file f(row.fixture);
  ASSERT_TRUE(f.ok());
  // `false` asks for the static symbol table; the version tests below pass `true` for the dynamic
  // one.
  std::vector<asymbol*> symbols = f.symbols(false);
  asymbol* s = find_symbol(symbols, row.name);
  ASSERT_NE(s, nullptr) << row.name;
  EXPECT_EQ(letter_of(f.get(), s), row.letter) << row.name;
  EXPECT_EQ(orx_elf_symbol_type(s), row.type) << row.name;
  if (row.size != any_size) {
    EXPECT_EQ(orx_elf_symbol_size(s), row.size) << row.name;
  }
  // This is a subset test: extra flag bits are allowed. A row with flags 0, like ext_func, always
  // passes this line.
  EXPECT_EQ(s->flags & row.flags, row.flags) << row.name;
  unsigned char info = 0;
  orx_size_type size = 0;
  EXPECT_TRUE(elf_symbol_info(s, &info, nullptr, &size));
  // The low four bits of ELF st_info hold the symbol type. For example, an ifunc symbol with info
  // 0x1a gives 0x1a & 0xf = 10.
  EXPECT_EQ(info & 0xf, row.type);
  EXPECT_EQ(size, orx_elf_symbol_size(s));
}

// These values are the ELF STT codes: NOTYPE, OBJECT, FUNC, FILE, TLS and GNU_IFUNC.
constexpr unsigned notype = 0, object = 1, func = 2, file = 4, tls = 6, ifunc = 10;

// The rows cover common ('C'), local bss ('b'), weak undefined ('w'), weak defined ('W'), ifunc
// ('i'), unique ('u'), absolute ('A') and file ('a') symbols. The mips row shows a big-endian file
// yielding the same fields.
INSTANTIATE_TEST_SUITE_P(
    Basic, ElfStaticSymbols,
    testing::Values(symbol_row{"basic.o", "counter", 'D', object, 4, SYM_GLOBAL | SYM_OBJECT},
                    symbol_row{"basic.o", "common_var", 'C', object, 4, SYM_OBJECT},
                    symbol_row{"basic.o", "local_bss", 'b', object, 4, SYM_LOCAL | SYM_OBJECT},
                    symbol_row{"basic.o", "table", 'R', object, 16, SYM_GLOBAL},
                    symbol_row{"basic.o", "tls_var", 'D', tls, 4, SYM_THREAD_LOCAL},
                    symbol_row{"basic.o", "tls_bss", 'B', tls, 4, SYM_THREAD_LOCAL},
                    symbol_row{"basic.o", "ext_func", 'U', notype, 0, 0},
                    symbol_row{"basic.o", "weak_ref", 'w', notype, 0, SYM_WEAK},
                    symbol_row{"basic.o", "weak_def", 'W', func, any_size, SYM_WEAK | SYM_FUNCTION},
                    symbol_row{"basic.o", "chosen", 'i', ifunc, any_size, SYM_INDIRECT_FUNCTION},
                    symbol_row{"basic.o", "resolve_choice", 't', func, any_size, SYM_LOCAL},
                    symbol_row{"groups.o", "absolute", 'A', notype, 0, SYM_GLOBAL},
                    symbol_row{"groups.o", "once", 'u', object, 4, SYM_UNIQUE},
                    symbol_row{"groups.o", "inl", 'W', func, 1, SYM_WEAK},
                    symbol_row{"groups.o", "lonely", 't', notype, 0, SYM_LOCAL},
                    symbol_row{"groups.o", "groups.s", 'a', file, 0, SYM_FILE | SYM_DEBUGGING},
                    symbol_row{"mips.o", "counter", 'D', object, 4, SYM_GLOBAL},
                    symbol_row{"arm.o", "use_all", 'T', func, any_size,
                               SYM_GLOBAL | SYM_FUNCTION}));

// A common symbol lives in the shared common section, and its value holds its size rather than an
// address: 4 for common_var. Neither common nor undefined symbols carry a global or local flag.
TEST(ElfSymbols, CommonValueIsItsSizeAndUndefinedHasNoBindingFlag) {
  elf_file f("basic.o");
  ASSERT_TRUE(f.ok());
  std::vector<asymbol*> symbols = f.symbols(false);
  asymbol* common = find_symbol(symbols, "common_var");
  ASSERT_NE(common, nullptr);
  EXPECT_EQ(common->section, &orx_com_section);
  EXPECT_EQ(common->value, 4u);
  EXPECT_EQ(common->flags & (SYM_GLOBAL | SYM_LOCAL), 0u);
  asymbol* undefined = find_symbol(symbols, "ext_func");
  ASSERT_NE(undefined, nullptr);
  EXPECT_EQ(undefined->section, &orx_und_section);
  EXPECT_EQ(undefined->flags & (SYM_GLOBAL | SYM_LOCAL), 0u);
  // The file's recorded symbol count matches the number of entries the helper returned.
  EXPECT_EQ(f.get()->symbol_count, symbols.size());
}

// Symbol values in a linked image are offsets into their section. The summary adds the section
// address back: a value v inside .text at address A reports v + A.
TEST(ElfSymbols, ImageValuesAreSectionRelative) {
  elf_file f("prog-lazy");
  ASSERT_TRUE(f.ok());
  std::vector<asymbol*> symbols = f.symbols(false);
  asymbol* run = find_symbol(symbols, "run");
  ASSERT_NE(run, nullptr);
  EXPECT_STREQ(run->section->name, ".text");
  EXPECT_LT(run->value, run->section->size);
  orx_symbol_summary summary{};
  orx_fill_symbol_summary(f.get(), run, &summary);
  EXPECT_EQ(summary.value, run->value + run->section->address);
  // The test expects the executable to be linked at or above 0x400000, so a summary still holding
  // the bare offset would fail here.
  EXPECT_GE(summary.value, 0x400000u);
}

// Neither the section symbols of the shared undefined and absolute sections nor synthetic symbols
// come from an ELF symbol entry. So they report size 0, and `elf_symbol_info` returns false for
// them.
TEST(ElfSymbols, SectionSymbolsAndSyntheticOnesAreNotElfSymbols) {
  elf_file f("basic.o");
  ASSERT_TRUE(f.ok());
  asection* text = orx_find_section(f.get(), ".text");
  ASSERT_NE(text, nullptr);
  EXPECT_EQ(orx_elf_symbol_size(&orx_und_section.section_symbol[0]), 0u);
  EXPECT_FALSE(elf_symbol_info(orx_abs_section.section_symbol, nullptr, nullptr, nullptr));
  // A copy is flagged rather than .text's own section symbol, so the file's symbol state is left
  // as it was.
  asymbol copy = *text->section_symbol;
  copy.flags |= SYM_SYNTHETIC;
  EXPECT_FALSE(elf_symbol_info(&copy, nullptr, nullptr, nullptr));
}

// ---------------------------------------------------------------------------------------------
// Dynamic symbols and versions.

struct version_row {
  // One expected versioned dynamic symbol.
  const char* fixture;
  const char* name;
  const char* version;  // null: no version text
  // The expected value of the hidden out-parameter, which marks a non-default version.
  bool hidden;
  char letter;
};

class ElfVersions : public testing::TestWithParam<version_row> {};

// A name can appear several times in the dynamic table, for example api at VER_1 and at VER_2. So
// a row is matched on both name and version text, and "(none)" stands for a null version.
TEST_P(ElfVersions, VersionTextAndHiddenMark) {
  const version_row& row = GetParam();
  elf_file f(row.fixture);
  ASSERT_TRUE(f.ok());
  std::vector<asymbol*> symbols = f.symbols(true);
  bool found = false;
  for (asymbol* s : symbols) {
    if (std::string(s->name) != row.name) continue;
    bool hidden = false;
    const char* version = orx_symbol_version_string(f.get(), s, false, &hidden);
    std::string text = version ? version : "(none)";
    // Occurrences with the same name but another version are skipped, so they cannot fail this
    // row's checks.
    if (text != (row.version ? row.version : "(none)")) continue;
    found = true;
    EXPECT_EQ(hidden, row.hidden) << row.name << "@" << text;
    EXPECT_EQ(letter_of(f.get(), s), row.letter) << row.name;
    EXPECT_TRUE(s->flags & SYM_DYNAMIC);
  }
  // At least one entry must have matched both the name and the version.
  EXPECT_TRUE(found) << row.name << " with version " << (row.version ? row.version : "(none)");
}

// In ver.so, api's VER_1 copy is hidden and its VER_2 copy is the default. In the programs,
// references to needed versions are hidden undefined symbols. The two header-less programs must
// still yield the same versions.
INSTANTIATE_TEST_SUITE_P(
    Linked, ElfVersions,
    testing::Values(version_row{"ver.so", "api", "VER_1", true, 'T'},
                    version_row{"ver.so", "api", "VER_2", false, 'T'},
                    version_row{"ver.so", "exported", "VER_1", false, 'T'},
                    version_row{"ver.so", "picked", "VER_2", false, 'i'},
                    version_row{"ver.so", "ver_tls", "VER_2", false, 'D'},
                    version_row{"ver.so", "dep_add", "DEP_1", true, 'U'},
                    version_row{"prog-lazy", "api", "VER_2", true, 'U'},
                    version_row{"prog-lazy", "exported", "VER_1", true, 'U'},
                    version_row{"prog-lazy", "dep_value", "DEP_1", true, 'B'},
                    version_row{"dep-mips.so", "dep_add", "DEP_1", false, 'T'},
                    version_row{"prog-noshdr-sysv", "api", "VER_2", true, 'U'},
                    version_row{"prog-noshdr-gnu", "exported", "VER_1", true, 'U'},
                    version_row{"prog-noshdr-gnu", "dep_value", "DEP_1", true, 'D'}));

// The hand-written table checks these cases: the base version gives empty text, definitions and
// needs can be hidden, and a version index that fits no entry prints as "<corrupt>" and is hidden.
INSTANTIATE_TEST_SUITE_P(
    HandWritten, ElfVersions,
    testing::Values(version_row{"versions.so", "base_sym", "", false, 'T'},
                    version_row{"versions.so", "one_sym", "V_ONE", false, 'T'},
                    version_row{"versions.so", "two_hidden", "V_TWO", true, 'T'},
                    version_row{"versions.so", "need_one", "OTHER_1", true, 'U'},
                    version_row{"versions.so", "need_two", "OTHER_2", true, 'U'},
                    version_row{"versions.so", "bad_index", "<corrupt>", true, 'U'}));

// `hidden` starts as true, so the call itself must clear it. Static symbols may return null or an
// empty string.
TEST(ElfVersions, StaticSymbolsHaveNone) {
  for (const char* name : {"basic.o", "prog-lazy"}) {
    elf_file f(name);
    ASSERT_TRUE(f.ok());
    for (asymbol* s : f.symbols(false)) {
      bool hidden = true;
      const char* version = orx_symbol_version_string(f.get(), s, false, &hidden);
      EXPECT_TRUE(version == nullptr || *version == '\0') << name << " " << s->name;
      EXPECT_FALSE(hidden);
    }
  }
}

// The third argument decides whether a base-version symbol names "Base" or gets an empty string.
TEST(ElfVersions, BaseVersionOnlyWhenAsked) {
  elf_file f("versions.so");
  ASSERT_TRUE(f.ok());
  std::vector<asymbol*> symbols = f.symbols(true);
  asymbol* base = find_symbol(symbols, "base_sym");
  ASSERT_NE(base, nullptr);
  bool hidden = true;
  EXPECT_STREQ(orx_symbol_version_string(f.get(), base, true, &hidden), "Base");
  EXPECT_FALSE(hidden);
  EXPECT_STREQ(orx_symbol_version_string(f.get(), base, false, &hidden), "");
}

// The version table length disagrees with the symbol table. Listing still returns the six symbols,
// but every one loses its version text and hidden mark, and the mismatch is reported once.
TEST(ElfVersions, CountMismatchDropsVersionsButListsSymbols) {
  report_capture capture;
  elf_file f("versions-short.so");
  ASSERT_TRUE(f.ok());
  long count = 0;
  std::vector<asymbol*> symbols = f.symbols(true, &count);
  EXPECT_EQ(count, 6);
  EXPECT_TRUE(capture.saw("versions-short.so: version count (6) does not match symbol count (7)"));
  for (asymbol* s : symbols) {
    bool hidden = true;
    EXPECT_STREQ(orx_symbol_version_string(f.get(), s, false, &hidden), "");
    EXPECT_FALSE(hidden);
  }
}

// These programs have no section headers, so their dynamic symbols are rebuilt from the PT_DYNAMIC
// entries alone.
TEST(ElfDynamic, RebuiltTableListsTheDynamicSymbols) {
  for (const char* name : {"prog-noshdr-sysv", "prog-noshdr-gnu"}) {
    elf_file f(name);
    ASSERT_TRUE(f.ok()) << name;
    long count = 0;
    std::vector<asymbol*> symbols = f.symbols(true, &count);
    std::set<std::string> names;
    for (asymbol* s : symbols) names.insert(s->name);
    EXPECT_EQ(names, (std::set<std::string>{"api", "dep_add", "dep_neg", "dep_value", "exported"}))
        << name;
    // The bound is bytes for every symbol and the terminator.
    long bound = orx_dynamic_symbol_table_bound(f.get());
    // For example, with 5 symbols and 4-byte pointers the bound must be at least 6 × 4 = 24 bytes.
    EXPECT_GE(bound, static_cast<long>((count + 1) * sizeof(asymbol*)));
    // Without section headers there is no static table.
    EXPECT_EQ(orx_symbol_table_bound(f.get()), static_cast<long>(sizeof(asymbol*)));
    EXPECT_FALSE(f.get()->flags & FILE_HAS_SYMBOLS);
  }
}

TEST(ElfDynamic, ObjectsHaveNoDynamicTable) {
  elf_file f("basic.o");
  ASSERT_TRUE(f.ok());
  // An object has no dynamic table. The bound is -1, and the last error is set to bad-operation.
  EXPECT_EQ(orx_dynamic_symbol_table_bound(f.get()), -1);
  EXPECT_EQ(orx_last_error(), orx_err_bad_operation);
}

TEST(ElfDynamic, DynamicTableOfASharedObject) {
  elf_file f("dep.so");
  ASSERT_TRUE(f.ok());
  long count = 0;
  std::vector<asymbol*> symbols = f.symbols(true, &count);
  asymbol* value = find_symbol(symbols, "dep_value");
  ASSERT_NE(value, nullptr);
  EXPECT_EQ(letter_of(f.get(), value), 'D');
  EXPECT_EQ(orx_elf_symbol_size(value), 4u);
  // The file's dynamic symbol count matches the number of entries the table read returned.
  EXPECT_EQ(f.get()->dynamic_symbol_count, static_cast<unsigned>(count));
}

}  // namespace

// Tables this large are mapped rather than read; every name must still match its symbol.
TEST(ElfSymbolTables, MappedTablesGiveEverySymbolItsName) {
  elf_file f("big-tables.o");
  ASSERT_TRUE(f.ok());
  std::vector<asymbol*> symbols = f.symbols(false);
  // Every defined function name is this prefix followed by its own offset, which lets the test
  // check each name against its value.
  const std::string prefix = "a_rather_long_function_name_that_fills_the_string_table_";
  unsigned defined = 0;
  std::set<std::string> undefined;
  for (asymbol* s : symbols) {
    std::string name = s->name;
    // rfind with position 0 only matches at the start, so this tests for the prefix.
    if (name.rfind(prefix, 0) == 0) {
      // Each function is one `ret`, so the n-th sits at offset n.
      EXPECT_EQ(name.substr(prefix.size()), std::to_string(s->value)) << name;
      ++defined;
    } else if (orx_is_und_section(s->section)) {
      undefined.insert(name);
    }
  }
  // All 1100 defined functions must be seen, and exactly two undefined names besides them.
  EXPECT_EQ(defined, 1100u);
  EXPECT_EQ(undefined, (std::set<std::string>{"external_one", "external_two"}));
}
