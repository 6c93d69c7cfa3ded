// Compressed debugging sections: the ELF compression header of SHF_COMPRESSED sections and the
// legacy ".zdebug_" form ("ZLIB" and a big-endian size), set-up for reading and writing, and the
// full (uncompressed) contents of a section on demand.
#pragma once

#include <cstdint>

#include "orx/orx.h"

// The compression style a tool asks for.
enum orx_compression_type : unsigned {
  orx_compression_none = 0,
  orx_compression_zlib_qrv = 2,   // the legacy ".zdebug_" form
  orx_compression_zlib_gabi = 4,  // the ELF compression header with zlib
  orx_compression_zstd = 8,       // the ELF compression header with zstd
  orx_compression_unknown = 16,
};

// The section's 2-bit compression state (`asection::compress_status`).
enum orx_compress_state : unsigned {
  orx_compress_state_none = 0,             // contents stored as they are
  orx_compress_state_compressed = 1,       // `data` holds the compressed form for writing
  orx_compress_state_decompress_zlib = 2,  // on disk with zlib; `size` is the uncompressed size
  orx_compress_state_decompress_zstd = 3,  // on disk with zstd
};

// The stream kinds, numbered as the ELF header's ch_type.
inline constexpr unsigned elf_compress_zlib = 1;
inline constexpr unsigned elf_compress_zstd = 2;

// On-disk header sizes: the ELF compression header per class, and the legacy header.
inline constexpr int elf32_compression_header_size = 12;
inline constexpr int elf64_compression_header_size = 24;
inline constexpr int legacy_compression_header_size = 12;
inline constexpr char legacy_compression_magic[4] = {'Z', 'L', 'I', 'B'};

// 12 or 24 when the descriptor is ELF and the section has SHF_COMPRESSED (without a section:
// when the descriptor asks for the ELF header, FILE_COMPRESS_GABI); otherwise 0, also for the
// legacy form.
int orx_compression_header_size(orx* abfd, asection* section);

// Whether the section's first bytes carry a compression header. `header_size` receives the
// header size (-1 for an ELF header that does not parse), `uncompressed_size` the size the
// header announces (the section size when not compressed), `alignment_power` the uncompressed
// alignment, and `type` the stream kind (elf_compress_zlib or elf_compress_zstd; 0 when none).
bool orx_section_compression_info(orx* abfd, asection* section, int* header_size,
                                  orx_size_type* uncompressed_size, unsigned* alignment_power,
                                  unsigned* type);

// Compressed with a usable header and a nonzero uncompressed size.
bool orx_section_is_compressed(orx* abfd, asection* section);

// Prepares a compressed section for reading: afterwards `size` and the alignment are those of the
// uncompressed contents, `packed_size` the on-disk size, `raw_size` stays 0 and the state is 2
// (zlib) or 3 (zstd). Failure leaves the section unchanged.
[[nodiscard]] bool orx_init_decompression(orx* abfd, asection* section);

// The full contents of the section, decompressed when it is set up for decompression. With
// `*buffer` null a heap block is allocated and handed out (the caller frees it; null for an empty
// section); otherwise `*buffer` must hold max(size, raw_size) bytes. On failure nothing
// allocated here is handed out and a caller's buffer holds no partial output.
[[nodiscard]] bool orx_read_full_section(orx* abfd, asection* section, orx_byte** buffer);

// Writing: compress the section's contents, read from the file or taken from a heap buffer that
// the section then owns.
[[nodiscard]] bool orx_init_compression(orx* abfd, asection* section);
[[nodiscard]] bool orx_compress_section_from_buffer(orx* abfd, asection* section, orx_byte* buffer);
// Compresses the uncompressed contents in `data`; the new size, or all ones on failure.
orx_size_type orx_compress_section_contents(orx* abfd, asection* section);
// Writes the compression header the descriptor asks for at the start of `buffer`.
void orx_update_compression_header(orx* abfd, orx_byte* buffer, asection* section);

// Names of the compression styles, matched without regard to case.
orx_compression_type orx_compression_type_from_name(const char* name);
// The style's name, or null for a value that is not a style.
const char* orx_compression_type_name(orx_compression_type type);
