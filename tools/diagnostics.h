// The front end's diagnostics: warnings, fatal errors and library errors on standard error, each
// prefixed with the program name, after flushing standard output; and the single exit path.
#pragma once

// The program name that prefixes every diagnostic (argv[0] as given).
void set_program_name(const char* name);
const char* program_name();

// "%s: " with the program name, the message, a newline.
[[gnu::format(printf, 1, 2)]] void report_warning(const char* format, ...);
// As report_warning, then ends the run with status 1.
[[noreturn, gnu::format(printf, 1, 2)]] void report_fatal(const char* format, ...);

// The text of the library's current error ("cause of error unknown" for no error), after the
// program name and, when given, the file name.
void report_library_error(const char* file_name);
[[noreturn]] void report_library_fatal(const char* file_name);

// Flushes standard output and ends the process with `status`. When the listing could not be
// written completely, says so on standard error and ends with a non-zero status.
[[noreturn]] void finish_run(int status);

// "%s: Matching formats:" and " %s" per name, then a newline; frees the list (may be null).
void report_matching_formats(char** names);
