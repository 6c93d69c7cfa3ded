// The public face of orx: scalar types, flag families, error codes, the descriptor, sections,
// symbols and the operations the front end and the format readers call.
#pragma once

#include <sys/stat.h>

#include <cstdarg>
#include <cstddef>
#include <cstdint>
#include <cstdio>
#include <functional>
#include <type_traits>

#include "support/xalloc.h"

using orx_vma = uint64_t;
using orx_size_type = uint64_t;
using file_ptr = int64_t;
using flagword = uint32_t;
using orx_byte = uint8_t;

struct orx;
struct asection;
struct asymbol;
struct orx_target_vector;
struct orx_architecture;

inline constexpr unsigned ORX_INTERFACE_NUMBER = 272;
inline constexpr const char* ORX_VERSION_STRING = "(QRV Quarry) 2.44";

// ---------------------------------------------------------------------------------------------
// Error codes (their texts come from orx_error_text).
enum orx_error_type : int {
  orx_err_none = 0,
  orx_err_system = 1,
  orx_err_bad_target = 2,
  orx_err_wrong_format = 3,
  orx_err_wrong_member_format = 4,
  orx_err_bad_operation = 5,
  orx_err_out_of_memory = 6,
  orx_err_no_symbols = 7,
  orx_err_no_index = 8,
  orx_err_end_of_archive = 9,
  orx_err_bad_archive = 10,
  orx_err_missing_dso = 11,
  orx_err_unrecognised = 12,
  orx_err_ambiguous = 13,
  orx_err_no_contents = 14,
  orx_err_unrepresentable = 15,
  orx_err_no_debug_section = 16,
  orx_err_bad_value = 17,
  orx_err_truncated = 18,
  orx_err_too_big = 19,
  orx_err_unsupported = 20,
  orx_err_member_input = 21,
  orx_err_invalid_code = 22,
};

// ---------------------------------------------------------------------------------------------
// Format families and file kinds.
enum orx_flavour : int {
  orx_flavour_unknown = 0,
  orx_flavour_aout = 1,
  orx_flavour_coff = 2,
  orx_flavour_ecoff = 3,
  orx_flavour_xcoff = 4,
  orx_flavour_elf = 5,
  orx_flavour_tekhex = 6,
  orx_flavour_srec = 7,
  orx_flavour_verilog = 8,
  orx_flavour_ihex = 9,
  orx_flavour_som = 10,
  orx_flavour_msdos = 11,
  orx_flavour_evax = 12,
  orx_flavour_mmo = 13,
  orx_flavour_mach_o = 14,
  orx_flavour_pef = 15,
  orx_flavour_pef_xlib = 16,
  orx_flavour_sym = 17,
};

enum orx_file_kind : int {
  orx_kind_unknown = 0,
  orx_kind_object = 1,
  orx_kind_archive = 2,
  orx_kind_core = 3,
};
inline constexpr int orx_kind_count = 4;

enum orx_direction : unsigned {
  orx_dir_none = 0,
  orx_dir_read = 1,
  orx_dir_write = 2,
  orx_dir_both = 3
};

enum orx_endian : int { orx_endian_big = 0, orx_endian_little = 1, orx_endian_unknown = 2 };

enum orx_lto_kind : unsigned {
  orx_lto_unclassified = 0,
  orx_lto_none = 1,
  orx_lto_slim = 2,
  orx_lto_fat = 3,
  orx_lto_mixed = 4,
};

// ---------------------------------------------------------------------------------------------
// File flags.
enum : flagword {
  FILE_HAS_RELOCS = 0x1,
  FILE_EXECUTABLE = 0x2,
  FILE_HAS_LINE_NUMBERS = 0x4,
  FILE_HAS_DEBUG = 0x8,
  FILE_HAS_SYMBOLS = 0x10,
  FILE_HAS_LOCALS = 0x20,
  FILE_DYNAMIC = 0x40,
  FILE_DEMAND_PAGED = 0x100,
  FILE_IN_MEMORY = 0x800,
  FILE_COMPRESS = 0x4000,
  FILE_DECOMPRESS = 0x8000,
  FILE_PLUGIN = 0x10000,
  FILE_COMPRESS_GABI = 0x20000,
  FILE_CLOSED_BY_CACHE = 0x200000,
  FILE_COMPRESS_ZSTD = 0x400000,
};

// Section flags.
enum : flagword {
  SECT_ALLOC = 0x1,
  SECT_LOAD = 0x2,
  SECT_RELOC = 0x4,
  SECT_READONLY = 0x8,
  SECT_CODE = 0x10,
  SECT_DATA = 0x20,
  SECT_CONSTRUCTOR = 0x80,
  SECT_HAS_CONTENTS = 0x100,
  SECT_NEVER_LOAD = 0x200,
  SECT_THREAD_LOCAL = 0x400,
  SECT_IS_COMMON = 0x1000,
  SECT_DEBUGGING = 0x2000,
  SECT_IN_MEMORY = 0x4000,
  SECT_EXCLUDE = 0x8000,
  SECT_LINK_ONCE = 0x20000,
  SECT_DUP_ONE_ONLY = 0x40000,
  SECT_DUP_SAME_SIZE = 0x80000,
  SECT_DUP_SAME_CONTENTS = 0xc0000,
  SECT_LINKER_CREATED = 0x100000,
  SECT_KEEP = 0x200000,
  SECT_SMALL_DATA = 0x400000,
  SECT_MERGE = 0x800000,
  SECT_STRINGS = 0x1000000,
  SECT_GROUP = 0x2000000,
  SECT_COFF_SHARED = 0x8000000,
  SECT_OCTETS = 0x40000000,
  SECT_COFF_NOREAD = 0x40000000,
};

// Symbol flags.
enum : flagword {
  SYM_LOCAL = 0x1,
  SYM_GLOBAL = 0x2,
  SYM_DEBUGGING = 0x4,
  SYM_FUNCTION = 0x8,
  SYM_ELF_COMMON = 0x40,
  SYM_WEAK = 0x80,
  SYM_SECTION = 0x100,
  SYM_NOT_AT_END = 0x400,
  SYM_CONSTRUCTOR = 0x800,
  SYM_WARNING = 0x1000,
  SYM_INDIRECT = 0x2000,
  SYM_FILE = 0x4000,
  SYM_DYNAMIC = 0x8000,
  SYM_OBJECT = 0x10000,
  SYM_DEBUGGING_RELOC = 0x20000,
  SYM_THREAD_LOCAL = 0x40000,
  SYM_RELC = 0x80000,
  SYM_SRELC = 0x100000,
  SYM_SYNTHETIC = 0x200000,
  SYM_INDIRECT_FUNCTION = 0x400000,
  SYM_UNIQUE = 0x800000,
  SYM_SECTION_USED = 0x1000000,
};

// ---------------------------------------------------------------------------------------------
// Architectures.
enum orx_architecture_code : int {
  orx_arch_unknown = 0,
  orx_arch_i386 = 1,
  orx_arch_iamcu = 2,
};

struct orx_architecture {
  int bits_per_word;
  int bits_per_address;
  int bits_per_byte;
  orx_architecture_code arch;
  uint64_t machine;
  const char* arch_name;
  const char* printable_name;
  unsigned section_align_power;
  bool is_default;
  const orx_architecture* (*compatible)(const orx_architecture*, const orx_architecture*);
  bool (*scan)(const orx_architecture*, const char*);
  void* (*fill)(orx_size_type size, bool code);
  const orx_architecture* next;
};

// Machine numbers of the x86 records.
inline constexpr uint64_t orx_mach_i386_i386 = 0x4;
inline constexpr uint64_t orx_mach_i386_intel_syntax = 0x1;
inline constexpr uint64_t orx_mach_i386_i8086 = 0x2;
inline constexpr uint64_t orx_mach_x86_64 = 0x8;
inline constexpr uint64_t orx_mach_x64_32 = 0x10;
inline constexpr uint64_t orx_mach_iamcu = 0x104;

extern const orx_architecture orx_default_arch;

[[nodiscard]] unique_free_ptr<const char*> orx_arch_names();
const orx_architecture* orx_arch_record_for(orx_architecture_code arch, uint64_t machine);
[[nodiscard]] bool orx_choose_architecture(orx* abfd, orx_architecture_code arch, uint64_t machine);
const char* orx_arch_printable_name(orx_architecture_code arch, uint64_t machine);
int orx_arch_size(const orx* abfd);
// The address width the lister prints in: 32 or 64, or -1 when unknown.
int orx_address_bits(const orx* abfd);
unsigned orx_octets_in_byte(const orx* abfd, const asection* section);
const orx_architecture* orx_arch_from_text(const char* text);
const orx_architecture* orx_arch_compatible(const orx_architecture* a, const orx_architecture* b);

// ---------------------------------------------------------------------------------------------
// Relocations and line numbers.
struct reloc_howto_type {
  unsigned type;
  const char* name;
  unsigned size;  // bytes patched
  unsigned bitsize;
  bool pc_relative;
  bool partial_inplace;  // the addend lives in the section contents
  uint64_t src_mask;
  uint64_t dst_mask;
};

struct arelent {
  asymbol** sym_ptr_ptr;
  orx_size_type address;
  orx_vma addend;
  const reloc_howto_type* howto;
};

// One line-number entry: line 0 names the function symbol, others an offset in the section.
struct alent {
  union {
    asymbol* sym;
    orx_vma offset;
  } u;
  unsigned line_number;
};

// ---------------------------------------------------------------------------------------------
// Sections.
struct asection {
  const char* name;
  asection* next;
  asection* prev;
  unsigned serial;
  unsigned ordinal;
  flagword flags;
  unsigned compress_status : 2;  // nonzero: contents handled as compressed; 2 and 3 decompress
  unsigned mapped : 1;           // contents are a memory mapping (ELF only)
  unsigned user_mark : 1;
  orx_vma address;
  orx_vma load_address;
  orx_size_type size;
  orx_size_type raw_size;
  orx_size_type packed_size;
  asection* output_section;
  orx_vma output_offset;
  arelent* relocs;
  unsigned relocation_count;
  unsigned align_log2;
  file_ptr file_pos;
  file_ptr rel_file_pos;
  file_ptr line_file_pos;
  orx_byte* data;
  alent* line_numbers;
  unsigned line_count;
  unsigned entry_size;
  void* format_data;
  orx* owner_file;
  asymbol* section_symbol;
};

// ---------------------------------------------------------------------------------------------
// Symbols.
struct asymbol {
  orx* owner;
  const char* name;
  orx_vma value;
  flagword flags;
  asection* section;
  union {
    void* p;
    orx_vma i;
  } user_data;
};

// The one empty text whose identity marks an unreadable name; listed as "<corrupt>".
extern const char orx_corrupt_name[];

struct orx_symbol_summary {
  orx_vma value;
  char letter;
  const char* name;
  unsigned char debug_type;
  signed char debug_other;
  short debug_desc;
  const char* debug_name;
};

// The four shared standard sections and their symbols.
extern asection orx_com_section;
extern asection orx_und_section;
extern asection orx_abs_section;
extern asection orx_ind_section;

inline bool orx_is_und_section(const asection* s) { return s == &orx_und_section; }
inline bool orx_is_abs_section(const asection* s) { return s == &orx_abs_section; }
inline bool orx_is_com_section(const asection* s) {
  return s != nullptr && (s->flags & SECT_IS_COMMON);
}
inline bool orx_is_ind_section(const asection* s) { return s == &orx_ind_section; }

// ---------------------------------------------------------------------------------------------
// The library's chained string hash table (section names and other name tables).
struct orx_hash_entry {
  orx_hash_entry* next;
  const char* string;
  uint64_t hash;
};

struct orx_hash_table;
using orx_hash_constructor = orx_hash_entry* (*)(orx_hash_entry* entry, orx_hash_table* table,
                                                 const char* string);

class orx_pool;

struct orx_hash_table {
  orx_hash_entry** buckets = nullptr;
  orx_hash_constructor constructor = nullptr;
  orx_pool* memory = nullptr;
  unsigned bucket_count = 0;
  unsigned entry_count = 0;
  unsigned entry_size = 0;
  bool frozen = false;
};

inline constexpr unsigned orx_default_hash_size = 4051;

uint64_t orx_hash_string(const char* text);
[[nodiscard]] bool orx_hash_table_init(orx_hash_table* table, orx_hash_constructor constructor,
                                       unsigned entry_size, unsigned bucket_count);
void orx_hash_table_free(orx_hash_table* table);
// Looks a string up; with `create`, makes a new entry (copying the string when `copy`).
orx_hash_entry* orx_hash_lookup(orx_hash_table* table, const char* string, bool create, bool copy);
// Inserts a new entry right after `existing` (which has the same string and hash).
orx_hash_entry* orx_hash_insert_after(orx_hash_table* table, orx_hash_entry* existing,
                                      const char* string);
void orx_hash_remove(orx_hash_table* table, const char* string, orx_hash_entry* entry);
// Calls `fn` for every entry until it returns false.
void orx_hash_traverse(orx_hash_table* table, bool (*fn)(orx_hash_entry*, void*), void* arg);
orx_hash_entry* orx_hash_new_entry(orx_hash_entry* entry, orx_hash_table* table,
                                   const char* string);

// ---------------------------------------------------------------------------------------------
// The per-descriptor memory pool: bump allocation in 4064-byte chunks, released to a marker or
// whole at close.
class orx_pool {
 public:
  orx_pool() = default;
  orx_pool(const orx_pool&) = delete;
  orx_pool& operator=(const orx_pool&) = delete;
  ~orx_pool() { free_all(); }

  [[nodiscard]] void* alloc(std::size_t size);
  // Frees everything allocated after `marker` (a pointer this pool handed out) and makes the
  // marker the next allocation point. Returns false for a foreign pointer.
  [[nodiscard]] bool release(const void* marker);
  void free_all();
  uint64_t bytes_requested() const { return requested_; }
  bool owns(const void* p) const;

 private:
  struct chunk;
  chunk* newest_ = nullptr;   // every chunk, newest first
  chunk* current_ = nullptr;  // the standard chunk small requests come from
  uint64_t requested_ = 0;
  friend struct orx_pool_test_access;
};

// ---------------------------------------------------------------------------------------------
// The I/O vector: eight stream operations, each receiving the descriptor.
struct orx_io_vector {
  file_ptr (*read)(orx* abfd, void* buffer, file_ptr count);
  file_ptr (*write)(orx* abfd, const void* buffer, file_ptr count);
  file_ptr (*tell)(orx* abfd);
  int (*seek)(orx* abfd, file_ptr offset, int whence);
  int (*close)(orx* abfd);
  int (*flush)(orx* abfd);
  int (*stat)(orx* abfd, struct stat* sb);
  void* (*map)(orx* abfd, void* addr, orx_size_type len, int prot, int flags, file_ptr offset,
               void** map_addr, orx_size_type* map_len);
};

extern const orx_io_vector file_io_vector;
extern const orx_io_vector memory_io_vector;
extern const orx_io_vector callback_io_vector;

struct memory_buffer {
  orx_size_type size;
  orx_byte* data;
};

using orx_open_callback = void* (*)(orx* abfd, void* open_arg);
using orx_pread_callback = file_ptr (*)(orx* abfd, void* stream, void* buffer, file_ptr count,
                                        file_ptr offset);
using orx_close_callback = int (*)(orx* abfd, void* stream);
using orx_stat_callback = int (*)(orx* abfd, void* stream, struct stat* sb);

struct callback_stream {
  void* stream;
  orx_pread_callback pread;
  orx_close_callback close;
  orx_stat_callback stat;
  uint64_t position;
};

struct orx_build_id {
  orx_size_type size;
  const orx_byte* data;
};

// ---------------------------------------------------------------------------------------------
// The descriptor.
struct orx {
  const char* file_name = nullptr;
  const orx_target_vector* target = nullptr;
  void* stream = nullptr;
  const orx_io_vector* io = nullptr;
  orx* cache_prev = nullptr;
  orx* cache_next = nullptr;
  uint64_t position = 0;
  int64_t mtime = 0;
  unsigned id = 0;
  flagword flags = 0;

  unsigned kind : 3 = orx_kind_unknown;
  unsigned direction : 2 = orx_dir_none;
  unsigned last_io : 2 = 0;  // 0 none, 1 read, 2 write, 3 force-seek
  unsigned reopenable : 1 = 0;
  unsigned default_target_used : 1 = 0;
  unsigned was_opened : 1 = 0;
  unsigned mtime_known : 1 = 0;
  unsigned link_mark_1 : 1 = 0;
  unsigned output_started : 1 = 0;
  unsigned has_archive_map : 1 = 0;
  unsigned thin_archive : 1 = 0;
  unsigned no_member_cache : 1 = 0;
  unsigned link_mark_2 : 1 = 0;
  unsigned link_mark_3 : 1 = 0;
  unsigned linker_input : 1 = 0;
  unsigned plugin_state : 2 = 0;
  unsigned link_mark_4 : 1 = 0;
  unsigned read_only : 1 = 0;
  unsigned lto_kind : 3 = orx_lto_unclassified;
  unsigned uncloseable : 1 = 0;

  orx* plugin_dummy = nullptr;
  uint64_t origin = 0;
  uint64_t header_origin = 0;
  orx_hash_table section_table;
  asection* sections = nullptr;
  asection* last_section = nullptr;
  asection* object_only_section = nullptr;
  unsigned section_count = 0;
  int plugin_fd = -1;
  unsigned plugin_fd_users = 0;  // members whose claim currently uses `plugin_fd`
  uint64_t pool_bytes = 0;
  orx_vma entry_point = 0;
  asymbol** output_symbols = nullptr;
  unsigned symbol_count = 0;
  unsigned dynamic_symbol_count = 0;
  const orx_architecture* architecture = nullptr;
  uint64_t size = 0;
  void* member_header = nullptr;  // parsed_member_header of an archive member
  orx* archive = nullptr;
  orx* next_member = nullptr;
  orx* first_member = nullptr;
  orx* inner_archives = nullptr;
  void* link_next = nullptr;
  void* format_data = nullptr;
  void* user_data = nullptr;
  orx_pool* pool = nullptr;
  orx_build_id* build_id = nullptr;
  void* mappings = nullptr;
  char* heap_file_name = nullptr;  // the name's heap copy once the pool is gone
};

// The raw header and parsed size every archive member descriptor carries in `member_header`.
struct member_header_view {
  char raw[60];
  orx_size_type parsed_size;
};

// ---------------------------------------------------------------------------------------------
// Opening and closing.
[[nodiscard]] orx* orx_open_read(const char* file_name, const char* target_name);
[[nodiscard]] orx* orx_fdopenr(const char* file_name, const char* target_name, int fd);
[[nodiscard]] orx* orx_open_stream(const char* file_name, const char* target_name, FILE* stream);
[[nodiscard]] orx* orx_open_with_callbacks(const char* file_name, const char* target_name,
                                           orx_open_callback open, void* open_arg,
                                           orx_pread_callback pread, orx_close_callback close,
                                           orx_stat_callback stat);
// An in-memory descriptor reading a heap copy of `bytes` (used for synthesised objects and tests).
[[nodiscard]] orx* orx_open_memory(const char* file_name, const char* target_name,
                                   const void* bytes, orx_size_type size);
[[nodiscard]] orx* orx_new_member_descriptor(orx* archive);
[[nodiscard]] bool orx_close(orx* abfd);
[[nodiscard]] bool orx_close_without_writing(orx* abfd);
[[nodiscard]] bool orx_drop_cached_data(orx* abfd);
[[nodiscard]] bool orx_set_filename(orx* abfd, const char* name);

// Byte I/O, relative to the descriptor's own first byte.
[[nodiscard]] file_ptr orx_read_bytes(void* buffer, orx_size_type count, orx* abfd);
[[nodiscard]] file_ptr orx_write_bytes(const void* buffer, orx_size_type count, orx* abfd);
[[nodiscard]] int orx_set_position(orx* abfd, file_ptr offset, int whence);
file_ptr orx_get_position(orx* abfd);
[[nodiscard]] int orx_file_status(orx* abfd, struct stat* sb);
int64_t orx_modification_time(orx* abfd);
orx_size_type orx_file_length(orx* abfd);
orx_size_type orx_readable_limit(orx* abfd);

// The descriptor that really holds the bytes, and this descriptor's offset inside it.
orx* orx_outermost(orx* abfd, uint64_t* origin_sum);

// Pool and heap.
[[nodiscard]] void* orx_pool_alloc(orx* abfd, orx_size_type size);
[[nodiscard]] void* orx_pool_zalloc(orx* abfd, orx_size_type size);
void orx_pool_release(orx* abfd, const void* marker);
[[nodiscard]] void* orx_heap_alloc(orx_size_type size);
[[nodiscard]] void* orx_heap_realloc(void* block, orx_size_type size);
// Reads `read_size` bytes at the current position into a pool block of `alloc_size` bytes
// (alloc_size >= read_size); fails with "file truncated" when the file cannot hold them.
[[nodiscard]] void* orx_pool_read(orx* abfd, orx_size_type alloc_size, orx_size_type read_size);
char* orx_pool_strdup(orx* abfd, const char* text, std::size_t length);

template <typename T>
[[nodiscard]] T* pool_new(orx* abfd) {
  static_assert(std::is_trivially_destructible_v<T>, "pool records must be trivially destructible");
  return static_cast<T*>(orx_pool_zalloc(abfd, sizeof(T)));
}
template <typename T>
[[nodiscard]] T* pool_new_array(orx* abfd, std::size_t count) {
  static_assert(std::is_trivially_destructible_v<T>, "pool records must be trivially destructible");
  if (count > SIZE_MAX / sizeof(T)) return nullptr;
  return static_cast<T*>(orx_pool_zalloc(abfd, count * sizeof(T)));
}

// Work side by side. The library starts no thread of its own: a program that allows threads
// installs a range runner, which calls fn(begin, end) over [0, n) in contiguous ranges, on
// several threads when n is at least `min_parallel`, and returns when all are done. The library
// hands it only work that reads what no thread writes meanwhile and writes what its range alone
// owns: no report, no error state, no allocation, no I/O. Without a runner every range runs on
// the calling thread.
using orx_range_runner = void (*)(std::size_t n, std::size_t min_parallel,
                                  const std::function<void(std::size_t, std::size_t)>& fn);
void orx_set_range_runner(orx_range_runner runner);
void orx_run_ranges(std::size_t n, std::size_t min_parallel,
                    const std::function<void(std::size_t, std::size_t)>& fn);

// Locking callbacks; the lister installs none, so these do nothing.
[[nodiscard]] bool orx_set_lock_callbacks(bool (*lock)(void*), bool (*unlock)(void*), void* arg);
[[nodiscard]] bool orx_take_lock();
[[nodiscard]] bool orx_drop_lock();

// ---------------------------------------------------------------------------------------------
// Errors and reports.
unsigned orx_startup();
orx_error_type orx_last_error();
void orx_set_error(orx_error_type code);
void orx_set_input_error(orx* input, orx_error_type code);
const char* orx_error_text(orx_error_type code);
void orx_print_last_error(const char* message);
void orx_set_program_name(const char* name);
const char* orx_program_name();
void orx_report(const char* format, ...);
void orx_vreport(const char* format, va_list args);

using orx_report_hook = void (*)(const char* format, va_list args);
using orx_assert_hook = void (*)(const char* format, const char* version, const char* file,
                                 int line);
orx_report_hook orx_set_report_hook(orx_report_hook hook);
orx_assert_hook orx_set_assert_hook(orx_assert_hook hook);
void orx_assertion_failed(const char* file, int line);
[[noreturn]] void orx_internal_error(const char* file, int line, const char* function);

// Reports held back during recognition, per target vector.
struct orx_cached_message {
  orx_cached_message* next;
  char text[1];
};
struct message_cache {
  orx* abfd;
  const orx_target_vector* target;  // orx_unbound_target until bound
  orx_cached_message* messages;
  message_cache* next;
};
extern const orx_target_vector* const orx_unbound_target;
message_cache* orx_begin_message_cache(message_cache* head);
void orx_end_message_cache(message_cache* previous);
// Frees the nodes after the head and every held message.
void orx_free_message_cache(message_cache* head);

using orx_print_callback = int (*)(void* stream, const char* format, ...);
int _orx_doprnt(orx_print_callback callback, void* stream, const char* format, va_list args);

#define ORX_FAIL_INTERNAL() orx_internal_error(__FILE__, __LINE__, __PRETTY_FUNCTION__)
#define ORX_ASSERT(cond)                                   \
  do {                                                     \
    if (!(cond)) orx_assertion_failed(__FILE__, __LINE__); \
  } while (0)

// ---------------------------------------------------------------------------------------------
// Targets and recognition.
const orx_target_vector* orx_lookup_target(const char* name);
const orx_target_vector* orx_select_target(const char* name, orx* abfd);
[[nodiscard]] bool orx_choose_default_target(const char* name);
const orx_target_vector* orx_default_target();
[[nodiscard]] unique_free_ptr<const char*> orx_target_names();
const orx_target_vector* orx_first_target_where(bool (*predicate)(const orx_target_vector*, void*),
                                                void* arg);
// Recognises the descriptor as `kind`; on "file format is ambiguous" `matching` (when given)
// receives a heap list of the matching target names, null-terminated.
[[nodiscard]] bool orx_recognize(orx* abfd, orx_file_kind kind, char*** matching);
[[nodiscard]] bool orx_set_kind(orx* abfd, orx_file_kind kind);
const char* orx_kind_name(int kind);
const char* orx_flavour_name(int flavour);
orx_flavour orx_get_flavour(const orx* abfd);

// ---------------------------------------------------------------------------------------------
// Sections.
asection* orx_section_for_name(orx* abfd, const char* name);
asection* orx_add_section_always(orx* abfd, const char* name, flagword flags);
asection* orx_add_section(orx* abfd, const char* name, flagword flags);
asection* orx_find_section(orx* abfd, const char* name);
asection* orx_find_next_section(orx* abfd, asection* section);
asection* orx_find_section_if(orx* abfd, const char* name,
                              bool (*predicate)(orx*, asection*, void*), void* arg);
char* orx_get_unique_section_name(orx* abfd, const char* templ, int* counter);
void orx_map_over_sections(orx* abfd, void (*fn)(orx*, asection*, void*), void* arg);
asection* orx_first_section_where(orx* abfd, bool (*predicate)(orx*, asection*, void*), void* arg);
void orx_section_set_flags(asection* section, flagword flags);
[[nodiscard]] bool orx_section_set_size(asection* section, orx_size_type size);
void orx_section_rename(asection* section, const char* name);
[[nodiscard]] bool orx_read_section(orx* abfd, asection* section, void* buffer, file_ptr offset,
                                    orx_size_type count);
[[nodiscard]] bool orx_malloc_and_get_section(orx* abfd, asection* section, orx_byte** buffer);
bool orx_section_size_implausible(orx* abfd, asection* section);
// The size that bounds contents reads: `size` when writing only, else raw_size or size.
orx_size_type orx_section_read_limit(const orx* abfd, const asection* section);

// ---------------------------------------------------------------------------------------------
// Symbols.
char orx_symbol_class_letter(orx* abfd, asymbol* symbol);
bool orx_letter_is_undefined(char letter);
void orx_summarize_symbol(orx* abfd, asymbol* symbol, orx_symbol_summary* summary);
bool orx_symbol_is_local_label(orx* abfd, asymbol* symbol);
[[nodiscard]] bool orx_set_output_symbols(orx* abfd, asymbol** symbols, unsigned count);
void orx_print_symbol_flags(orx* abfd, FILE* stream, asymbol* symbol);
asymbol* orx_generic_new_symbol(orx* abfd);
long orx_generic_read_compact_symbols(orx* abfd, bool dynamic, void** array,
                                      unsigned* element_size);
asymbol* orx_generic_compact_to_symbol(orx* abfd, bool dynamic, const void* element,
                                       asymbol* scratch);
bool orx_generic_is_local_label_text(orx* abfd, const char* name);
bool orx_generic_section_created(orx* abfd, asection* section);
bool _orx_generic_get_section_contents(orx* abfd, asection* section, void* buffer, file_ptr offset,
                                       orx_size_type count);
// The ELF symbol's size field, for symbols read by an ELF vector (0 otherwise).
orx_size_type orx_elf_symbol_size(const asymbol* symbol);
// The ELF symbol's type (the low 4 bits of its info byte), for symbols read by an ELF vector
// (0 otherwise).
unsigned orx_elf_symbol_type(const asymbol* symbol);
// The storage class and type of a COFF symbol's native symbol-table entry; false when the symbol
// was not read by a COFF vector or has no native entry (symbols the program made).
bool orx_coff_symbol_native(const asymbol* symbol, int* storage_class, unsigned* type);

// Demangles a symbol name with the descriptor's leading-character rule; null when unchanged.
[[nodiscard]] char* orx_demangle_symbol(orx* abfd, const char* name, int options);

// ---------------------------------------------------------------------------------------------
// Archives (the front end's entries).
struct armap_entry {
  const char* name;
  file_ptr member_position;
};
long orx_armap_next(orx* archive, long previous, armap_entry** entry);
// The file name of the member that map entry `index` names, as opening the member would give it,
// or null (error set) when the member cannot be opened. Members of ordinary archives are named
// from their headers without being opened. Valid until the next call for the archive.
[[nodiscard]] const char* orx_armap_member_name(orx* archive, long index);
orx* orx_next_archive_member(orx* archive, orx* previous);
const char* orx_get_archive_filename(const orx* abfd);

// ---------------------------------------------------------------------------------------------
// Compiler plugins.
void orx_plugin_program_name(const char* name);
// Where the plugins' own messages go: by default "orx plugin: ", the text and a newline on
// standard output; a hook receives the formatted text instead (null restores the default).
using orx_plugin_message_hook = void (*)(const char* text);
void orx_plugin_set_message_hook(orx_plugin_message_hook hook);
[[nodiscard]] bool orx_plugin_choose(const char* plugin_file);
// Whether the plugin list holds any plugin (recognition then skips the plugin vector).
bool plugin_list_present();

#include "orx/target.h"
