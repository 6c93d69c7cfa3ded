// The library's reporter: the two-pass formatting engine with its %pA (section) and %pB
// (descriptor) directives, the report hook, and the reports held back during recognition.
#include <climits>
#include <cstddef>
#include <cstdio>
#include <cstdlib>
#include <cstring>

#include "orx/internal.h"
#include "orx/orx.h"

// The group of a section, supplied by the COFF and ELF readers; none by default.
__attribute__((weak)) const char* _orx_coff_comdat_name(const asection*) { return nullptr; }
// Weak fallback that yields no group name, so %pA prints only the section name; any strong
// definition of the same symbol linked into the program replaces this one, as the COFF fallback
// above is replaced.
__attribute__((weak)) const char* _orx_elf_group_name(const asection*) { return nullptr; }

namespace {

// Passed to orx_internal_error as the function text for every malformed-format failure, so each
// report carries the scanner's signature along with the line of the check that failed.
constexpr const char* scan_function_text =
    "unsigned int _orx_doprnt_scan(const char *, struct __va_list_tag *, union _orx_doprnt_args *)";

// Never returns; `line` is the __LINE__ of the check that rejected the format, which tells the
// maintainer which rule was broken.
[[noreturn]] void bad_format(int line) { orx_internal_error(__FILE__, line, scan_function_text); }

// ---------------------------------------------------------------------------------------------
// Conversions.

constexpr int max_args = 9;

// How an argument is fetched from the va_list and then handed back to printf; `none` marks a slot
// no conversion has claimed yet.
enum class arg_kind : unsigned char {
  none,
  int_value,
  long_value,
  long_long_value,
  double_value,
  long_double_value,
  pointer
};

// One fetched argument; `kind` says which union member holds the value.
struct doprnt_arg {
  arg_kind kind = arg_kind::none;
  union {
    int i;
    long l;
    long long ll;
    double d;
    long double ld;
    const void* p;
  };
  // Gives the union an active member; `kind` stays `none` until record assigns a kind.
  doprnt_arg() : p(nullptr) {}
};

// Whether a width or precision is absent, written as digits in the format, or read from an int
// argument ('*').
enum class field { none, digits, star };

// One conversion after its '%'.
struct conversion {
  // Points into the format text and is not NUL-terminated; flags_length gives its extent, and the
  // rebuilt spec copies it verbatim.
  const char* flags = nullptr;
  std::size_t flags_length = 0;
  field width = field::none;
  const char* width_digits = nullptr;
  std::size_t width_length = 0;
  // Zero-based argument index used only when width is `star`.
  int width_arg = -1;
  field precision = field::none;
  const char* precision_digits = nullptr;
  std::size_t precision_length = 0;
  int precision_arg = -1;
  // Counts repeated 'h' modifiers, so "hhh" gives 3; the rebuilt spec caps this at two.
  int h_count = 0;
  int l_count = 0;
  bool big_l = false;
  char letter = 0;
  char extended = 0;  // 'A' or 'B' after 'p'
  // Zero-based index of the value argument, either from an "n$" position or taken sequentially.
  int value_arg = -1;
  arg_kind value_kind = arg_kind::none;
  const char* end = nullptr;  // first character after the conversion
};

bool is_digit(char c) { return c >= '0' && c <= '9'; }

// Takes the next sequential argument; false when there would be more than max_args.
bool take_sequential(int& next, int& index) {
  // With max_args at 9, indices 0 to 8 can be handed out; a tenth sequential request fails and
  // makes the format malformed.
  if (next >= max_args) return false;
  index = next++;
  return true;
}

// Parses the conversion starting right after '%'. `next` is the next sequential argument.
// Returns the line of the failed check, or 0 on success.
int parse_conversion(const char* p, int& next, conversion& c) {
  // Only a single digit from 1 to 9 followed by '$' is positional, so "%2$d" gives position 1; a
  // positional value does not advance `next`.
  int position = -1;
  if (*p >= '1' && *p <= '9' && p[1] == '$') {
    position = *p - '1';
    p += 2;
  }

  c.flags = p;
  // The accepted flags include '\'' and 'I'; whatever is matched here is copied unchanged into the
  // rebuilt spec.
  while (*p == '-' || *p == '+' || *p == ' ' || *p == '#' || *p == '0' || *p == '\'' || *p == 'I')
    ++p;
  c.flags_length = static_cast<std::size_t>(p - c.flags);

  if (*p == '*') {
    ++p;
    c.width = field::star;
    if (*p >= '1' && *p <= '9' && p[1] == '$') {
      c.width_arg = *p - '1';
      p += 2;
    } else if (!take_sequential(next, c.width_arg)) {
      return __LINE__;
    }
  } else if (is_digit(*p)) {
    c.width = field::digits;
    c.width_digits = p;
    while (is_digit(*p)) ++p;
    c.width_length = static_cast<std::size_t>(p - c.width_digits);
  }

  // A '.' with no digits after it leaves precision as digits of length zero, so the rebuilt spec
  // keeps the bare '.', which printf reads as precision zero.
  if (*p == '.') {
    ++p;
    if (*p == '*') {
      ++p;
      c.precision = field::star;
      if (!take_sequential(next, c.precision_arg)) return __LINE__;
    } else {
      c.precision = field::digits;
      c.precision_digits = p;
      while (is_digit(*p)) ++p;
      c.precision_length = static_cast<std::size_t>(p - c.precision_digits);
    }
  }

  // Any run of h, l and L is accepted in any order; only their counts and the presence of L matter
  // below.
  for (;; ++p) {
    if (*p == 'h')
      ++c.h_count;
    else if (*p == 'l')
      ++c.l_count;
    else if (*p == 'L')
      c.big_l = true;
    else
      break;
  }

  c.letter = *p;
  switch (*p) {
    case 'd':
    case 'i':
    case 'o':
    case 'u':
    case 'x':
    case 'X':
    case 'c':
      // Two or more l's, or an L, give long long, so "%lld" and "%Ld" both read a long long; 'c'
      // follows the same rule here and is narrowed to int when printed.
      c.value_kind = c.big_l || c.l_count >= 2 ? arg_kind::long_long_value
                     : c.l_count == 1          ? arg_kind::long_value
                                               : arg_kind::int_value;
      break;
    case 'e':
    case 'f':
    case 'g':
    case 'E':
    case 'G':
      // "%lf" still reads a double because one l does not change the kind; only "%Lf" or "%llf"
      // reads a long double.
      c.value_kind =
          c.big_l || c.l_count >= 2 ? arg_kind::long_double_value : arg_kind::double_value;
      break;
    case 's': c.value_kind = arg_kind::pointer; break;
    case 'p':
      c.value_kind = arg_kind::pointer;
      // The 'A' or 'B' is consumed with the 'p', so it is not printed afterwards as literal text.
      if (p[1] == 'A' || p[1] == 'B') c.extended = *++p;
      break;
    // Any other letter is rejected, including a '%' at the very end of the format, where *p is the
    // terminating NUL.
    default: return __LINE__;
  }
  ++p;

  if (position >= 0)
    c.value_arg = position;
  else if (!take_sequential(next, c.value_arg))
    return __LINE__;
  // `end` lets both passes resume scanning just after this conversion.
  c.end = p;
  return 0;
}

// Records the kind an argument is consumed as; a gap or a clash is a malformed format.
bool record(doprnt_arg* args, int& count, int index, arg_kind kind) {
  // A slot may be consumed more than once only as the same kind; using one index as a star width
  // and as a pointer is rejected.
  if (args[index].kind != arg_kind::none && args[index].kind != kind) return false;
  args[index].kind = kind;
  // `count` becomes the highest index used plus one, so "%3$d" alone gives 3 and leaves slots 0
  // and 1 unclaimed, which the fetch loop below rejects.
  if (index + 1 > count) count = index + 1;
  return true;
}

// First pass: the kind of every argument, then every argument fetched in order.
unsigned doprnt_scan(const char* format, va_list ap, doprnt_arg* args) {
  // `args` must arrive default-constructed, with every kind `none`, because record treats any
  // other kind as an earlier claim.
  int count = 0;
  int next = 0;
  for (const char* p = format; (p = std::strchr(p, '%')) != nullptr;) {
    // "%%" consumes no argument and is skipped as a pair, so "%%d" is not read as a conversion.
    if (p[1] == '%') {
      p += 2;
      continue;
    }
    conversion c;
    if (int line = parse_conversion(p + 1, next, c)) bad_format(line);
    if (c.width == field::star && !record(args, count, c.width_arg, arg_kind::int_value))
      bad_format(__LINE__);
    if (c.precision == field::star && !record(args, count, c.precision_arg, arg_kind::int_value))
      bad_format(__LINE__);
    if (!record(args, count, c.value_arg, c.value_kind)) bad_format(__LINE__);
    p = c.end;
  }

  // A va_list can only be read forward, so slots are fetched in index order whatever order their
  // conversions appear in; "%2$s %1$d" reads the int first.
  for (int i = 0; i < count; ++i) {
    switch (args[i].kind) {
      case arg_kind::int_value: args[i].i = va_arg(ap, int); break;
      case arg_kind::long_value: args[i].l = va_arg(ap, long); break;
      case arg_kind::long_long_value: args[i].ll = va_arg(ap, long long); break;
      case arg_kind::double_value: args[i].d = va_arg(ap, double); break;
      case arg_kind::long_double_value: args[i].ld = va_arg(ap, long double); break;
      case arg_kind::pointer: args[i].p = va_arg(ap, const void*); break;
      // A position below `count` that no conversion uses leaves no way to know its type, so the
      // remaining arguments could not be read.
      case arg_kind::none: bad_format(__LINE__);  // a position nothing consumes
    }
  }
  return static_cast<unsigned>(count);
}

// A plain printf conversion rebuilt from a directive, with stars replaced by their values.
class spec_builder {
 public:
  void add(char c) {
    // The buffer keeps a trailing NUL, so at most 127 characters fit; a longer rebuilt spec is
    // treated as a malformed format.
    if (length_ + 1 >= sizeof text_) bad_format(__LINE__);
    text_[length_++] = c;
    text_[length_] = '\0';
  }
  void add(const char* s, std::size_t n) {
    for (std::size_t i = 0; i < n; ++i) add(s[i]);
  }
  // Adds the absolute value of a star width or precision; the unsigned negation gives 2147483648
  // for INT_MIN without signed overflow, and -5 adds "5".
  void add_magnitude(int value) {
    unsigned magnitude =
        value < 0 ? 0u - static_cast<unsigned>(value) : static_cast<unsigned>(value);
    char digits[16];
    int n = std::snprintf(digits, sizeof digits, "%u", magnitude);
    add(digits, static_cast<std::size_t>(n));
  }
  const char* text() const { return text_; }

 private:
  // The rebuilt spec, always NUL-terminated because each add writes a new terminator.
  char text_[128] = "";
  std::size_t length_ = 0;
};

// A null file or section name prints as empty text.
const char* text_or_empty(const char* s) { return s != nullptr ? s : ""; }

// ---------------------------------------------------------------------------------------------
// Output sinks.

int file_sink(void* stream, const char* format, ...) {
  va_list ap;
  va_start(ap, format);
  int n = std::vfprintf(static_cast<FILE*>(stream), format, ap);
  va_end(ap);
  return n;
}

// Appends to a fixed buffer, cutting the text to fit with its NUL.
struct bounded_buffer {
  char* data;
  std::size_t size;
  std::size_t length;
};

int buffer_sink(void* stream, const char* format, ...) {
  bounded_buffer* b = static_cast<bounded_buffer*>(stream);
  std::size_t room = b->size - b->length;
  // When only the NUL still fits, nothing more can be written, so the sink reports failure at
  // once.
  if (room <= 1) return -1;
  va_list ap;
  va_start(ap, format);
  int n = std::vsnprintf(b->data + b->length, room, format, ap);
  va_end(ap);
  if (n < 0) return -1;
  // vsnprintf returns the untruncated length; when it does not fit, the text has already been cut
  // and NUL-terminated, `length` is set to the last usable byte, and -1 stops the formatter. With
  // size 1024, length 1020 and n 10, three characters are kept and length becomes 1023.
  if (static_cast<std::size_t>(n) >= room) {
    b->length = b->size - 1;
    return -1;
  }
  b->length += static_cast<std::size_t>(n);
  return n;
}

void default_report_hook(const char* format, va_list args) {
  // Flushing stdout first keeps earlier normal output ahead of the report when both streams go to
  // the same place.
  std::fflush(stdout);
  const char* name = orx_program_name();
  // Each report is prefixed with the program name, or "ORX" when none is set, and ends with a
  // newline added below.
  std::fprintf(stderr, "%s: ", name != nullptr ? name : "ORX");
  _orx_doprnt(file_sink, stderr, format, args);
  std::fputc('\n', stderr);
  std::fflush(stderr);
}

// Shared by all threads and replaced only through orx_set_report_hook.
orx_report_hook report_hook = default_report_hook;

// A held report is cut to 1023 characters plus its NUL by the bounded buffer.
constexpr std::size_t cache_message_size = 1024;
// Reports beyond five for one target are dropped without notice.
constexpr int cache_messages_per_target = 5;

// Keeps a formatted report in the node of the cache descriptor's current target.
void hold_report(message_cache* head, const char* format, va_list args) {
  char text[cache_message_size];
  // Starts the buffer empty, so the text is well-formed even if the formatter stops before writing
  // anything.
  text[0] = '\0';
  bounded_buffer buffer{text, sizeof text, 0};
  _orx_doprnt(buffer_sink, &buffer, format, args);

  // Reports are grouped by the target the descriptor is being tried as; a descriptor with no file
  // gives a null target, which still gets its own node.
  const orx_target_vector* target = head->abfd != nullptr ? head->abfd->target : nullptr;
  message_cache* node = nullptr;
  // The head node starts unbound and is claimed by the first report, so the first target needs no
  // allocation.
  if (head->target == orx_unbound_target) {
    head->target = target;
    node = head;
  } else {
    message_cache* last = head;
    // Finds the node for this target; `last` ends on the list's tail so a new node can be
    // appended.
    for (message_cache* n = head; n != nullptr; n = n->next) {
      if (n->target == target) {
        node = n;
        break;
      }
      last = n;
    }
    if (node == nullptr) {
      node = static_cast<message_cache*>(std::malloc(sizeof(message_cache)));
      // When allocation fails the report is lost; nothing is signalled.
      if (node == nullptr) return;
      *node = message_cache{head->abfd, target, nullptr, nullptr};
      last->next = node;
    }
  }

  int count = 0;
  orx_cached_message** tail = &node->messages;
  // Counts this target's messages while moving `tail` to the end, so messages stay in the order
  // they were reported.
  for (; *tail != nullptr; tail = &(*tail)->next) ++count;
  if (count >= cache_messages_per_target) return;

  std::size_t length = buffer.length;
  // The message header and its text are one allocation, sized as the header up to `text` plus the
  // length and the NUL.
  auto* message = static_cast<orx_cached_message*>(
      std::malloc(offsetof(orx_cached_message, text) + length + 1));
  if (message == nullptr) return;
  message->next = nullptr;
  std::memcpy(message->text, text, length);
  message->text[length] = '\0';
  *tail = message;
}

}  // namespace

// ---------------------------------------------------------------------------------------------

int _orx_doprnt(orx_print_callback callback, void* stream, const char* format, va_list args) {
  doprnt_arg values[max_args];
  va_list ap;
  // The scan reads from a copy, and the output pass uses only the fetched values, never `args`
  // itself.
  va_copy(ap, args);
  doprnt_scan(format, ap, values);
  va_end(ap);

  int total = 0;
  // A -1 from the callback ends the whole call with -1; otherwise the counts add up to the total
  // returned.
  auto emit = [&total](int n) {
    if (n == -1) return false;
    total += n;
    return true;
  };

  int next = 0;
  const char* p = format;
  while (*p != '\0') {
    const char* percent = std::strchr(p, '%');
    if (percent == nullptr) {
      // The rest of the format goes out as a "%s" argument, so its characters are never read as
      // directives.
      if (!emit(callback(stream, "%s", p))) return -1;
      break;
    }
    // Literal text before the conversion, in pieces a precision can count.
    while (percent > p) {
      std::size_t n = static_cast<std::size_t>(percent - p);
      int piece = n > INT_MAX ? INT_MAX : static_cast<int>(n);
      if (!emit(callback(stream, "%.*s", piece, p))) return -1;
      p += piece;
    }
    if (percent[1] == '%') {
      if (!emit(callback(stream, "%%"))) return -1;
      p = percent + 2;
      continue;
    }

    // A fresh `next` reproduces the scan's sequential numbering exactly, so c.value_arg indexes
    // the same slot the scan filled.
    conversion c;
    // The scan above accepted every conversion, so none can fail here.
    if (parse_conversion(percent + 1, next, c) != 0) ORX_FAIL_INTERNAL();
    p = c.end;
    const doprnt_arg& value = values[c.value_arg];

    // %pB prints a member of a thin-less archive as "archive(member)", for example "libx.a(y.o)";
    // any other descriptor prints its own file name.
    if (c.extended == 'B') {
      const orx* abfd = static_cast<const orx*>(value.p);
      if (abfd == nullptr) ORX_FAIL_INTERNAL();
      int n;
      if (abfd->archive != nullptr && !abfd->archive->thin_archive)
        n = callback(stream, "%s(%s)", text_or_empty(abfd->archive->file_name),
                     text_or_empty(abfd->file_name));
      else
        n = callback(stream, "%s", text_or_empty(abfd->file_name));
      if (!emit(n)) return -1;
      continue;
    }
    // %pA adds the group in brackets only for COFF and ELF owners, for example ".text[grp]"; with
    // no group it prints just the section name.
    if (c.extended == 'A') {
      const asection* section = static_cast<const asection*>(value.p);
      if (section == nullptr) ORX_FAIL_INTERNAL();
      const char* group = nullptr;
      const orx* owner = section->owner_file;
      if (owner != nullptr && owner->target != nullptr) {
        if (owner->target->flavour == orx_flavour_coff)
          group = _orx_coff_comdat_name(section);
        else if (owner->target->flavour == orx_flavour_elf)
          group = _orx_elf_group_name(section);
      }
      int n = group != nullptr ? callback(stream, "%s[%s]", text_or_empty(section->name), group)
                               : callback(stream, "%s", text_or_empty(section->name));
      if (!emit(n)) return -1;
      continue;
    }

    // The directive is rebuilt with stars replaced by digits: "%-*.*ld" with 8 and 3 becomes
    // "%-8.3ld".
    spec_builder spec;
    spec.add('%');
    spec.add(c.flags, c.flags_length);
    if (c.width == field::digits)
      spec.add(c.width_digits, c.width_length);
    else if (c.width == field::star)
      spec.add_magnitude(values[c.width_arg].i);
    if (c.precision != field::none) {
      spec.add('.');
      if (c.precision == field::digits)
        spec.add(c.precision_digits, c.precision_length);
      else
        spec.add_magnitude(values[c.precision_arg].i);
    }
    // 'c' is rebuilt with no length modifier, and its value is narrowed to int to match.
    if (c.letter == 'c') {
      // A character is printed from an int whatever its length modifier.
      spec.add('c');
      int ch = value.kind == arg_kind::long_long_value ? static_cast<int>(value.ll)
               : value.kind == arg_kind::long_value    ? static_cast<int>(value.l)
                                                       : value.i;
      if (!emit(callback(stream, spec.text(), ch))) return -1;
      continue;
    }
    // Length modifiers in the form printf expects for the argument's kind.
    switch (value.kind) {
      case arg_kind::long_long_value: spec.add("ll", 2); break;
      case arg_kind::long_value: spec.add('l'); break;
      case arg_kind::long_double_value: spec.add('L'); break;
      case arg_kind::int_value:
        if (c.h_count > 0) spec.add("hh", c.h_count >= 2 ? 2 : 1);
        break;
      default: break;
    }
    spec.add(c.letter);

    // The `none` case cannot be reached because the scan rejects unclaimed slots; it keeps n at
    // -1.
    int n = -1;
    switch (value.kind) {
      case arg_kind::int_value: n = callback(stream, spec.text(), value.i); break;
      case arg_kind::long_value: n = callback(stream, spec.text(), value.l); break;
      case arg_kind::long_long_value: n = callback(stream, spec.text(), value.ll); break;
      case arg_kind::double_value: n = callback(stream, spec.text(), value.d); break;
      case arg_kind::long_double_value: n = callback(stream, spec.text(), value.ld); break;
      case arg_kind::pointer: n = callback(stream, spec.text(), value.p); break;
      case arg_kind::none: break;
    }
    if (!emit(n)) return -1;
  }
  return total;
}

// A null hook restores the default; the previous hook is returned so a caller can put it back.
orx_report_hook orx_set_report_hook(orx_report_hook hook) {
  orx_report_hook previous = report_hook;
  report_hook = hook != nullptr ? hook : default_report_hook;
  return previous;
}

namespace {
// Counted per thread, and counted even when a report is dropped or held rather than printed.
thread_local uint64_t reports_made = 0;
}  // namespace

uint64_t _orx_report_count() { return reports_made; }

void orx_vreport(const char* format, va_list args) {
  ++reports_made;
  // When _orx_reports_dropped answers true the report is counted but neither printed nor held.
  if (_orx_reports_dropped()) return;
  message_cache* head = _orx_held_reports();
  // With no held-report cache the report goes straight to the hook; otherwise it is formatted and
  // kept for later.
  if (head == nullptr) {
    report_hook(format, args);
    return;
  }
  hold_report(head, format, args);
}

void orx_report(const char* format, ...) {
  va_list args;
  va_start(args, format);
  orx_vreport(format, args);
  va_end(args);
}
