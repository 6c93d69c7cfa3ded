// Start-up and the per-operand pipeline: check the path, open, recognise as archive or object,
// print headers, list, close.
#include "tools/driver.h"

#include <sys/stat.h>

#include <cerrno>
#include <clocale>
#include <cstdlib>
#include <cstring>

#include "orx/orx.h"
#include "support/response-file.h"
#include "support/xalloc.h"
#include "tools/diagnostics.h"
#include "tools/json.h"
#include "tools/layouts.h"
#include "tools/listing.h"
#include "tools/options.h"
#include "tools/output.h"
#include "tools/settings.h"
#include "tools/threads.h"

namespace {

// The argument vector after response-file expansion; kept reachable for the whole run.
char** expanded_arguments = nullptr;

// Closes a descriptor on early exits; the normal path closes explicitly and checks the result.
class descriptor_handle {
 public:
  // Runs the tool. symscan_main sets locales and program names, expands @-files, starts the
  // library and parses options. It then passes each operand to process_operand, which brackets
  // list_operand with JSON operand records. list_operand checks the path, opens it under the
  // chosen target or "plugin", and tries archive recognition before object recognition.
  // descriptor_handle closes the descriptor on early exits, while the normal path closes it
  // explicitly so a failed close counts as a failed operand. The number of failed operands becomes
  // the exit status, capped at 255.
  explicit descriptor_handle(orx* abfd) : abfd_(abfd) {}
  descriptor_handle(const descriptor_handle&) = delete;
  descriptor_handle& operator=(const descriptor_handle&) = delete;
  ~descriptor_handle() {
    if (abfd_) (void)orx_close(abfd_);
  }
  orx* get() const { return abfd_; }
  // close empties the handle before closing, so the destructor never closes the same descriptor
  // again.
  [[nodiscard]] bool close() {
    orx* abfd = abfd_;
    abfd_ = nullptr;
    return orx_close(abfd);
  }

 private:
  orx* abfd_;
};

// Checks the path with the operating system; false (with a warning, or silently for an empty
// file) when it cannot be listed.
bool check_path(const char* path) {
  struct stat sb;
  if (stat(path, &sb) != 0) {
    if (errno == ENOENT)
      report_warning("'%s': No such file", path);
    else
      report_warning("Warning: could not locate '%s'.  reason: %s", path, std::strerror(errno));
    return false;
  }
  if (S_ISDIR(sb.st_mode)) {
    report_warning("Warning: '%s' is a directory", path);
    return false;
  }
  if (!S_ISREG(sb.st_mode)) {
    report_warning("Warning: '%s' is not an ordinary file", path);
    return false;
  }
  if (sb.st_size < 0) {
    report_warning("Warning: '%s' has negative size, probably it is too large", path);
    return false;
  }
  // An empty regular file draws no warning and is not listed. It is only recorded through
  // json_empty_file, and the false result still counts it as a failed operand.
  if (sb.st_size == 0) json_empty_file();
  return sb.st_size != 0;
}

// The listing pass of one object or member, bracketed for the --json records.
void list_symbols(orx* abfd, orx* archive) {
  json_begin_object();
  list_object_symbols(abfd, archive);
  json_end_object();
}

void list_object(orx* abfd, const char* path) {
  derive_value_format(abfd);
  if (!settings.json_output) current_layout().print_object_header(path);
  list_symbols(abfd, nullptr);
}

void list_archive(orx* archive) {
  const output_layout& layout = current_layout();
  const bool text = !settings.json_output;
  const char* archive_name = archive->file_name;
  if (text) layout.print_archive_header(archive_name);
  if (settings.list_archive_index) {
    if (text)
      print_archive_index(archive);
    else
      json_print_archive_index(archive);
  }

  orx* last = nullptr;
  for (;;) {
    orx* member = orx_next_archive_member(archive, last);
    if (!member) break;
    // Getting back the previous member would repeat the walk forever, so the archive is marked bad
    // and the loop stops.
    if (member == last) {
      orx_set_error(orx_err_bad_archive);
      break;
    }
    // The previous member is closed only after the next one is obtained, because
    // orx_next_archive_member takes it to find the next.
    if (last) (void)orx_close(last);
    last = member;

    json_begin_member(member->file_name);
    char** matching = nullptr;
    if (orx_recognize(member, orx_kind_object, &matching)) {
      std::free(matching);
      derive_value_format(member);
      if (text) layout.print_member_header(archive_name, member->file_name);
      list_symbols(member, archive);
    } else {
      report_library_error(member->file_name);
      // report_matching_formats prints and frees the candidate list only when recognition was
      // ambiguous. Otherwise the list is freed here.
      if (orx_last_error() == orx_err_ambiguous)
        report_matching_formats(matching);
      else
        std::free(matching);
    }
    json_end_member();
  }
  // A walk that ends normally leaves orx_err_end_of_archive. Any other error, including the
  // bad-archive mark set above, is reported against the archive.
  if (orx_last_error() != orx_err_end_of_archive) report_library_error(archive_name);
  if (last) (void)orx_close(last);
}

}  // namespace

int exit_status_for(unsigned long failed) { return failed > 255 ? 255 : static_cast<int>(failed); }

namespace {

bool list_operand(const char* path) {
  if (!check_path(path)) return false;

  orx* opened = orx_open_read(path, settings.target_name ? settings.target_name : "plugin");
  if (!opened) {
    report_library_error(path);
    return false;
  }
  descriptor_handle handle(opened);
  orx* abfd = handle.get();
  if (settings.annotate_lines) abfd->flags |= FILE_DECOMPRESS;

  bool listed = true;
  char** matching = nullptr;
  // Archive recognition comes first. Only when it fails is the file tried as an object, collecting
  // the matching formats for an ambiguous result.
  if (orx_recognize(abfd, orx_kind_archive, nullptr)) {
    list_archive(abfd);
  } else if (orx_recognize(abfd, orx_kind_object, &matching)) {
    std::free(matching);
    list_object(abfd, path);
  } else {
    report_library_error(path);
    if (orx_last_error() == orx_err_ambiguous)
      report_matching_formats(matching);
    else
      std::free(matching);
    listed = false;
  }
  bool closed = handle.close();
  // Both steps must succeed: a listed file whose close fails still counts as a failed operand.
  return listed && closed;
}

}  // namespace

bool process_operand(const char* path) {
  json_begin_operand(path);
  bool listed = list_operand(path);
  json_end_operand();
  return listed;
}

void symscan_main(int argc, char** argv) {
  static char fallback_name[] = "symscan";
  static char* fallback_vector[] = {fallback_name, nullptr};
  // A missing or empty argument vector is replaced by one holding just "symscan", so argv[0] can
  // serve as the program name below.
  if (argc < 1 || !argv || !argv[0]) {
    argc = 1;
    argv = fallback_vector;
  }

  std::setlocale(LC_MESSAGES, "");
  std::setlocale(LC_CTYPE, "");
  std::setlocale(LC_COLLATE, "");
  choose_name_collation();
  output_init();

  set_program_name(argv[0]);
  xmalloc_set_program_name(argv[0]);
  orx_set_program_name(argv[0]);
  orx_plugin_program_name(argv[0]);

  char** original = argv;
  switch (expand_response_files(&argc, &argv)) {
    case response_file_status::ok: break;
    case response_file_status::too_many:
      std::fprintf(stderr, "%s: error: too many @-files encountered\n", argv[0]);
      // finish_run does not return, so these cases need no break.
      finish_run(1);
    case response_file_status::directory:
      std::fprintf(stderr, "%s: error: @-file refers to a directory\n", argv[0]);
      finish_run(1);
  }
  if (argv != original) expanded_arguments = argv;

  if (orx_startup() != ORX_INTERFACE_NUMBER) report_fatal("fatal error: liborx ABI mismatch");
  // The library's side-by-side work (converting a big symbol table) uses the listing's threads.
  orx_set_range_runner(for_each_range);
  if (!orx_choose_default_target(default_target_triplet))
    report_fatal("can't set ORX default target to `%s': %s", default_target_triplet,
                 orx_error_text(orx_last_error()));

  int first_operand = parse_options(argc, argv);

  if (settings.want_version) print_version();
  json_begin_run();

  // Size sorting with undefined-only would print nothing, so the run ends with status 0 after the
  // two warnings.
  if (settings.sort_order == sort_order_kind::by_size && settings.only_undefined) {
    report_warning("Using the --size-sort and --undefined-only options together");
    report_warning("will produce no output, since undefined symbols have no size.");
    finish_run(0);
  }

  // With no operands, "a.out" is listed alone and the run ends with 0 or 1.
  if (first_operand >= argc) finish_run(process_operand("a.out") ? 0 : 1);

  if (argc - first_operand > 1) settings.name_each_file = true;
  unsigned long failed = 0;
  for (int i = first_operand; i < argc; ++i)
    if (!process_operand(argv[i])) ++failed;
  // For example, 3 failed operands exit with 3, and 300 exit with 255.
  finish_run(exit_status_for(failed));
}
