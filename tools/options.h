// Command-line options: parsing into the settings record, the usage and version texts.
#pragma once

#include <cstdio>

#include "tools/settings.h"

// The configuration triplet that names the default target.
inline constexpr const char* default_target_triplet = "i686-pc-mingw32";

// Parses the options of argv into `settings` (getopt_long rules: options and operands may be
// mixed, "--" ends the options). Returns the index of the first file operand. Usage requests,
// unknown options and bad option arguments end the run here.
int parse_options(int argc, char** argv);

// Writes the usage text to `stream` and ends the run with `status` (the bug-report line only
// when `status` is 0).
[[noreturn]] void usage(std::FILE* stream, int status);

// Writes the list of demangling styles of the usage text, wrapped as the usage text wraps it.
void write_style_list(std::FILE* stream);

// Writes the version text to standard output and ends the run with status 0.
[[noreturn]] void print_version();

// Selects the layout named by the first character of FORMAT; false for an unknown one.
bool select_layout(const char* format);
// Selects the radix named by the first character of RADIX; false for an unknown one.
bool select_radix(const char* radix);
// Selects the --unicode mode; false for an unknown word.
bool select_unicode_mode(const char* word);
