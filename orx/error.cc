// The per-thread error state (code, input-error text, held-back reports), the error texts,
// the program name, assertion failures and the fatal internal-error path.
#include <unistd.h>

#include <cerrno>
#include <cstdint>
#include <cstdio>
#include <cstdlib>
#include <cstring>

#include "orx/internal.h"
#include "orx/orx.h"

namespace {

// The message is malloc-owned and freed by clear and by the destructor; copying is deleted so that
// pointer has exactly one owner.
struct error_state {
  orx_error_type code = orx_err_none;
  char* message = nullptr;        // the text of orx_err_member_input
  message_cache* held = nullptr;  // null, a recognition's cache, or held_drop_marker()
  error_state() = default;
  error_state(const error_state&) = delete;
  error_state& operator=(const error_state&) = delete;
  ~error_state() { std::free(message); }

  // Leaves the held-report pointer alone; only the code and message are reset.
  void clear() {
    code = orx_err_none;
    std::free(message);
    message = nullptr;
  }
};

// Each thread keeps its own last error and its own held-report state.
thread_local error_state tls_error;

// An all-ones pointer, used as a marker and never dereferenced: it means reports are to be dropped
// rather than held.
message_cache* held_drop_marker() { return reinterpret_cast<message_cache*>(~uintptr_t{0}); }

// Indexed by orx_error_type; entry 21 is the pattern of the input-error text.
constexpr const char* error_texts[] = {
    "no error",
    "system call error",
    "invalid orx target",
    "file in wrong format",
    "archive object file in wrong format",
    "invalid operation",
    "memory exhausted",
    "no symbols",
    "archive has no index; run ranlib to add one",
    "no more archived files",
    "malformed archive",
    "DSO missing from command line",
    "file format not recognized",
    "file format is ambiguous",
    "section has no contents",
    "nonrepresentable section on output",
    "symbol needs debug section which does not exist",
    "bad value",
    "file truncated",
    "file too big",
    "sorry, cannot handle this file",
    "error reading %s: %s",
    "#<invalid error code>",
};
// The table has to keep exactly 23 entries, one per error code including the input-error pattern
// and the invalid-code text.
static_assert(sizeof(error_texts) / sizeof(error_texts[0]) == 23);

const char* system_error_text(int err) {
  const char* text = std::strerror(err);
  if (text != nullptr) return text;
  // Thread-local, so the text stays valid until the next fallback on the same thread; 48 bytes
  // hold the prefix and any int.
  thread_local char undocumented[48];
  std::snprintf(undocumented, sizeof undocumented, "undocumented error #%d", err);
  return undocumented;
}

const char* program_name = nullptr;

void default_assertion_hook(const char* format, const char* version, const char* file, int line) {
  orx_report(format, version, file, line);
}

orx_assert_hook assert_hook = default_assertion_hook;

}  // namespace

// An all-ones sentinel; format recognition compares a cache node's target with it to skip the node
// that belongs to no vector.
const orx_target_vector* const orx_unbound_target =
    reinterpret_cast<const orx_target_vector*>(~uintptr_t{0});

// Resets this thread's error code and message and restores the default report and assertion hooks.
unsigned orx_startup() {
  tls_error.clear();
  orx_set_report_hook(nullptr);
  assert_hook = default_assertion_hook;
  return ORX_INTERFACE_NUMBER;
}

orx_error_type orx_last_error() { return tls_error.code; }

void orx_set_error(orx_error_type code) {
  // Codes from orx_err_member_input upward are rejected, because that code needs the text that
  // only orx_set_input_error builds.
  if (static_cast<unsigned>(code) >= orx_err_member_input)
    orx_internal_error(__FILE__, __LINE__, "void orx_set_error(orx_error_type)");
  tls_error.code = code;
}

void orx_set_input_error(orx* input, orx_error_type code) {
  // errno is read before clear(), whose free could change it; it is used only when code is
  // orx_err_system.
  const int saved_errno = errno;
  tls_error.clear();
  if (static_cast<unsigned>(code) >= orx_err_member_input)
    orx_internal_error(__FILE__, __LINE__, "void orx_set_input_error(orx *, orx_error_type)");

  const char* name = input != nullptr && input->file_name != nullptr ? input->file_name : "(null)";
  const char* reason = code == orx_err_system ? system_error_text(saved_errno) : error_texts[code];
  const char* pattern = error_texts[orx_err_member_input];
  // Two passes: measure, then allocate length + 1. With name "a.o" and reason "file truncated" the
  // text "error reading a.o: file truncated" is 33 characters, so 34 bytes.
  int length = std::snprintf(nullptr, 0, pattern, name, reason);
  char* text =
      length >= 0 ? static_cast<char*>(std::malloc(static_cast<std::size_t>(length) + 1)) : nullptr;
  if (text == nullptr) {
    // On a failed allocation only the code changes, and no message is kept.
    tls_error.code = orx_err_out_of_memory;
    return;
  }
  std::snprintf(text, static_cast<std::size_t>(length) + 1, pattern, name, reason);
  tls_error.message = text;
  tls_error.code = orx_err_member_input;
}

const char* orx_error_text(orx_error_type code) {
  // Uses the current errno, not the value orx_set_input_error saved.
  if (code == orx_err_system) return system_error_text(errno);
  if (code == orx_err_member_input)
    return tls_error.message != nullptr ? tls_error.message : error_texts[orx_err_member_input];
  if (static_cast<unsigned>(code) > orx_err_member_input) return error_texts[orx_err_invalid_code];
  return error_texts[code];
}

void orx_print_last_error(const char* message) {
  // stdout is flushed first so the error text follows any output already written.
  std::fflush(stdout);
  const char* text = orx_error_text(tls_error.code);
  if (message != nullptr && *message != '\0')
    std::fprintf(stderr, "%s: %s\n", message, text);
  else
    std::fprintf(stderr, "%s\n", text);
  std::fflush(stderr);
}

void orx_set_program_name(const char* name) { program_name = name; }

const char* orx_program_name() { return program_name; }

orx_assert_hook orx_set_assert_hook(orx_assert_hook hook) {
  orx_assert_hook previous = assert_hook;
  // A null hook puts back the default; the previous hook is returned so the caller can reinstate
  // it.
  assert_hook = hook != nullptr ? hook : default_assertion_hook;
  return previous;
}

void orx_assertion_failed(const char* file, int line) {
  assert_hook("ORX %s assertion fail %s:%d", ORX_VERSION_STRING, file, line);
}

void orx_internal_error(const char* file, int line, const char* function) {
  std::fflush(stdout);
  const char* name = program_name != nullptr ? program_name : "ORX";
  if (function != nullptr)
    std::fprintf(stderr, "%s: ORX %s internal error, aborting at %s:%d in %s\n", name,
                 ORX_VERSION_STRING, file, line, function);
  else
    std::fprintf(stderr, "%s: ORX %s internal error, aborting at %s:%d\n", name, ORX_VERSION_STRING,
                 file, line);
  std::fputs("Please report this bug.\n", stderr);
  // Standard error is unbuffered; nothing else is flushed and no exit handler runs.
  _exit(1);
}

// ---------------------------------------------------------------------------------------------
// Held-back reports.

message_cache* orx_begin_message_cache(message_cache* head) {
  // Without an active cache, head becomes active; a nested call installs the drop marker instead,
  // so the inner reports are dropped. The returned value must be passed to orx_end_message_cache.
  message_cache* previous = tls_error.held;
  tls_error.held = previous == nullptr ? head : held_drop_marker();
  return previous;
}

void orx_end_message_cache(message_cache* previous) { tls_error.held = previous; }

// Every message and every node except head is freed; head belongs to the caller (a stack object in
// orx_recognize) and is left empty with no next link.
void orx_free_message_cache(message_cache* head) {
  if (head == nullptr) return;
  for (message_cache* node = head; node != nullptr;) {
    for (orx_cached_message* m = node->messages; m != nullptr;) {
      orx_cached_message* next = m->next;
      std::free(m);
      m = next;
    }
    node->messages = nullptr;
    message_cache* next = node->next;
    if (node != head) std::free(node);
    node = next;
  }
  head->next = nullptr;
}

message_cache* _orx_held_reports() {
  message_cache* held = tls_error.held;
  // The drop marker is shown to callers as null.
  return held == held_drop_marker() ? nullptr : held;
}

bool _orx_reports_dropped() { return tls_error.held == held_drop_marker(); }
