// Diagnostics of the front end.
#include "tools/diagnostics.h"

#include <cerrno>
#include <cstdarg>
#include <cstdio>
#include <cstdlib>
#include <cstring>

#include "orx/orx.h"
#include "tools/output.h"

namespace {

const char* the_program_name = "symscan";

void vreport(const char* format, va_list args) {
  flush_output();
  std::fprintf(stderr, "%s: ", the_program_name);
  std::vfprintf(stderr, format, args);
  std::fputc('\n', stderr);
}

}  // namespace

void set_program_name(const char* name) { the_program_name = name ? name : "symscan"; }

const char* program_name() { return the_program_name; }

void report_warning(const char* format, ...) {
  va_list args;
  va_start(args, format);
  vreport(format, args);
  va_end(args);
}

void report_fatal(const char* format, ...) {
  va_list args;
  va_start(args, format);
  vreport(format, args);
  va_end(args);
  finish_run(1);
}

void report_library_error(const char* file_name) {
  orx_error_type code = orx_last_error();
  const char* message = code == orx_err_none ? "cause of error unknown" : orx_error_text(code);
  flush_output();
  if (file_name)
    std::fprintf(stderr, "%s: %s: %s\n", the_program_name, file_name, message);
  else
    std::fprintf(stderr, "%s: %s\n", the_program_name, message);
}

void report_library_fatal(const char* file_name) {
  report_library_error(file_name);
  finish_run(1);
}

void report_matching_formats(char** names) {
  flush_output();
  std::fprintf(stderr, "%s: Matching formats:", the_program_name);
  if (names)
    for (char** p = names; *p; ++p) std::fprintf(stderr, " %s", *p);
  std::fputc('\n', stderr);
  std::free(names);
}

void finish_run(int status) {
  errno = 0;
  if (!flush_output()) {
    std::fprintf(stderr, "%s: error writing to standard output: %s\n", the_program_name,
                 std::strerror(output_error()));
    if (status == 0) status = 1;
  }
  std::exit(status);
}
