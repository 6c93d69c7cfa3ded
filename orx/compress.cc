// Compressed debugging sections: header recognition, set-up for reading, full contents with zlib
// or zstd, and the compression of contents for writing.
#include "orx/compress.h"

#include <strings.h>
#include <zlib.h>
#include <zstd.h>

#include <climits>
#include <cstdlib>
#include <cstring>

#include "orx/internal.h"
#include "support/chartab.h"

// Supplied by the ELF reader; these defaults serve builds without it.
__attribute__((weak)) uint64_t _orx_elf_section_header_flags(const asection*) { return 0; }
// Without the ELF reader every section reports no flags, so none counts as SHF_COMPRESSED, and
// flag changes are dropped.
__attribute__((weak)) void _orx_elf_change_section_header_flags(asection*, uint64_t, uint64_t) {}

namespace {

// Tested in the section header flags by orx_compression_header_size, and set or cleared when a
// header is written.
constexpr uint64_t shf_compressed = 0x800;

bool is_elf(const orx* abfd) { return abfd->target && abfd->target->flavour == orx_flavour_elf; }

// ELF64 uses the 24-byte header, every other class the 12-byte one.
int elf_header_size_for_class(const orx* abfd) {
  return _orx_elf_class_bits(abfd) == 64 ? elf64_compression_header_size
                                         : elf32_compression_header_size;
}

// What a compression header announces: the stream kind, the uncompressed size and the log2 of the
// uncompressed alignment.
struct header_facts {
  unsigned type = 0;
  uint64_t size = 0;
  unsigned alignment_power = 0;
};

// Decodes an ELF compression header of `header_size` bytes in the file's byte order. The type
// must be zlib or zstd and the alignment a power of two (0 allowed).
bool parse_elf_header(const orx* abfd, const orx_byte* bytes, int header_size, header_facts* out) {
  // Fields are read in the target's byte order; the cursor's state is checked once, after all
  // reads.
  byte_cursor c(bytes, static_cast<std::size_t>(header_size), abfd->target->data);
  uint32_t type = c.u32();
  uint64_t size;
  uint64_t align;
  if (header_size == elf64_compression_header_size) {
    // The 64-bit form has a 4-byte reserved word after the type.
    c.skip(4);
    size = c.u64();
    align = c.u64();
  } else {
    size = c.u32();
    align = c.u32();
  }
  if (!c.ok() || (type != elf_compress_zlib && type != elf_compress_zstd)) return false;
  // Zero passes this test; an alignment of 8 gives alignment_power 3 below.
  if ((align & (align - 1)) != 0) return false;
  out->type = type;
  out->size = size;
  out->alignment_power = align == 0 ? 0 : static_cast<unsigned>(__builtin_ctzll(align));
  return true;
}

// The size is the big-endian 64-bit value right after the 4-byte magic, which together fill the
// 12-byte legacy header.
uint64_t legacy_size(const orx_byte* header) {
  return orx_big_endian_slots.get_u64(header + sizeof legacy_compression_magic);
}

// Reads the first `count` on-disk bytes of the section, whatever its compression state says.
bool read_header_bytes(orx* abfd, asection* section, orx_byte* buffer, unsigned count) {
  // The section is briefly presented as uncompressed. A section set up for decompression also gets
  // back its on-disk size and raw_size 0, so the read addresses file bytes. All three fields are
  // restored whether or not the read succeeds.
  unsigned state = section->compress_status;
  orx_size_type size = section->size;
  orx_size_type raw_size = section->raw_size;
  if (state >= orx_compress_state_decompress_zlib) {
    section->size = section->packed_size;
    section->raw_size = 0;
  }
  section->compress_status = orx_compress_state_none;
  bool ok = orx_read_section(abfd, section, buffer, 0, count);
  section->compress_status = state;
  section->size = size;
  section->raw_size = raw_size;
  return ok;
}

// Inflates one or more zlib streams that lie back to back until `out_size` bytes are produced.
bool inflate_streams(const orx_byte* in, uint64_t in_size, orx_byte* out, uint64_t out_size) {
  // The zlib stream counters are 32-bit, so larger sizes are refused before any cast.
  if (in_size > UINT_MAX || out_size > UINT_MAX) return false;
  z_stream strm{};
  strm.next_in = const_cast<Bytef*>(in);
  strm.avail_in = static_cast<uInt>(in_size);
  int rc = inflateInit(&strm);
  if (rc != Z_OK) return false;
  uint64_t done = 0;
  // Each pass inflates into the remaining output, and done is recomputed from next_out. For
  // example, streams of 100 and 50 bytes filling 150 end the loop after the second reset.
  while (done < out_size) {
    strm.next_out = out + done;
    strm.avail_out = static_cast<uInt>(out_size - done);
    rc = inflate(&strm, Z_FINISH);
    done = static_cast<uint64_t>(strm.next_out - out);
    if (rc != Z_STREAM_END) break;
    // A stream's end always consumes input, so each pass moves on.
    rc = inflateReset(&strm);
    if (rc != Z_OK || strm.avail_in == 0) break;
  }
  int end_rc = inflateEnd(&strm);
  // Success needs rc Z_OK as left by a reset after a stream end, a clean inflateEnd, and exactly
  // out_size bytes.
  return rc == Z_OK && end_rc == Z_OK && done == out_size;
}

// One zstd frame (or several) that must yield exactly `out_size` bytes.
bool decompress_zstd(const orx_byte* in, uint64_t in_size, orx_byte* out, uint64_t out_size) {
  // ZSTD_decompress decodes consecutive frames; a size mismatch counts as failure even when
  // decoding succeeds.
  std::size_t got = ZSTD_decompress(out, out_size, in, in_size);
  return !ZSTD_isError(got) && got == out_size;
}

void report_too_large(orx* abfd, asection* section, orx_size_type size) {
  orx_report("error: %pB(%pA) is too large (%#lx bytes)", abfd, section,
             static_cast<unsigned long>(size));
}

// The on-disk bytes of a section set up for decompression, in a heap block of packed_size
// bytes; checked against the file before anything is allocated.
orx_byte* read_packed_bytes(orx* abfd, asection* section) {
  // The bounds test is skipped for in-memory sections and when the readable limit is 0. It
  // subtracts rather than adds, so file_pos plus packed cannot overflow.
  orx_size_type packed = section->packed_size;
  orx_size_type limit = orx_readable_limit(abfd);
  if (!(section->flags & SECT_IN_MEMORY) && limit != 0 &&
      (section->file_pos < 0 || static_cast<orx_size_type>(section->file_pos) > limit ||
       packed > limit - static_cast<orx_size_type>(section->file_pos))) {
    orx_set_error(orx_err_truncated);
    return nullptr;
  }
  auto* disk = static_cast<orx_byte*>(orx_heap_alloc(packed));
  if (!disk) return nullptr;
  // As in read_header_bytes, the section is presented as uncompressed with its packed size for
  // this read, then restored.
  unsigned state = section->compress_status;
  orx_size_type size = section->size;
  orx_size_type raw_size = section->raw_size;
  section->compress_status = orx_compress_state_none;
  section->size = packed;
  section->raw_size = 0;
  bool ok = orx_read_section(abfd, section, disk, 0, packed);
  section->compress_status = state;
  section->size = size;
  section->raw_size = raw_size;
  // The block is freed here so that a failed read hands nothing out.
  if (!ok) {
    std::free(disk);
    return nullptr;
  }
  return disk;
}

// Reads the packed bytes, skips the header, and decompresses read_size bytes into the caller's
// buffer or into a new block of buffer_size bytes, zero-filling the rest.
bool read_decompressed(orx* abfd, asection* section, orx_byte** buffer, orx_size_type read_size,
                       orx_size_type buffer_size) {
  // A caller's buffer is cleared on every failure, so it never holds a partial result.
  auto fail = [&](orx_byte* caller) {
    if (caller) std::memset(caller, 0, buffer_size);
    return false;
  };
  int header_size = orx_compression_header_size(abfd, section);
  // A size of 0 from orx_compression_header_size means the legacy header, which also takes 12
  // bytes.
  if (header_size <= 0) header_size = legacy_compression_header_size;
  // A packed size smaller than the header leaves no stream to decode.
  if (section->packed_size < static_cast<orx_size_type>(header_size)) {
    orx_set_error(orx_err_bad_value);
    return fail(*buffer);
  }
  orx_byte* disk = read_packed_bytes(abfd, section);
  if (!disk) return fail(*buffer);
  orx_byte* out = *buffer;
  bool allocated = false;
  if (!out) {
    out = static_cast<orx_byte*>(orx_heap_alloc(buffer_size));
    // This path is reached only when the caller passed no buffer, so there is nothing to clear.
    if (!out) {
      std::free(disk);
      return false;
    }
    allocated = true;
  }
  const orx_byte* stream = disk + header_size;
  orx_size_type stream_size = section->packed_size - static_cast<orx_size_type>(header_size);
  // Only state 3 selects zstd; any other state reaching here is treated as zlib.
  bool ok = section->compress_status == orx_compress_state_decompress_zstd
                ? decompress_zstd(stream, stream_size, out, read_size)
                : inflate_streams(stream, stream_size, out, read_size);
  std::free(disk);
  if (!ok) {
    orx_set_error(orx_err_bad_value);
    if (allocated) std::free(out);
    // A block allocated here has already been freed, so only a caller's buffer is cleared.
    return fail(allocated ? nullptr : out);
  }
  // Bytes past read_size up to buffer_size are zeroed; for example, read_size 100 in a 128-byte
  // buffer zeroes the last 28.
  if (buffer_size > read_size) std::memset(out + read_size, 0, buffer_size - read_size);
  *buffer = out;
  return true;
}

}  // namespace

// With a section, its SHF_COMPRESSED flag decides; without one, the descriptor's request for the
// ELF header does. The legacy form gives 0 either way.
int orx_compression_header_size(orx* abfd, asection* section) {
  if (!is_elf(abfd)) return 0;
  if (section) {
    if (!(_orx_elf_section_header_flags(section) & shf_compressed)) return 0;
  } else if (!(abfd->flags & FILE_COMPRESS_GABI)) {
    return 0;
  }
  return elf_header_size_for_class(abfd);
}

bool orx_section_compression_info(orx* abfd, asection* section, int* header_size,
                                  orx_size_type* uncompressed_size, unsigned* alignment_power,
                                  unsigned* type) {
  // Outputs start as the uncompressed facts, so callers see those when no header is found.
  int h = orx_compression_header_size(abfd, section);
  *header_size = h;
  *uncompressed_size = section->size;
  *alignment_power = section->align_log2;
  *type = 0;
  orx_byte header[elf64_compression_header_size];
  // The legacy form needs 12 bytes; the header buffer is sized for the larger ELF64 header.
  unsigned need = h != 0 ? static_cast<unsigned>(h) : legacy_compression_header_size;
  if (!read_header_bytes(abfd, section, header, need)) return false;

  if (h != 0) {
    header_facts facts;
    if (parse_elf_header(abfd, header, h, &facts)) {
      *uncompressed_size = facts.size;
      *alignment_power = facts.alignment_power;
      *type = facts.type;
    } else {
      *header_size = -1;
    }
    // An ELF-flagged section still returns true when its header does not parse, with header_size
    // -1 marking that case.
    return true;
  }
  if (std::memcmp(header, legacy_compression_magic, sizeof legacy_compression_magic) != 0)
    return false;
  // A string table may begin with the text ZLIB; a real size's first byte is a zero.
  if (section->name && std::strcmp(section->name, ".debug_str") == 0 &&
      char_has(header[sizeof legacy_compression_magic], CHAR_PRINT))
    return false;
  *uncompressed_size = legacy_size(header);
  *alignment_power = 0;
  *type = elf_compress_zlib;
  return true;
}

bool orx_section_is_compressed(orx* abfd, asection* section) {
  int h;
  orx_size_type size;
  unsigned power;
  unsigned type;
  // A header that does not parse, or an announced size of 0, counts as not compressed.
  return orx_section_compression_info(abfd, section, &h, &size, &power, &type) && h != -1 &&
         size != 0;
}

bool orx_init_decompression(orx* abfd, asection* section) {
  int h = orx_compression_header_size(abfd, section);
  unsigned need = h != 0 ? static_cast<unsigned>(h) : legacy_compression_header_size;
  orx_byte header[elf64_compression_header_size];
  // Only a section that has not been read, decompressed or given contents can be set up. Each of
  // these cases, like a failed header read, is a bad operation.
  if (section->raw_size != 0 || section->data != nullptr ||
      section->compress_status != orx_compress_state_none ||
      !orx_read_section(abfd, section, header, 0, need)) {
    orx_set_error(orx_err_bad_operation);
    return false;
  }
  header_facts facts;
  if (h != 0) {
    if (!parse_elf_header(abfd, header, h, &facts)) {
      orx_set_error(orx_err_wrong_format);
      return false;
    }
  } else {
    if (std::memcmp(header, legacy_compression_magic, sizeof legacy_compression_magic) != 0) {
      orx_set_error(orx_err_wrong_format);
      return false;
    }
    facts.type = elf_compress_zlib;
    facts.size = legacy_size(header);
    facts.alignment_power = 0;
  }
  // The zlib interface counts in 32 bits.
  if (facts.size > UINT32_MAX || section->size > UINT32_MAX) {
    orx_set_error(orx_err_unrepresentable);
    return false;
  }
  // Fields change only after every check, so a failure leaves the section as it was. The on-disk
  // size moves to packed_size, and size becomes the announced size.
  section->packed_size = section->size;
  section->size = facts.size;
  // A power above 62 keeps the section's current alignment.
  if (facts.alignment_power <= 62) section->align_log2 = facts.alignment_power;
  section->compress_status = facts.type == elf_compress_zstd ? orx_compress_state_decompress_zstd
                                                             : orx_compress_state_decompress_zlib;
  return true;
}

bool orx_read_full_section(orx* abfd, asection* section, orx_byte** buffer) {
  // Descriptors open for writing size the buffer by size alone; readers use the larger of size and
  // raw_size.
  bool writing = abfd->direction == orx_dir_write;
  orx_size_type read_size = orx_section_read_limit(abfd, section);
  orx_size_type buffer_size =
      writing ? section->size
              : (section->size > section->raw_size ? section->size : section->raw_size);
  // An empty section succeeds with a null buffer, even when the caller supplied one.
  if (buffer_size == 0) {
    *buffer = nullptr;
    return true;
  }
  unsigned state = section->compress_status;
  // Plausibility is checked only when this function would allocate; compressed contents are
  // already held in data, so they skip it.
  if (!*buffer && state != orx_compress_state_compressed &&
      orx_section_size_implausible(abfd, section)) {
    report_too_large(abfd, section, read_size);
    return false;
  }

  switch (state) {
    case orx_compress_state_decompress_zlib:
    case orx_compress_state_decompress_zstd:
      return read_decompressed(abfd, section, buffer, read_size, buffer_size);

    case orx_compress_state_compressed: {
      if (!section->data) {
        orx_set_error(orx_err_bad_operation);
        return false;
      }
      orx_byte* out = *buffer;
      if (!out) {
        out = static_cast<orx_byte*>(orx_heap_alloc(buffer_size));
        if (!out) return false;
      }
      // Copies read_size bytes of the compressed form held in data, then zero-fills the rest of
      // the buffer.
      std::memcpy(out, section->data, read_size);
      if (buffer_size > read_size) std::memset(out + read_size, 0, buffer_size - read_size);
      *buffer = out;
      return true;
    }

    default: {
      orx_byte* out = *buffer;
      bool allocated = false;
      if (!out) {
        if (section->mapped) {
          // The mapping becomes the section's `data` and is handed out as it is.
          if (!orx_read_section(abfd, section, nullptr, 0, read_size)) return false;
          *buffer = section->data;
          return true;
        }
        out = static_cast<orx_byte*>(orx_heap_alloc(buffer_size));
        if (!out) {
          // Only an out-of-memory failure gets the size report; other errors are left as set.
          if (orx_last_error() == orx_err_out_of_memory)
            report_too_large(abfd, section, buffer_size);
          return false;
        }
        allocated = true;
      }
      if (!orx_read_section(abfd, section, out, 0, read_size)) {
        if (allocated) std::free(out);
        return false;
      }
      if (buffer_size > read_size) std::memset(out + read_size, 0, buffer_size - read_size);
      *buffer = out;
      return true;
    }
  }
}

// ---------------------------------------------------------------------------------------------
// Writing.

void orx_update_compression_header(orx* abfd, orx_byte* buffer, asection* section) {
  // Valid only when the descriptor asks for compression; any other call is an internal failure.
  if (!(abfd->flags & FILE_COMPRESS)) ORX_FAIL_INTERNAL();
  if (is_elf(abfd) && (abfd->flags & FILE_COMPRESS_GABI)) {
    _orx_elf_change_section_header_flags(section, shf_compressed, 0);
    const orx_swap_slots& order = abfd->target->data;
    unsigned type = (abfd->flags & FILE_COMPRESS_ZSTD) ? elf_compress_zstd : elf_compress_zlib;
    // The header stores the alignment in bytes: log2 4 gives 16, and a log2 of 64 or more gives 0.
    uint64_t align = section->align_log2 < 64 ? uint64_t{1} << section->align_log2 : 0;
    if (elf_header_size_for_class(abfd) == elf64_compression_header_size) {
      order.put_32(type, buffer);
      order.put_32(0, buffer + 4);
      order.put_64(section->size, buffer + 8);
      order.put_64(align, buffer + 16);
      // The compressed section itself is aligned for the header's widest field: 8 bytes for ELF64,
      // 4 for ELF32 below.
      section->align_log2 = 3;
    } else {
      order.put_32(type, buffer);
      // The 32-bit form truncates the size; orx_compress_section_contents refuses inputs above
      // UINT32_MAX before calling this.
      order.put_32(static_cast<uint32_t>(section->size), buffer + 4);
      order.put_32(static_cast<uint32_t>(align), buffer + 8);
      section->align_log2 = 2;
    }
    return;
  }
  // The legacy form clears SHF_COMPRESSED and writes ZLIB, then the uncompressed size in
  // big-endian order, with byte alignment.
  if (is_elf(abfd)) _orx_elf_change_section_header_flags(section, 0, shf_compressed);
  std::memcpy(buffer, legacy_compression_magic, sizeof legacy_compression_magic);
  orx_big_endian_slots.put_64(section->size, buffer + sizeof legacy_compression_magic);
  section->align_log2 = 0;
}

orx_size_type orx_compress_section_contents(orx* abfd, asection* section) {
  constexpr orx_size_type failed = ~orx_size_type{0};
  orx_byte* input = section->data;
  orx_size_type input_size = section->size;
  // The zlib interface counts in 32 bits, so larger contents are refused just like empty ones.
  if (!input || input_size == 0 || input_size > UINT32_MAX) {
    orx_set_error(orx_err_bad_value);
    return failed;
  }
  bool gabi = is_elf(abfd) && (abfd->flags & FILE_COMPRESS_GABI);
  // zstd is used only with the ELF header; the legacy form is always zlib.
  bool zstd = gabi && (abfd->flags & FILE_COMPRESS_ZSTD);
  int header_size = gabi ? elf_header_size_for_class(abfd) : legacy_compression_header_size;
  // The output block holds the header followed by room for the worst-case compressed size, so
  // compression cannot run out of space.
  orx_size_type bound =
      zstd ? ZSTD_compressBound(input_size) : compressBound(static_cast<uLong>(input_size));
  auto* out =
      static_cast<orx_byte*>(orx_heap_alloc(bound + static_cast<orx_size_type>(header_size)));
  if (!out) return failed;
  orx_size_type packed;
  if (zstd) {
    std::size_t got = ZSTD_compress(out + header_size, bound, input, input_size, 3);
    if (ZSTD_isError(got)) {
      std::free(out);
      orx_set_error(orx_err_bad_value);
      return failed;
    }
    packed = got;
  } else {
    uLongf got = static_cast<uLongf>(bound);
    if (compress(out + header_size, &got, input, static_cast<uLong>(input_size)) != Z_OK) {
      std::free(out);
      orx_set_error(orx_err_bad_value);
      return failed;
    }
    packed = got;
  }
  orx_size_type total = packed + static_cast<orx_size_type>(header_size);
  // Example: 1000 bytes compressing to 990 plus a 12-byte header gives 1002, which is not smaller,
  // so the original contents stay in data.
  if (total >= input_size) {
    // Not worth it: the contents stay as they are.
    std::free(out);
    if (is_elf(abfd)) _orx_elf_change_section_header_flags(section, 0, shf_compressed);
    section->compress_status = orx_compress_state_none;
    return input_size;
  }
  // The header is written before size changes, so it records the uncompressed size.
  orx_update_compression_header(abfd, out, section);
  // The section now owns the new block, and the old contents are freed.
  std::free(section->data);
  section->data = out;
  section->size = total;
  section->compress_status = orx_compress_state_compressed;
  return total;
}

bool orx_compress_section_from_buffer(orx* abfd, asection* section, orx_byte* buffer) {
  // The buffer is freed on every precondition failure, so ownership always passes to this
  // function.
  if (!(abfd->direction & orx_dir_write) || section->size == 0 || section->raw_size != 0 ||
      section->data != nullptr || section->compress_status != orx_compress_state_none) {
    std::free(buffer);
    orx_set_error(orx_err_bad_operation);
    return false;
  }
  section->data = buffer;
  // On failure the section drops and frees the buffer. On success it keeps either the compressed
  // block or, when compression did not pay, the buffer itself.
  if (orx_compress_section_contents(abfd, section) == ~orx_size_type{0}) {
    std::free(section->data);
    section->data = nullptr;
    return false;
  }
  return true;
}

bool orx_init_compression(orx* abfd, asection* section) {
  if (!(abfd->direction & orx_dir_write) || section->size == 0 || section->raw_size != 0 ||
      section->data != nullptr || section->compress_status != orx_compress_state_none ||
      orx_section_size_implausible(abfd, section)) {
    orx_set_error(orx_err_bad_operation);
    return false;
  }
  // The contents are read uncompressed into a fresh heap block, which
  // orx_compress_section_from_buffer then takes over.
  orx_byte* contents = nullptr;
  if (!orx_read_full_section(abfd, section, &contents)) return false;
  return orx_compress_section_from_buffer(abfd, section, contents);
}

// ---------------------------------------------------------------------------------------------
// Style names.

namespace {

struct compression_name {
  const char* name;
  orx_compression_type type;
};
// Both "zlib" and "zlib-gabi" name the ELF-header style, and orx_compression_type_name gives
// "zlib" for it.
constexpr compression_name compression_names[] = {
    {"none", orx_compression_none},         {"zlib", orx_compression_zlib_gabi},
    {"zlib-qrv", orx_compression_zlib_qrv}, {"zlib-gabi", orx_compression_zlib_gabi},
    {"zstd", orx_compression_zstd},
};
static_assert(sizeof compression_names / sizeof compression_names[0] == 5);

}  // namespace

// A null name is unknown; otherwise the first case-insensitive match in the table wins.
orx_compression_type orx_compression_type_from_name(const char* name) {
  if (!name) return orx_compression_unknown;
  for (const compression_name& n : compression_names)
    if (strcasecmp(name, n.name) == 0) return n.type;
  return orx_compression_unknown;
}

const char* orx_compression_type_name(orx_compression_type type) {
  switch (type) {
    case orx_compression_none: return "none";
    case orx_compression_zlib_qrv: return "zlib-qrv";
    case orx_compression_zlib_gabi: return "zlib";
    case orx_compression_zstd: return "zstd";
    // orx_compression_unknown and any other value give null.
    default: return nullptr;
  }
}
