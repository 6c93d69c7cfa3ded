// Option parsing, the usage text and the version text.
#include "tools/options.h"

#include <getopt.h>

#include <cstring>

#include "orx/orx.h"
#include "tools/diagnostics.h"
#include "tools/output.h"

namespace {

// Codes of the long options that have no short form.
enum : int {
  // Numbering starts at 256, above any value a single char option can return, so the codes
  // getopt_long returns for these long options never collide with a short option letter; the rest
  // follow in steps of one.
  opt_ifunc_chars = 256,
  opt_json,
  opt_no_demangle,
  opt_no_recurse_limit,
  opt_plugin,
  opt_quiet,
  opt_recurse_limit,
  opt_size_sort,
  opt_special_syms,
  opt_synthetic,
  opt_target,
  opt_unicode,
  opt_with_symbol_versions,
  opt_without_symbol_versions,
};

// A letter followed by a colon takes a required argument (-f, -t, -X); -C takes none here, so a
// demangling style can be given only as --demangle=STYLE. H and J are accepted by getopt_long and
// then sorted out in parse_options.
const char short_options[] = "aABCDef:gHhjJlnopPrSst:uUvVvWX:";

// The order of this table matters for the abbreviation rules of getopt_long.
const struct option long_options[] = {
    {"debug-syms", no_argument, nullptr, 'a'},
    {"demangle", optional_argument, nullptr, 'C'},
    {"dynamic", no_argument, nullptr, 'D'},
    {"extern-only", no_argument, nullptr, 'g'},
    {"format", required_argument, nullptr, 'f'},
    {"help", no_argument, nullptr, 'h'},
    {"ifunc-chars", required_argument, nullptr, opt_ifunc_chars},
    {"json", no_argument, nullptr, opt_json},
    {"just-symbols", no_argument, nullptr, 'j'},
    {"line-numbers", no_argument, nullptr, 'l'},
    {"no-cplus", no_argument, nullptr, opt_no_demangle},
    {"no-demangle", no_argument, nullptr, opt_no_demangle},
    {"no-recurse-limit", no_argument, nullptr, opt_no_recurse_limit},
    {"no-recursion-limit", no_argument, nullptr, opt_no_recurse_limit},
    {"no-sort", no_argument, nullptr, 'p'},
    {"numeric-sort", no_argument, nullptr, 'n'},
    {"plugin", required_argument, nullptr, opt_plugin},
    {"portability", no_argument, nullptr, 'P'},
    {"print-armap", no_argument, nullptr, 's'},
    {"print-file-name", no_argument, nullptr, 'o'},
    {"print-size", no_argument, nullptr, 'S'},
    {"quiet", no_argument, nullptr, opt_quiet},
    {"radix", required_argument, nullptr, 't'},
    {"recurse-limit", no_argument, nullptr, opt_recurse_limit},
    {"recursion-limit", no_argument, nullptr, opt_recurse_limit},
    {"reverse-sort", no_argument, nullptr, 'r'},
    {"size-sort", no_argument, nullptr, opt_size_sort},
    {"special-syms", no_argument, nullptr, opt_special_syms},
    {"synthetic", no_argument, nullptr, opt_synthetic},
    {"target", required_argument, nullptr, opt_target},
    {"defined-only", no_argument, nullptr, 'U'},
    {"undefined-only", no_argument, nullptr, 'u'},
    {"unicode", required_argument, nullptr, opt_unicode},
    {"version", no_argument, nullptr, 'V'},
    {"no-weak", no_argument, nullptr, 'W'},
    {"with-symbol-versions", no_argument, nullptr, opt_with_symbol_versions},
    {"without-symbol-versions", no_argument, nullptr, opt_without_symbol_versions},
    {nullptr, 0, nullptr, 0},
};

const char bug_report_address[] = "<https://qrv-quarry.invalid/bugs>";

// Printed before the generated STYLE list, and usage_lines_after_styles after it, so the -C entry
// is followed directly by the list of demangling styles.
const char* const usage_lines_before_styles[] = {
    " List symbols in [file(s)] (a.out by default).",
    " The options are:",
    "  -a, --debug-syms       Display debugger-only symbols",
    "  -A, --print-file-name  Print name of the input file before every symbol",
    "  -B                     Same as --format=bsd",
    "  -C, --demangle[=STYLE] Decode mangled/processed symbol names",
};

const char* const usage_lines_after_styles[] = {
    "      --no-demangle      Do not demangle low-level symbol names",
    "      --recurse-limit    Enable a demangling recursion limit.  (default)",
    "      --no-recurse-limit Disable a demangling recursion limit.",
    "  -D, --dynamic          Display dynamic symbols instead of normal symbols",
    "  -e                     (ignored)",
    "  -f, --format=FORMAT    Use the output format FORMAT.  FORMAT can be `bsd',",
    "                           `sysv', `posix' or 'just-symbols'.",
    "                           The default is `bsd'",
    "  -g, --extern-only      Display only external symbols",
    "    --ifunc-chars=CHARS  Characters to use when displaying ifunc symbols",
    "      --json             Write the listing as JSON Lines, one object per line",
    "  -j, --just-symbols     Same as --format=just-symbols",
    "  -l, --line-numbers     Use debugging information to find a filename and",
    "                           line number for each symbol",
    "  -n, --numeric-sort     Sort symbols numerically by address",
    "  -o                     Same as -A",
    "  -p, --no-sort          Do not sort the symbols",
    "  -P, --portability      Same as --format=posix",
    "  -r, --reverse-sort     Reverse the sense of the sort",
    "      --plugin NAME      Load the specified plugin",
    "  -S, --print-size       Print size of defined symbols",
    "  -s, --print-armap      Include index for symbols from archive members",
    "      --quiet            Suppress \"no symbols\" diagnostic",
    "      --size-sort        Sort symbols by size",
    "      --special-syms     Include special symbols in the output",
    "      --synthetic        Display synthetic symbols as well",
    "  -t, --radix=RADIX      Use RADIX for printing symbol values",
    "      --target=ORXNAME   Specify the target object format as ORXNAME",
    "  -u, --undefined-only   Display only undefined symbols",
    "  -U, --defined-only     Display only defined symbols",
    "      --unicode={default|show|invalid|hex|escape|highlight}",
    "                         Specify how to treat UTF-8 encoded unicode characters",
    "  -W, --no-weak          Ignore weak symbols",
    "      --without-symbol-versions  Do not display version strings after symbol names",
    "  -X 32_64               (ignored)",
    "  @FILE                  Read options from FILE",
    "  -h, --help             Display this information",
    "  -V, --version          Display this program's version number",
};

// Printed line by line by print_version, after the line naming the program and its version.
const char* const version_notice[] = {
    "Copyright (C) 2025 The QRV Quarry developers.",
    "This program is free software; you may redistribute it under the terms of",
    "its licence.  This program comes with absolutely no warranty, to the extent",
    "permitted by law.",
};

// Overwrites the last character of each debug format string in place with the radix letter, so
// both strings must be writable and non-empty and end with their conversion letter; with -t o, a
// format ending in x ends in o afterwards.
void set_debug_format_letters(char letter) {
  std::size_t n = std::strlen(settings.debug_other_format);
  settings.debug_other_format[n - 1] = letter;
  n = std::strlen(settings.debug_desc_format);
  settings.debug_desc_format[n - 1] = letter;
}

}  // namespace

// `format` and `radix` below are getopt's optarg, which it sets for every option that takes an
// argument.
bool select_layout(const char* format) {
  // Only the first character is read, in either case, so bsd, b, B and even Bogus all pick the bsd
  // layout; an empty string reaches its terminating NUL in the default branch and is rejected.
  switch (format[0]) {  // NOLINT(clang-analyzer-core.NullDereference): never null, see above
    case 'b':
    case 'B': settings.layout = layout_kind::bsd; return true;
    case 's':
    case 'S': settings.layout = layout_kind::sysv; return true;
    case 'p':
    case 'P': settings.layout = layout_kind::posix; return true;
    case 'j':
    case 'J': settings.layout = layout_kind::just_symbols; return true;
    default: return false;
  }
}

// Accepts only the lower-case letters x, d and o, which are also the printf conversions for
// hexadecimal, decimal and octal, so the same letter can be written into the debug formats; an
// unknown radix changes neither the radix nor the formats.
bool select_radix(const char* radix) {
  switch (radix[0]) {  // NOLINT(clang-analyzer-core.NullDereference): never null, see above
    case 'x': settings.value_radix = 16; break;
    case 'd': settings.value_radix = 10; break;
    case 'o': settings.value_radix = 8; break;
    default: return false;
  }
  set_debug_format_letters(radix[0]);
  return true;
}

bool select_unicode_mode(const char* word) {
  struct row {
    const char* longer;
    const char* shorter;
    unicode_mode_kind mode;
  };
  // Each mode matches its full word or its one-letter form exactly and case-sensitively; the first
  // matching row wins, and a word matching no row leaves unicode_mode unchanged.
  static const row rows[] = {
      {"default", "d", unicode_mode_kind::default_mode},
      {"locale", "l", unicode_mode_kind::locale},
      {"escape", "e", unicode_mode_kind::escape},
      {"invalid", "i", unicode_mode_kind::invalid},
      {"hex", "x", unicode_mode_kind::hex},
      {"highlight", "h", unicode_mode_kind::highlight},
  };
  for (const row& r : rows) {
    if (std::strcmp(word, r.longer) == 0 || std::strcmp(word, r.shorter) == 0) {
      settings.unicode_mode = r.mode;
      return true;
    }
  }
  return false;
}

// Writes the demangling style names quoted and comma-separated after a 40-column prefix, starting
// a new line indented 27 spaces when a name would reach column 75.
void write_style_list(std::FILE* stream) {
  static const char prefix[] = "                           STYLE can be ";
  constexpr std::size_t indent = 27;  // the leading spaces of the prefix
  std::fputs(prefix, stream);
  std::size_t column = sizeof prefix - 1;
  for (std::size_t i = 0; i < demangle_style_count; ++i) {
    const char* name = demangle_style_table[i].name;
    std::size_t length = std::strlen(name);
    // Example: at column 70 a name of 4 letters gives 74, so it stays on the line, and with its
    // separator and quotes the line ends at column 78; the test counts only the name itself, so a
    // line can run a few columns past 75.
    if (column + length >= 75) {
      // The first name never gets a comma: if it alone would reach the limit, the line breaks
      // right after the prefix and the name starts the next line.
      std::fputs(i == 0 ? "\n" : ",\n", stream);
      std::fprintf(stream, "%*s", static_cast<int>(indent), "");
      column = indent;
    } else if (i > 0) {
      std::fputs(", ", stream);
      column += 2;
    }
    std::fprintf(stream, "\"%s\"", name);
    // The extra two columns are the quotes written around the name.
    column += length + 2;
  }
  std::fputc('\n', stream);
}

void usage(std::FILE* stream, int status) {
  std::fprintf(stream, "Usage: %s [option(s)] [file(s)]\n", program_name());
  for (const char* line : usage_lines_before_styles) std::fprintf(stream, "%s\n", line);
  write_style_list(stream);
  for (const char* line : usage_lines_after_styles) std::fprintf(stream, "%s\n", line);
  std::fprintf(stream, "%s: supported targets:", program_name());
  // A null-terminated array of target names, released when names goes out of scope; when it is
  // null, the label is followed only by the newline.
  unique_free_ptr<const char*> names = orx_target_names();
  if (names)
    for (const char** p = names.get(); *p; ++p) std::fprintf(stream, " %s", *p);
  std::fputc('\n', stream);
  // The report address appears only for a status of zero, that is when help was asked for with -h
  // or -H, not after a usage error.
  if (status == 0) std::fprintf(stream, "Report bugs to %s.\n", bug_report_address);
  finish_run(status);
}

void print_version() {
  std::printf("QRV %s %s\n", "symscan", ORX_VERSION_STRING);
  for (const char* line : version_notice) std::printf("%s\n", line);
  finish_run(0);
}

// Walks argv with getopt_long and writes each option into settings; options that share a field
// override one another, so the last one given wins: -B -f sysv lists in the sysv layout, and -n -p
// leaves the symbols unsorted.
int parse_options(int argc, char** argv) {
  int c;
  while ((c = getopt_long(argc, argv, short_options, long_options, nullptr)) != EOF) {
    switch (c) {
      case 'a': settings.show_debugging = true; break;
      case 'A':
      case 'o': settings.name_every_line = true; break;
      case 'B': settings.layout = layout_kind::bsd; break;
      // Demangling is turned on whether or not a style is named; a later --no-demangle turns it
      // off again.
      case 'C':
        settings.demangle_names = true;
        if (optarg) {
          demangle_style style = demangle_style_from_name(optarg);
          // An unrecognised style name ends the run rather than keeping the current style.
          if (style == unknown_demangling) report_fatal("unknown demangling style `%s'", optarg);
          demangle_set_style(style);
        }
        break;
      case 'D': settings.use_dynamic_table = true; break;
      case 'e': break;
      case 'f':
        if (!select_layout(optarg)) report_fatal("%s: invalid output format", optarg);
        break;
      case 'g': settings.globals_only = true; break;
      case 'H':
      case 'h': usage(stdout, 0);
      case 'j': settings.layout = layout_kind::just_symbols; break;
      case 'l': settings.annotate_lines = true; break;
      case 'n':
      // -v is a synonym of -n and sets the same sort order.
      case 'v': settings.sort_order = sort_order_kind::by_address; break;
      case 'p': settings.sort_order = sort_order_kind::unsorted; break;
      case 'P': settings.layout = layout_kind::posix; break;
      case 'r': settings.descending = true; break;
      case 'S': settings.show_sizes = true; break;
      case 's': settings.list_archive_index = true; break;
      case 't':
        if (!select_radix(optarg)) report_fatal("%s: invalid radix", optarg);
        break;
      // -u and -U exclude each other: each clears the other's flag, so only the last of the two
      // takes effect.
      case 'u':
        settings.only_undefined = true;
        settings.only_defined = false;
        break;
      case 'U':
        settings.only_defined = true;
        settings.only_undefined = false;
        break;
      // Only records the request; nothing is printed here.
      case 'V': settings.want_version = true; break;
      case 'W': settings.drop_weak = true; break;
      case 'X':
        // NOLINTNEXTLINE(clang-analyzer-core.NonNullParamChecker): -X takes an argument
        if (std::strcmp(optarg, "32_64") != 0) report_fatal("Only -X 32_64 is supported");
        break;
      case opt_ifunc_chars: settings.ifunc_letters = optarg; break;
      case opt_json: settings.json_output = true; break;
      case opt_no_demangle: settings.demangle_names = false; break;
      // The two recursion-limit options set or clear one bit of demangler_flags, leaving any other
      // bits as they were.
      case opt_no_recurse_limit: settings.demangler_flags |= DEM_NO_RECURSE_LIMIT; break;
      case opt_recurse_limit: settings.demangler_flags &= ~DEM_NO_RECURSE_LIMIT; break;
      case opt_plugin:
        // A plugin that cannot be chosen ends the run with a library error naming it.
        if (!orx_plugin_choose(optarg)) report_library_fatal(optarg);
        break;
      case opt_quiet: settings.silence_no_symbols = true; break;
      case opt_size_sort: settings.sort_order = sort_order_kind::by_size; break;
      case opt_special_syms: settings.keep_special = true; break;
      case opt_synthetic: settings.add_synthetic = true; break;
      case opt_target: settings.target_name = optarg; break;
      case opt_unicode:
        if (!select_unicode_mode(optarg))
          report_fatal("invalid argument to -U/--unicode: %s", optarg);
        break;
      // version_suffixes is set to 1 or 0, and the last of the two options given wins.
      case opt_with_symbol_versions: settings.version_suffixes = 1; break;
      case opt_without_symbol_versions: settings.version_suffixes = 0; break;
      default: usage(stderr, 1);  // 'J', and '?' after getopt_long's own complaint
    }
  }
  // getopt_long stops at the end of argv or at --, so optind points at the first file name, or
  // equals argc when none was given.
  return optind;
}
