// Compressed debugging sections: every compressed form of the fixture objects reads back as the
// plain build of the same source, hostile headers and streams fail cleanly, the ".debug_str" text
// rule, the legacy form in COFF objects, and compression for writing.
#include <gtest/gtest.h>
#include <zlib.h>
#include <zstd.h>

#include <cstdlib>
#include <cstring>
#include <memory>
#include <string>
#include <vector>

#include "orx/compress.h"
#include "orx/internal.h"
#include "tests/lib/coff-builder.h"
#include "tests/unit/orx/elf/elf-test-util.h"

namespace {

using bytes = std::vector<unsigned char>;
using elf_test::report_capture;

std::string fixture(const std::string& name) {
  // SYMSCAN_BUILD_FIXTURES is supplied by the build and names the directory of generated fixtures.
  return std::string(SYMSCAN_BUILD_FIXTURES) + "/compress/" + name;
}

bytes read_file(const std::string& name) {
  std::ifstream in(fixture(name), std::ios::binary);
  // A file that cannot be opened yields an empty vector rather than an error.
  return bytes(std::istreambuf_iterator<char>(in), {});
}

struct closer {
  // This is the deleter for handle, so a null handle is never passed to orx_close.
  void operator()(orx* abfd) const {
    if (abfd) (void)orx_close(abfd);
  }
};
using handle = std::unique_ptr<orx, closer>;

// Opens and recognises an object; the flags are set before recognition, as the front end does.
handle open_object(const std::string& name, flagword flags) {
  // On failure, returning null lets the deleter close whatever was opened.
  handle h(orx_open_read(fixture(name).c_str(), nullptr));
  if (!h) return nullptr;
  // The flags must be set before orx_recognize, because FILE_DECOMPRESS at that point is what
  // leaves compressed sections set up for decompression.
  h->flags |= flags;
  if (!orx_recognize(h.get(), orx_kind_object, nullptr)) return nullptr;
  return h;
}

handle open_bytes(const bytes& data, flagword flags, const char* target = nullptr) {
  // This is the same as open_object but works on bytes in memory; target is passed through
  // unchanged.
  handle h(orx_open_memory("mutated.o", target, data.data(), data.size()));
  if (!h) return nullptr;
  h->flags |= flags;
  if (!orx_recognize(h.get(), orx_kind_object, nullptr)) return nullptr;
  return h;
}

bool starts_with(const std::string& text, const std::string& prefix) {
  // compare with a length past the end of text simply compares fewer characters, so a shorter text
  // returns false.
  return text.compare(0, prefix.size(), prefix) == 0;
}

// The full contents through the library, or nullopt when the read fails.
std::optional<bytes> full_contents(orx* abfd, asection* s) {
  orx_byte* p = nullptr;
  // orx_malloc_and_get_section allocates the buffer, which is released with std::free below.
  if (!orx_malloc_and_get_section(abfd, s, &p)) return std::nullopt;
  // A null pointer after success gives an empty vector instead of reading s->size bytes from null.
  bytes b(p, p + (p ? s->size : 0));
  std::free(p);
  return b;
}

// ---------------------------------------------------------------------------------------------
// Every compressed debugging section equals the same section of the uncompressed build.

struct fixture_case {
  const char* compressed;
  const char* reference;
  // Every section that is in a compressed state after recognition must report this state.
  unsigned expected_state;  // the state of every compressed section
  bool legacy_names;        // the sections are called ".zdebug_*"
};

// GoogleTest uses this to print the parameter, so failures name the compressed fixture.
void PrintTo(const fixture_case& c, std::ostream* os) { *os << c.compressed; }

class CompressedFixtures : public ::testing::TestWithParam<fixture_case> {};

TEST_P(CompressedFixtures, FullContentsEqualTheUncompressedBuild) {
  const fixture_case& c = GetParam();
  handle packed = open_object(c.compressed, FILE_DECOMPRESS);
  handle plain = open_object(c.reference, 0);
  ASSERT_TRUE(packed && plain);
  unsigned compared = 0;
  for (asection* s = packed->sections; s; s = s->next) {
    std::string name = s->name;
    // A ".zdebug_" name marks the legacy form, and other sections outside the debugging ones are
    // skipped.
    bool legacy = starts_with(name, ".zdebug_");
    if (!legacy && !starts_with(name, ".debug_")) continue;
    EXPECT_EQ(legacy, c.legacy_names) << name;
    // This strips the 'z'. For ".zdebug_info", substr(2) is "debug_info", and adding "." gives
    // ".debug_info".
    std::string plain_name = legacy ? "." + name.substr(2) : name;
    asection* r = orx_find_section(plain.get(), plain_name.c_str());
    ASSERT_NE(r, nullptr) << plain_name;
    // A debugging section that was not compressed is still compared below, but it does not count
    // toward the minimum.
    if (s->compress_status != 0) {
      EXPECT_EQ(s->compress_status, c.expected_state) << name;
      // While set up for decompression, the section keeps no raw size, and packed_size holds the
      // on-disk length.
      EXPECT_EQ(s->raw_size, 0u) << name;
      EXPECT_NE(s->packed_size, 0u) << name;
      ++compared;
    }
    EXPECT_EQ(s->size, r->size) << name;
    // The legacy header carries no alignment: such sections are byte-aligned.
    unsigned want_power = legacy && s->compress_status != 0 ? 0 : r->align_log2;
    EXPECT_EQ(s->align_log2, want_power) << name;
    std::optional<bytes> got = full_contents(packed.get(), s);
    std::optional<bytes> want = full_contents(plain.get(), r);
    ASSERT_TRUE(got && want) << name;
    EXPECT_EQ(*got, *want) << name;
  }
  // Each fixture must hold at least four sections actually set up for decompression.
  EXPECT_GE(compared, 4u);
}

// clang-format off
INSTANTIATE_TEST_SUITE_P(
    Forms, CompressedFixtures,
    ::testing::Values(fixture_case{"lines-gz.o", "lines.o", orx_compress_state_decompress_zlib, false},
                      fixture_case{"lines-zdebug.o", "lines.o", orx_compress_state_decompress_zlib, true},
                      fixture_case{"lines-zstd.o", "lines.o", orx_compress_state_decompress_zstd, false},
                      fixture_case{"lines-zsplit.o", "lines.o", orx_compress_state_decompress_zlib, false},
                      fixture_case{"lines-mips-gz.o", "lines-mips.o", orx_compress_state_decompress_zlib, false},
                      fixture_case{"lines-gz", "lines-gz-plain", orx_compress_state_decompress_zlib, false},
                      fixture_case{"lines-zdebug.obj", "lines.obj", orx_compress_state_decompress_zlib, true}));
// clang-format on

TEST(CompressedSections, WithoutDecompressionTheOnDiskFormStays) {
  // Without FILE_DECOMPRESS the section stays as it is on disk, with compress_status 0.
  handle h = open_object("lines-gz.o", 0);
  ASSERT_TRUE(h);
  asection* s = orx_find_section(h.get(), ".debug_info");
  ASSERT_NE(s, nullptr);
  EXPECT_EQ(s->compress_status, 0u);
  // The ELF32 compression header holds ch_type, ch_size and ch_addralign, four bytes each, 12 in
  // all.
  EXPECT_EQ(orx_compression_header_size(h.get(), s), elf32_compression_header_size);
  EXPECT_TRUE(orx_section_is_compressed(h.get(), s));
  int header;
  orx_size_type size;
  unsigned power;
  unsigned type;
  orx_size_type on_disk = s->size;
  // The header is read without changing the section. size is the announced uncompressed length,
  // which must exceed the stored bytes.
  ASSERT_TRUE(orx_section_compression_info(h.get(), s, &header, &size, &power, &type));
  EXPECT_EQ(header, 12);
  EXPECT_EQ(type, elf_compress_zlib);
  EXPECT_GT(size, on_disk);
  // Set up by hand, it reads as the reader would have set it up.
  ASSERT_TRUE(orx_init_decompression(h.get(), s));
  EXPECT_EQ(s->size, size);
  EXPECT_EQ(s->packed_size, on_disk);
  EXPECT_EQ(s->align_log2, power);
  // A second set-up is refused: the section is no longer in the plain state.
  EXPECT_FALSE(orx_init_decompression(h.get(), s));
  EXPECT_EQ(orx_last_error(), orx_err_bad_operation);
  // After a manual set-up, the whole contents can still be read.
  EXPECT_TRUE(full_contents(h.get(), s));
}

TEST(CompressedSections, PartialReadsOfASetUpSectionAreRefused) {
  handle h = open_object("lines-gz.o", FILE_DECOMPRESS);
  ASSERT_TRUE(h);
  asection* s = orx_find_section(h.get(), ".debug_info");
  ASSERT_NE(s, nullptr);
  ASSERT_EQ(s->compress_status, unsigned{orx_compress_state_decompress_zlib});
  report_capture reports;
  orx_byte four[4];
  // Once a section is set up for decompression, only whole reads are accepted, so a four-byte read
  // at offset 0 fails and is reported.
  EXPECT_FALSE(orx_read_section(h.get(), s, four, 0, sizeof four));
  EXPECT_TRUE(reports.saw("unable to get decompressed section .debug_info"));
}

TEST(CompressedSections, CallerBufferReceivesTheFullContents) {
  handle h = open_object("lines-zstd.o", FILE_DECOMPRESS);
  handle plain = open_object("lines.o", 0);
  ASSERT_TRUE(h && plain);
  asection* s = orx_find_section(h.get(), ".debug_line");
  ASSERT_NE(s, nullptr);
  // The buffer is prefilled with 0xee so that any byte the read skips would differ from the plain
  // build.
  bytes buffer(s->size, 0xee);
  orx_byte* p = buffer.data();
  ASSERT_TRUE(orx_read_full_section(h.get(), s, &p));
  // When the caller supplies a buffer, the read must fill it in place rather than allocate a new
  // one.
  EXPECT_EQ(p, buffer.data());
  EXPECT_EQ(std::optional<bytes>(buffer),
            full_contents(plain.get(), orx_find_section(plain.get(), ".debug_line")));
}

TEST(CompressedSections, ElfHeaderSizeFollowsTheFlagAndTheClass) {
  handle elf = open_object("lines-gz.o", 0);
  handle coff = open_object("lines-zdebug.obj", 0);
  ASSERT_TRUE(elf && coff);
  // A section that is not compressed, or no section without FILE_COMPRESS_GABI, reports a header
  // size of 0.
  EXPECT_EQ(orx_compression_header_size(elf.get(), orx_find_section(elf.get(), ".text")), 0);
  EXPECT_EQ(orx_compression_header_size(elf.get(), nullptr), 0);
  elf->flags |= FILE_COMPRESS_GABI;
  // With FILE_COMPRESS_GABI set on an ELF32 object, the null-section query gives the 12-byte ELF32
  // header size.
  EXPECT_EQ(orx_compression_header_size(elf.get(), nullptr), 12);
  // The legacy form has a 12-byte header too, but reports none.
  EXPECT_EQ(orx_compression_header_size(coff.get(), orx_find_section(coff.get(), ".zdebug_info")),
            0);
}

// ---------------------------------------------------------------------------------------------
// Byte-level mutations of real compressed sections.

enum class field { contents, sh_size };

struct mutation {
  const char* label;
  const char* file;
  const char* section;
  field where;
  // A negative offset counts back from the section's end, so -3 addresses its last three bytes.
  long offset;              // in the section's on-disk contents; negative: from their end
  // For contents, each value is written as one byte from the offset on. For sh_size, only
  // values[0] is used, as the new 32-bit size.
  std::vector<int> values;  // bytes written there; for sh_size: the new size (values[0])
  // The value is added modulo 2^32, so -1 lowers the word by one and 1 raises it by one.
  bool add_to_size;         // contents: add values[0] to the little-endian 32-bit word at offset
  // This says whether recognition with FILE_DECOMPRESS must still succeed.
  bool recognised;
  unsigned state;  // compress_status after recognition
  // This says whether a whole read through orx_malloc_and_get_section must succeed afterwards.
  bool read_ok;
  orx_error_type error;  // after a failed full read (or failed recognition)
};

void PrintTo(const mutation& m, std::ostream* os) { *os << m.label; }

// The file offset of the ELF32 (little-endian) section header whose sh_offset is `file_pos`.
std::size_t elf_header_of(const bytes& b, uint64_t file_pos) {
  // In the ELF32 header, e_shoff is at 0x20 and e_shnum at 0x30. Each section header is 40 bytes,
  // with sh_offset at 16 and sh_size at 20.
  uint32_t shoff = orx_getl32(b.data() + 0x20);
  uint16_t shnum = orx_getl16(b.data() + 0x30);
  for (unsigned i = 0; i < shnum; ++i) {
    std::size_t h = shoff + 40u * i;
    if (orx_getl32(b.data() + h + 16) == file_pos) return h;
  }
  ADD_FAILURE() << "no section header at " << file_pos;
  // On a miss, 0 is returned after recording a failure, so a later write lands in the ELF header
  // rather than past the buffer.
  return 0;
}

class CompressionMutations : public ::testing::TestWithParam<mutation> {};

TEST_P(CompressionMutations, FailCleanly) {
  const mutation& m = GetParam();
  bytes data = read_file(m.file);
  uint64_t file_pos;
  uint64_t at;
  {
    // Positions are taken from a clean read of the unmutated file; the inner scope closes that
    // handle before the bytes change.
    handle plain = open_object(m.file, 0);
    ASSERT_TRUE(plain);
    asection* s = orx_find_section(plain.get(), m.section);
    ASSERT_NE(s, nullptr);
    file_pos = static_cast<uint64_t>(s->file_pos);
    // For example, with offset -3 and a section of size n at file_pos, at is file_pos + n - 3.
    at = file_pos + (m.offset < 0 ? s->size : 0) + static_cast<uint64_t>(m.offset);
  }
  if (m.where == field::sh_size) {
    // The sh_size field at offset 20 of the matching section header is rewritten, while the
    // section bytes stay the same.
    orx_putl32(static_cast<uint32_t>(m.values[0]),
               data.data() + elf_header_of(data, file_pos) + 20);
  } else if (m.add_to_size) {
    orx_byte* p = data.data() + at;
    // The word is read and written little-endian, matching ch_size in these ELF32 fixtures; the
    // zstd rows use it the same way.
    orx_putl32(orx_getl32(p) + static_cast<uint32_t>(m.values[0]), p);
  } else {
    for (std::size_t i = 0; i < m.values.size(); ++i)
      data[at + i] = static_cast<unsigned char>(m.values[i]);
  }

  report_capture reports;
  handle h = open_bytes(data, FILE_DECOMPRESS);
  ASSERT_EQ(static_cast<bool>(h), m.recognised);
  if (!h) {
    // Only a refused recognition sets unrecognised, and its report names the section that could
    // not be decompressed.
    EXPECT_EQ(orx_last_error(), orx_err_unrecognised);
    EXPECT_TRUE(reports.saw(std::string("unable to decompress section ") + m.section));
    // Without decompression the same bytes are an ordinary object.
    EXPECT_TRUE(open_bytes(data, 0));
    return;
  }
  asection* s = orx_find_section(h.get(), m.section);
  ASSERT_NE(s, nullptr);
  EXPECT_EQ(s->compress_status, m.state);
  // The error is cleared so the check below sees only what the full read set.
  orx_set_error(orx_err_none);
  std::optional<bytes> got = full_contents(h.get(), s);
  EXPECT_EQ(got.has_value(), m.read_ok);
  if (!m.read_ok) {
    EXPECT_EQ(orx_last_error(), m.error);
  }
  // A caller's buffer keeps no partial output after a failure.
  if (!m.read_ok && s->compress_status >= 2 && s->size < (1u << 20)) {
    bytes buffer(s->size, 0xaa);
    orx_byte* p = buffer.data();
    EXPECT_FALSE(orx_read_full_section(h.get(), s, &p));
    // A failed read must leave the whole buffer zeroed, not partly written or still 0xaa.
    EXPECT_EQ(buffer, bytes(s->size, 0));
  }
}

// In the table, headers the reader does not take leave the section in state none and readable:
// ch_type 3 or 0, ch_addralign 3, ch_size 0, sh_size 7, or a broken "ZLIB". Accepted headers whose
// streams disagree with them fail the full read with bad_value, or with truncated when sh_size
// reaches past the file. Only the legacy size with byte 7 set to 1, about 4 GiB, makes recognition
// itself fail.
constexpr unsigned none = orx_compress_state_none;
constexpr unsigned zlib = orx_compress_state_decompress_zlib;
constexpr unsigned zstd = orx_compress_state_decompress_zstd;

// The ELF header of .debug_info in lines-gz.o: ch_type at 0, ch_size at 4, ch_addralign at 8, the
// zlib stream from 12. The legacy header: "ZLIB" at 0, the big-endian size at 4, the stream at 12.
// clang-format off
INSTANTIATE_TEST_SUITE_P(
    Table, CompressionMutations,
    ::testing::Values(
        mutation{"ch_type 3", "lines-gz.o", ".debug_info", field::contents, 0, {3}, false, true, none, true, {}},
        mutation{"ch_type 0", "lines-gz.o", ".debug_info", field::contents, 0, {0}, false, true, none, true, {}},
        mutation{"ch_addralign 3", "lines-gz.o", ".debug_info", field::contents, 8, {3}, false, true, none, true, {}},
        mutation{"ch_size 0", "lines-gz.o", ".debug_info", field::contents, 4, {0, 0, 0, 0}, false, true, none, true, {}},
        mutation{"ch_size one short", "lines-gz.o", ".debug_info", field::contents, 4, {-1}, true, true, zlib, false, orx_err_bad_value},
        mutation{"ch_size one over", "lines-gz.o", ".debug_info", field::contents, 4, {1}, true, true, zlib, false, orx_err_bad_value},
        mutation{"ch_size implausible", "lines-gz.o", ".debug_info", field::contents, 4, {0xff, 0xff, 0xff, 0x7f}, false, true, zlib, false, orx_err_bad_value},
        mutation{"zlib header corrupt", "lines-gz.o", ".debug_info", field::contents, 12, {0x79, 0x9c}, false, true, zlib, false, orx_err_bad_value},
        mutation{"zlib data corrupt", "lines-gz.o", ".debug_info", field::contents, 20, {0xff, 0xff, 0xff, 0xff}, false, true, zlib, false, orx_err_bad_value},
        mutation{"header only", "lines-gz.o", ".debug_info", field::sh_size, 0, {12}, false, true, zlib, false, orx_err_bad_value},
        mutation{"header cut short", "lines-gz.o", ".debug_info", field::sh_size, 0, {7}, false, true, none, true, {}},
        mutation{"stream cut short", "lines-gz.o", ".debug_info", field::sh_size, 0, {40}, false, true, zlib, false, orx_err_bad_value},
        mutation{"past the end of the file", "lines-gz.o", ".debug_info", field::sh_size, 0, {0x100000}, false, true, zlib, false, orx_err_truncated},
        mutation{"second stream corrupt", "lines-zsplit.o", ".debug_info", field::contents, -3, {0xff, 0xff, 0xff}, false, true, zlib, false, orx_err_bad_value},
        mutation{"zstd frame short", "lines-zstd.o", ".debug_info", field::contents, 4, {1}, true, true, zstd, false, orx_err_bad_value},
        mutation{"zstd frame long", "lines-zstd.o", ".debug_info", field::contents, 4, {-1}, true, true, zstd, false, orx_err_bad_value},
        mutation{"zstd magic corrupt", "lines-zstd.o", ".debug_info", field::contents, 12, {0}, false, true, zstd, false, orx_err_bad_value},
        mutation{"legacy magic corrupt", "lines-zdebug.o", ".zdebug_info", field::contents, 3, {'X'}, false, true, none, true, {}},
        mutation{"legacy size too large", "lines-zdebug.o", ".zdebug_info", field::contents, 11, {0xff}, false, true, zlib, false, orx_err_bad_value},
        mutation{"legacy size 4 GiB", "lines-zdebug.o", ".zdebug_info", field::contents, 4, {0, 0, 0, 1}, false, false, none, false, {}}));
// clang-format on

// ---------------------------------------------------------------------------------------------
// The legacy form in COFF objects, written by hand.

bytes zlib_of(const std::string& text) {
  // compressBound gives room for the worst case, and compress then lowers n to the bytes actually
  // written.
  uLongf n = compressBound(text.size());
  bytes out(n);
  EXPECT_EQ(compress(out.data(), &n, reinterpret_cast<const Bytef*>(text.data()), text.size()),
            Z_OK);
  out.resize(n);
  return out;
}

bytes legacy(const std::string& text, uint64_t announced) {
  bytes b = {'Z', 'L', 'I', 'B'};
  // This writes the announced size as eight big-endian bytes, most significant first. For example,
  // 48 gives seven zero bytes and then 0x30.
  for (int i = 7; i >= 0; --i) b.push_back(static_cast<unsigned char>(announced >> (8 * i)));
  bytes z = zlib_of(text);
  b.insert(b.end(), z.begin(), z.end());
  return b;
}

bytes coff_with(const std::string& name, const bytes& contents) {
  coff_test::coff_builder b;
  coff_test::coff_section_spec text;
  text.name = ".text";
  // These are code, execute, read and 16-byte alignment (0x20, 0x20000000, 0x40000000,
  // 0x00500000).
  text.characteristics = 0x60500020;
  text.data = {0xc3};
  coff_test::coff_section_spec debug;
  debug.name = name;
  // These are initialized data, discardable, read and 1-byte alignment (0x40, 0x02000000,
  // 0x40000000, 0x00100000).
  debug.characteristics = 0x42100040;
  debug.data = contents;
  b.sections = {text, debug};
  return b.build();
}

TEST(CompressedCoff, LegacySectionsDecompressUnderEitherName) {
  const std::string text = "the uncompressed contents of a debugging section";
  // In COFF, the "ZLIB" header is honoured under the ".zdebug_" name and under plain ".debug_"
  // names, .debug_str included.
  for (const char* name : {".zdebug_info", ".debug_info", ".debug_str"}) {
    // The text is 48 bytes, so the announced size is 48, and reading must give back exactly that
    // text.
    handle h = open_bytes(coff_with(name, legacy(text, text.size())), FILE_DECOMPRESS, "pe-i386");
    ASSERT_TRUE(h) << name;
    asection* s = orx_find_section(h.get(), name);
    ASSERT_NE(s, nullptr);
    EXPECT_EQ(s->compress_status, unsigned{zlib}) << name;
    EXPECT_EQ(s->size, text.size());
    EXPECT_EQ(full_contents(h.get(), s), bytes(text.begin(), text.end())) << name;
  }
}

TEST(CompressedCoff, StringTableThatBeginsWithZlibTextIsNotCompressed) {
  // The explicit length 19 keeps the embedded NULs: 13 bytes of "ZLIBRARY_PATH", a NUL, "main" and
  // a NUL.
  const std::string strings = std::string("ZLIBRARY_PATH\0main\0", 19);
  bytes contents(strings.begin(), strings.end());
  handle h = open_bytes(coff_with(".debug_str", contents), FILE_DECOMPRESS, "pe-i386");
  ASSERT_TRUE(h);
  asection* s = orx_find_section(h.get(), ".debug_str");
  ASSERT_NE(s, nullptr);
  // As a header, the bytes after "ZLIB" ("RARY_PAT") would read as a huge big-endian size, yet for
  // .debug_str the section counts as plain text.
  EXPECT_FALSE(orx_section_is_compressed(h.get(), s));
  EXPECT_EQ(s->compress_status, 0u);
  EXPECT_EQ(full_contents(h.get(), s), contents);
  // Another debugging section with the same bytes is taken at its word.
  handle info = open_bytes(coff_with(".debug_info", contents), 0, "pe-i386");
  ASSERT_TRUE(info);
  EXPECT_TRUE(orx_section_is_compressed(info.get(), orx_find_section(info.get(), ".debug_info")));
}

TEST(CompressedCoff, HostileLegacyHeaders) {
  const std::string text = "contents";
  report_capture reports;
  // Shorter than the header: not compressed.
  {
    // Seven bytes are shorter than the 12-byte legacy header, so the section stays plain even
    // though it begins with "ZLIB".
    bytes shortish = {'Z', 'L', 'I', 'B', 0, 0, 0};
    handle h = open_bytes(coff_with(".zdebug_info", shortish), FILE_DECOMPRESS, "pe-i386");
    ASSERT_TRUE(h);
    EXPECT_EQ(orx_find_section(h.get(), ".zdebug_info")->compress_status, 0u);
  }
  // An announced size of 4 GiB cannot be decompressed: the object is refused with the reason.
  {
    // An announced 1 << 32 bytes cannot be set up, so the whole object is refused under
    // FILE_DECOMPRESS.
    bytes data = coff_with(".zdebug_info", legacy(text, uint64_t{1} << 32));
    EXPECT_FALSE(open_bytes(data, FILE_DECOMPRESS, "pe-i386"));
    EXPECT_EQ(orx_last_error(), orx_err_unrecognised);
    EXPECT_TRUE(reports.saw("unable to decompress section .zdebug_info"));
    // Without decompression, the same bytes open as an ordinary object.
    EXPECT_TRUE(open_bytes(data, 0, "pe-i386"));
  }
  // An announced size of 0 is not compressed.
  {
    // An announced size of 0 is not treated as a compressed header.
    handle h = open_bytes(coff_with(".zdebug_info", legacy(text, 0)), FILE_DECOMPRESS, "pe-i386");
    ASSERT_TRUE(h);
    EXPECT_EQ(orx_find_section(h.get(), ".zdebug_info")->compress_status, 0u);
  }
  // Shorter or longer output than announced, and several streams back to back.
  for (uint64_t announced : {text.size() - 1, text.size() + 1}) {
    handle h =
        open_bytes(coff_with(".zdebug_info", legacy(text, announced)), FILE_DECOMPRESS, "pe-i386");
    ASSERT_TRUE(h);
    // The error is cleared so the check after the read sees only what the read set.
    orx_set_error(orx_err_none);
    EXPECT_FALSE(full_contents(h.get(), orx_find_section(h.get(), ".zdebug_info")));
    EXPECT_EQ(orx_last_error(), orx_err_bad_value);
  }
  {
    // The header announces 12 + 8 = 20 bytes, and the second stream follows the first directly.
    // The reader must continue past the first stream's end to reach the full 20.
    bytes two = legacy("first half, ", 12 + text.size());
    bytes second = zlib_of(text);
    two.insert(two.end(), second.begin(), second.end());
    handle h = open_bytes(coff_with(".zdebug_info", two), FILE_DECOMPRESS, "pe-i386");
    ASSERT_TRUE(h);
    std::string joined = "first half, " + text;
    EXPECT_EQ(full_contents(h.get(), orx_find_section(h.get(), ".zdebug_info")),
              bytes(joined.begin(), joined.end()));
  }
}

TEST(CompressedSections, SetUpWithoutAHeaderIsTheWrongFormat) {
  handle h = open_object("lines.o", 0);
  ASSERT_TRUE(h);
  asection* s = orx_find_section(h.get(), ".debug_info");
  ASSERT_NE(s, nullptr);
  orx_size_type size = s->size;
  unsigned power = s->align_log2;
  // The section has no compression header, so set-up fails with wrong_format and leaves all four
  // fields as they were.
  EXPECT_FALSE(orx_init_decompression(h.get(), s));
  EXPECT_EQ(orx_last_error(), orx_err_wrong_format);
  EXPECT_EQ(s->size, size);
  EXPECT_EQ(s->align_log2, power);
  EXPECT_EQ(s->compress_status, 0u);
  EXPECT_EQ(s->packed_size, 0u);
}

// ---------------------------------------------------------------------------------------------
// Compression for writing.

TEST(CompressedSections, CompressionForWritingRoundTrips) {
  // The rounds are ELF gABI with zlib, ELF gABI with zstd, and 0, which writes the legacy "ZLIB"
  // form.
  for (flagword style : {flagword{FILE_COMPRESS_GABI},
                         flagword{FILE_COMPRESS_GABI | FILE_COMPRESS_ZSTD}, flagword{0}}) {
    handle h = open_object("lines.o", 0);
    ASSERT_TRUE(h);
    asection* s = orx_find_section(h.get(), ".debug_info");
    std::optional<bytes> original = full_contents(h.get(), s);
    ASSERT_TRUE(original);
    // The direction is set to both only for the compression call and returned to read at the end
    // of each round.
    h->flags |= FILE_COMPRESS | style;
    h->direction = orx_dir_both;
    auto* buffer = static_cast<orx_byte*>(std::malloc(original->size()));
    std::memcpy(buffer, original->data(), original->size());
    ASSERT_TRUE(orx_compress_section_from_buffer(h.get(), s, buffer));
    // On success the compressed bytes are in s->data, and s->size is their length.
    ASSERT_EQ(s->compress_status, unsigned{orx_compress_state_compressed});
    bytes stored(s->data, s->data + s->size);
    std::free(s->data);
    // The pointer is cleared after the free so that the handle keeps no dangling pointer into
    // released memory.
    s->data = nullptr;
    bytes back(original->size());
    if (style & FILE_COMPRESS_GABI) {
      // ch_type is 1 for zlib and 2 for zstd, and ch_size at offset 4 holds the uncompressed
      // length.
      EXPECT_EQ(orx_getl32(stored.data()), (style & FILE_COMPRESS_ZSTD) ? 2u : 1u);
      EXPECT_EQ(orx_getl32(stored.data() + 4), original->size());
      // The ELF header's alignment must be 4, and the section must carry SHF_COMPRESSED (0x800).
      EXPECT_EQ(s->align_log2, 2u);
      EXPECT_TRUE(_orx_elf_section_header_flags(s) & 0x800);
    } else {
      // The legacy form is "ZLIB" followed by the uncompressed length as a 64-bit big-endian
      // number, without SHF_COMPRESSED.
      EXPECT_EQ(std::memcmp(stored.data(), "ZLIB", 4), 0);
      EXPECT_EQ(orx_getb64(stored.data() + 4), original->size());
      EXPECT_FALSE(_orx_elf_section_header_flags(s) & 0x800);
    }
    // Both header forms are 12 bytes here, so the stream always starts at offset 12.
    if (style & FILE_COMPRESS_ZSTD) {
      EXPECT_EQ(ZSTD_decompress(back.data(), back.size(), stored.data() + 12, stored.size() - 12),
                back.size());
    } else {
      uLongf n = back.size();
      EXPECT_EQ(uncompress(back.data(), &n, stored.data() + 12, stored.size() - 12), Z_OK);
      EXPECT_EQ(n, back.size());
    }
    EXPECT_EQ(back, *original);
    h->direction = orx_dir_read;
  }
}

TEST(CompressedSections, CompressionTypeNames) {
  EXPECT_EQ(orx_compression_type_from_name("none"), orx_compression_none);
  // Names match regardless of case, and plain "zlib" selects the gABI form.
  EXPECT_EQ(orx_compression_type_from_name("ZLIB"), orx_compression_zlib_gabi);
  EXPECT_EQ(orx_compression_type_from_name("zlib-qrv"), orx_compression_zlib_qrv);
  EXPECT_EQ(orx_compression_type_from_name("Zlib-Gabi"), orx_compression_zlib_gabi);
  EXPECT_EQ(orx_compression_type_from_name("zstd"), orx_compression_zstd);
  // An unsupported name maps to unknown, and unknown has no name (null).
  EXPECT_EQ(orx_compression_type_from_name("lzma"), orx_compression_unknown);
  EXPECT_STREQ(orx_compression_type_name(orx_compression_none), "none");
  EXPECT_STREQ(orx_compression_type_name(orx_compression_zlib_qrv), "zlib-qrv");
  EXPECT_STREQ(orx_compression_type_name(orx_compression_zlib_gabi), "zlib");
  EXPECT_STREQ(orx_compression_type_name(orx_compression_zstd), "zstd");
  EXPECT_EQ(orx_compression_type_name(orx_compression_unknown), nullptr);
}

}  // namespace
