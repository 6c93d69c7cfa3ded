// Archive members: recognition, headers in every layout, long names, member I/O, the member
// cache, member status and malformed headers.
#include <string>
#include <vector>

#include "tests/unit/orx/archive/archive-test-support.h"

using namespace archive_test;
namespace ab = archive_builder;

namespace {

// Thin archive members are named by paths under this directory, so the expected names are built
// from it.
std::string fixture_dir() { return std::string(SYMSCAN_BUILD_FIXTURES) + "/archive"; }

struct fixture_case {
  const char* file;
  bool has_map;
  bool thin;
  std::vector<std::string> names;  // thin members are prefixed with the fixture directory
};

class ArchiveFixtureWalk : public testing::TestWithParam<fixture_case> {};

TEST_P(ArchiveFixtureWalk, ListsMembersInOrder) {
  const fixture_case& c = GetParam();
  // Recognition must succeed for every layout in the list below.
  orx* ar = open_archive(build_fixture(c.file));
  ASSERT_NE(ar, nullptr) << orx_error_text(orx_last_error());
  EXPECT_EQ(ar->kind, static_cast<unsigned>(orx_kind_archive));
  EXPECT_EQ(ar->has_archive_map != 0, c.has_map);
  EXPECT_EQ(ar->thin_archive != 0, c.thin);
  std::vector<std::string> expected;
  // Thin-archive members are reported by their file path, so the expected names get the fixture
  // directory in front.
  for (const auto& n : c.names) expected.push_back(c.thin ? fixture_dir() + "/" + n : n);
  walk_result w = walk(ar);
  EXPECT_EQ(w.names, expected);
  EXPECT_EQ(w.end, orx_err_end_of_archive);
  EXPECT_TRUE(orx_close(ar));
}

// Six fixtures: GNU with and without a map, BSD, thin, and ordinary and thin archives of text
// images.
INSTANTIATE_TEST_SUITE_P(
    Layouts, ArchiveFixtureWalk,
    testing::Values(
        fixture_case{"gnu.a", true, false, {"alpha.o", "a_very_long_member_name.o"}},
        fixture_case{"gnu-nomap.a", false, false, {"alpha.o", "a_very_long_member_name.o"}},
        // A BSD map stored under a "#1/12" inline name is none of the map forms: it is listed
        // as a member; the other BSD-4.4 names are read from the member data.
        fixture_case{"bsd.a", false, false, {"__.SYMDEF", "alpha.o", "a_very_long_member_name.o"}},
        fixture_case{"thin.a", true, true, {"alpha.o", "sub/nested.o"}},
        fixture_case{"text.a", false, false, {"one.srec", "two.sym", "three.hex"}},
        fixture_case{"text-thin.a", false, true, {"one.srec", "three.hex"}}));

// An empty string comes back when the file cannot be opened, so a missing fixture file makes the
// comparison below fail unless the member is also empty.
std::string read_file(const std::string& path) {
  std::string out;
  FILE* f = std::fopen(path.c_str(), "rb");
  if (!f) return out;
  char buf[4096];
  std::size_t n;
  while ((n = std::fread(buf, 1, sizeof buf, f)) > 0) out.append(buf, n);
  std::fclose(f);
  return out;
}

}  // namespace

TEST(ArchiveMembers, DataOfEveryMemberIsTheStoredFile) {
  // one.srec has odd length: the padding byte after it is skipped.
  for (const char* archive : {"text.a", "text-thin.a", "gnu.a", "bsd.a"}) {
    orx* ar = open_archive(build_fixture(archive));
    ASSERT_NE(ar, nullptr) << archive;
    orx* last = nullptr;
    int seen = 0;
    while (orx* m = orx_next_archive_member(ar, last)) {
      if (last) {
        EXPECT_TRUE(orx_close(last));
      }
      last = m;
      // Thin-archive members carry a directory path. Only the part after the last slash names the
      // fixture file.
      std::string base = m->file_name;
      if (base.rfind('/') != std::string::npos) base = base.substr(base.rfind('/') + 1);
      // bsd.a lists its map as a member, which is not a fixture file. `last` is already set, so
      // the next pass still closes it, but it is not counted.
      if (base == "__.SYMDEF") continue;
      EXPECT_EQ(member_bytes(m), read_file(fixture_dir() + "/" + base)) << archive << ": " << base;
      ++seen;
    }
    if (last) {
      EXPECT_TRUE(orx_close(last));
    }
    // At least two real members must be compared per archive, so a walk that stops early cannot
    // pass.
    EXPECT_GE(seen, 2) << archive;
    EXPECT_TRUE(orx_close(ar));
  }
}

TEST(ArchiveMembers, MemberIsRecognisedWithTheArchiveVector) {
  orx* ar = open_archive(build_fixture("text.a"));
  ASSERT_NE(ar, nullptr);
  // The first member of text.a is one.srec.
  orx* m = orx_next_archive_member(ar, nullptr);
  ASSERT_NE(m, nullptr);
  // The member records the archive it came from, and reports the archive's file name as its
  // archive file name.
  EXPECT_EQ(m->archive, ar);
  EXPECT_EQ(orx_get_archive_filename(m), ar->file_name);
  // The member is recognised with no target given, and it ends up with the archive's own vector.
  ASSERT_TRUE(orx_recognize(m, orx_kind_object, nullptr));
  EXPECT_EQ(m->target, &little_vec());
  EXPECT_NE(orx_find_section(m, ".sec1"), nullptr);
  EXPECT_TRUE(orx_close(m));
  EXPECT_TRUE(orx_close(ar));
}

TEST(ArchiveMembers, MemberInheritsCompressionFlags) {
  orx* ar = open_archive(build_fixture("text.a"));
  ASSERT_NE(ar, nullptr);
  // Sets one flag the member must inherit and one it must not.
  ar->flags |= FILE_DECOMPRESS | FILE_HAS_SYMBOLS;
  orx* m = orx_next_archive_member(ar, nullptr);
  ASSERT_NE(m, nullptr);
  EXPECT_TRUE(m->flags & FILE_DECOMPRESS);
  // FILE_HAS_SYMBOLS describes the archive itself, so it does not pass to members.
  EXPECT_FALSE(m->flags & FILE_HAS_SYMBOLS);
  EXPECT_TRUE(orx_close(ar));  // the member is still cached: the archive closes it
}

TEST(ArchiveMembers, LongNamesComeFromTheTable) {
  scratch_dir dir;
  // Offset 0: a name with a backslash separator ending in "/\n"; offset 16: a name ending in a
  // bare newline; offset 30: a plain long name.
  std::string table = "sub\\dir/file.o/\nxnot_this_one\nlonger_than_fifteen.o/\n";
  // The long-name table is stored as the "//" member. The three members refer to it as "/0", "/30"
  // and "/16", in that file order.
  std::string bytes = std::string(ab::magic) + ab::member("//", table) + ab::member("/0", "AA") +
                      ab::member("/30", "BB") + ab::member("/16", "CC");
  orx* ar = open_archive(dir.file("long.a", bytes));
  ASSERT_NE(ar, nullptr);
  walk_result w = walk(ar);
  // The walk follows member order, not table offsets. The backslash becomes a slash, and the
  // trailing "/" and the newline are not part of any name.
  EXPECT_EQ(w.names,
            (std::vector<std::string>{"sub/dir/file.o", "longer_than_fifteen.o", "xnot_this_one"}));
  EXPECT_EQ(w.end, orx_err_end_of_archive);
  EXPECT_TRUE(orx_close(ar));
}

TEST(ArchiveMembers, Bsd44InlineNameIsTakenFromTheData) {
  scratch_dir dir;
  std::string bytes =
      std::string(ab::magic) + ab::header("#1/12", 20) + "twelve_bytes" + "DATA1234";
  orx* ar = open_archive(dir.file("bsd44.a", bytes));
  ASSERT_NE(ar, nullptr);
  orx* m = orx_next_archive_member(ar, nullptr);
  ASSERT_NE(m, nullptr);
  EXPECT_STREQ(m->file_name, "twelve_bytes");
  EXPECT_EQ(member_bytes(m), "DATA1234");
  // The data begins after the 8-byte magic, the 60-byte header and the 12-byte inline name, so
  // header_origin is 80.
  EXPECT_EQ(m->header_origin, 8u + 60u + 12u);
  struct stat st;
  ASSERT_EQ(orx_archive_stat_member(m, &st), 0);
  // The size reported is the data size, 8: the header's 20 minus the 12-byte name.
  EXPECT_EQ(st.st_size, 8);
  // The single member is the last one. Asking for the next one ends with end-of-archive.
  EXPECT_EQ(orx_next_archive_member(ar, m), nullptr);
  EXPECT_EQ(orx_last_error(), orx_err_end_of_archive);
  EXPECT_TRUE(orx_close(m));
  EXPECT_TRUE(orx_close(ar));
}

TEST(ArchiveMembers, PlainNamesAreCutAtSlashSpaceOrNul) {
  scratch_dir dir;
  // A name with an embedded NUL followed by more characters and a slash.
  std::string nul_name = std::string("ab\0cd/", 6);
  std::string bytes = std::string(ab::magic) + ab::member("x y.o/", "1") +
                      ab::member("plain", "2") + ab::member(nul_name, "3") +
                      ab::member("fifteen_chars_x.o", "4");
  orx* ar = open_archive(dir.file("plain.a", bytes));
  ASSERT_NE(ar, nullptr);
  walk_result w = walk(ar);
  // A slash ends "x y.o", so its inner space is kept. "plain" ends where the space padding starts,
  // "ab" at the NUL, and the 17-character name keeps only its first 15 characters.
  EXPECT_EQ(w.names, (std::vector<std::string>{"x y.o", "plain", "ab", "fifteen_chars_x"}));
  EXPECT_TRUE(orx_close(ar));
}

TEST(ArchiveMembers, MagicOnlyArchiveHasNoMembers) {
  scratch_dir dir;
  // Only the magic, with no members.
  orx* ar = open_archive(dir.file("empty.a", std::string(ab::magic)));
  ASSERT_NE(ar, nullptr);
  EXPECT_FALSE(ar->has_archive_map);
  // Finding no members is an orderly end, not an error.
  EXPECT_EQ(orx_next_archive_member(ar, nullptr), nullptr);
  EXPECT_EQ(orx_last_error(), orx_err_end_of_archive);
  EXPECT_TRUE(orx_close(ar));
}

TEST(ArchiveMembers, WrongMagicIsNotAnArchive) {
  scratch_dir dir;
  for (const std::string& bytes :
       {std::string("!<arch>"), std::string("!<arcH>\nxxxxxxxx"), std::string("")}) {
    orx* abfd = open_with(dir.file("bad.a", bytes));
    ASSERT_NE(abfd, nullptr);
    EXPECT_FALSE(recognize_directly(abfd));
    EXPECT_EQ(orx_last_error(), orx_err_wrong_format);
    // A failed recognition leaves no format data on the descriptor.
    EXPECT_EQ(abfd->format_data, nullptr);
    EXPECT_TRUE(orx_close(abfd));
  }
}

TEST(ArchiveMembers, StatReadsEachFieldWithinItsWidth) {
  scratch_dir dir;
  ab::header_fields h;
  h.name = "m/";
  h.date = "123456789012";  // runs into the uid field, which must not be read with it
  h.uid = "654321";
  h.gid = "42";
  h.mode = "100755";
  // Each field is filled so that a reader which did not stop at a field's width would read the
  // wrong value.
  h.size = "4";
  std::string bytes = std::string(ab::magic) + ab::header(h) + "data";
  orx* ar = open_archive(dir.file("stat.a", bytes));
  ASSERT_NE(ar, nullptr);
  orx* m = orx_next_archive_member(ar, nullptr);
  ASSERT_NE(m, nullptr);
  struct stat st;
  ASSERT_EQ(orx_archive_stat_member(m, &st), 0);
  EXPECT_EQ(st.st_mtime, 123456789012);
  EXPECT_EQ(st.st_uid, 654321u);
  EXPECT_EQ(st.st_gid, 42u);
  // The mode field is read as octal, so "100755" gives 0100755. The other fields are decimal.
  EXPECT_EQ(st.st_mode, 0100755u);
  EXPECT_EQ(st.st_size, 4);
  EXPECT_TRUE(orx_close(m));
  EXPECT_TRUE(orx_close(ar));

  // With the uid field empty, stat fails with -1 instead of returning zero for it.
  h.uid = "";  // a field without digits
  ar = open_archive(dir.file("stat2.a", std::string(ab::magic) + ab::header(h) + "data"));
  ASSERT_NE(ar, nullptr);
  m = orx_next_archive_member(ar, nullptr);
  ASSERT_NE(m, nullptr);
  EXPECT_EQ(orx_archive_stat_member(m, &st), -1);
  // `m` was not closed before this, so closing the archive closes it from the cache.
  EXPECT_TRUE(orx_close(ar));

  // A plain file that is not an archive member.
  orx* plain = open_with(dir.file("plain", "x"));
  ASSERT_NE(plain, nullptr);
  EXPECT_EQ(orx_archive_stat_member(plain, &st), -1);
  // Asking for member status on a non-member sets orx_err_bad_operation.
  EXPECT_EQ(orx_last_error(), orx_err_bad_operation);
  EXPECT_TRUE(orx_close(plain));
}

// ---------------------------------------------------------------------------------------------
// Malformed member headers end the walk with the error that found them.

namespace {

struct malformed_case {
  const char* label;
  std::string bytes;
  std::vector<std::string> names;  // members listed before the walk ends
  orx_error_type end;
};

// A header with only the name and size set. The other fields keep the builder's defaults.
ab::header_fields fields(const char* name, const char* size) {
  ab::header_fields h;
  h.name = name;
  h.size = size;
  return h;
}

std::vector<malformed_case> malformed_cases() {
  std::string m = std::string(ab::magic);
  ab::header_fields bad_terminator = fields("a/", "2");
  // Replaces the two-byte terminator that closes a member header.
  bad_terminator.terminator = "`x";
  // A header shorter than 60 bytes, a size that cannot be fully read, and a name past the file all
  // end the walk with end-of-archive. A terminator, size or long-name reference that is present
  // but wrong ends it with orx_err_bad_archive.
  return {
      {"BadTerminator", m + ab::header(bad_terminator) + "xx", {}, orx_err_bad_archive},
      {"SizeNotANumber", m + ab::header(fields("a/", "abc")) + "xx", {}, orx_err_bad_archive},
      {"SizeAfterGoodMember",
       m + ab::member("a/", "xx") + ab::header(fields("b/", " ")),
       {"a"},
       orx_err_bad_archive},
      {"TruncatedHeader",
       m + ab::member("a/", "xx") + std::string(30, ' '),
       {"a"},
       orx_err_end_of_archive},
      {"LongNameBeyondTable",
       m + ab::member("//", "abc/\n") + ab::member("/5", "xx"),
       {},
       orx_err_bad_archive},
      {"LongNameWithoutDigits",
       m + ab::member("//", "abc/\n") + ab::member("/x", "xx"),
       {},
       orx_err_bad_archive},
      {"Bsd44NameLongerThanData",
       m + ab::header("#1/30", 20) + std::string(20, 'n'),
       {},
       orx_err_bad_archive},
      {"Bsd44NameBeyondFile", m + ab::header("#1/9", 9) + "abc", {}, orx_err_end_of_archive},
      // The largest size the field holds: the next header lies far beyond the file.
      {"HugeSize",
       m + ab::header(fields("a/", "9999999999")) + "xx",
       {"a"},
       orx_err_end_of_archive},
      {"TruncatedData", m + ab::header(fields("a/", "100")) + "xx", {"a"}, orx_err_end_of_archive},
  };
}

class ArchiveMalformedHeader : public testing::TestWithParam<malformed_case> {};

TEST_P(ArchiveMalformedHeader, EndsTheWalk) {
  const malformed_case& c = GetParam();
  scratch_dir dir;
  // Each archive is still recognised. The damage shows only when the walk reaches it.
  orx* ar = open_archive(dir.file("bad.a", c.bytes));
  ASSERT_NE(ar, nullptr) << orx_error_text(orx_last_error());
  walk_result w = walk(ar);
  // Members before the damaged header are still listed. In HugeSize and TruncatedData the damaged
  // member itself is listed before the walk stops.
  EXPECT_EQ(w.names, c.names);
  EXPECT_EQ(w.end, c.end) << orx_error_text(w.end);
  EXPECT_TRUE(orx_close(ar));
}

INSTANTIATE_TEST_SUITE_P(Headers, ArchiveMalformedHeader, testing::ValuesIn(malformed_cases()),
                         [](const testing::TestParamInfo<malformed_case>& info) {
                           return std::string(info.param.label);
                         });

}  // namespace

TEST(ArchiveRecognition, UnreadableLongNameTableRejectsTheArchive) {
  scratch_dir dir;
  // The long-name table claims 100 bytes, but only five are present.
  std::string bytes = std::string(ab::magic) + ab::header("//", 100) + "short";
  orx* abfd = open_with(dir.file("bad.a", bytes));
  ASSERT_NE(abfd, nullptr);
  EXPECT_FALSE(recognize_directly(abfd));
  // Recognition rejects the archive as a whole instead of failing later in the walk.
  EXPECT_EQ(orx_last_error(), orx_err_wrong_format);
  EXPECT_EQ(abfd->format_data, nullptr);
  EXPECT_FALSE(abfd->has_archive_map);
  EXPECT_TRUE(orx_close(abfd));
}

// With a map and the default target, the first member decides between a full match and a
// fall-back one.
TEST(ArchiveRecognition, FirstMemberOfAnotherFormatMarksAFallBack) {
  scratch_dir dir;
  std::string srec = "S00600004844521B\nS107100001020304DE\nS9031000EC\n";
  // An Intel HEX image, which the S-record vector does not read.
  std::string ihex = ":0400000001020304F2\n:00000001FF\n";
  struct row {
    std::string data;
    bool foreign;
  };
  // A first member in S-record form must give a full match. A first member in Intel HEX form must
  // give the fall-back.
  for (const row& r : {row{srec, false}, row{ihex, true}}) {
    std::string bytes = ab::make_archive({{"first.o", r.data, {"sym"}}, {"second.o", srec, {}}},
                                         ab::map_kind::coff);
    orx* abfd = open_with(dir.file("fb.a", bytes));
    ASSERT_NE(abfd, nullptr);
    // The first-member check happens only when the default target was used.
    abfd->default_target_used = 1;
    // The error is preset, so a full match, which leaves it untouched, can be told apart from a
    // fall-back, which sets orx_err_wrong_member_format.
    orx_set_error(orx_err_wrong_format);
    ASSERT_TRUE(recognize_directly(abfd));
    EXPECT_TRUE(abfd->has_archive_map);
    EXPECT_EQ(orx_last_error() == orx_err_wrong_member_format, r.foreign);
    // The member opened for the check is not cached.
    EXPECT_EQ(_orx_archive_cached_member(
                  abfd, static_cast<archive_data*>(abfd->format_data)->first_member_position),
              nullptr);
    EXPECT_TRUE(orx_close(abfd));
  }
}

TEST(ArchiveRecognition, ExplicitTargetSkipsTheFirstMemberCheck) {
  scratch_dir dir;
  std::string ihex = ":0400000001020304F2\n:00000001FF\n";
  // The same foreign first member, but the target was named explicitly, because
  // default_target_used is left unset.
  std::string bytes = ab::make_archive({{"first.o", ihex, {"sym"}}}, ab::map_kind::coff);
  orx* abfd = open_with(dir.file("x.a", bytes));
  ASSERT_NE(abfd, nullptr);
  orx_set_error(orx_err_wrong_format);
  ASSERT_TRUE(recognize_directly(abfd));
  // The preset error survives unchanged, which shows the first member was never checked.
  EXPECT_EQ(orx_last_error(), orx_err_wrong_format);
  EXPECT_TRUE(orx_close(abfd));
}

// ---------------------------------------------------------------------------------------------
// The member cache.

TEST(ArchiveMemberCache, SameMemberIsHandedOutOnce) {
  orx* ar = open_archive(build_fixture("gnu.a"));
  ASSERT_NE(ar, nullptr);
  orx* by_index = orx_member_at_index(ar, 2);  // gamma, in the second member
  ASSERT_NE(by_index, nullptr);
  orx* first = orx_next_archive_member(ar, nullptr);
  ASSERT_NE(first, nullptr);
  EXPECT_NE(first, by_index);
  // Stepping on from the first member reaches the second member's header, which is the same
  // position gamma's index opened. The cached descriptor is returned instead of a new one.
  orx* second = orx_next_archive_member(ar, first);
  EXPECT_EQ(second, by_index);
  // Index 0 is alpha, in the first member, which is already cached as `first`.
  EXPECT_EQ(orx_member_at_index(ar, 0), first);
  EXPECT_TRUE(orx_close(first));
  // A closed member leaves the cache; opening it again makes a new descriptor.
  file_ptr first_position = static_cast<archive_data*>(ar->format_data)->first_member_position;
  EXPECT_EQ(_orx_archive_cached_member(ar, first_position), nullptr);
  orx* again = orx_next_archive_member(ar, nullptr);
  ASSERT_NE(again, nullptr);
  // The new descriptor now takes the cache slot at the same header position.
  EXPECT_EQ(_orx_archive_cached_member(ar, first_position), again);
  // Members still open are closed with the archive.
  EXPECT_TRUE(orx_close(ar));
}

TEST(ArchiveMemberCache, ManyMembersStayDistinct) {
  scratch_dir dir;
  std::vector<ab::member_spec> members;
  // Three hundred members with data lengths 0 to 6 bytes, so both odd and even sizes (with
  // padding) occur throughout. make_archive is given map_kind::none.
  for (int i = 0; i < 300; ++i)
    members.push_back(
        {"m" + std::to_string(i), std::string(static_cast<std::size_t>(i % 7), 'x'), {}});
  orx* ar = open_archive(dir.file("many.a", ab::make_archive(members, ab::map_kind::none)));
  ASSERT_NE(ar, nullptr);
  std::vector<orx*> opened;
  orx* last = nullptr;
  while (orx* m = orx_next_archive_member(ar, last)) {
    opened.push_back(m);
    last = m;
  }
  ASSERT_EQ(opened.size(), 300u);
  for (std::size_t i = 0; i < opened.size(); ++i) {
    EXPECT_EQ(opened[i]->file_name, "m" + std::to_string(i));
    // The cache key is the member's header position: header_origin minus the 60-byte header. The
    // short names have no inline part.
    EXPECT_EQ(_orx_archive_cached_member(ar, static_cast<file_ptr>(opened[i]->header_origin - 60)),
              opened[i]);
  }
  // Close every other member first; the archive closes the rest.
  for (std::size_t i = 0; i < opened.size(); i += 2) EXPECT_TRUE(orx_close(opened[i]));
  EXPECT_TRUE(orx_close(ar));
}

// A member recognised by a vector whose close does not know archives must still leave the cache
// when it is closed, or closing the archive would close it a second time.
TEST(ArchiveMemberCache, MemberOfAnotherVectorLeavesTheCacheWhenClosed) {
  orx* ar = open_archive(build_fixture("text.a"));
  ASSERT_NE(ar, nullptr);
  orx* first = orx_next_archive_member(ar, nullptr);
  ASSERT_NE(first, nullptr);
  // The second member of text.a is two.sym, which the archive's S-record vector does not read.
  orx* m = orx_next_archive_member(ar, first);  // two.sym
  ASSERT_NE(m, nullptr);
  EXPECT_TRUE(orx_close(first));
  // The key is taken now, because `m` is no longer usable after it is closed.
  file_ptr position = static_cast<file_ptr>(m->header_origin - 60);
  ASSERT_TRUE(orx_recognize(m, orx_kind_object, nullptr));
  // The member ends up with a vector other than the archive's, so its close is not the
  // archive-aware close.
  ASSERT_NE(m->target, &little_vec());
  EXPECT_TRUE(orx_close(m));
  ASSERT_EQ(_orx_archive_cached_member(ar, position), nullptr)
      << "closing a descriptor must take it out of its archive's member cache";
  // The close succeeds only if `m` was taken out of the cache. Otherwise it would be closed a
  // second time here.
  EXPECT_TRUE(orx_close(ar));
}
