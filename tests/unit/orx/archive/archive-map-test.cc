// Archive symbol maps: the three forms, the map walk, the member each entry names, and maps
// whose sizes, counts or offsets do not hold.
#include <string>
#include <vector>

#include "tests/unit/orx/archive/archive-test-support.h"

using namespace archive_test;
namespace ab = archive_builder;

namespace {

// A small S-record image used as member data throughout; the vector from the support header reads
// S-record objects, so members built from it can be opened and recognised.
const std::string srec = "S00600004844521B\nS107100001020304DE\nS9031000EC\n";

// Three members, each with the symbols it defines, in the form make_archive takes. The second name
// is longer than the vector's 15-character limit, so it has to go through the long-name table. Its
// data is one byte longer than the others, so the members do not all have the same size.
std::vector<ab::member_spec> three_members() {
  return {{"first.o", srec, {"alpha", "beta"}},
          {"a_long_second_member.o", srec + "x", {"gamma"}},
          {"third.o", srec, {"delta", "epsilon"}}};
}

// The map entries as (name, member name) pairs, the member found through member_at_index.
std::vector<std::pair<std::string, std::string>> map_of(orx* ar) {
  // Each pair is a map entry's symbol name with the name of the member opened from that entry's
  // index.
  std::vector<std::pair<std::string, std::string>> out;
  armap_entry* e = nullptr;
  // Starting from -1 yields the first entry. Each call returns the next index and points `e` at
  // that entry, and it returns -1 once the last entry is passed.
  for (long i = orx_armap_next(ar, -1, &e); i >= 0; i = orx_armap_next(ar, i, &e)) {
    // The member is not closed here. It stays in the archive's member cache, where the later
    // names_of(ar, false) call finds it open, and closing the archive closes it.
    orx* m = orx_member_at_index(ar, i);
    out.emplace_back(e->name, m ? m->file_name : "<none>");
  }
  return out;
}

// The same pairs with the member named by orx_armap_member_name, which opens no member of an
// ordinary archive: with `none_open`, no member may be open afterwards.
std::vector<std::pair<std::string, std::string>> names_of(orx* ar, bool none_open = true) {
  // Built like map_of, but the member name comes without asking for a member descriptor.
  std::vector<std::pair<std::string, std::string>> out;
  armap_entry* e = nullptr;
  for (long i = orx_armap_next(ar, -1, &e); i >= 0; i = orx_armap_next(ar, i, &e)) {
    const char* member = orx_armap_member_name(ar, i);
    out.emplace_back(e->name, member ? member : "<none>");
    // The cache is looked up by the entry's member_position, which is the position of the member's
    // header. Thin archives are not checked.
    if (none_open && !ar->thin_archive) {
      EXPECT_EQ(_orx_archive_cached_member(ar, e->member_position), nullptr);
    }
  }
  return out;
}

// The map lists entries in member order, and each member's symbols in their given order. That
// gives five entries at indexes 0 to 4, with "epsilon" last at index 4.
const std::vector<std::pair<std::string, std::string>> expected_three = {
    {"alpha", "first.o"},
    {"beta", "first.o"},
    {"gamma", "a_long_second_member.o"},
    {"delta", "third.o"},
    {"epsilon", "third.o"}};

// One parameter per map form. `big_endian` selects both the byte order the builder writes and the
// vector the archive is opened with, so that the header slots match the stored words.
struct form_case {
  const char* label;
  ab::map_kind kind;
  bool big_endian;
};

class ArchiveMapForms : public testing::TestWithParam<form_case> {};

// Every map form must name the same members, whether the name comes from the map alone or from an
// opened member, and none of the forms may show up in the member walk.
TEST_P(ArchiveMapForms, EntriesNameTheirMembers) {
  const form_case& c = GetParam();
  scratch_dir dir;
  std::string bytes = ab::make_archive(three_members(), c.kind, c.big_endian);
  // Without the big-endian vector, a big-endian BSD map would be read with the wrong byte order.
  orx* ar = open_archive(dir.file("map.a", bytes), c.big_endian ? big_vec() : little_vec());
  ASSERT_NE(ar, nullptr) << orx_error_text(orx_last_error());
  EXPECT_TRUE(ar->has_archive_map);
  // Runs before any member is open, so the no-open check inside names_of is meaningful here.
  EXPECT_EQ(names_of(ar), expected_three);
  // This opens every member by index and leaves all three in the cache for the next line.
  EXPECT_EQ(map_of(ar), expected_three);
  // Once a member is open, its own name is the answer.
  EXPECT_EQ(names_of(ar, false), expected_three);
  // The walk starts after the map and the long-name table.
  walk_result w = walk(ar);
  // The map member and the long-name table member are not listed. Only the three real members
  // appear, in file order.
  EXPECT_EQ(w.names, (std::vector<std::string>{"first.o", "a_long_second_member.o", "third.o"}));
  // The walk ends with an end-of-archive error, not with any other failure.
  EXPECT_EQ(w.end, orx_err_end_of_archive);
  EXPECT_TRUE(orx_close(ar));
}

// Five cases: COFF, SYM64, BSD in both byte orders, and the sorted BSD 4.4 form. The label becomes
// the test-name suffix.
INSTANTIATE_TEST_SUITE_P(
    Forms, ArchiveMapForms,
    testing::Values(form_case{"Coff", ab::map_kind::coff, false},
                    form_case{"Sym64", ab::map_kind::sym64, false},
                    form_case{"BsdLittle", ab::map_kind::bsd, false},
                    form_case{"BsdBig", ab::map_kind::bsd, true},
                    form_case{"Bsd44Sorted", ab::map_kind::bsd44_sorted, false}),
    [](const testing::TestParamInfo<form_case>& info) { return std::string(info.param.label); });

}  // namespace

// The prebuilt GNU fixture has a map where both "alpha" and "beta_long_symbol_name" point to
// alpha.o.
TEST(ArchiveMap, FixtureMapNamesTheDefiningMembers) {
  orx* ar = open_archive(build_fixture("gnu.a"));
  ASSERT_NE(ar, nullptr);
  const std::vector<std::pair<std::string, std::string>> expected = {
      {"alpha", "alpha.o"},
      {"beta_long_symbol_name", "alpha.o"},
      {"gamma", "a_very_long_member_name.o"}};
  // Name lookup alone must agree with the names of the members actually opened.
  EXPECT_EQ(names_of(ar), expected);
  EXPECT_EQ(map_of(ar), expected);
  EXPECT_TRUE(orx_close(ar));
}

// A thin archive's map must give the same three names whether or not the members are opened.
// names_of skips the cache check for thin archives.
TEST(ArchiveMap, ThinMembersAreNamedByTheirFiles) {
  orx* ar = open_archive(build_fixture("thin.a"));
  ASSERT_NE(ar, nullptr);
  std::vector<std::pair<std::string, std::string>> names = names_of(ar);
  EXPECT_EQ(names.size(), 3u);
  EXPECT_EQ(names, map_of(ar));
  // A second call, after map_of has opened the members, must still match.
  EXPECT_EQ(names_of(ar), names);
  EXPECT_TRUE(orx_close(ar));
}

TEST(ArchiveMap, WalkEndsAfterTheLastEntry) {
  scratch_dir dir;
  // The COFF map of three_members has five entries, at indexes 0 to 4.
  orx* ar = open_archive(dir.file("m.a", ab::make_archive(three_members(), ab::map_kind::coff)));
  ASSERT_NE(ar, nullptr);
  armap_entry* e = nullptr;
  // Asking for the entry after index 3 gives index 4, which is the last entry.
  EXPECT_EQ(orx_armap_next(ar, 3, &e), 4);
  EXPECT_STREQ(e->name, "epsilon");
  // The error is cleared first, so the next check shows that stepping past the end leaves no error
  // behind. This differs from an archive without a map, where orx_err_bad_operation is set.
  orx_set_error(orx_err_none);
  EXPECT_EQ(orx_armap_next(ar, 4, &e), -1);
  EXPECT_EQ(orx_last_error(), orx_err_none);
  // A start index far past the end, or a negative one other than -1, also returns -1.
  EXPECT_EQ(orx_armap_next(ar, 1L << 40, &e), -1);
  EXPECT_EQ(orx_armap_next(ar, -7, &e), -1);
  // Indexes outside the map open nothing.
  for (long bad : {-1L, 5L, 1L << 40}) {
    orx_set_error(orx_err_none);
    EXPECT_EQ(orx_member_at_index(ar, bad), nullptr);
    EXPECT_EQ(orx_last_error(), orx_err_bad_operation);
    orx_set_error(orx_err_none);
    EXPECT_EQ(orx_armap_member_name(ar, bad), nullptr);
    EXPECT_EQ(orx_last_error(), orx_err_bad_operation);
  }
  EXPECT_TRUE(orx_close(ar));
}

TEST(ArchiveMap, ArchiveWithoutMapHasNoIndex) {
  // gnu-nomap.a has members but no map.
  orx* ar = open_archive(build_fixture("gnu-nomap.a"));
  ASSERT_NE(ar, nullptr);
  armap_entry* e = nullptr;
  // Without a map, even the first request fails, and it sets orx_err_bad_operation. An orderly end
  // of the map sets no error, as the previous test shows.
  EXPECT_EQ(orx_armap_next(ar, -1, &e), -1);
  EXPECT_EQ(orx_last_error(), orx_err_bad_operation);
  EXPECT_EQ(orx_member_at_index(ar, 0), nullptr);
  EXPECT_TRUE(orx_close(ar));
}

TEST(ArchiveMap, FewerNamesThanEntriesGiveEmptyNames) {
  scratch_dir dir;
  // Four positions but only two names; the second name has no terminating NUL.
  std::string data;
  // A hand-made COFF map: a big-endian count of 4, four zero member offsets, then the string area.
  ab::put_be32(data, 4);
  for (int i = 0; i < 4; ++i) ab::put_be32(data, 0);
  // Seven bytes: "one", its NUL, and "two" with no NUL after it.
  data += std::string("one\0two", 7);
  // The "/" member holds the map, and "x/" is an ordinary member after it.
  std::string bytes = std::string(ab::magic) + ab::member("/", data) + ab::member("x/", srec);
  orx* ar = open_archive(dir.file("few.a", bytes));
  ASSERT_NE(ar, nullptr);
  auto* d = static_cast<archive_data*>(ar->format_data);
  ASSERT_EQ(d->map_entry_count, 4);
  EXPECT_STREQ(d->map_entries[0].name, "one");
  // "two" is still read, bounded by the end of the map data rather than by a terminator.
  EXPECT_STREQ(d->map_entries[1].name, "two");
  // Entries that have no name left in the string area get an empty name, not an error.
  EXPECT_STREQ(d->map_entries[2].name, "");
  EXPECT_STREQ(d->map_entries[3].name, "");
  EXPECT_TRUE(orx_close(ar));
}

// An archive with two "/" map members keeps only the first map.
TEST(ArchiveMap, SecondSlashMapIsSkipped) {
  scratch_dir dir;
  std::string first = ab::coff_map_data({{"alpha", 0}});
  std::string second = ab::coff_map_data({{"other", 0}, {"more", 0}});
  std::string bytes = std::string(ab::magic) + ab::member("/", first) + ab::member("/", second) +
                      ab::member("x.o/", srec);
  orx* ar = open_archive(dir.file("two.a", bytes));
  ASSERT_NE(ar, nullptr);
  auto* d = static_cast<archive_data*>(ar->format_data);
  // One entry means the reader used the first map and did not merge in the two entries of the
  // second.
  ASSERT_EQ(d->map_entry_count, 1);
  EXPECT_STREQ(d->map_entries[0].name, "alpha");
  walk_result w = walk(ar);
  // The second map is skipped rather than listed, so the walk sees only x.o.
  EXPECT_EQ(w.names, std::vector<std::string>{"x.o"});
  EXPECT_TRUE(orx_close(ar));
}

// A second map header declares the largest size its field holds, 9999999999, but only two data
// bytes follow.
TEST(ArchiveMap, HostileSecondMapSizeCannotWrapTheWalk) {
  scratch_dir dir;
  ab::header_fields h;
  h.name = "/";
  h.size = "9999999999";
  std::string bytes = std::string(ab::magic) + ab::member("/", ab::coff_map_data({{"a", 0}})) +
                      ab::header(h) + "xx";
  orx* ar = open_archive(dir.file("hostile.a", bytes));
  ASSERT_NE(ar, nullptr);
  auto* d = static_cast<archive_data*>(ar->format_data);
  // The first member is placed past the declared size. Stepping over the second map therefore
  // moves forward and does not wrap back into the file.
  EXPECT_GT(d->first_member_position, 9999999999);
  walk_result w = walk(ar);
  // Nothing lies at that far position, so the walk finds no member and ends with end-of-archive
  // instead of failing some other way.
  EXPECT_TRUE(w.names.empty());
  EXPECT_EQ(w.end, orx_err_end_of_archive);
  EXPECT_TRUE(orx_close(ar));
}

TEST(ArchiveMap, MemberPositionsOutsideTheFileOpenNothing) {
  scratch_dir dir;
  // Three SYM64 entries: one position far past the end of the file, one all-ones value, and
  // position 9, which is one byte into the map's header (the magic takes bytes 0 to 7).
  std::string map = ab::map64_data({{"far", 1ull << 40}, {"negative", ~0ull}, {"inside", 9}});
  std::string bytes =
      std::string(ab::magic) + ab::member("/SYM64/", map) + ab::member("x.o/", srec);
  orx* ar = open_archive(dir.file("far.a", bytes));
  ASSERT_NE(ar, nullptr);
  // The first two positions cannot be opened: one lies past the file, and the all-ones value is
  // named as negative.
  EXPECT_EQ(orx_member_at_index(ar, 0), nullptr);
  EXPECT_EQ(orx_member_at_index(ar, 1), nullptr);
  // Position 9 is inside the map's header: no valid member header there.
  EXPECT_EQ(orx_member_at_index(ar, 2), nullptr);
  EXPECT_EQ(orx_last_error(), orx_err_bad_archive);
  // Naming fails exactly where opening does.
  for (long i : {0L, 1L, 2L}) EXPECT_EQ(orx_armap_member_name(ar, i), nullptr) << i;
  walk_result w = walk(ar);
  // Member positions that do not hold in the map do not disturb the ordinary walk.
  EXPECT_EQ(w.names, std::vector<std::string>{"x.o"});
  EXPECT_TRUE(orx_close(ar));
}

TEST(ArchiveMap, BsdNamesEndInsideTheMap) {
  scratch_dir dir;
  // The last name runs to the end of the map without a NUL.
  std::string data = ab::bsd_map_data({{"alpha", 0}, {"omega", 0}}, false);
  // Drops the final NUL, so "omega" runs to the end of the map data.
  data.pop_back();
  std::string bytes =
      std::string(ab::magic) + ab::member("__.SYMDEF", data) + ab::member("x/", srec);
  orx* ar = open_archive(dir.file("bsd.a", bytes));
  ASSERT_NE(ar, nullptr);
  auto* d = static_cast<archive_data*>(ar->format_data);
  ASSERT_EQ(d->map_entry_count, 2);
  // The name is bounded by the map's end and still reads as "omega".
  EXPECT_STREQ(d->map_entries[1].name, "omega");
  EXPECT_TRUE(orx_close(ar));
}

// Maps that do not hold make the archive unrecognisable; the map reader's own code is what a
// direct call leaves before recognition turns it into "file in wrong format".
namespace {

// One malformed-map case. `reader_error` is the code the map reader leaves when it is called
// directly.
struct bad_map_case {
  const char* label;
  std::string bytes;
  orx_error_type reader_error;
};

// An archive holding the named map member with `data`, followed by one ordinary member.
std::string with_map(const char* name, const std::string& data) {
  return std::string(ab::magic) + ab::member(name, data) + ab::member("x/", srec);
}

std::vector<bad_map_case> bad_map_cases() {
  // A BSD map whose little-endian array size is 12, which is not a whole number of 8-byte entries,
  // followed by 16 zero bytes.
  std::string bsd12;
  ab::put_32(bsd12, 12, false);
  bsd12 += std::string(16, '\0');
  std::string bsd_offset = ab::bsd_map_data({{"a", 0}}, false);
  bsd_offset[4] = 50;  // the name offset, beyond the strings
  std::string bsd_big_array;
  // 0x7ffffff8 is a multiple of 8, but only eight bytes of data follow, so the array cannot fit.
  ab::put_32(bsd_big_array, 0x7ffffff8, false);
  bsd_big_array += std::string(8, '\0');
  std::string coff_count;
  // A count of 1000 COFF offsets, while only 12 bytes follow the count word.
  ab::put_be32(coff_count, 1000);
  coff_count += std::string(12, '\0');
  std::string sym64_count;
  // 2^61 eight-byte offsets make 2^64 bytes, which does not fit in 64 bits.
  ab::put_be64(sym64_count, 1ull << 61);
  sym64_count += std::string(16, '\0');
  std::string sym64_wrap;
  // 0x1fffffffffffffff offsets of 8 bytes take 2^64 - 8 bytes. Adding the 8-byte count word wraps
  // to 0.
  ab::put_be64(sym64_wrap, 0x1fffffffffffffffull);
  std::string sym64_short;
  // A count of 3 offsets needs 24 bytes, but only 8 follow.
  ab::put_be64(sym64_short, 3);
  sym64_short += std::string(8, '\0');
  // The first "Too small" cases give the map fewer bytes than its size or count words need. The
  // "BeyondFile" cases declare 500 bytes of map where only 8 are present. TruncatedMapName stops
  // before a full member header.
  return {
      {"BsdArrayNotMultipleOf8", with_map("__.SYMDEF", bsd12), orx_err_wrong_format},
      {"BsdArrayBeyondData", with_map("__.SYMDEF", bsd_big_array), orx_err_wrong_format},
      {"BsdNameOffsetOutside", with_map("__.SYMDEF", bsd_offset), orx_err_bad_archive},
      {"BsdTooSmall", with_map("__.SYMDEF", "1234567"), orx_err_bad_archive},
      {"BsdBeyondFile", std::string(ab::magic) + ab::header("__.SYMDEF", 500) + "xxxxxxxx",
       orx_err_truncated},
      {"CoffCountBeyondData", with_map("/", coff_count), orx_err_bad_archive},
      {"CoffTooSmall", with_map("/", "ab"), orx_err_bad_archive},
      {"CoffBeyondFile", std::string(ab::magic) + ab::header("/", 500) + std::string(8, '\0'),
       orx_err_bad_archive},
      {"Sym64CountTooLarge", with_map("/SYM64/", sym64_count), orx_err_bad_archive},
      {"Sym64CountWraps", with_map("/SYM64/", sym64_wrap), orx_err_bad_archive},
      {"Sym64CountBeyondData", with_map("/SYM64/", sym64_short), orx_err_bad_archive},
      {"Sym64Empty", with_map("/SYM64/", "1234"), orx_err_bad_archive},
      {"TruncatedMapName", std::string(ab::magic) + "/SYM64/", orx_err_truncated},
  };
}

class ArchiveBadMap : public testing::TestWithParam<bad_map_case> {};

TEST_P(ArchiveBadMap, RejectsTheArchive) {
  const bad_map_case& c = GetParam();
  scratch_dir dir;
  std::string path = dir.file("bad.a", c.bytes);

  orx* abfd = open_with(path);
  ASSERT_NE(abfd, nullptr);
  // Builds the archive data by hand so the map reader can run without recognition.
  // first_member_position 8 is just past the magic, where the map header sits.
  auto* d = pool_new<archive_data>(abfd);
  ASSERT_NE(d, nullptr);
  d->first_member_position = 8;
  abfd->format_data = d;
  abfd->kind = orx_kind_archive;
  // The reader must fail, with its own error and with no entries or map flag left behind.
  EXPECT_FALSE(read_any_archive_map(abfd));
  EXPECT_EQ(orx_last_error(), c.reader_error) << orx_error_text(orx_last_error());
  EXPECT_EQ(d->map_entries, nullptr);
  EXPECT_FALSE(abfd->has_archive_map);
  // Restores the unrecognised state that open_with left, so the close does not take this
  // hand-built data for a recognised archive.
  abfd->format_data = nullptr;
  abfd->kind = orx_kind_unknown;
  EXPECT_TRUE(orx_close(abfd));

  // Second pass: recognising the same file reports every map failure as orx_err_wrong_format, and
  // it leaves no format data and no map flag.
  abfd = open_with(path);
  ASSERT_NE(abfd, nullptr);
  EXPECT_FALSE(recognize_directly(abfd));
  EXPECT_EQ(orx_last_error(), orx_err_wrong_format);
  EXPECT_EQ(abfd->format_data, nullptr);
  EXPECT_FALSE(abfd->has_archive_map);
  EXPECT_TRUE(orx_close(abfd));
}

INSTANTIATE_TEST_SUITE_P(Maps, ArchiveBadMap, testing::ValuesIn(bad_map_cases()),
                         [](const testing::TestParamInfo<bad_map_case>& info) {
                           return std::string(info.param.label);
                         });

}  // namespace

// A BSD 4.4 inline name marks a map only when the name is "__.SYMDEF".
TEST(ArchiveMap, Bsd44NameOtherThanSymdefIsNoMap) {
  scratch_dir dir;
  // Exactly 20 bytes of name, matching "#1/20", then eight bytes of member data. The header size
  // of 28 counts both.
  std::string data = std::string("not_a_symdef_name_20", 20) + "payload!";
  std::string bytes = std::string(ab::magic) + ab::header("#1/20", data.size()) + data;
  orx* ar = open_archive(dir.file("m.a", bytes));
  ASSERT_NE(ar, nullptr);
  EXPECT_FALSE(ar->has_archive_map);
  walk_result w = walk(ar);
  // The member is listed under its inline name, and its data is not taken for a map.
  EXPECT_EQ(w.names, std::vector<std::string>{"not_a_symdef_name_20"});
  EXPECT_TRUE(orx_close(ar));
}
