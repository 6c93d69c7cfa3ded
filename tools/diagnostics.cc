// Diagnostics of the front end.
#include "tools/diagnostics.h"

#include <cerrno>
#include <cstdarg>
#include <cstdio>
#include <cstdlib>
#include <cstring>
#include <string>

#include "orx/orx.h"
#include "support/xalloc.h"
#include "tools/json.h"
#include "tools/output.h"

namespace {

// Writes the front end's diagnostics to standard error, each prefixed with the_program_name, after
// flushing standard output. Each message also goes to json_diagnostic with a flag telling whether
// it ends the run. The fatal variants report first and then leave through finish_run. finish_run
// flushes the listing and turns a failed write into a non-zero status.
const char* the_program_name = "symscan";

void vreport(bool fatal, const char* format, va_list args) {
  // Made once, for standard error and for the --json record.
  char* text = nullptr;
  int n = vasprintf(&text, format, args);
  // A negative n means vasprintf produced no text, so the failure goes to xmalloc_failed with the
  // format's length.
  if (n < 0) xmalloc_failed(std::strlen(format));
  // Flushing first puts the listing written so far ahead of the message when both streams reach
  // the same terminal or file.
  flush_output();
  std::fprintf(stderr, "%s: ", the_program_name);
  std::fwrite(text, 1, static_cast<std::size_t>(n), stderr);
  std::fputc('\n', stderr);
  json_diagnostic(text, "symscan", fatal);
  std::free(text);
}

void library_error(const char* file_name, bool fatal) {
  orx_error_type code = orx_last_error();
  const char* message = code == orx_err_none ? "cause of error unknown" : orx_error_text(code);
  flush_output();
  if (file_name)
    std::fprintf(stderr, "%s: %s: %s\n", the_program_name, file_name, message);
  else
    std::fprintf(stderr, "%s: %s\n", the_program_name, message);
  // The joined "file: message" text is only built when json_records_live says JSON records are
  // being written.
  if (json_records_live()) {
    std::string text = file_name ? std::string(file_name) + ": " + message : std::string(message);
    json_diagnostic(text.c_str(), "symscan", fatal);
  }
}

}  // namespace

void set_program_name(const char* name) { the_program_name = name ? name : "symscan"; }

const char* program_name() { return the_program_name; }

void report_warning(const char* format, ...) {
  va_list args;
  va_start(args, format);
  vreport(false, format, args);
  va_end(args);
}

void report_fatal(const char* format, ...) {
  va_list args;
  va_start(args, format);
  vreport(true, format, args);
  va_end(args);
  finish_run(1);
}

void report_library_error(const char* file_name) { library_error(file_name, false); }

void report_library_fatal(const char* file_name) {
  library_error(file_name, true);
  finish_run(1);
}

void report_matching_formats(char** names) {
  flush_output();
  std::fprintf(stderr, "%s: Matching formats:", the_program_name);
  std::string text = "Matching formats:";
  if (names) {
    for (char** p = names; *p; ++p) {
      std::fprintf(stderr, " %s", *p);
      text += ' ';
      text += *p;
    }
  }
  std::fputc('\n', stderr);
  std::free(names);
  json_diagnostic(text.c_str(), "symscan", false);
}

void finish_run(int status) {
  errno = 0;
  if (!flush_output()) {
    std::fprintf(stderr, "%s: error writing to standard output: %s\n", the_program_name,
                 std::strerror(output_error()));
    // A failed write turns status 0 into 1 but keeps any non-zero status the caller already chose.
    if (status == 0) status = 1;
  }
  std::exit(status);
}
