// Source lines from compressed debugging sections equal those of the plain build: the ELF
// compression header with zlib (one stream or two) and zstd, the legacy ".zdebug_" form in ELF
// and COFF objects, and a linked executable.
#include <gtest/gtest.h>

#include <string>
#include <vector>

#include "orx/orx.h"
#include "tests/unit/orx/coff/coff-test-support.h"

namespace {

std::string fixture(const char* name) {
  return std::string(SYMSCAN_BUILD_FIXTURES) + "/compress/" + name;
}

// "name file:line" for every symbol with a line, as -l would look them up.
std::vector<std::string> lines_of(const std::string& path) {
  coff_test::report_capture reports;
  std::vector<std::string> out;
  orx* abfd = orx_open_read(path.c_str(), nullptr);
  if (!abfd) return {"cannot open"};
  abfd->flags |= FILE_DECOMPRESS;
  if (!orx_recognize(abfd, orx_kind_object, nullptr)) {
    (void)orx_close(abfd);
    return {"not recognised"};
  }
  long bound = orx_symbol_table_bound(abfd);
  std::vector<asymbol*> symbols(bound > 0 ? static_cast<std::size_t>(bound) / sizeof(asymbol*) : 1);
  long count = bound > 0 ? orx_read_symbol_table(abfd, symbols.data()) : 0;
  for (long i = 0; i < count; ++i) {
    asymbol* s = symbols[i];
    const char* file = nullptr;
    const char* function = nullptr;
    unsigned line = 0;
    bool found = orx_find_symbol_line(abfd, symbols.data(), s, &file, &line);
    if (!found && s->section && !orx_is_und_section(s->section) && !orx_is_abs_section(s->section))
      found = orx_find_source_line(abfd, symbols.data(), s->section, s->value, &file, &function,
                                   &line, nullptr);
    // The legacy form keeps its ".zdebug_" section names; the lines must not differ.
    std::string name = s->name;
    if (name.rfind(".zdebug_", 0) == 0) name = ".debug_" + name.substr(8);
    if (found && file) out.push_back(name + " " + file + ":" + std::to_string(line));
  }
  for (const std::string& r : reports.reports()) out.push_back("report: " + r);
  (void)orx_close(abfd);
  return out;
}

struct compressed_case {
  const char* plain;
  const char* compressed;
};

class DwarfCompressed : public ::testing::TestWithParam<compressed_case> {};

TEST_P(DwarfCompressed, SameLinesAsThePlainBuild) {
  std::vector<std::string> plain = lines_of(fixture(GetParam().plain));
  ASSERT_GE(plain.size(), 3u);
  EXPECT_EQ(lines_of(fixture(GetParam().compressed)), plain) << GetParam().compressed;
}

INSTANTIATE_TEST_SUITE_P(Forms, DwarfCompressed,
                         ::testing::Values(compressed_case{"lines.o", "lines-gz.o"},
                                           compressed_case{"lines.o", "lines-zsplit.o"},
                                           compressed_case{"lines.o", "lines-zstd.o"},
                                           compressed_case{"lines.o", "lines-zdebug.o"},
                                           compressed_case{"lines-gz-plain", "lines-gz"},
                                           compressed_case{"lines.obj", "lines-zdebug.obj"}));

}  // namespace
