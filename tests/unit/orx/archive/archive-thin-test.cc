// Thin archives: members named by path, members inside nested archives, and the names that must
// not be followed (non-regular files, archives naming themselves or each other).
#include <string>
#include <vector>

#include "tests/unit/orx/archive/archive-test-support.h"

using namespace archive_test;
namespace ab = archive_builder;

namespace {

const std::string srec = "S00600004844521B\nS107100001020304DE\nS9031000EC\n";

// A thin archive naming `names` (through the long-name table), each header with `size`; a name
// "path:origin" names the member at header position origin inside the archive at path.
std::string thin_archive(const std::vector<std::string>& names, uint64_t size = 10) {
  std::string table;
  std::string headers;
  for (const std::string& n : names) {
    std::string path = n;
    std::string origin;
    if (auto colon = n.rfind(':'); colon != std::string::npos) {
      path = n.substr(0, colon);
      origin = n.substr(colon);
    }
    headers += ab::header("/" + std::to_string(table.size()) + origin, size);
    table += path + "/\n";
  }
  return std::string(ab::thin_magic) + ab::member("//", table) + headers;
}

}  // namespace

TEST(ThinArchive, RelativeNamesFollowTheArchiveDirectory) {
  scratch_dir dir;
  dir.dir("lib");
  dir.dir("lib/sub");
  std::string member = dir.file("lib/sub/x.srec", srec);
  std::string absolute = dir.file("abs.srec", srec + srec);
  std::string ar_path = dir.file("lib/t.a", thin_archive({"sub/x.srec", absolute}));
  orx* ar = open_archive(ar_path);
  ASSERT_NE(ar, nullptr);
  ASSERT_TRUE(ar->thin_archive);
  walk_result w = walk(ar);
  EXPECT_EQ(w.names, (std::vector<std::string>{member, absolute}));
  EXPECT_EQ(w.end, orx_err_end_of_archive);

  orx* m = orx_next_archive_member(ar, nullptr);
  ASSERT_NE(m, nullptr);
  EXPECT_EQ(m->archive, ar);
  EXPECT_EQ(m->origin, 0u);
  EXPECT_EQ(member_bytes(m), srec);  // a real file: not bounded by the header's size field
  ASSERT_TRUE(orx_recognize(m, orx_kind_object, nullptr));
  EXPECT_EQ(m->target, &little_vec());
  EXPECT_TRUE(orx_close(ar));
}

TEST(ThinArchive, MissingMemberEndsTheWalkWithTheSystemError) {
  scratch_dir dir;
  dir.file("there.srec", srec);
  orx* ar =
      open_archive(dir.file("t.a", thin_archive({"there.srec", "missing.srec", "there.srec"})));
  ASSERT_NE(ar, nullptr);
  walk_result w = walk(ar);
  EXPECT_EQ(w.names.size(), 1u);
  EXPECT_EQ(w.end, orx_err_system);
  EXPECT_TRUE(orx_close(ar));
}

TEST(ThinArchive, OnlyRegularFilesAreOpened) {
  scratch_dir dir;
  dir.dir("adir");
  dir.fifo("apipe");
  for (const char* name : {"adir", "apipe", "/dev/null", "/dev/zero"}) {
    orx* ar = open_archive(dir.file("t.a", thin_archive({name})));
    ASSERT_NE(ar, nullptr);
    walk_result w = walk(ar);
    EXPECT_TRUE(w.names.empty()) << name;
    EXPECT_EQ(w.end, orx_err_bad_archive) << name;
    EXPECT_TRUE(orx_close(ar));
  }
}

TEST(ThinArchive, NestedMemberComesFromTheNamedArchive) {
  scratch_dir dir;
  std::string inner =
      ab::make_archive({{"first.srec", "odd", {}}, {"second.srec", srec, {}}}, ab::map_kind::none);
  dir.file("inner.a", inner);
  // first.srec's header is at 8; its 3 bytes and a padding byte put second.srec's at 72.
  orx* ar = open_archive(dir.file("t.a", thin_archive({"inner.a:72", "inner.a:8"})));
  ASSERT_NE(ar, nullptr);
  walk_result w = walk(ar);
  EXPECT_EQ(w.names, (std::vector<std::string>{"second.srec", "first.srec"}));
  EXPECT_EQ(w.end, orx_err_end_of_archive);

  orx* m = orx_next_archive_member(ar, nullptr);
  ASSERT_NE(m, nullptr);
  ASSERT_NE(m->archive, nullptr);
  EXPECT_NE(m->archive, ar);
  EXPECT_EQ(m->archive->archive, ar);
  EXPECT_EQ(ar->inner_archives, m->archive);
  EXPECT_EQ(member_bytes(m), srec);
  ASSERT_TRUE(orx_recognize(m, orx_kind_object, nullptr));
  // The nested archive and its cached member are closed with the thin archive.
  EXPECT_TRUE(orx_close(ar));
}

// The header position of the only member of thin_archive({path}).
static uint64_t only_header_position(const std::string& path) {
  std::size_t table = path.size() + 2;
  return 8 + 60 + table + table % 2;
}

TEST(ThinArchive, ArchivesNamingThemselvesOrEachOtherAreMalformed) {
  struct row {
    const char* label;
    std::vector<std::pair<std::string, std::string>> files;  // archive, the archive it names
  };
  std::vector<row> rows = {
      {"SameName", {{"t.a", "t.a"}}},
      {"DotSlash", {{"t.a", "./t.a"}}},
      {"EachOther", {{"t.a", "u.a"}, {"u.a", "t.a"}}},
      {"Chain",
       {{"t.a", "c1.a"},
        {"c1.a", "c2.a"},
        {"c2.a", "c3.a"},
        {"c3.a", "c4.a"},
        {"c4.a", "c5.a"},
        {"c5.a", "c6.a"},
        {"c6.a", "c7.a"}}},
  };
  for (const row& r : rows) {
    scratch_dir dir;
    // Each archive names the member header inside the archive it names.
    for (const auto& f : r.files) {
      std::string named_path = "c8.a";
      for (const auto& g : r.files)
        if (g.first == f.second || "./" + g.first == f.second) named_path = g.second;
      std::string ref = f.second + ":" + std::to_string(only_header_position(named_path));
      dir.file(f.first, thin_archive({ref}));
    }
    orx* ar = open_archive(dir.path + "/t.a");
    ASSERT_NE(ar, nullptr) << r.label;
    walk_result w = walk(ar);
    EXPECT_TRUE(w.names.empty()) << r.label;
    EXPECT_EQ(w.end, orx_err_bad_archive) << r.label << ": " << orx_error_text(w.end);
    EXPECT_TRUE(orx_close(ar));
  }
}

TEST(ThinArchive, NestingWithTheDefaultTargetStaysBounded) {
  // With the default target every recognition attempt of a thin archive with a map opens its
  // first member; archives naming each other must still end.
  scratch_dir dir;
  auto with_map = [](const std::string& nested) {
    std::string table = nested.substr(0, nested.rfind(':')) + "/\n";
    std::string map_data =
        ab::coff_map_data({{"sym", 8 + 60 + 12 + 60 + table.size() + (table.size() % 2)}});
    std::string bytes = std::string(ab::thin_magic) + ab::member("/", map_data) +
                        ab::member("//", table) +
                        ab::header("/0" + nested.substr(nested.rfind(':')), 10);
    return bytes;
  };
  // Each member header lies after the magic, the map member and the long-name table member.
  dir.file("t.a", with_map("u.a:146"));
  dir.file("u.a", with_map("t.a:146"));
  orx* abfd = open_with(dir.path + "/t.a");
  ASSERT_NE(abfd, nullptr);
  abfd->default_target_used = 1;
  EXPECT_TRUE(recognize_directly(abfd));
  EXPECT_TRUE(orx_close(abfd));
}
