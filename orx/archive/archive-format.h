// On-disk facts of static and thin archives: the magic strings, the 60-byte member header with
// its fields, and the names of the special members (symbol maps and the long-name table).
#pragma once

#include <cstddef>
#include <cstdint>

inline constexpr char archive_magic[] = "!<arch>\n";
inline constexpr char thin_archive_magic[] = "!<thin>\n";
inline constexpr std::size_t archive_magic_size = 8;
static_assert(sizeof archive_magic - 1 == archive_magic_size);
static_assert(sizeof thin_archive_magic - 1 == archive_magic_size);

// The member header: ASCII fields padded with spaces.
struct archive_header_field {
  std::size_t offset;
  std::size_t width;
};
inline constexpr archive_header_field ar_name_field = {0, 16};
inline constexpr archive_header_field ar_date_field = {16, 12};
inline constexpr archive_header_field ar_uid_field = {28, 6};
inline constexpr archive_header_field ar_gid_field = {34, 6};
inline constexpr archive_header_field ar_mode_field = {40, 8};
inline constexpr archive_header_field ar_size_field = {48, 10};
inline constexpr archive_header_field ar_terminator_field = {58, 2};
inline constexpr std::size_t archive_header_size = 60;
static_assert(ar_terminator_field.offset + ar_terminator_field.width == archive_header_size);
static_assert(ar_size_field.offset + ar_size_field.width == ar_terminator_field.offset);

inline constexpr char archive_header_terminator[] = "`\n";
static_assert(sizeof archive_header_terminator - 1 == ar_terminator_field.width);

// Name fields of the special members, each exactly the 16 bytes of the field.
inline constexpr char coff_map_name[] = "/               ";
inline constexpr char map64_name[] = "/SYM64/         ";
inline constexpr char bsd_map_name[] = "__.SYMDEF       ";
inline constexpr char bsd_map_slash_name[] = "__.SYMDEF/      ";
inline constexpr char bsd44_map_name_field[] = "#1/20           ";
inline constexpr char gnu_long_names_name[] = "//              ";
inline constexpr char svr4_long_names_name[] = "ARFILENAMES/    ";
static_assert(sizeof coff_map_name - 1 == 16 && sizeof map64_name - 1 == 16);
static_assert(sizeof bsd_map_name - 1 == 16 && sizeof bsd_map_slash_name - 1 == 16);
static_assert(sizeof bsd44_map_name_field - 1 == 16);
static_assert(sizeof gnu_long_names_name - 1 == 16 && sizeof svr4_long_names_name - 1 == 16);

// The inline name that follows a "#1/20" header of a BSD map.
inline constexpr std::size_t bsd44_map_inline_name_size = 20;
inline constexpr char bsd_map_inline_name[] = "__.SYMDEF";

// A BSD-4.4 inline name starts with this prefix and a decimal length.
inline constexpr char bsd44_name_prefix[] = "#1/";

// The longest BSD-4.4 inline name accepted.
inline constexpr uint64_t bsd44_name_max = 4294967178u;
