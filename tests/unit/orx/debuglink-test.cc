// Separate debug files: the link readers, the build identifier and the candidate search, over a
// program split into a stripped file and its debug file, in temporary directories.
#include <gtest/gtest.h>
#include <sys/stat.h>
#include <unistd.h>

#include <cstdlib>
#include <cstring>
#include <filesystem>
#include <functional>
#include <string>
#include <vector>

#include "orx/debuglink.h"
#include "support/xalloc.h"
#include "tests/unit/orx/elf/elf-test-util.h"

namespace fs = std::filesystem;

namespace {

// Joins the build's fixture directory with the debugfiles subdirectory, so every test reads the
// same prepared program, debug file and objects.
std::string fixture(const std::string& name) {
  return std::string(SYMSCAN_BUILD_FIXTURES) + "/debugfiles/" + name;
}

// The identifier of the program's build-identifier note.
const std::vector<orx_byte> prog_build_id = {0x76, 0x6f, 0x57, 0x07, 0xef, 0x6c, 0xa5, 0xb4};

// Reads the whole file into memory. A file that cannot be opened yields an empty vector, which
// callers check before they use it.
std::vector<orx_byte> file_bytes(const std::string& path) {
  std::ifstream in(path, std::ios::binary);
  return std::vector<orx_byte>(std::istreambuf_iterator<char>(in), {});
}

// A temporary directory, removed with everything in it when the test ends.
struct temp_dir {
  fs::path path;
  temp_dir() {
    // mkdtemp overwrites the trailing XXXXXX in place, so the template must sit in a writable
    // buffer; std::string::data() gives one. On failure the test is marked failed but keeps the
    // unfilled template.
    std::string templ = (fs::temp_directory_path() / "orx-debuglink-XXXXXX").string();
    EXPECT_NE(mkdtemp(templ.data()), nullptr);
    path = templ;
  }
  ~temp_dir() {
    std::error_code ignored;
    // Uses the error_code overload so the destructor cannot throw while a failing test unwinds.
    fs::remove_all(path, ignored);
  }
  // `name` below the directory, its parent directories created.
  fs::path at(const std::string& name) const {
    fs::path p = path / name;
    // Creating the parents lets callers copy or link straight into nested places such as
    // bin/.debug.
    fs::create_directories(p.parent_path());
    return p;
  }
};

// A descriptor opened and recognised as an object, closed on scope exit.
struct object {
  orx* abfd;
  // Recognition is tried only when the open succeeded. A failure is recorded and abfd stays null,
  // so later calls see a null descriptor.
  explicit object(const std::string& path) : abfd(orx_open_read(path.c_str(), nullptr)) {
    EXPECT_NE(abfd, nullptr) << path;
    if (abfd) {
      EXPECT_TRUE(orx_recognize(abfd, orx_kind_object, nullptr)) << path;
    }
  }
  object(const std::string& name, const std::vector<orx_byte>& bytes)
      : abfd(orx_open_memory(name.c_str(), nullptr, bytes.data(), bytes.size())) {
    EXPECT_NE(abfd, nullptr);
    if (abfd) {
      EXPECT_TRUE(orx_recognize(abfd, orx_kind_object, nullptr));
    }
  }
  ~object() {
    if (abfd) {
      // Closing is checked too, so a descriptor left in a bad state fails the test that opened it.
      EXPECT_TRUE(orx_close(abfd));
    }
  }
};

// Takes ownership of the heap string the locators return and turns "not found" (null) into "", so
// expectations can compare plain strings.
std::string located(char* path) {
  unique_free_ptr<char> owned(path);
  return owned ? std::string(owned.get()) : std::string();
}

// Puts the system debug directory of the search below the test's own directory for the test's
// lifetime, so that no file of the host's debug directories can take part.
struct system_dir_override {
  std::string dir;
  // Holds the setter's earlier value, which the destructor puts back. `dir` is declared first, so
  // it is built before its c_str() is handed to the setter.
  const char* previous;
  explicit system_dir_override(const temp_dir& t)
      : dir((t.path / "sys").string()), previous(_orx_set_system_debug_dir(dir.c_str())) {}
  ~system_dir_override() { _orx_set_system_debug_dir(previous); }
};

// 0xcbf43926 is the well-known CRC-32 check value of "123456789". The second check seeds the last
// five digits with the result of the first four, so a checksum can be built up in pieces. The last
// two checks show that a zero length returns the seed unchanged, even when the pointer is null.
TEST(DebuglinkCrc, MatchesTheStandardCheckValueAndRuns) {
  const auto* digits = reinterpret_cast<const orx_byte*>("123456789");
  EXPECT_EQ(orx_debuglink_crc(0, digits, 9), 0xcbf43926u);
  EXPECT_EQ(orx_debuglink_crc(orx_debuglink_crc(0, digits, 4), digits + 4, 5), 0xcbf43926u);
  EXPECT_EQ(orx_debuglink_crc(0x12345678, digits, 0), 0x12345678u);
  EXPECT_EQ(orx_debuglink_crc(0x12345678, nullptr, 0), 0x12345678u);
}

TEST(Debuglink, ReadsTheNameAndTheCrcInTheFilesByteOrder) {
  const std::vector<orx_byte> debug = file_bytes(fixture("prog.debug"));
  ASSERT_FALSE(debug.empty());
  // The expected link CRC is taken over every byte of the debug file. Both the linked program and
  // the object must report that same value and the name.
  const uint32_t expected = orx_debuglink_crc(0, debug.data(), debug.size());
  for (const char* name : {"prog", "big.o"}) {
    object o(fixture(name));
    uint32_t crc = 0;
    unique_free_ptr<char> link(orx_read_debuglink(o.abfd, &crc));
    ASSERT_NE(link, nullptr) << name;
    EXPECT_STREQ(link.get(), "prog.debug") << name;
    EXPECT_EQ(crc, expected) << name;
  }
}

TEST(Debuglink, NameWithoutTerminatorGivesNoLink) {
  // This fixture's link name lacks its terminating NUL, so neither the reader nor the locator may
  // return a name.
  object o(fixture("prog-unterminated"));
  uint32_t crc = 0;
  EXPECT_EQ(orx_read_debuglink(o.abfd, &crc), nullptr);
  EXPECT_EQ(orx_locate_debuglink_file(o.abfd, nullptr), nullptr);
}

TEST(Debuglink, AlternateLinkGivesTheNameAndTheIdentifier) {
  object o(fixture("prog"));
  orx_size_type length = 0;
  orx_byte* id = nullptr;
  unique_free_ptr<char> link(orx_read_debugaltlink(o.abfd, &length, &id));
  // Takes ownership of the identifier before any ASSERT can return early, so it is freed on every
  // path.
  unique_free_ptr<orx_byte> owned_id(id);
  ASSERT_NE(link, nullptr);
  EXPECT_STREQ(link.get(), "prog.alt");
  ASSERT_NE(id, nullptr);
  EXPECT_EQ(std::vector<orx_byte>(id, id + length), prog_build_id);
}

TEST(Debuglink, MissingSectionsGiveNothing) {
  // notes.o has neither link section. Both readers return null, the identifier out-parameter stays
  // null, and the alternate search finds nothing.
  object o(fixture("notes.o"));
  uint32_t crc = 0;
  orx_size_type length = 0;
  orx_byte* id = nullptr;
  EXPECT_EQ(orx_read_debuglink(o.abfd, &crc), nullptr);
  EXPECT_EQ(orx_read_debugaltlink(o.abfd, &length, &id), nullptr);
  EXPECT_EQ(id, nullptr);
  EXPECT_EQ(orx_locate_debugaltlink_file(o.abfd, nullptr), nullptr);
}

// Where the search looks, for one test: the temporary directory, the real path of its bin/
// directory (where the program is) and the system and global debug directories.
struct search_dirs {
  // The temporary directory, which the expected paths are built from.
  fs::path root;
  // Canonical, because the search places the program's real directory under the system and global
  // debug directories.
  std::string real_bin;
  std::string system;
  std::string global;
};

// The debug-link search: the program is copied to bin/prog and opened by that path (so the name
// has a directory part); `setup` places files; `expected` is the path found, or "" for none.
struct search_case {
  const char* name;
  std::function<void(const search_dirs& d)> setup;
  std::function<std::string(const search_dirs& d)> expected;
};

// Overwrites an existing file, so a test can replace a decoy (such as another object) at the same
// path with the real debug file.
void copy_debug(const fs::path& to) {
  fs::create_directories(to.parent_path());
  fs::copy_file(fixture("prog.debug"), to, fs::copy_options::overwrite_existing);
}

void make_fifo(const fs::path& at) {
  fs::create_directories(at.parent_path());
  // Opening a FIFO for reading blocks until a writer appears, so these cases show that the search
  // passes over such entries instead of hanging.
  ASSERT_EQ(mkfifo(at.c_str(), 0600), 0);
}

class DebuglinkSearch : public ::testing::TestWithParam<search_case> {};

TEST_P(DebuglinkSearch, FindsTheFileWithTheRightCrc) {
  const search_case& c = GetParam();
  temp_dir t;
  system_dir_override sys(t);
  fs::path prog = t.at("bin/prog");
  fs::copy_file(fixture("prog"), prog);
  // The canonical form keeps the expected paths equal to the ones the search builds, even when the
  // temporary directory is reached through a link.
  const search_dirs d{t.path, fs::canonical(prog.parent_path()).string(), sys.dir,
                      (t.path / "global").string()};
  // Files are placed before the program is opened, so the search sees them on its first and only
  // call.
  c.setup(d);
  object o(prog.string());
  EXPECT_EQ(located(orx_locate_debuglink_file(o.abfd, d.global.c_str())), c.expected(d));
}

std::string in_bin(const search_dirs& d) { return (d.root / "bin/prog.debug").string(); }
std::string in_dot_debug(const search_dirs& d) {
  return (d.root / "bin/.debug/prog.debug").string();
}
std::string none(const search_dirs&) { return ""; }

// Candidates beside the program, then in bin/.debug, then below the system directory (plain and
// /usr), then below the global directory. Each case fills one or more of them.
const search_case search_cases[] = {
    {"beside", [](const search_dirs& d) { copy_debug(in_bin(d)); }, in_bin},
    {"wrong_crc_beside_then_dot_debug",
     [](const search_dirs& d) {
       // Copying the program itself to prog.debug puts a file of the right name but the wrong CRC
       // there, so the search must go on to bin/.debug.
       fs::copy_file(fixture("prog"), in_bin(d));
       copy_debug(in_dot_debug(d));
     },
     in_dot_debug},
    {"system_dir_below_real_path",
     [](const search_dirs& d) { copy_debug(d.system + d.real_bin + "/prog.debug"); },
     [](const search_dirs& d) { return d.system + d.real_bin + "/prog.debug"; }},
    {"system_usr_dir_below_real_path",
     [](const search_dirs& d) { copy_debug(d.system + "/usr" + d.real_bin + "/prog.debug"); },
     [](const search_dirs& d) { return d.system + "/usr" + d.real_bin + "/prog.debug"; }},
    {"global_dir_below_real_path",
     [](const search_dirs& d) { copy_debug(d.global + d.real_bin + "/prog.debug"); },
     [](const search_dirs& d) { return d.global + d.real_bin + "/prog.debug"; }},
    {"nowhere", [](const search_dirs&) {}, none},
    {"fifo_is_skipped",
     [](const search_dirs& d) {
       make_fifo(in_bin(d));
       copy_debug(in_dot_debug(d));
     },
     in_dot_debug},
    {"directory_is_skipped",
     [](const search_dirs& d) {
       fs::create_directories(in_bin(d));
       copy_debug(in_dot_debug(d));
     },
     in_dot_debug},
    {"device_is_skipped",
     [](const search_dirs& d) {
       // The link leads to a character device, which is not a regular file and would never reach
       // end of file. The search must skip it.
       fs::create_symlink("/dev/zero", in_bin(d));
       copy_debug(in_dot_debug(d));
     },
     in_dot_debug},
    {"only_files_that_cannot_be_read",
     [](const search_dirs& d) {
       // Every candidate exists but none is a regular file: a FIFO, a device link and a directory.
       // The search therefore returns nothing.
       make_fifo(in_bin(d));
       fs::create_directories(fs::path(in_dot_debug(d)).parent_path());
       fs::create_symlink("/dev/zero", in_dot_debug(d));
       fs::create_directories(d.global + d.real_bin + "/prog.debug");
     },
     none},
};

// gtest needs parameter names of letters, digits and underscores, hence the underscored case
// names.
std::string search_case_name(const ::testing::TestParamInfo<search_case>& info) {
  return info.param.name;
}

INSTANTIATE_TEST_SUITE_P(Cases, DebuglinkSearch, ::testing::ValuesIn(search_cases),
                         search_case_name);

TEST(DebugaltlinkSearch, AcceptsAnyRegularFileOfThatName) {
  temp_dir t;
  system_dir_override sys(t);
  fs::path prog = t.at("bin/prog");
  fs::copy_file(fixture("prog"), prog);
  object o(prog.string());
  const std::string global = (t.path / "global").string();

  // Nothing is placed yet, so nothing is found.
  EXPECT_EQ(located(orx_locate_debugaltlink_file(o.abfd, global.c_str())), "");
  // A FIFO beside the program does not count as a file.
  make_fifo(t.at("bin/prog.alt"));
  EXPECT_EQ(located(orx_locate_debugaltlink_file(o.abfd, global.c_str())), "");
  // An empty file: the identifier it would carry is not compared.
  { std::ofstream(t.at("bin/.debug/prog.alt")); }
  EXPECT_EQ(located(orx_locate_debugaltlink_file(o.abfd, global.c_str())),
            (t.path / "bin/.debug/prog.alt").string());
}

TEST(BuildIdSearch, FindsTheFileUnderBuildIdOfTheGlobalDirectory) {
  temp_dir t;
  system_dir_override sys(t);
  const std::string global = (t.path / "global").string();
  object o(fixture("prog"));
  // The first identifier byte names the subdirectory ("76"). The remaining seven bytes, in
  // lowercase hex, name the file, with ".debug" appended.
  const std::string wanted = global + "/.build-id/76/6f5707ef6ca5b4.debug";

  EXPECT_EQ(located(orx_locate_build_id_file(o.abfd, global.c_str())), "");
  // A FIFO, then an object with another identifier, are refused.
  fs::create_directories(fs::path(wanted).parent_path());
  make_fifo(wanted);
  EXPECT_EQ(located(orx_locate_build_id_file(o.abfd, global.c_str())), "");
  fs::remove(wanted);
  // notes.o has a different identifier, so a regular file in the right place is still refused.
  fs::copy_file(fixture("notes.o"), wanted);
  EXPECT_EQ(located(orx_locate_build_id_file(o.abfd, global.c_str())), "");
  // Overwrites the decoy with the real debug file, whose identifier matches.
  copy_debug(wanted);
  EXPECT_EQ(located(orx_locate_build_id_file(o.abfd, global.c_str())), wanted);
  // A trailing '/' on the global directory adds none.
  EXPECT_EQ(located(orx_locate_build_id_file(o.abfd, (global + "/").c_str())), wanted);
}

TEST(BuildIdSearch, WithoutIdentifierOrNameFailsWithTheirErrors) {
  object big(fixture("big.o"));
  // The error is cleared first, so the check below sees only what this call set.
  orx_set_error(orx_err_none);
  EXPECT_EQ(orx_locate_build_id_file(big.abfd, nullptr), nullptr);
  EXPECT_EQ(orx_last_error(), orx_err_no_debug_section);

  object o(fixture("prog"));
  // The name is put back before the object's destructor closes the descriptor. Without a name, the
  // build-identifier search fails with a bad-operation error, and the debug-link search also
  // fails.
  const char* name = o.abfd->file_name;
  o.abfd->file_name = nullptr;
  orx_set_error(orx_err_none);
  EXPECT_EQ(orx_locate_build_id_file(o.abfd, nullptr), nullptr);
  EXPECT_EQ(orx_last_error(), orx_err_bad_operation);
  EXPECT_EQ(orx_locate_debuglink_file(o.abfd, nullptr), nullptr);
  o.abfd->file_name = name;
}

TEST(BuildId, ReturnsTheRecordTheReaderCached) {
  object o(fixture("prog"));
  const struct orx_build_id* id = orx_build_id(o.abfd);
  ASSERT_NE(id, nullptr);
  // The identifier is the same record the ELF reader stored on the descriptor, not a copy.
  EXPECT_EQ(id, o.abfd->build_id);
  EXPECT_EQ(std::vector<orx_byte>(id->data, id->data + id->size), prog_build_id);
}

TEST(BuildId, SkipsOtherNotesOfTheSection) {
  object o(fixture("notes.o"));
  // Dropping the cached record forces the identifier to be read from the note section. The test
  // then shows it is cached again at 315.
  o.abfd->build_id = nullptr;
  const struct orx_build_id* id = orx_build_id(o.abfd);
  ASSERT_NE(id, nullptr);
  ASSERT_EQ(id->size, 16u);
  // The identifier in notes.o holds the bytes 0 to 15 in order, after notes of other kinds that
  // must be passed over.
  for (unsigned i = 0; i < 16; ++i) EXPECT_EQ(id->data[i], i);
  EXPECT_EQ(o.abfd->build_id, id);
}

// The note of the program patched in memory; the record the ELF reader cached is dropped so that
// the identifier is read from the section.
struct note_case {
  const char* name;
  std::function<void(elf_test::image& i, std::size_t note, unsigned section)> patch;
  // An empty vector means the reader must give no identifier and report a bad operation.
  std::vector<orx_byte> expected;  // empty: no identifier
};

class BuildIdNote : public ::testing::TestWithParam<note_case> {};

TEST_P(BuildIdNote, ReadsOnlyWhatTheSectionHolds) {
  const note_case& c = GetParam();
  elf_test::image i{file_bytes(fixture("prog"))};
  const unsigned section = i.find_section(".note.qrv.build-id");
  ASSERT_NE(section, 0u);
  // The patches write into the note at this file offset.
  const std::size_t note = i.section_field(section, elf_test::image::sh_offset);
  c.patch(i, note, section);
  object o("prog", i.bytes);
  // Without this the cached record from load time would be returned, and the patch would never be
  // read.
  o.abfd->build_id = nullptr;
  const struct orx_build_id* id = orx_build_id(o.abfd);
  if (c.expected.empty()) {
    EXPECT_EQ(id, nullptr);
    EXPECT_EQ(orx_last_error(), orx_err_bad_operation);
  } else {
    ASSERT_NE(id, nullptr);
    EXPECT_EQ(std::vector<orx_byte>(id->data, id->data + id->size), c.expected);
  }
}

// ELF note layout: name size at offset 0, descriptor size at 4, type at 8, then the name from 12.
// The patches shrink the descriptor, grow it past the eight identifier bytes or to a huge size,
// change the name size, a name byte or the type, or cut the section short. Only a descriptor that
// still fits yields bytes.
const note_case note_cases[] = {
    {"unchanged", [](elf_test::image&, std::size_t, unsigned) {}, prog_build_id},
    {"three_bytes",
     [](elf_test::image& i, std::size_t n, unsigned) { i.put32(n + 4, 3); },
     {0x76, 0x6f, 0x57}},
    {"empty_descriptor",
     [](elf_test::image& i, std::size_t n, unsigned) { i.put32(n + 4, 0); },
     {}},
    {"descriptor_past_section",
     [](elf_test::image& i, std::size_t n, unsigned) { i.put32(n + 4, 9); },
     {}},
    {"descriptor_huge",
     [](elf_test::image& i, std::size_t n, unsigned) { i.put32(n + 4, 0xfffffff0); },
     {}},
    {"name_huge", [](elf_test::image& i, std::size_t n, unsigned) { i.put32(n, 0xfffffffd); }, {}},
    {"name_size_5", [](elf_test::image& i, std::size_t n, unsigned) { i.put32(n, 5); }, {}},
    {"other_owner", [](elf_test::image& i, std::size_t n, unsigned) { i.bytes[n + 14] = 'W'; }, {}},
    {"other_type", [](elf_test::image& i, std::size_t n, unsigned) { i.put32(n + 8, 4); }, {}},
    {"section_cut_short",
     [](elf_test::image& i, std::size_t, unsigned s) {
       // Shrinks the section header's size to 20 bytes so the note no longer fits inside it.
       i.set_section_field(s, elf_test::image::sh_size, 20);
     },
     {}},
};

std::string note_case_name(const ::testing::TestParamInfo<note_case>& info) {
  return info.param.name;
}

// Each case becomes a test named after its name field.
INSTANTIATE_TEST_SUITE_P(Cases, BuildIdNote, ::testing::ValuesIn(note_cases), note_case_name);

}  // namespace
