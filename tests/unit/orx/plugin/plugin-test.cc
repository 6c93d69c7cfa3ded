// The compiler-plugin vector with the test plugin (tests/fixtures/plugin/test-plugin.c): what a
// plugin reports outlives the plugin, unknown definition kinds, host files shared by archive
// members, the object-only temporary file, plugin directories and the open-file limit.
#include "orx/plugin/plugin.h"

#include <dirent.h>
#include <fcntl.h>
#include <gtest/gtest.h>
#include <sys/resource.h>
#include <sys/stat.h>
#include <sys/wait.h>
#include <unistd.h>

#include <cstdarg>
#include <cstdio>
#include <cstdlib>
#include <string>
#include <vector>

#include "tests/unit/orx/archive/archive-test-support.h"

using archive_test::scratch_dir;
namespace ab = archive_builder;

namespace {

// Both the test plugin and the prebuilt mixed-*.o inputs used by the temporary-file test are read
// from this build-time fixture directory.
const std::string fixtures = SYMSCAN_BUILD_FIXTURES "/plugin/";
const std::string test_plugin = fixtures + "test-plugin.so";
// Every input written for the test plugin starts with this line, followed by "symbol" lines that
// each give a name and three numbers.
const std::string magic = "SYMSCAN-TEST-IR\n";

// capture_report fills this vector and count_assertion raises the counter; SetUp clears both, so
// counts never carry over from one test to the next.
std::vector<std::string> reports;
int assertions = 0;

// Formats each report into a fixed 1024-byte buffer, so vsnprintf truncates longer text and at
// most 1023 characters reach reports.
void capture_report(const char* format, va_list args) {
  char text[1024];
  std::vsnprintf(text, sizeof text, format, args);
  reports.push_back(text);
}
// This assertion hook only counts: it ignores the file, the line and the text, so a failed
// internal assertion lets the test go on and be checked.
void count_assertion(const char*, const char*, const char*, int) { ++assertions; }

// The total includes "." and ".." and the descriptor opendir itself holds, but callers only
// compare two counts, so these fixed extras cancel out; without /proc the result is 0.
std::size_t open_descriptors() {
  std::size_t n = 0;
  if (DIR* d = opendir("/proc/self/fd")) {
    while (readdir(d)) ++n;
    closedir(d);
  }
  return n;
}

// Unlike open_descriptors, this skips "." and "..", so an empty directory gives 0 and any leftover
// temporary file gives a non-zero count.
std::size_t entries_in(const std::string& dir) {
  std::size_t n = 0;
  if (DIR* d = opendir(dir.c_str())) {
    while (dirent* e = readdir(d))
      if (std::string(e->d_name) != "." && std::string(e->d_name) != "..") ++n;
    closedir(d);
  }
  return n;
}

// The plugin state is process-wide: every test starts and ends without plugins.
class Plugin : public ::testing::Test {
 protected:
  // Plugins are reset before the hooks are installed, and the previous hooks are saved so TearDown
  // can restore them after every test.
  void SetUp() override {
    _orx_plugin_reset();
    reports.clear();
    assertions = 0;
    previous_report_ = orx_set_report_hook(capture_report);
    previous_assert_ = orx_set_assert_hook(count_assertion);
  }
  // Resetting again drops any plugin this test loaded, so the next test still starts without
  // plugins.
  void TearDown() override {
    _orx_plugin_reset();
    orx_set_report_hook(previous_report_);
    orx_set_assert_hook(previous_assert_);
  }
  // Opens `path` as the lister does (target "plugin") and recognises it as an object.
  static orx* open_object(const std::string& path) {
    // The "plugin" target selects plugin_vec, as the first test checks; if recognition fails the
    // descriptor is closed here, so callers only ever see nullptr.
    orx* abfd = orx_open_read(path.c_str(), "plugin");
    if (abfd && !orx_recognize(abfd, orx_kind_object, nullptr)) {
      (void)orx_close(abfd);
      return nullptr;
    }
    return abfd;
  }
  static std::vector<asymbol*> symbols_of(orx* abfd) {
    // The bound is a byte count for the pointer table, and dividing by sizeof(asymbol*) gives the
    // number of slots; for example a bound of 24 with 8-byte pointers gives 3 slots.
    long bound = orx_symbol_table_bound(abfd);
    EXPECT_GT(bound, 0);
    std::vector<asymbol*> table(static_cast<std::size_t>(bound) / sizeof(asymbol*));
    // The count read back can be smaller than the number of slots; a negative count has already
    // failed the EXPECT and becomes an empty vector, so no huge resize is attempted.
    long n = orx_read_symbol_table(abfd, table.data());
    EXPECT_GE(n, 0);
    table.resize(n < 0 ? 0 : static_cast<std::size_t>(n));
    return table;
  }

 private:
  // These stay null until SetUp stores the hooks it replaced, and TearDown puts those hooks back.
  orx_report_hook previous_report_ = nullptr;
  orx_assert_hook previous_assert_ = nullptr;
};

}  // namespace

TEST_F(Plugin, ReportedNamesLiveInTheDescriptorsPool) {
  // The test plugin overwrites and frees its names as soon as add-symbols returns, and is
  // unloaded before the symbols are read.
  scratch_dir dir;
  // "first" has 0 as its first number and is expected as 'T'; "second" has 2 and is expected as
  // 'U'.
  std::string path = dir.file("two.ir", magic + "symbol first 0 0 0\nsymbol second 2 0 0\n");
  ASSERT_TRUE(orx_plugin_choose(test_plugin.c_str()));
  orx* abfd = open_object(path);
  ASSERT_NE(abfd, nullptr);
  EXPECT_EQ(abfd->target, &plugin_vec);
  EXPECT_EQ(abfd->plugin_state, 1u);
  std::vector<asymbol*> symbols = symbols_of(abfd);
  ASSERT_EQ(symbols.size(), 2u);
  EXPECT_STREQ(symbols[0]->name, "first");
  EXPECT_STREQ(symbols[1]->name, "second");
  // owns checks that the pointer lies inside abfd's pool, so a name that STREQ accepts but that
  // lives anywhere else still fails here.
  EXPECT_TRUE(abfd->pool->owns(symbols[0]->name));
  EXPECT_TRUE(abfd->pool->owns(symbols[1]->name));
  EXPECT_EQ(orx_symbol_class_letter(abfd, symbols[0]), 'T');
  EXPECT_EQ(orx_symbol_class_letter(abfd, symbols[1]), 'U');
  EXPECT_TRUE(orx_close(abfd));
  // A successful claim must produce no report at all.
  EXPECT_TRUE(reports.empty());
}

TEST_F(Plugin, DefinitionKindAboveFourIsAnAssertionAndListsAsUndefined) {
  scratch_dir dir;
  // Both kinds, 5 and 200, are above four, while their other numbers differ (0 0 against 2 1), so
  // the result is shown not to depend on those numbers.
  std::string path = dir.file("odd.ir", magic + "symbol odd 5 0 0\nsymbol odder 200 2 1\n");
  ASSERT_TRUE(orx_plugin_choose(test_plugin.c_str()));
  orx* abfd = open_object(path);
  ASSERT_NE(abfd, nullptr);
  std::vector<asymbol*> symbols = symbols_of(abfd);
  ASSERT_EQ(symbols.size(), 2u);
  for (asymbol* s : symbols) {
    // The symbol is kept and listed as undefined, with no flags, instead of being dropped from the
    // table.
    EXPECT_EQ(s->flags, 0u);
    EXPECT_TRUE(orx_is_und_section(s->section));
    EXPECT_EQ(orx_symbol_class_letter(abfd, s), 'U');
  }
  // Each symbol fails the assertion once for its flags and once for its section.
  EXPECT_EQ(assertions, 4);
  EXPECT_TRUE(orx_close(abfd));
}

TEST_F(Plugin, ArchiveMembersShareOneHostFileWhateverTheirNumber) {
  scratch_dir dir;
  // With 300 members, any descriptor held per member would show up as growth in open_descriptors
  // long before the loop ends.
  std::string bytes(ab::magic);
  for (int i = 0; i < 300; ++i)
    bytes += ab::member("m" + std::to_string(i) + ".ir",
                        magic + "symbol member_" + std::to_string(i) + " 0 0 0\n");
  std::string path = dir.file("many.a", bytes);
  ASSERT_TRUE(orx_plugin_choose(test_plugin.c_str()));
  // This count is taken before the archive is opened, so the last check proves that closing the
  // archive releases every descriptor it and its members used.
  std::size_t before = open_descriptors();
  orx* archive = orx_open_read(path.c_str(), "plugin");
  ASSERT_NE(archive, nullptr);
  ASSERT_TRUE(orx_recognize(archive, orx_kind_archive, nullptr));
  std::size_t with_archive = open_descriptors();
  orx* previous = nullptr;
  int listed = 0;
  // previous is the position passed to find the next member, so it is closed only after the next
  // member has been returned.
  while (orx* member = orx_next_archive_member(archive, previous)) {
    if (previous) (void)orx_close(previous);
    previous = member;
    ASSERT_TRUE(orx_recognize(member, orx_kind_object, nullptr)) << listed;
    ASSERT_EQ(symbols_of(member).size(), 1u);
    // After each member's claim the archive's plugin descriptor is still open and has no users,
    // and the descriptor count stays flat, so one descriptor serves all 300 members.
    EXPECT_NE(archive->plugin_fd, -1);
    EXPECT_EQ(archive->plugin_fd_users, 0u);
    // The archive's own stream and the one descriptor kept for the plugins.
    EXPECT_EQ(open_descriptors(), with_archive + 1) << listed;
    ++listed;
  }
  EXPECT_EQ(listed, 300);
  if (previous) (void)orx_close(previous);
  EXPECT_TRUE(orx_close(archive));
  EXPECT_EQ(open_descriptors(), before);
}

TEST_F(Plugin, ThinArchiveMembersAreFilesOfTheirOwn) {
  scratch_dir dir;
  std::string table;
  std::string headers;
  // Each member's bytes sit in a separate file. The archive holds only headers named "/<offset>"
  // into the "//" name table; "t0.ir/\n" is 7 characters long, so t1's header is "/7".
  for (int i = 0; i < 40; ++i) {
    std::string name = "t" + std::to_string(i) + ".ir";
    std::string text = magic + "symbol thin_" + std::to_string(i) + " 0 0 0\n";
    dir.file(name, text);
    // The header records the size of the external file, even though those bytes are never stored
    // inside the archive.
    headers += ab::header("/" + std::to_string(table.size()), text.size());
    table += name + "/\n";
  }
  std::string path =
      dir.file("thin.a", std::string(ab::thin_magic) + ab::member("//", table) + headers);
  ASSERT_TRUE(orx_plugin_choose(test_plugin.c_str()));
  std::size_t before = open_descriptors();
  orx* archive = orx_open_read(path.c_str(), "plugin");
  ASSERT_NE(archive, nullptr);
  ASSERT_TRUE(orx_recognize(archive, orx_kind_archive, nullptr));
  ASSERT_TRUE(archive->thin_archive);
  orx* previous = nullptr;
  int listed = 0;
  while (orx* member = orx_next_archive_member(archive, previous)) {
    if (previous) (void)orx_close(previous);
    previous = member;
    ASSERT_TRUE(orx_recognize(member, orx_kind_object, nullptr));
    ASSERT_EQ(symbols_of(member).size(), 1u);
    // Neither the member nor the archive holds a plugin descriptor, because each thin member is
    // opened as a file of its own.
    EXPECT_EQ(member->plugin_fd, -1);
    EXPECT_EQ(archive->plugin_fd, -1);
    ++listed;
  }
  EXPECT_EQ(listed, 40);
  if (previous) (void)orx_close(previous);
  EXPECT_TRUE(orx_close(archive));
  EXPECT_EQ(open_descriptors(), before);
}

TEST_F(Plugin, ClosingAnArchiveClosesItsPluginDescriptorEvenWhenItIsZero) {
  scratch_dir dir;
  std::string path = dir.file("one.a", std::string(ab::magic) + ab::member("a.ir", magic));
  // Stdin is saved first, then descriptor 0 is made an open file, so that a plugin_fd of 0 refers
  // to a real descriptor whose closing can be seen.
  int saved_stdin = dup(0);
  ASSERT_GE(saved_stdin, 0);
  int file = open(path.c_str(), O_RDONLY);
  ASSERT_GE(file, 0);
  ASSERT_EQ(dup2(file, 0), 0);
  close(file);
  orx* archive = orx_open_read(path.c_str(), "plugin");
  ASSERT_NE(archive, nullptr);
  ASSERT_TRUE(orx_recognize(archive, orx_kind_archive, nullptr));
  // Setting plugin_fd to 0 means orx_close must treat 0 as a valid descriptor; -1 is the value the
  // other tests expect when no descriptor is held.
  archive->plugin_fd = 0;
  EXPECT_TRUE(orx_close(archive));
  // F_GETFD returns -1 on a descriptor that is not open, which proves orx_close released
  // descriptor 0.
  EXPECT_EQ(fcntl(0, F_GETFD), -1);
  // Stdin is put back so the later tests in this process still have it.
  ASSERT_EQ(dup2(saved_stdin, 0), 0);
  close(saved_stdin);
}

TEST_F(Plugin, ObjectOnlyTemporaryFileNeverOutlivesTheClaim) {
  scratch_dir dir;
  std::string temporary = dir.dir("tmp");
  // TMPDIR is saved and pointed at an empty subdirectory, so any temporary file made during a
  // claim is seen by entries_in.
  const char* old = std::getenv("TMPDIR");
  std::string saved = old ? old : "";
  setenv("TMPDIR", temporary.c_str(), 1);
  ASSERT_TRUE(orx_plugin_choose(test_plugin.c_str()));
  struct expectation {
    const char* file;
    std::size_t symbols;
    std::size_t reports;
  };
  // Each row gives a fixture, the symbol count it must yield and the number of reports expected;
  // every row expected to give one report still yields two symbols.
  const expectation table[] = {
      {"mixed.o", 8, 0},           {"mixed-empty.o", 2, 1},
      {"mixed-truncated.o", 2, 1}, {"mixed-not-object.o", 2, 1},
      {"mixed-nested.o", 3, 0},
  };
  for (const expectation& row : table) {
    reports.clear();
    orx* abfd = open_object(fixtures + row.file);
    ASSERT_NE(abfd, nullptr) << row.file;
    std::vector<asymbol*> symbols = symbols_of(abfd);
    EXPECT_EQ(symbols.size(), row.symbols) << row.file;
    // Every name must be owned by the pool, whichever fixture it came from.
    for (asymbol* s : symbols) EXPECT_TRUE(abfd->pool->owns(s->name)) << row.file << " " << s->name;
    EXPECT_EQ(reports.size(), row.reports) << row.file;
    // The directory is checked before orx_close, so the temporary file must already be gone once
    // the claim ends, not only when the descriptor closes.
    EXPECT_EQ(entries_in(temporary), 0u) << row.file;
    EXPECT_TRUE(orx_close(abfd));
  }
  // TMPDIR is unset when it was unset before, because setting it to an empty string would not
  // restore the same environment.
  if (old)
    setenv("TMPDIR", saved.c_str(), 1);
  else
    unsetenv("TMPDIR");
}

TEST_F(Plugin, PluginsAreFoundBesideTheProgram) {
  scratch_dir dir;
  // bin/prog sits beside lib/orx-plugins, and no orx_plugin_choose is called, so the plugin can
  // only be found through the program's path.
  dir.dir("bin");
  std::string program = dir.file("bin/prog", "#!/bin/sh\n");
  chmod(program.c_str(), 0755);
  dir.dir("lib");
  dir.dir("lib/orx-plugins");
  {
    // Copies the built plugin's bytes into lib/orx-plugins under the same file name.
    FILE* in = std::fopen(test_plugin.c_str(), "rb");
    ASSERT_NE(in, nullptr);
    std::string bytes;
    char buffer[65536];
    while (std::size_t n = std::fread(buffer, 1, sizeof buffer, in)) bytes.append(buffer, n);
    std::fclose(in);
    dir.file("lib/orx-plugins/test-plugin.so", bytes);
  }
  // A file in the directory that is not a plugin must be passed over without a report, as the
  // empty reports check at the end shows.
  dir.file("lib/orx-plugins/README", "not a plugin\n");
  std::string input = dir.file("found.ir", magic + "symbol found 0 0 0\n");

  orx_plugin_program_name(program.c_str());
  // Setting the program name loads nothing; the plugin list appears only once the first
  // recognition runs.
  EXPECT_FALSE(plugin_list_present());
  orx* abfd = open_object(input);
  ASSERT_NE(abfd, nullptr);
  EXPECT_TRUE(plugin_list_present());
  ASSERT_EQ(symbols_of(abfd).size(), 1u);
  EXPECT_TRUE(orx_close(abfd));
  EXPECT_TRUE(reports.empty());
}

TEST_F(Plugin, WithoutPluginDirectoriesNothingIsClaimedAndNothingSaid) {
  scratch_dir dir;
  dir.dir("bin");
  std::string program = dir.file("bin/prog", "#!/bin/sh\n");
  chmod(program.c_str(), 0755);
  std::string input = dir.file("lonely.ir", magic + "symbol lonely 0 0 0\n");
  // No lib/orx-plugins directory exists, so recognition must fail as unrecognised, leave no plugin
  // list and issue no report.
  orx_plugin_program_name(program.c_str());
  orx* abfd = orx_open_read(input.c_str(), "plugin");
  ASSERT_NE(abfd, nullptr);
  EXPECT_FALSE(orx_recognize(abfd, orx_kind_object, nullptr));
  EXPECT_EQ(orx_last_error(), orx_err_unrecognised);
  EXPECT_FALSE(plugin_list_present());
  EXPECT_TRUE(orx_close(abfd));
  EXPECT_TRUE(reports.empty());
}

TEST_F(Plugin, RunningOutOfDescriptorsRaisesTheSoftLimitOnce) {
  scratch_dir dir;
  std::string input = dir.file("limit.ir", magic);
  struct rlimit saved;
  ASSERT_EQ(getrlimit(RLIMIT_NOFILE, &saved), 0);
  // The test lowers the soft limit to 64 and expects it raised to the hard limit, so it is skipped
  // when the hard limit is unlimited or not above 64.
  if (saved.rlim_max == RLIM_INFINITY || saved.rlim_max <= 64) GTEST_SKIP();
  // Every descriptor below the lowered soft limit is taken, so the first open fails.
  std::vector<int> fillers;
  // open returns the lowest free descriptor, so once it returns 63, every descriptor from 0 to 63
  // is taken.
  for (;;) {
    int fd = open("/dev/null", O_RDONLY);
    if (fd < 0) break;
    fillers.push_back(fd);
    if (fd >= 63) break;
  }
  struct rlimit low = saved;
  low.rlim_cur = 64;
  ASSERT_EQ(setrlimit(RLIMIT_NOFILE, &low), 0);
  // The first open must fail at the soft limit of 64; a result of 64 or more shows the soft limit
  // was raised and the open retried.
  int fd = _orx_plugin_open_input(input.c_str());
  struct rlimit after;
  // The limit is read before it is restored, so the raised value is still there to check.
  ASSERT_EQ(getrlimit(RLIMIT_NOFILE, &after), 0);
  if (fd >= 0) close(fd);
  // The fillers are closed and the limit restored before any EXPECT, so a failure never leaves the
  // process without descriptors.
  for (int f : fillers) close(f);
  ASSERT_EQ(setrlimit(RLIMIT_NOFILE, &saved), 0);
  EXPECT_GE(fd, 64);
  EXPECT_EQ(after.rlim_cur, saved.rlim_max);
  EXPECT_TRUE(reports.empty());
}

TEST_F(Plugin, RunningOutOfDescriptorsBeyondTheHardLimitIsReported) {
  scratch_dir dir;
  std::string input = dir.file("limit.ir", magic);
  struct rlimit saved;
  ASSERT_EQ(getrlimit(RLIMIT_NOFILE, &saved), 0);
  std::vector<int> fillers;
  for (;;) {
    int fd = open("/dev/null", O_RDONLY);
    if (fd < 0) break;
    fillers.push_back(fd);
    if (fd >= 63) break;
  }
  // Lowering the hard limit is for good without privileges, so this runs in a child.
  pid_t child = fork();
  ASSERT_GE(child, 0);
  if (child == 0) {
    // With soft and hard limits both at 64 nothing can be raised, so the open must fail with
    // exactly one report in this text.
    struct rlimit low = {64, 64};
    if (setrlimit(RLIMIT_NOFILE, &low) != 0) _exit(2);
    int fd = _orx_plugin_open_input(input.c_str());
    // The child's reports vector is its own copy, and its gtest failures would not reach the
    // parent, so the verdict travels only through the exit status.
    _exit(fd < 0 && reports.size() == 1 &&
                  reports[0] ==
                      "plugin framework: out of file descriptors. Try using fewer "
                      "objects/archives\n"
              ? 0
              : 1);
  }
  int status = 0;
  ASSERT_EQ(waitpid(child, &status, 0), child);
  // The parent closes its fillers only after the child has ended, since _exit releases the child's
  // own copies.
  for (int f : fillers) close(f);
  EXPECT_TRUE(WIFEXITED(status));
  EXPECT_EQ(WEXITSTATUS(status), 0);
}
