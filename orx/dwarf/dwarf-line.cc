// DWARF line-number programs, versions 2 to 5: the header with its directory and file tables,
// the opcodes that build rows, the ordering of rows and sequences, composed file names, and the
// lookup of the row that covers an address.
#include <algorithm>
#include <cstdlib>
#include <cstring>

#include "orx/dwarf/dwarf-format.h"
#include "orx/dwarf/dwarf2.h"

namespace {

// Stands in for a name when a file number is 0 before version 5, is out of range, or has no name.
// compose_file_name also caches it per index.
constexpr const char unknown_file[] = "<unknown>";

// True only when a is strictly later than b: first by address, then by op_index within one
// address. Example: {0x10, op 1} sorts after {0x10, op 0}, and two rows with equal keys sort after
// neither.
bool sorts_after(const line_row& a, const line_row& b) {
  return a.address > b.address || (a.address == b.address && a.op_index > b.op_index);
}

// The rows of the sequence being decoded, in arrival order, and the sequences finished so far.
// Rows mostly arrive in ascending order; a sequence that received a row below its highest one is
// sorted once when it ends (equal keys: the newer row first), which gives the order that
// inserting each row at its place would give, without the quadratic walk on hostile input.
struct sequence_builder {
  // Heap buffer of the open sequence, freed by the destructor. finish_sequence copies it into the
  // pool and then reuses it for the next sequence.
  line_row* rows = nullptr;
  uint64_t count = 0;
  uint64_t room = 0;
  // append_row merges a duplicate against this row, not against the last one appended.
  uint64_t top = 0;  // index of the highest row
  // Set once any row arrives below the current top. It is the only thing that makes
  // finish_sequence sort.
  bool unsorted = false;
  // Heap list of finished sequences, compacted and copied into the table's pool array by
  // finish_sequences.
  row_sequence* sequences = nullptr;
  uint64_t sequence_count = 0;
  uint64_t sequence_room = 0;

  ~sequence_builder() {
    std::free(rows);
    std::free(sequences);
  }
};

bool append_row(sequence_builder& b, const line_row& row) {
  if (b.count > 0) {
    line_row& last = b.rows[b.top];
    if (last.address == row.address && last.op_index == row.op_index &&
        last.end_sequence == row.end_sequence) {
      last = row;
      return true;
    }
  }
  if (b.count == b.room &&
      !grow_heap_array(reinterpret_cast<void**>(&b.rows), &b.room, b.count + 1, sizeof(line_row)))
    return false;
  b.rows[b.count] = row;
  // An end-of-sequence row always becomes top, even below earlier rows, so it is never what marks
  // the sequence unsorted.
  if (b.count == 0 || row.end_sequence || sorts_after(row, b.rows[b.top])) {
    b.top = b.count;
  } else {
    b.unsorted = true;
  }
  ++b.count;
  return true;
}

// Ends the current sequence: orders its rows and keeps them in the descriptor's pool.
bool finish_sequence(orx* abfd, sequence_builder& b) {
  if (b.count == 0) return true;
  line_row* rows = b.rows;
  uint64_t n = b.count;
  // The end row stays out of the sort only when it is both the last row and the top. Otherwise it
  // is sorted with the others.
  bool has_end = rows[n - 1].end_sequence && b.top == n - 1;
  uint64_t ordinary = has_end ? n - 1 : n;
  if (b.unsorted) {
    // Reversing first makes the stable ascending sort put newer rows before older ones with equal
    // keys. Example: arrival A(0x20), B(0x10), C(0x10) ends as C, B, A.
    std::reverse(rows, rows + ordinary);
    std::stable_sort(rows, rows + ordinary,
                     [](const line_row& x, const line_row& y) { return sorts_after(y, x); });
  }
  // Every byte of the copy is written at once, so the pool block need not be cleared first.
  auto* kept = n <= SIZE_MAX / sizeof(line_row)
                   ? static_cast<line_row*>(orx_pool_alloc(abfd, n * sizeof(line_row)))
                   : nullptr;
  // Fails when the byte count would overflow size_t or the pool allocation fails.
  if (!kept) return false;
  std::memcpy(kept, rows, n * sizeof(line_row));
  if (!grow_heap_array(reinterpret_cast<void**>(&b.sequences), &b.sequence_room,
                       b.sequence_count + 1, sizeof(row_sequence)))
    return false;
  row_sequence& s = b.sequences[b.sequence_count];
  // low and high come from the first and last rows after sorting. A lookup treats the sequence as
  // covering addresses from low up to, but not including, high.
  s.low = kept[0].address;
  s.high = kept[n - 1].address;
  s.high_op = kept[n - 1].op_index;
  // Finish order, used by finish_sequences to put the newer of two otherwise equal sequences
  // first.
  s.position = b.sequence_count;
  s.rows = kept;
  s.row_count = n;
  ++b.sequence_count;
  // Clears the per-sequence state but keeps the row buffer, so the next sequence starts empty
  // without a new allocation.
  b.count = 0;
  b.top = 0;
  b.unsorted = false;
  return true;
}

// Sorts the sequences by start, larger regions first, and drops or trims the overlaps, so that
// lookups can search them by address.
bool finish_sequences(orx* abfd, sequence_builder& b, line_program_table* table) {
  row_sequence* seqs = b.sequences;
  uint64_t n = b.sequence_count;
  // Ascending by low. At equal starts, the wider region (larger high, then larger high_op) comes
  // first, then the newer sequence.
  std::sort(seqs, seqs + n, [](const row_sequence& x, const row_sequence& y) {
    if (x.low != y.low) return x.low < y.low;
    if (x.high != y.high) return x.high > y.high;
    if (x.high_op != y.high_op) return x.high_op > y.high_op;
    return x.position > y.position;  // the newer sequence first
  });
  // Keeps the sequences disjoint and ascending, which the binary search in find_row_for_address
  // needs. A sequence starting below the previous kept high is dropped if it ends by then, and
  // otherwise starts at that high. Example: after [0x100,0x200), [0x180,0x300) becomes
  // [0x200,0x300) and [0x150,0x1f0) is dropped.
  uint64_t kept = 0;
  orx_vma last_high = 0;
  for (uint64_t i = 0; i < n; ++i) {
    row_sequence s = seqs[i];
    if (kept > 0 && s.low < last_high) {
      if (s.high <= last_high) continue;
      s.low = last_high;
    }
    seqs[kept++] = s;
    last_high = s.high;
  }
  // One slot is asked for even when nothing is kept, so a null result means only that allocation
  // failed. sequence_count 0 keeps lookups out of it.
  table->sequences = pool_new_array<row_sequence>(abfd, kept ? kept : 1);
  if (!table->sequences) return false;
  if (kept) std::memcpy(table->sequences, seqs, kept * sizeof(row_sequence));
  table->sequence_count = kept;
  return true;
}

bool add_dir(orx* abfd, line_program_table* t, const char* dir) {
  // Directories are stored in arrival order. compose_file_name subtracts 1 from a directory index
  // when the table does not use entry zero.
  if (!pool_array_make_room(abfd, &t->dirs, t->dir_count, &t->dir_room, 8)) return false;
  t->dirs[t->dir_count++] = dir;
  return true;
}

bool add_file(orx* abfd, line_program_table* t, const char* name, uint64_t dir, uint64_t time,
              uint64_t size) {
  if (!pool_array_make_room(abfd, &t->files, t->file_count, &t->file_room, 8)) return false;
  // Directory index, time and size are narrowed to 32 bits when stored.
  t->files[t->file_count++] = {name, static_cast<uint32_t>(dir), static_cast<uint32_t>(time),
                               static_cast<uint32_t>(size)};
  return true;
}

// Returns null when the cursor failed while reading the string. An empty string still gives a
// non-null pointer to its terminator, which callers test with *name.
const char* text_in(byte_cursor& c) {
  std::string_view s = c.cstr();
  if (!c.ok()) return nullptr;
  return s.data();
}

// A version 5 directory or file table: entry formats, then entries read with the attribute
// reader.
bool read_v5_entry_table(comp_unit* unit, line_program_table* t, const dwarf_buffer& buffer,
                         uint64_t* pos, uint64_t end, bool directories) {
  orx* abfd = unit->file->abfd;
  byte_cursor c(buffer.data + *pos, end - *pos, abfd->target->data);
  // The count is one byte, so at most 255 (content type, form) pairs, which fits the array. An
  // unreadable ULEB reads as 0.
  uint8_t format_count = c.u8();
  uint64_t formats[255][2];
  for (unsigned i = 0; i < format_count; ++i) {
    formats[i][0] = read_uleb_or_zero(c);
    formats[i][1] = read_uleb_or_zero(c);
  }
  uint64_t entries = read_uleb_or_zero(c);
  if (format_count == 0 && entries != 0) {
    dwarf_error("DWARF error: zero format count");
    return false;
  }
  // Rejects an entry count larger than the bytes left before looping over it.
  if (entries > c.remaining()) {
    dwarf_error("DWARF error: data count (%lx) larger than buffer size",
                static_cast<unsigned long>(entries));
    return false;
  }
  // Absolute offset of the first entry. read_form_value advances it and keeps it below end.
  uint64_t at = *pos + c.position();
  for (uint64_t e = 0; e < entries; ++e) {
    const char* path = nullptr;
    uint64_t dir = 0, time = 0, size = 0;
    for (unsigned i = 0; i < format_count; ++i) {
      // Forms are handed on as 32-bit values, so a larger one is rejected here.
      if (formats[i][1] > UINT32_MAX) {
        dwarf_error("DWARF error: invalid or unhandled FORM value: %#x", 0xffffffffu);
        return false;
      }
      attribute_value v{};
      if (!read_form_value(unit, static_cast<uint32_t>(formats[i][1]), 0, buffer, &at, end, &v))
        return false;
      // Only path values go through resolve_value before their kind and form are checked.
      if (formats[i][0] == DW_LNCT_path) resolve_value(unit, &v);
      const uint32_t form = v.form;
      switch (formats[i][0]) {
        case DW_LNCT_path:
          // A path is taken only as text from one of these string forms. Any other value leaves
          // the entry's path null, which compose_file_name turns into unknown_file.
          if (v.kind == attribute_value::text &&
              (form == DW_FORM_string || form == DW_FORM_line_strp || form == DW_FORM_strp ||
               form == DW_FORM_strx || (form >= DW_FORM_strx1 && form <= DW_FORM_strx4)))
            path = v.s;
          break;
        case DW_LNCT_directory_index:
        case DW_LNCT_timestamp:
        case DW_LNCT_size: {
          // Numeric fields are taken only from data or udata forms. Any other form leaves them 0.
          bool numeric = v.kind == attribute_value::number &&
                         (form == DW_FORM_data1 || form == DW_FORM_data2 || form == DW_FORM_data4 ||
                          form == DW_FORM_data8 || form == DW_FORM_udata);
          if (!numeric) break;
          if (formats[i][0] == DW_LNCT_directory_index)
            dir = v.u;
          else if (formats[i][0] == DW_LNCT_timestamp)
            time = v.u;
          else
            size = v.u;
          break;
        }
        // The MD5 value has already been read past and is not kept.
        case DW_LNCT_MD5: break;
        default:
          dwarf_error("DWARF error: unknown format content type %lu",
                      static_cast<unsigned long>(formats[i][0]));
          return false;
      }
    }
    // Every entry is stored, even one with a null path, so the indexes stay aligned with the
    // table.
    bool ok = directories ? add_dir(abfd, t, path) : add_file(abfd, t, path, dir, time, size);
    if (!ok) return false;
  }
  *pos = at;
  return true;
}

// The registers of the state machine.
struct line_state {
  orx_vma address = 0;
  uint32_t op_index = 0;
  const char* file = nullptr;
  // Per-sequence state machine registers. Line starts at 1 and file is set by run_program.
  uint32_t line = 1;
  uint32_t column = 0;
  uint32_t discriminator = 0;
  // Smallest and largest emitted address of the sequence. They start inverted so the first emit
  // sets both, and end_sequence passes them to add_range.
  orx_vma lowest = ~orx_vma{0};
  orx_vma highest = 0;
};

// With max_ops 1 the address moves by operations times min_insn_length. Otherwise op_index carries
// into the address. Example: max_ops 3, min_insn_length 4, op_index 2, 5 operations: n = 7,
// address += 8, op_index = 1.
void advance(const line_program_table& h, line_state& s, uint64_t operations) {
  if (h.max_ops == 1) {
    s.address += operations * h.min_insn_length;
  } else {
    uint64_t n = s.op_index + operations;
    s.address += h.min_insn_length * (n / h.max_ops);
    s.op_index = static_cast<uint32_t>(n % h.max_ops);
  }
}

bool emit(orx* abfd, sequence_builder& b, line_state& s, bool end) {
  line_row row{};
  row.address = s.address;
  row.file = s.file;
  row.line = s.line;
  row.column = s.column;
  row.discriminator = s.discriminator;
  // The row keeps op_index in 8 bits.
  row.op_index = static_cast<uint8_t>(s.op_index);
  row.end_sequence = end;
  // A discriminator applies to one row only, so it is cleared after every emit.
  s.discriminator = 0;
  if (s.address < s.lowest) s.lowest = s.address;
  if (s.address > s.highest) s.highest = s.address;
  (void)abfd;
  return append_row(b, row);
}

// Runs the opcodes of one program; false on malformed input.
bool run_program(comp_unit* unit, line_program_table* t, const dwarf_buffer& buffer,
                 sequence_builder& b) {
  const line_program_table& h = *t;
  orx* abfd = unit->file->abfd;
  byte_cursor c(buffer.data + h.program_start, h.program_end - h.program_start, abfd->target->data);
  // Each pass decodes one sequence with fresh registers until the program's bytes run out.
  while (c.remaining() > 0) {
    line_state s;
    // The file register starts at file 1; a version 5 table may hold only entry 0, which is no
    // fault of the program, so that start is not reported.
    if (t->file_count > 0)
      s.file =
          t->use_entry_zero && t->file_count < 2 ? unknown_file : compose_file_name(abfd, t, 1);
    bool ended = false;
    while (!ended && c.remaining() > 0) {
      uint8_t op = c.u8();
      // Special opcode: with a = op - opcode_base, the address advances a / line_range operations
      // and the line changes by line_base + a % line_range. Example: opcode_base 13, line_base -5,
      // line_range 14, op 75 gives a = 62, 4 operations, line += 1.
      if (op >= h.opcode_base) {
        uint32_t a = op - h.opcode_base;
        // A line_range of 0 would divide by zero.
        if (h.line_range == 0) {
          dwarf_error("DWARF error: mangled line number section");
          return false;
        }
        advance(h, s, a / h.line_range);
        s.line += static_cast<uint32_t>(h.line_base + static_cast<int32_t>(a % h.line_range));
        if (!emit(abfd, b, s, false)) return false;
        continue;
      }
      switch (op) {
        case DW_LNS_extended_op: {
          // length is used only by the HP correlation case. Every other extended opcode is read by
          // its own layout.
          uint64_t length = read_uleb_or_zero(c);
          if (c.remaining() == 0) {
            dwarf_error("DWARF error: mangled line number section");
            return false;
          }
          uint8_t ext = c.u8();
          switch (ext) {
            case DW_LNE_end_sequence:
              if (!emit(abfd, b, s, true)) return false;
              // The unit's ranges gain the span from the lowest to the highest address this
              // sequence emitted.
              add_range(unit, &unit->ranges, &unit->has_ranges, s.lowest, s.highest, true);
              if (!finish_sequence(abfd, b)) return false;
              ended = true;
              break;
            case DW_LNE_set_address:
              s.address = read_address(unit, c);
              s.op_index = 0;
              break;
            case DW_LNE_define_file: {
              const char* name = text_in(c);
              uint64_t dir = read_uleb_or_zero(c);
              uint64_t time = read_uleb_or_zero(c);
              uint64_t size = read_uleb_or_zero(c);
              if (!add_file(abfd, t, name && *name ? name : nullptr, dir, time, size)) return false;
              break;
            }
            case DW_LNE_set_discriminator:
              s.discriminator = static_cast<uint32_t>(read_uleb_or_zero(c));
              break;
            case DW_LNE_HP_source_file_correlation:
              if (length == 0) {
                dwarf_error("DWARF error: mangled line number section");
                return false;
              }
              // length counts the sub-opcode byte already read, so length - 1 bytes follow. The
              // skip is clamped to what is left.
              c.skip(length - 1 > c.remaining() ? c.remaining() : length - 1);
              break;
            default: dwarf_error("DWARF error: mangled line number section"); return false;
          }
          break;
        }
        case DW_LNS_copy:
          if (!emit(abfd, b, s, false)) return false;
          break;
        case DW_LNS_advance_pc: advance(h, s, read_uleb_or_zero(c)); break;
        // A negative delta wraps through the 32-bit addition, which lowers the line.
        case DW_LNS_advance_line: s.line += static_cast<uint32_t>(read_sleb(c)); break;
        case DW_LNS_set_file: s.file = compose_file_name(abfd, t, read_uleb_or_zero(c)); break;
        case DW_LNS_set_column: s.column = static_cast<uint32_t>(read_uleb_or_zero(c)); break;
        // is_stmt and basic_block are not kept in rows.
        case DW_LNS_negate_stmt:
        case DW_LNS_set_basic_block: break;
        case DW_LNS_const_add_pc:
          if (h.line_range == 0) {
            dwarf_error("DWARF error: mangled line number section");
            return false;
          }
          // Advances as special opcode 255 would, without emitting a row or changing the line.
          // Example: opcode_base 13, line_range 14 gives 242 / 14 = 17 operations.
          advance(h, s, (255u - h.opcode_base) / h.line_range);
          break;
        case DW_LNS_fixed_advance_pc:
          // The operand is added unscaled, not multiplied by min_insn_length, and op_index is
          // cleared.
          s.address += c.u16();
          s.op_index = 0;
          break;
        default:
          // Other standard opcodes are skipped by their operand count from the header, each
          // operand read as a ULEB.
          for (unsigned i = 0; i < h.opcode_lengths[op] && c.remaining() > 0; ++i)
            (void)read_uleb_or_zero(c);
          break;
      }
    }
    // A sequence cut off by the end of the program keeps its rows but adds no range.
    if (!ended && !finish_sequence(abfd, b)) return false;
  }
  return true;
}

// Reads the header up to the first opcode into the table.
bool read_header(comp_unit* unit, line_program_table* t, const dwarf_buffer& buffer, uint64_t pos) {
  orx* abfd = unit->file->abfd;
  byte_cursor c(buffer.data + pos, buffer.size - pos, abfd->target->data);
  // 0xffffffff introduces an 8-byte length and 8-byte offsets. A 32-bit zero in a unit with 8-byte
  // addresses is followed by another 32-bit length, also with 8-byte offsets.
  uint64_t length = c.u32();
  unsigned offset_size = 4;
  if (length == 0xffffffff) {
    length = c.u64();
    offset_size = 8;
  } else if (length == 0 && unit->address_size == 8) {
    length = c.u32();
    offset_size = 8;
  }
  if (length > c.remaining()) {
    dwarf_error(
        "DWARF error: line info data is bigger (%#lx) than the space remaining in the "
        "section (%#lx)",
        static_cast<unsigned long>(length), static_cast<unsigned long>(c.remaining()));
    return false;
  }
  // program_end is the absolute end of this program. p is bounded by length, so header reads stay
  // inside the unit.
  t->program_end = pos + c.position() + length;
  byte_cursor p(buffer.data + pos + c.position(), length, abfd->target->data);
  const uint16_t version = length >= 2 ? p.u16() : 0;
  if (version < 2 || version > 5) {
    dwarf_error("DWARF error: unhandled .debug_line version %d", version);
    return false;
  }
  // Bytes needed after the version: header_length plus the one-byte fields. That is 5 for versions
  // 2 and 3, 6 with max_ops in version 4, and 8 with address and segment selector sizes in version
  // 5.
  uint64_t need = offset_size + (version == 5 ? 8 : version == 4 ? 6 : 5);
  if (p.remaining() < need) {
    dwarf_error("DWARF error: ran out of room reading prologue");
    return false;
  }
  if (version == 5) {
    (void)p.u8();
    uint8_t segment_selector_size = p.u8();
    if (segment_selector_size != 0) {
      dwarf_error("DWARF error: line info unsupported segment selector size %u",
                  segment_selector_size);
      return false;
    }
  }
  (void)(offset_size == 8 ? p.u64() : p.u32());
  t->min_insn_length = p.u8();
  t->max_ops = version >= 4 ? p.u8() : 1;
  // A max_ops of 0 would divide by zero in advance.
  if (t->max_ops == 0) {
    dwarf_error("DWARF error: invalid maximum operations per instruction");
    return false;
  }
  (void)p.u8();  // default is_stmt
  // line_base is a signed byte, so 0xfb reads as -5.
  t->line_base = static_cast<int8_t>(p.u8());
  t->line_range = p.u8();
  t->opcode_base = p.u8();
  if (t->opcode_base > 1) {
    if (p.remaining() < static_cast<uint64_t>(t->opcode_base - 1)) {
      dwarf_error("DWARF error: ran out of room reading opcodes");
      return false;
    }
    // Entry i holds the operand count of standard opcode i. Opcode 0 is handled before the default
    // case, so entry 0 is never taken from the header.
    t->opcode_lengths[0] = 1;
    for (unsigned i = 1; i < t->opcode_base; ++i) t->opcode_lengths[i] = p.u8();
  }
  // The tables are read right after the opcode lengths. The header_length value read above is not
  // used to place them.
  uint64_t at = pos + c.position() + p.position();
  if (version == 5) {
    if (!read_v5_entry_table(unit, t, buffer, &at, t->program_end, true)) return false;
    if (!read_v5_entry_table(unit, t, buffer, &at, t->program_end, false)) return false;
    // Version 5 file indexes count from 0, and directory indexes likewise.
    t->use_entry_zero = true;
  } else {
    byte_cursor d(buffer.data + at, t->program_end - at, abfd->target->data);
    for (;;) {
      const char* dir = text_in(d);
      // Each list ends at an empty string or at a failed read.
      if (!dir || !*dir) break;
      if (!add_dir(abfd, t, dir)) return false;
    }
    for (;;) {
      const char* name = text_in(d);
      if (!name || !*name) break;
      uint64_t dir = read_uleb_or_zero(d);
      uint64_t time = read_uleb_or_zero(d);
      uint64_t size = read_uleb_or_zero(d);
      if (!add_file(abfd, t, name, dir, time, size)) return false;
    }
    // When a read failed, program_start is set to program_end, so run_program decodes no opcodes.
    at = d.ok() ? at + d.position() : t->program_end;
    t->use_entry_zero = false;
  }
  t->program_start = at;
  return true;
}

}  // namespace

// Maps a file register value to a path and caches it by index. Before version 5, 0 means unknown
// and 1 is the first entry. An absolute name is returned as is. Otherwise it is joined with its
// directory and the compilation directory. Example: comp_dir "/src", dir "lib", name "a.c" gives
// "/src/lib/a.c". Returns null only when allocating the joined text fails.
const char* compose_file_name(orx* abfd, line_program_table* t, uint64_t file) {
  uint64_t index = file;
  if (!t->use_entry_zero) {
    if (file == 0) return unknown_file;
    --index;
  }
  if (index >= t->file_count) {
    dwarf_report("DWARF error: mangled line number section (bad file number)");
    return unknown_file;
  }
  if (index < t->composed_room && t->composed[index]) return t->composed[index];
  const line_file_entry& entry = t->files[index];
  const char* name = entry.name;
  const char* result = nullptr;
  if (!name) {
    result = unknown_file;
  } else if (name[0] == '/') {
    result = name;
  } else {
    const char* dir = nullptr;
    // Without entry zero the index counts from 1; 0 wraps and selects no directory.
    const uint64_t d = t->use_entry_zero ? entry.dir : uint64_t{entry.dir} - 1;
    if (d < t->dir_count) dir = t->dirs[d];
    const char* base = t->comp_dir;
    std::size_t n = std::strlen(name);
    char* text = nullptr;
    // An absolute directory replaces the compilation directory as the base.
    if (dir && dir[0] == '/') {
      base = dir;
      dir = nullptr;
    }
    if (base && dir) {
      std::size_t bl = std::strlen(base), dl = std::strlen(dir);
      // Two separators plus the terminator account for the 3 extra bytes.
      text = static_cast<char*>(orx_pool_alloc(abfd, bl + dl + n + 3));
      if (text) {
        std::memcpy(text, base, bl);
        text[bl] = '/';
        std::memcpy(text + bl + 1, dir, dl);
        text[bl + 1 + dl] = '/';
        std::memcpy(text + bl + dl + 2, name, n + 1);
      }
    } else if (base || dir) {
      const char* first = base ? base : dir;
      std::size_t fl = std::strlen(first);
      text = static_cast<char*>(orx_pool_alloc(abfd, fl + n + 2));
      if (text) {
        std::memcpy(text, first, fl);
        text[fl] = '/';
        std::memcpy(text + fl + 1, name, n + 1);
      }
    } else {
      result = name;
    }
    if (!result) {
      if (!text) return nullptr;
      result = text;
    }
  }
  if (index >= t->composed_room) {
    uint64_t room = t->composed_room ? t->composed_room : 8;
    while (room <= index) room *= 2;
    // The cache doubles from 8 until the index fits. If the room would exceed 32 bits or
    // allocation fails, the name is returned uncached and composed again next time.
    if (room > UINT32_MAX) return result;
    auto** grown = pool_new_array<const char*>(abfd, room);
    if (!grown) return result;
    if (t->composed_room) std::memcpy(grown, t->composed, t->composed_room * sizeof(const char*));
    t->composed = grown;
    t->composed_room = static_cast<uint32_t>(room);
  }
  t->composed[index] = result;
  return result;
}

line_program_table* decode_line_program(comp_unit* unit) {
  dwarf2_debug_file* file = unit->file;
  orx* abfd = file->abfd;
  // Units at offset 0 reuse the table already made for offset 0. Other offsets are decoded each
  // call.
  if (unit->line_offset == 0 && file->shared_line_table) return file->shared_line_table;
  if (!load_debug_section(file, dwarf_line, unit->line_offset)) return nullptr;
  const dwarf_buffer& buffer = file->sections[dwarf_line];
  if (buffer.size < 16) {
    dwarf_error("DWARF error: line info section is too small (%ld)",
                static_cast<long>(buffer.size));
    return nullptr;
  }
  auto* t = pool_new<line_program_table>(abfd);
  if (!t) return nullptr;
  // The table keeps the unit's compilation directory pointer as the base for relative names.
  t->comp_dir = unit->comp_dir;
  if (!read_header(unit, t, buffer, unit->line_offset)) return nullptr;
  // Units that share offset 0 share the table, and with it the outcome of running it.
  if (unit->line_offset == 0) file->shared_line_table = t;
  return t;
}

bool decode_line_rows(comp_unit* unit, line_program_table* t) {
  // The program runs at most once per table. Later calls return the first outcome, failure
  // included.
  if (t->rows_tried) return t->rows_ok;
  t->rows_tried = true;
  dwarf2_debug_file* file = unit->file;
  sequence_builder b;
  if (!run_program(unit, t, file->sections[dwarf_line], b) || !finish_sequences(file->abfd, b, t))
    return false;
  t->rows_ok = true;
  return true;
}

bool find_row_for_address(line_program_table* t, orx_vma address, const char** file, unsigned* line,
                          unsigned* discriminator) {
  const row_sequence* seqs = t->sequences;
  uint64_t lo = 0, hi = t->sequence_count;
  const row_sequence* seq = nullptr;
  while (lo < hi) {
    uint64_t mid = lo + (hi - lo) / 2;
    if (address < seqs[mid].low) {
      hi = mid;
    } else if (address >= seqs[mid].high) {
      lo = mid + 1;
    } else {
      seq = &seqs[mid];
      break;
    }
  }
  if (!seq) return false;
  // The last row at or below the address.
  const line_row* rows = seq->rows;
  uint64_t n = seq->row_count;
  uint64_t first_above =
      std::upper_bound(rows, rows + n, address,
                       [](orx_vma a, const line_row& r) { return a < r.address; }) -
      rows;
  if (first_above == 0 || first_above >= n) return false;
  const line_row& r = rows[first_above - 1];
  // An end row marks where the sequence's code stops, so landing on one gives no line.
  if (r.end_sequence) return false;
  *file = r.file;
  *line = r.line;
  // discriminator may be null. file and line are always written on success.
  if (discriminator) *discriminator = r.discriminator;
  return true;
}
