// Symbols: the generic symbol record, class letters, summaries and the compact-symbol reading
// the lister uses.
#include <cstdlib>
#include <cstring>

#include "demangle/demangle.h"
#include "orx/internal.h"

// A sentinel name that is recognised by its address, never by its contents.
const char orx_corrupt_name[1] = "";

namespace {

struct section_letter {
  const char* prefix;
  char letter;
};

// Names that settle a symbol's letter before the section flags are consulted.
constexpr section_letter section_letters[] = {
    {".drectve", 'i'},
    {".edata", 'e'},
    {".idata", 'i'},
    {".pdata", 'p'},
};
static_assert(sizeof section_letters / sizeof section_letters[0] == 4);

// Whether a prefix of the table can have `c` as its second character.
constexpr bool starts_a_lettered_prefix(char c) {
  return c == 'd' || c == 'e' || c == 'i' || c == 'p';
}

static_assert([] {
  for (const section_letter& row : section_letters)
    if (row.prefix[0] != '.' || !starts_a_lettered_prefix(row.prefix[1])) return false;
  return true;
}());

// A prefix matches only when followed by the end of the name, '.', '$' or a digit: ".idata$2" and
// ".idata2" give 'i', while ".idatax" gives 0.
char letter_from_section_name(const char* name) {
  // Most section names are settled by their first two characters (see the assertion above).
  if (name[0] != '.' || !starts_a_lettered_prefix(name[1])) return 0;
  for (const section_letter& row : section_letters) {
    std::size_t n = std::strlen(row.prefix);
    if (std::strncmp(name, row.prefix, n) != 0) continue;
    char next = name[n];
    if (next == '\0' || next == '.' || next == '$' || (next >= '0' && next <= '9'))
      return row.letter;
  }
  return 0;
}

// Code gives 't'; data gives 'r' when read-only, 'g' when small and 'd' otherwise; sections
// without contents give 's' or 'b'.
char letter_from_section_flags(flagword f) {
  if (f & SECT_CODE) return 't';
  if (f & SECT_DATA) {
    if (f & SECT_READONLY) return 'r';
    if (f & SECT_SMALL_DATA) return 'g';
    return 'd';
  }
  if (!(f & SECT_HAS_CONTENTS)) return (f & SECT_SMALL_DATA) ? 's' : 'b';
  if (f & SECT_DEBUGGING) return 'N';
  if (f & SECT_READONLY) return 'n';
  return '?';
}

}  // namespace

// The checks run in a fixed order: common, undefined, indirect, indirect function, weak and unique
// come before the section-based letters.
char orx_symbol_class_letter(orx*, asymbol* symbol) {
  if (!symbol || !symbol->section) return '?';
  const asection* s = symbol->section;
  flagword f = symbol->flags;
  if (s->flags & SECT_IS_COMMON) return (s->flags & SECT_SMALL_DATA) ? 'c' : 'C';
  if (orx_is_und_section(s)) {
    if (f & SYM_WEAK) return (f & SYM_OBJECT) ? 'v' : 'w';
    return 'U';
  }
  if (orx_is_ind_section(s)) return 'I';
  if (f & SYM_INDIRECT_FUNCTION) return 'i';
  if (f & SYM_WEAK) return (f & SYM_OBJECT) ? 'V' : 'W';
  if (f & SYM_UNIQUE) return 'u';
  // A symbol that is neither global nor local gets '?'.
  if (!(f & (SYM_GLOBAL | SYM_LOCAL))) return '?';
  char c;
  if (orx_is_abs_section(s)) {
    c = 'a';
  } else {
    c = s->name ? letter_from_section_name(s->name) : 0;
    if (!c) c = letter_from_section_flags(s->flags);
  }
  // Global symbols take the upper-case letter, so a global in a code section gives 'T'; '?' and
  // 'N' stay as they are.
  if ((f & SYM_GLOBAL) && c >= 'a' && c <= 'z') c = static_cast<char>(c - 'a' + 'A');
  return c;
}

// Undefined, weak undefined and weak undefined object letters count as undefined.
bool orx_letter_is_undefined(char letter) {
  return letter == 'U' || letter == 'w' || letter == 'v';
}

void orx_summarize_symbol(orx* abfd, asymbol* symbol, orx_symbol_summary* summary) {
  summary->letter = orx_symbol_class_letter(abfd, symbol);
  // Undefined symbols report value 0; others report the symbol value plus their section's address.
  summary->value = orx_letter_is_undefined(summary->letter) || !symbol || !symbol->section
                       ? 0
                       : symbol->value + symbol->section->address;
  // The sentinel name is shown as "<corrupt>".
  summary->name = symbol && symbol->name == orx_corrupt_name ? "<corrupt>"
                  : symbol                                   ? symbol->name
                                                             : nullptr;
  summary->debug_type = 0;
  summary->debug_other = 0;
  summary->debug_desc = 0;
  summary->debug_name = nullptr;
}

bool orx_generic_is_local_label_text(orx* abfd, const char* name) {
  // Targets whose leading character is '_' mark local labels with 'L'; all others use '.'.
  char local = abfd->target->leading_char == '_' ? 'L' : '.';
  return name[0] == local;
}

bool orx_symbol_is_local_label(orx* abfd, asymbol* symbol) {
  // Global, weak, section and file symbols are never local labels, whatever their names.
  if (symbol->flags & (SYM_GLOBAL | SYM_WEAK | SYM_SECTION | SYM_FILE)) return false;
  if (!symbol->name || symbol->name == orx_corrupt_name) return false;
  return abfd->target->is_local_label_text(abfd, symbol->name);
}

bool orx_set_output_symbols(orx* abfd, asymbol** symbols, unsigned count) {
  // Only an object descriptor open for writing accepts output symbols; the array pointer is stored
  // as given.
  if (abfd->kind != orx_kind_object || abfd->direction != orx_dir_write) {
    orx_set_error(orx_err_bad_operation);
    return false;
  }
  abfd->output_symbols = symbols;
  abfd->symbol_count = count;
  return true;
}

void orx_print_symbol_flags(orx* abfd, FILE* stream, asymbol* symbol) {
  orx_vma v = symbol->value + (symbol->section ? symbol->section->address : 0);
  // On 32-bit architectures the address is masked and printed as 8 hex digits, otherwise as 16.
  if (orx_arch_size(abfd) == 32)
    std::fprintf(stream, "%08lx", static_cast<unsigned long>(v & 0xffffffffu));
  else
    std::fprintf(stream, "%016lx", static_cast<unsigned long>(v));
  flagword f = symbol->flags;
  // '!' marks a symbol flagged both local and global.
  char c1 = (f & SYM_LOCAL) && (f & SYM_GLOBAL) ? '!'
            : (f & SYM_LOCAL)                   ? 'l'
            : (f & SYM_GLOBAL)                  ? 'g'
            : (f & SYM_UNIQUE)                  ? 'u'
                                                : ' ';
  std::fprintf(stream, " %c%c%c%c%c%c%c", c1, (f & SYM_WEAK) ? 'w' : ' ',
               (f & SYM_CONSTRUCTOR) ? 'C' : ' ', (f & SYM_WARNING) ? 'W' : ' ',
               (f & SYM_INDIRECT)            ? 'I'
               : (f & SYM_INDIRECT_FUNCTION) ? 'i'
                                             : ' ',
               (f & SYM_DEBUGGING) ? 'd'
               : (f & SYM_DYNAMIC) ? 'D'
                                   : ' ',
               (f & SYM_FUNCTION) ? 'F'
               : (f & SYM_FILE)   ? 'f'
               : (f & SYM_OBJECT) ? 'O'
                                  : ' ');
}

asymbol* orx_generic_new_symbol(orx* abfd) {
  auto* s = pool_new<asymbol>(abfd);
  if (s) s->owner = abfd;
  return s;
}

// On success the caller owns the array, whose elements are asymbol pointers; an empty table
// returns 0 with a null array and sets no error.
long orx_generic_read_compact_symbols(orx* abfd, bool dynamic, void** array,
                                      unsigned* element_size) {
  *array = nullptr;
  *element_size = sizeof(asymbol*);
  long bound = dynamic ? abfd->target->dynamic_symbol_table_bound(abfd)
                       : abfd->target->symbol_table_bound(abfd);
  if (bound < 0) {
    orx_set_error(orx_err_no_symbols);
    return -1;
  }
  if (bound == 0) return 0;
  // The bound from the target is used directly as the allocation size.
  auto* symbols = static_cast<asymbol**>(orx_heap_alloc(static_cast<orx_size_type>(bound)));
  if (!symbols) {
    orx_set_error(orx_err_no_symbols);
    return -1;
  }
  long count =
      dynamic ? orx_read_dynamic_symbol_table(abfd, symbols) : orx_read_symbol_table(abfd, symbols);
  if (count < 0) {
    std::free(symbols);
    orx_set_error(orx_err_no_symbols);
    return -1;
  }
  if (count == 0) {
    std::free(symbols);
    return 0;
  }
  *array = symbols;
  return count;
}

// Each compact element is an asymbol pointer, so conversion is just a dereference.
asymbol* orx_generic_compact_to_symbol(orx*, bool, const void* element, asymbol*) {
  return *static_cast<asymbol* const*>(element);
}

char* orx_demangle_symbol(orx* abfd, const char* name, int options) {
  // With no descriptor or target, a leading character of 0 is passed to the demangler.
  char leading = abfd && abfd->target ? abfd->target->leading_char : 0;
  return demangle_symbol_name(name, leading, options);
}
