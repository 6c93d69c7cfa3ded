// The compiler-plugin vector: loads compiler plugins with the host's dynamic loader, asks them to
// claim each input, and turns the symbols the claiming plugin reports into asymbols.
#include "orx/plugin/plugin.h"

#include <dirent.h>
#include <dlfcn.h>
#include <fcntl.h>
#include <sys/resource.h>
#include <sys/stat.h>
#include <unistd.h>

#include <cerrno>
#include <climits>
#include <cstdarg>
#include <cstdio>
#include <cstdlib>
#include <cstring>

#include "orx/archive/archive-format.h"
#include "orx/archive/archive.h"
#include "orx/cache.h"
#include "orx/internal.h"
#include "support/paths.h"

namespace {

// One plugin found on the system or named with the `--plugin` choice.
struct plugin_entry {
  // Set through register_claim and register_claim_v2 while this entry is active_plugin. Before
  // each load, plugin_try_load clears these and the two other hooks of the previously active
  // entry, so a hook left over from an unloaded library is never called.
  plugin_claim_hook claim;
  plugin_claim_hook_v2 claim_v2;
  void* hook_3;
  void* hook_4;
  bool typed_symbols;  // the plugin reported through the second add-symbols form
  // New entries are pushed at the head of plugin_list, so the list runs newest first and
  // plugin_recognize tries the last-found plugin first.
  plugin_entry* next;
  char* file_name;  // heap copy
};

// Process-wide plugin state (the lister is single-threaded).
char* program_name = nullptr;
// Whenever this is set, plugin_recognize takes the chosen-plugin branch and never scans the plugin
// directories.
char* chosen_plugin = nullptr;
plugin_entry* plugin_list = nullptr;
// Only a negative value makes plugin_recognize call plugin_build_list, so the directories are
// scanned once until _orx_plugin_reset sets it back to -1.
int list_state = -1;  // -1 not built, 0 built and empty, 1 built and non-empty
// The entry that register_claim, register_claim_v2 and add_symbols_v2 write to. plugin_try_load
// sets it before onload runs, and it keeps pointing at the last loaded entry afterwards.
plugin_entry* active_plugin = nullptr;
// When non-null, plugin_recognize hands the whole recognition to this function and loads no
// plugin.
recognize_fn external_recognizer = nullptr;
// The descriptor whose claim is in progress: the only handle add-symbols accepts, and the mark
// that keeps recognitions started from inside a claim away from the plugins.
orx* claiming = nullptr;

// Scanned in this order by plugin_build_list, each first passed through make_relative_prefix
// together with program_name and plugin_bin_directory.
constexpr const char* plugin_directories[] = {"/usr/local/lib/orx-plugins",
                                              "/usr/local/bin/../lib/orx-plugins"};
// Both entries can resolve to the same directory, which is why plugin_build_list skips a directory
// whose device and inode match the one scanned just before.
static_assert(sizeof plugin_directories / sizeof plugin_directories[0] == 2);
constexpr const char* plugin_bin_directory = "/usr/local/bin";

// The placeholder sections that give plugin symbols their class letters; in no section list.
asection placeholder(const char* name, flagword flags) {
  // Value-initialised, so every field except name and flags is zero.
  asection s{};
  s.name = name;
  s.flags = flags;
  return s;
}
// placeholder_for and symbol_from_plugin point symbols at these sections by address. The code and
// data sections differ only in SECT_CODE versus SECT_DATA, and the bss section carries SECT_ALLOC
// alone.
asection plugin_code_section =
    placeholder("plug", SECT_ALLOC | SECT_LOAD | SECT_CODE | SECT_HAS_CONTENTS);
asection plugin_data_section =
    placeholder("plug", SECT_ALLOC | SECT_LOAD | SECT_DATA | SECT_HAS_CONTENTS);
asection plugin_bss_section = placeholder("plug", SECT_ALLOC);
asection plugin_common_placeholder = placeholder("", SECT_IS_COMMON);

// ---------------------------------------------------------------------------------------------
// The functions the transfer vector hands to the plugin.

orx_plugin_message_hook message_hook = nullptr;

// The level argument is ignored. The message is formatted with vasprintf and goes to message_hook
// when one is set, otherwise to stdout after an "orx plugin: " prefix and followed by a newline.
int plugin_message_function(int, const char* format, ...) {
  char* text = nullptr;
  int n = -1;
  if (format) {
    va_list args;
    va_start(args, format);
    n = vasprintf(&text, format, args);
    va_end(args);
  }
  // A null format or a failed or empty formatting gives length zero, so the hook receives an empty
  // string and stdout gets only the prefix and the newline.
  std::size_t length = n > 0 && text ? static_cast<std::size_t>(n) : 0;
  if (message_hook) {
    message_hook(length ? text : "");
  } else {
    std::fputs("orx plugin: ", stdout);
    if (length) std::fwrite(text, 1, length, stdout);
    std::fputc('\n', stdout);
  }
  // After a vasprintf failure the contents of text are unspecified, so it is freed only when n is
  // non-negative.
  if (n >= 0) std::free(text);
  return PLUGIN_STATUS_OK;
}

// Stores the hook on active_plugin; with no active entry the plugin receives an error status
// instead.
int register_claim(plugin_claim_hook hook) {
  if (!active_plugin) return PLUGIN_STATUS_ERROR;
  active_plugin->claim = hook;
  return PLUGIN_STATUS_OK;
}

int register_claim_v2(plugin_claim_hook_v2 hook) {
  if (!active_plugin) return PLUGIN_STATUS_ERROR;
  active_plugin->claim_v2 = hook;
  return PLUGIN_STATUS_OK;
}

void extract_object_only_symbols(orx* handle, plugin_format_data* data);

// Copies what the plugin reports into the handle's pool: the plugin is unloaded right after the
// claim, so nothing it owns may be referenced afterwards.
int add_symbols_common(void* handle, int count, const plugin_symbol* symbols, bool typed) {
  orx* abfd = static_cast<orx*>(handle);
  // Only the descriptor whose claim is in progress is accepted. A plugin calling back outside its
  // claim hook, or with another handle, gets PLUGIN_STATUS_BAD_HANDLE.
  if (!abfd || abfd != claiming) return PLUGIN_STATUS_BAD_HANDLE;
  // A count of zero with a null array is accepted and records an empty table.
  if (count < 0 || (count > 0 && !symbols)) return PLUGIN_STATUS_ERROR;
  auto* data = pool_new<plugin_format_data>(abfd);
  if (!data) return PLUGIN_STATUS_ERROR;
  std::size_t n = static_cast<std::size_t>(count);
  if (n > 0) {
    data->symbols = pool_new_array<plugin_symbol_record>(abfd, n);
    if (!data->symbols) return PLUGIN_STATUS_ERROR;
  }
  for (std::size_t i = 0; i < n; ++i) {
    const plugin_symbol& in = symbols[i];
    plugin_symbol_record& out = data->symbols[i];
    if (in.name) {
      char* name = orx_pool_strdup(abfd, in.name, std::strlen(in.name));
      if (!name) return PLUGIN_STATUS_ERROR;
      out.name = name;
    } else {
      // A symbol without a name gets the shared corrupt-name marker instead of a copy.
      out.name = orx_corrupt_name;
    }
    out.definition_kind = in.definition_kind;
    out.symbol_type = in.symbol_type;
    out.section_kind = in.section_kind;
  }
  // Set only after every record is filled, so any early error return leaves format_data as it was.
  data->symbol_count = n;
  data->typed_symbols = typed;
  abfd->format_data = data;

  // Runs inside the claim while claiming is still set, so the recognitions it starts do not reach
  // the plugins again.
  extract_object_only_symbols(abfd, data);
  // Example: a plugin reporting 0 symbols for a mixed object whose object-only section yields 3
  // still marks the file as having symbols.
  if (data->symbol_count + data->object_only_count != 0) abfd->flags |= FILE_HAS_SYMBOLS;
  return PLUGIN_STATUS_OK;
}

int add_symbols(void* handle, int count, const plugin_symbol* symbols) {
  return add_symbols_common(handle, count, symbols, false);
}

int add_symbols_v2(void* handle, int count, const plugin_symbol* symbols) {
  if (active_plugin) active_plugin->typed_symbols = true;
  return add_symbols_common(handle, count, symbols, true);
}

// ---------------------------------------------------------------------------------------------
// Object-only sections of mixed objects: the machine-code object that rides beside the
// intermediate code contributes its global, weak, unique, common and undefined symbols.

// Removes the temporary file on every path once it exists.
class temporary_file {
 public:
  temporary_file() = default;
  temporary_file(const temporary_file&) = delete;
  temporary_file& operator=(const temporary_file&) = delete;
  // Closes first and then unlinks, so the file is removed even when fill never ran or failed part
  // way.
  ~temporary_file() {
    if (fd_ >= 0) close(fd_);
    if (path_) {
      unlink(path_);
      std::free(path_);
    }
  }
  bool create() {
    fd_ = make_temporary_file(".obj-only.o", &path_);
    return fd_ >= 0;
  }
  // Writes all of `bytes` and closes the descriptor.
  bool fill(const orx_byte* bytes, orx_size_type size) {
    // Retries a write interrupted by a signal and advances past partial writes. A zero-byte write
    // counts as failure, so the loop cannot spin forever.
    while (size > 0) {
      ssize_t n = write(fd_, bytes, size);
      if (n < 0 && errno == EINTR) continue;
      if (n <= 0) return false;
      bytes += n;
      size -= static_cast<orx_size_type>(n);
    }
    // fd_ is cleared before close, so the destructor never closes this descriptor a second time,
    // whether or not close succeeded.
    int fd = fd_;
    fd_ = -1;
    return close(fd) == 0;
  }
  const char* path() const { return path_; }

 private:
  int fd_ = -1;
  char* path_ = nullptr;
};

// A fresh, uncached descriptor of the archive member `member`: the member itself is still being
// recognised by this vector and cannot be recognised again.
orx* reopen_member(orx* member) {
  // header_origin is where the member's data starts, and subtracting the header size and the
  // extended-name bytes gives the header's offset. Example: header_origin 1000 and name_extra 16
  // give position 984 minus archive_header_size.
  const parsed_member_header* h = parsed_header_of(member);
  // Refuses an origin too small to hold the header, which would otherwise wrap the unsigned
  // subtraction below.
  if (!h || member->header_origin < archive_header_size + h->name_extra) {
    orx_set_error(orx_err_bad_operation);
    return nullptr;
  }
  uint64_t position = member->header_origin - archive_header_size - h->name_extra;
  orx* fresh = open_uncached_member_at(member->archive, static_cast<file_ptr>(position));
  if (fresh) (void)orx_select_target(nullptr, fresh);
  return fresh;
}

// Common and undefined symbols are kept whatever their binding. Other symbols are kept only when
// global, weak or unique, and are mapped to code, data or bss by their section's flags. Example: a
// local function symbol returns null and is dropped.
asection* placeholder_for(const asymbol* sym) {
  const asection* s = sym->section;
  if (orx_is_com_section(s)) return &plugin_common_placeholder;
  if (orx_is_und_section(s)) return &orx_und_section;
  if (!(sym->flags & (SYM_GLOBAL | SYM_WEAK | SYM_UNIQUE))) return nullptr;
  if (s->flags & SECT_CODE) return &plugin_code_section;
  if (s->flags & SECT_LOAD) return &plugin_data_section;
  return &plugin_bss_section;
}

// Reads the symbols of the object in `path` into `data` as symbols of `handle`.
void read_object_only_file(orx* handle, orx* inspected_name_source, const char* path,
                           plugin_format_data* data) {
  orx* object = orx_open_read(path, nullptr);
  if (!object || !orx_recognize(object, orx_kind_object, nullptr)) {
    orx_report("%pB: failed to open object only section: %s", inspected_name_source,
               orx_error_text(orx_last_error()));
    if (object) (void)orx_close(object);
    return;
  }
  long bound = orx_symbol_table_bound(object);
  // A bound of zero or less gets no table. A bound of exactly 0 is then treated as an empty symbol
  // table, while a negative bound is reported as a failure.
  asymbol** table = bound > 0
                        ? static_cast<asymbol**>(orx_heap_alloc(static_cast<orx_size_type>(bound)))
                        : nullptr;
  long count = table ? orx_read_symbol_table(object, table) : -1;
  if (bound == 0) count = 0;
  if (count < 0) {
    orx_report("%pB: failed to get symbol table in object only section: %s", inspected_name_source,
               orx_error_text(orx_last_error()));
    std::free(table);
    (void)orx_close(object);
    return;
  }
  std::size_t kept = 0;
  // This first pass counts the kept symbols, so one pool array of exactly that size can hold them.
  for (long i = 0; i < count; ++i)
    if (table[i] && table[i]->section && placeholder_for(table[i])) ++kept;
  asymbol* out = kept ? pool_new_array<asymbol>(handle, kept) : nullptr;
  std::size_t made = 0;
  if (out) {
    // The made < kept test keeps the second pass inside the array even though it repeats the first
    // pass's tests.
    for (long i = 0; i < count && made < kept; ++i) {
      asymbol* sym = table[i];
      if (!sym || !sym->section) continue;
      asection* section = placeholder_for(sym);
      if (!section) continue;
      const char* name = sym->name ? sym->name : "";
      // The corrupt-name marker is kept by identity. Every other name is copied into handle's
      // pool, because object and its table are released at the end of this function.
      const char* copy = name == orx_corrupt_name
                             ? orx_corrupt_name
                             : orx_pool_strdup(handle, name, std::strlen(name));
      // When a name copy fails, the symbols made so far are kept, and object_only_count records
      // only those.
      if (!copy) break;
      asymbol& s = out[made++];
      s.owner = handle;
      s.name = copy;
      s.value = 0;
      s.flags = sym->flags;
      s.section = section;
    }
  }
  // Set even when nothing was kept, in which case the array is null and the count is zero.
  data->object_only_symbols = out;
  data->object_only_count = made;
  std::free(table);
  (void)orx_close(object);
}

// There are three ways to get a descriptor to inspect. A member of a non-thin archive is reopened
// uncached; a descriptor that already has sections is inspected in place; anything else is opened
// again by file name. Only the in-place path reports a failed recognition.
void extract_object_only_symbols(orx* handle, plugin_format_data* data) {
  orx* inspected;
  if (handle->archive && !handle->archive->thin_archive) {
    inspected = reopen_member(handle);
    if (!inspected) {
      orx_report("%pB: invalid file to extract object only section: %s", handle,
                 orx_error_text(orx_last_error()));
      return;
    }
    if (!orx_recognize(inspected, orx_kind_object, nullptr)) {
      (void)orx_close(inspected);
      return;
    }
  } else if (handle->sections) {
    inspected = handle;
    // handle itself can be recognised here because claiming is set, so plugin_recognize will not
    // ask the plugins again.
    if (!orx_recognize(handle, orx_kind_object, nullptr)) {
      orx_report("%pB: invalid file to extract object only section: %s", handle,
                 orx_error_text(orx_last_error()));
      return;
    }
  } else {
    inspected = orx_open_read(handle->file_name, nullptr);
    if (!inspected) {
      orx_report("%s: failed to open to extract object only section: %s", handle->file_name,
                 orx_error_text(orx_last_error()));
      return;
    }
    if (!orx_recognize(inspected, orx_kind_object, nullptr)) {
      (void)orx_close(inspected);
      return;
    }
  }

  temporary_file temporary;
  bool have_file = false;
  // Only a mixed object that has symbols and an object-only section is extracted. In every other
  // case have_file stays false and nothing is read or reported.
  if (inspected->lto_kind == orx_lto_mixed && (inspected->flags & FILE_HAS_SYMBOLS) &&
      inspected->object_only_section) {
    orx_byte* contents = nullptr;
    if (!temporary.create()) {
      orx_set_error(orx_err_system);
    } else if (orx_malloc_and_get_section(inspected, inspected->object_only_section, &contents)) {
      if (temporary.fill(contents, inspected->object_only_section->size))
        have_file = true;
      else
        orx_set_error(orx_err_system);
    }
    // Freed on every path; contents is still null when the temporary file could not be created.
    std::free(contents);
    if (!have_file)
      orx_report("%pB: failed to extract object only section: %s", inspected,
                 orx_error_text(orx_last_error()));
  }
  // The symbols are read by path from the temporary file before the temporary_file destructor
  // unlinks it at the end of this function.
  if (have_file) read_object_only_file(handle, inspected, temporary.path(), data);
  // handle is never closed here, since it is the descriptor being claimed.
  if (inspected != handle) (void)orx_close(inspected);
}

// ---------------------------------------------------------------------------------------------
// The input record handed to the claim hooks.

}  // namespace

// Opens the host file for a plugin; when the process has run out of file descriptors, raises the
// soft limit to the hard one and tries once more.
int _orx_plugin_open_input(const char* name) {
  int fd = open(name, O_RDONLY | O_CLOEXEC);
  // Only EMFILE triggers the retry. Any other error returns -1 at once without a report.
  if (fd >= 0 || errno != EMFILE) return fd;
  struct rlimit limits;
  // Retries only when the soft limit is below the hard one; the raised limit stays in force for
  // the rest of the process.
  if (getrlimit(RLIMIT_NOFILE, &limits) == 0 && limits.rlim_cur < limits.rlim_max) {
    limits.rlim_cur = limits.rlim_max;
    if (setrlimit(RLIMIT_NOFILE, &limits) == 0) {
      fd = open(name, O_RDONLY | O_CLOEXEC);
      if (fd >= 0) return fd;
    }
  }
  // Reached when the limit could not be raised or when the second open also failed.
  orx_report("plugin framework: out of file descriptors. Try using fewer objects/archives\n");
  return -1;
}

namespace {

// Whether the bytes of `abfd` live inside an archive file that this process opened for the
// plugins once (a member of an archive that is not thin); such members share the archive's
// `plugin_fd`. Everything else, thin-archive members included, is opened as a file of its own.
orx* shared_container(orx* abfd) {
  orx* outer = orx_outermost(abfd, nullptr);
  return outer != abfd ? outer : nullptr;
}

bool plugin_open_input(orx* abfd, plugin_input_file* file) {
  uint64_t origin = 0;
  orx* outer = orx_outermost(abfd, &origin);
  if (!outer->file_name || !outer->io) return false;
  // A host file the cache closed to make room is reopened; one that cannot be is refused.
  if (!outer->stream &&
      (outer->io != &file_io_vector || !orx_cache_lookup_worker(outer, CACHE_NORMAL)))
    return false;
  // For a member, name is the container's file name, so the plugin sees the outer file's path
  // together with an offset.
  file->name = outer->file_name;
  file->handle = abfd;
  if (outer == abfd) {
    int fd = _orx_plugin_open_input(outer->file_name);
    if (fd < 0) return false;
    struct stat sb;
    if (fstat(fd, &sb) != 0) {
      close(fd);
      return false;
    }
    file->fd = fd;
    file->offset = 0;
    file->filesize = sb.st_size;
    return true;
  }
  const auto* view = static_cast<const member_header_view*>(abfd->member_header);
  // The member's origin and size must fit the signed 64-bit offset and filesize fields of
  // plugin_input_file.
  if (!view || view->parsed_size > static_cast<orx_size_type>(INT64_MAX) ||
      origin > static_cast<uint64_t>(INT64_MAX))
    return false;
  // The container's descriptor is opened on first use and counted once per claim, so
  // plugin_close_input knows when the last user has finished.
  if (outer->plugin_fd == -1) {
    int fd = _orx_plugin_open_input(outer->file_name);
    if (fd < 0) return false;
    outer->plugin_fd = fd;
    outer->plugin_fd_users = 0;
  }
  ++outer->plugin_fd_users;
  file->fd = outer->plugin_fd;
  file->offset = static_cast<int64_t>(origin);
  file->filesize = static_cast<int64_t>(view->parsed_size);
  return true;
}

// Closes fd outright for a descriptor with no container, or when the container holds no shared
// descriptor; otherwise it drops one user.
void plugin_close_input(orx* abfd, int fd) {
  orx* outer = abfd ? shared_container(abfd) : nullptr;
  if (!outer || outer->plugin_fd == -1) {
    close(fd);
    return;
  }
  if (outer->plugin_fd_users > 0) --outer->plugin_fd_users;
  if (outer->plugin_fd_users == 0) {
    // The archive keeps a duplicate: a plugin that closed the descriptor it was handed leaves
    // the archive without one (and the next member opens the file again) rather than with a
    // number that may since name another file.
    outer->plugin_fd = dup(fd);
    // The duplicate is marked close-on-exec, like the descriptor from the original open.
    if (outer->plugin_fd >= 0)
      (void)fcntl(outer->plugin_fd, F_SETFD, FD_CLOEXEC);
    else
      outer->plugin_fd = -1;
    close(fd);
  }
}

// ---------------------------------------------------------------------------------------------
// Loading and asking the plugins.

void unload(void* library) { (void)dlclose(library); }

// With building set, this only records a library that dlopen accepts and always returns false.
// Otherwise it runs onload and, if a claim hook was registered, asks that hook about abfd. Once
// opened, the library is unloaded on every path, so a claim must finish within this call.
bool plugin_try_load(const char* name, plugin_entry* entry, orx* abfd, bool building) {
  if (active_plugin) {
    active_plugin->claim = nullptr;
    active_plugin->claim_v2 = nullptr;
    active_plugin->hook_3 = nullptr;
    active_plugin->hook_4 = nullptr;
    active_plugin->typed_symbols = false;
  }
  // An existing entry supplies its own file name, and name is then ignored.
  const char* file_name = entry ? entry->file_name : name;
  void* library = dlopen(file_name, RTLD_NOW);
  if (!library) {
    // During the directory scan, files that do not load are skipped silently.
    if (!building) {
      const char* reason = dlerror();
      orx_report("Failed to load plugin '%s', reason: %s\n", file_name, reason ? reason : "");
    }
    return false;
  }
  if (!entry) {
    entry = static_cast<plugin_entry*>(std::calloc(1, sizeof(plugin_entry)));
    char* copy = entry ? strdup(file_name) : nullptr;
    if (!copy) {
      std::free(entry);
      unload(library);
      return false;
    }
    entry->file_name = copy;
    entry->next = plugin_list;
    plugin_list = entry;
  }
  // Must be set before onload, so that register_claim stores the hooks on this entry.
  active_plugin = entry;
  if (building) {
    unload(library);
    return false;
  }

  auto onload = reinterpret_cast<plugin_onload>(dlsym(library, "onload"));
  if (!onload) {
    const char* reason = dlerror();
    orx_report("Failed to load plugin '%s', reason: %s\n", entry->file_name,
               reason ? reason : "no \"onload\" entry");
    unload(library);
    return false;
  }
  // A zero-filled vector ending in PLUGIN_TAG_END. add_symbols_v2 shares the add_symbols union
  // member because both have the same signature.
  plugin_transfer transfer[plugin_transfer_count] = {};
  transfer[0].tag = PLUGIN_TAG_MESSAGE;
  transfer[0].value.message = plugin_message_function;
  transfer[1].tag = PLUGIN_TAG_REGISTER_CLAIM;
  transfer[1].value.register_claim = register_claim;
  transfer[2].tag = PLUGIN_TAG_REGISTER_CLAIM_V2;
  transfer[2].value.register_claim_v2 = register_claim_v2;
  transfer[3].tag = PLUGIN_TAG_ADD_SYMBOLS;
  transfer[3].value.add_symbols = add_symbols;
  transfer[4].tag = PLUGIN_TAG_ADD_SYMBOLS_V2;
  transfer[4].value.add_symbols = add_symbols_v2;
  transfer[5].tag = PLUGIN_TAG_END;
  transfer[5].value.number = 0;
  int status = onload(transfer);
  if (status != PLUGIN_STATUS_OK) {
    char reason[64];
    std::snprintf(reason, sizeof reason, "\"onload\" failed with status %d", status);
    orx_report("Failed to load plugin '%s', reason: %s\n", entry->file_name, reason);
    unload(library);
    return false;
  }

  // Marks that a plugin ran for abfd, and any nonzero state stops plugin_recognize from starting
  // another round for it. Only a claim below changes the state to 1, the value plugin_recognize
  // accepts.
  abfd->plugin_state = 3;
  if (!entry->claim && !entry->claim_v2) {
    unload(library);
    return false;
  }
  plugin_input_file file{};
  if (!plugin_open_input(abfd, &file)) {
    unload(library);
    return false;
  }
  int claimed = 0;
  // claiming is set only around the hook call, so add_symbols accepts abfd only during the claim.
  claiming = abfd;
  // The hook's return status is ignored and only the claimed flag counts. The second form is
  // preferred when both are registered, and it is passed 0 for known_used.
  if (entry->claim_v2)
    (void)entry->claim_v2(&file, &claimed, 0);
  else
    (void)entry->claim(&file, &claimed);
  claiming = nullptr;
  // For a descriptor outside an archive, no descriptor is passed, so fd is closed outright.
  plugin_close_input(abfd->archive ? abfd : nullptr, file.fd);
  if (claimed) abfd->plugin_state = 1;
  unload(library);
  return claimed != 0;
}

bool is_regular_file(const char* path) {
  struct stat sb;
  return stat(path, &sb) == 0 && S_ISREG(sb.st_mode);
}

// Loads every regular file in each plugin directory in building mode, which only records the
// libraries dlopen accepts. list_state then records whether any were found.
void plugin_build_list(orx* abfd) {
  struct stat previous {};
  bool have_previous = false;
  for (const char* configured : plugin_directories) {
    char* dir = make_relative_prefix(program_name, plugin_bin_directory, configured);
    if (!dir) continue;
    struct stat sb;
    // A zero inode number is never taken as a match with the previous directory.
    if (stat(dir, &sb) != 0 || !S_ISDIR(sb.st_mode) ||
        (have_previous && sb.st_ino != 0 && sb.st_dev == previous.st_dev &&
         sb.st_ino == previous.st_ino)) {
      std::free(dir);
      continue;
    }
    previous = sb;
    have_previous = true;
    if (DIR* d = opendir(dir)) {
      std::size_t dir_length = std::strlen(dir);
      while (struct dirent* e = readdir(d)) {
        std::size_t name_length = std::strlen(e->d_name);
        // Allocates room for dir, a '/', the entry name and its terminator.
        char* path = static_cast<char*>(std::malloc(dir_length + 1 + name_length + 1));
        // On allocation failure the rest of this directory is skipped.
        if (!path) break;
        std::memcpy(path, dir, dir_length);
        path[dir_length] = '/';
        std::memcpy(path + dir_length + 1, e->d_name, name_length + 1);
        if (is_regular_file(path)) (void)plugin_try_load(path, nullptr, abfd, true);
        std::free(path);
      }
      closedir(d);
    }
    std::free(dir);
  }
  list_state = plugin_list ? 1 : 0;
}

recognizer_cleanup plugin_recognize(orx* abfd) {
  if (external_recognizer) return external_recognizer(abfd);
  // Saved so that, when no plugin claims abfd, the error left by earlier recognizers is restored
  // instead of one raised by loading.
  orx_error_type code = orx_last_error();
  // A recognition started by a claim in progress (the object-only path) never asks a plugin.
  if (!claiming && abfd->plugin_state == 0) {
    if (chosen_plugin) {
      (void)plugin_try_load(chosen_plugin, plugin_list, abfd, false);
    } else if (program_name) {
      if (list_state < 0) plugin_build_list(abfd);
      // Stops at the first plugin that claims the file.
      for (plugin_entry* e = plugin_list; e; e = e->next)
        if (plugin_try_load(nullptr, e, abfd, false)) break;
    }
  }
  // Success depends only on plugin_state, so a descriptor claimed in an earlier call is recognised
  // again without loading anything.
  if (abfd->plugin_state == 1) return orx_no_cleanup;
  orx_set_error(code);
  return nullptr;
}

// ---------------------------------------------------------------------------------------------
// Symbols.

plugin_format_data* data_of(orx* abfd) {
  return static_cast<plugin_format_data*>(abfd->format_data);
}

// Counts one extra slot for the null terminator that plugin_read_symbol_table writes. Example: 10
// plugin symbols and 2 object-only ones give 13 pointers, which is 104 bytes with 8-byte pointers.
long plugin_symbol_table_bound(orx* abfd) {
  const plugin_format_data* data = data_of(abfd);
  uint64_t count = 1;
  // Without format data the bound is a single pointer, matching the lone null written by
  // plugin_read_symbol_table.
  if (data && (!checked_add(count, data->symbol_count, &count) ||
               !checked_add(count, data->object_only_count, &count)))
    return -1;
  uint64_t bytes;
  if (!checked_mul(count, sizeof(asymbol*), &bytes) || bytes > static_cast<uint64_t>(LONG_MAX)) {
    orx_set_error(orx_err_too_big);
    return -1;
  }
  return static_cast<long>(bytes);
}

void symbol_from_plugin(orx* abfd, const plugin_symbol_record& in, bool typed, asymbol* out) {
  out->owner = abfd;
  out->name = in.name;
  out->value = 0;
  out->user_data.i = 0;
  // Every plugin symbol lists as global, and weak ones also as weak; undefined and common symbols
  // are told apart by section rather than by flags.
  switch (in.definition_kind) {
    case PLUGIN_DEF_DEFINED:
    case PLUGIN_DEF_UNDEFINED:
    case PLUGIN_DEF_COMMON: out->flags = SYM_GLOBAL; break;
    case PLUGIN_DEF_WEAK_DEFINED:
    case PLUGIN_DEF_WEAK_UNDEFINED: out->flags = SYM_GLOBAL | SYM_WEAK; break;
    default:
      orx_assertion_failed(__FILE__, __LINE__);
      out->flags = 0;
      break;
  }
  switch (in.definition_kind) {
    case PLUGIN_DEF_DEFINED:
    case PLUGIN_DEF_WEAK_DEFINED:
      // Only typed reports say whether a definition is a variable, so every untyped definition
      // goes to the code placeholder. Example: a typed variable with section kind BSS goes to the
      // bss placeholder.
      if (typed && in.symbol_type == PLUGIN_SYMBOL_TYPE_VARIABLE)
        out->section =
            in.section_kind == PLUGIN_SECTION_KIND_BSS ? &plugin_bss_section : &plugin_data_section;
      else
        out->section = &plugin_code_section;
      break;
    case PLUGIN_DEF_UNDEFINED:
    case PLUGIN_DEF_WEAK_UNDEFINED: out->section = &orx_und_section; break;
    case PLUGIN_DEF_COMMON: out->section = &plugin_common_placeholder; break;
    default:
      // An unknown kind lists as undefined rather than leaving the symbol without a section.
      orx_assertion_failed(__FILE__, __LINE__);
      out->section = &orx_und_section;
      break;
  }
}

// Converts the plugin records into a fresh pool block on each call, then appends pointers to the
// object-only symbols built once during the claim. The caller's array must hold the bound reported
// above.
long plugin_read_symbol_table(orx* abfd, asymbol** symbols) {
  const plugin_format_data* data = data_of(abfd);
  if (!data) {
    symbols[0] = nullptr;
    return 0;
  }
  asymbol* block = nullptr;
  if (data->symbol_count > 0) {
    block = pool_new_array<asymbol>(abfd, data->symbol_count);
    if (!block) return -1;
  }
  std::size_t n = 0;
  for (std::size_t i = 0; i < data->symbol_count; ++i) {
    symbol_from_plugin(abfd, data->symbols[i], data->typed_symbols, &block[i]);
    symbols[n++] = &block[i];
  }
  for (std::size_t i = 0; i < data->object_only_count; ++i)
    symbols[n++] = &data->object_only_symbols[i];
  // The returned count excludes this terminator.
  symbols[n] = nullptr;
  return static_cast<long>(n);
}

// Slots that only make sense for objects built from a plugin's symbols never run.
bool assert_bool(orx*) {
  orx_assertion_failed(__FILE__, __LINE__);
  return false;
}
const char* assert_command(orx*) {
  orx_assertion_failed(__FILE__, __LINE__);
  return nullptr;
}
int assert_int(orx*) {
  orx_assertion_failed(__FILE__, __LINE__);
  return 0;
}
void assert_print_symbol(orx*, FILE*, asymbol*, int) { orx_assertion_failed(__FILE__, __LINE__); }

}  // namespace

// Only the second recognize slot runs the plugins; the other three report wrong format.
constinit const orx_target_vector plugin_vec = with_archive_slots({
    .target_name = "plugin",
    .byte_order = orx_endian_little,
    .header_byte_order = orx_endian_little,
    .object_flags_mask = 0x1ff,
    .section_flags_mask = 0x177,
    .recognition_rank = 255,
    .data = orx_little_endian_slots,
    .header = orx_little_endian_slots,
    .recognize = {orx_wrong_format, plugin_recognize, orx_wrong_format, orx_wrong_format},
    .copy_file_private = assert_bool,
    .copy_section_private = assert_bool,
    .copy_symbol_private = assert_bool,
    .print_file_private = assert_bool,
    .core_failing_command = assert_command,
    .core_failing_signal = assert_int,
    .core_pid = assert_int,
    .symbol_table_bound = plugin_symbol_table_bound,
    .read_symbol_table = plugin_read_symbol_table,
    .print_symbol_entry = assert_print_symbol,
    .link_header_size = assert_bool,
});

// True once any plugin has been recorded, whether by the directory scan or by loading a file by
// name.
bool plugin_list_present() { return plugin_list != nullptr; }

void orx_plugin_set_message_hook(orx_plugin_message_hook hook) { message_hook = hook; }

// The name is copied, and the directory scan in plugin_recognize is skipped while it is null.
void orx_plugin_program_name(const char* name) {
  std::free(program_name);
  program_name = name ? strdup(name) : nullptr;
}

// A null plugin_file clears the choice; on allocation failure the previous choice stays in place.
bool orx_plugin_choose(const char* plugin_file) {
  char* copy = plugin_file ? strdup(plugin_file) : nullptr;
  if (plugin_file && !copy) {
    orx_set_error(orx_err_out_of_memory);
    return false;
  }
  std::free(chosen_plugin);
  chosen_plugin = copy;
  return true;
}

// Leaves message_hook, external_recognizer and claiming untouched. Because list_state returns to
// -1, the next plugin_recognize rebuilds the list.
void _orx_plugin_reset() {
  while (plugin_list) {
    plugin_entry* next = plugin_list->next;
    std::free(plugin_list->file_name);
    std::free(plugin_list);
    plugin_list = next;
  }
  list_state = -1;
  active_plugin = nullptr;
  std::free(chosen_plugin);
  chosen_plugin = nullptr;
  std::free(program_name);
  program_name = nullptr;
}
