// Format recognition: try the target list in order, rank the matches, hold back diagnostics per
// candidate, and leave the descriptor either recognised or exactly as it was.
#include <cstdlib>
#include <cstring>

#include "orx/cache.h"
#include "orx/internal.h"

namespace {

// A snapshot of everything a recognizer may change.
struct preserved_state {
  void* format_data;
  const orx_architecture* architecture;
  flagword flags;
  const orx_io_vector* io;
  void* stream;
  asection* sections;
  asection* last_section;
  unsigned section_count;
  unsigned section_id;
  unsigned symbol_count;
  bool read_only;
  bool has_archive_map;
  bool thin_archive;
  orx_vma entry_point;
  orx_hash_table section_table;
  orx_build_id* build_id;
  void* marker;
  recognizer_cleanup cleanup;
  bool taken;
};

// Saves the descriptor's state and gives it a fresh, empty section table.
bool preserve_save(orx* abfd, preserved_state* p, recognizer_cleanup cleanup) {
  void* marker = orx_pool_alloc(abfd, 1);
  if (!marker) return false;
  orx_hash_table saved_table = abfd->section_table;
  if (!_orx_section_table_init(abfd)) {
    abfd->section_table = saved_table;
    return false;
  }
  *p = preserved_state{abfd->format_data,
                       abfd->architecture,
                       abfd->flags,
                       abfd->io,
                       abfd->stream,
                       abfd->sections,
                       abfd->last_section,
                       abfd->section_count,
                       _orx_section_id,
                       abfd->symbol_count,
                       abfd->read_only != 0,
                       abfd->has_archive_map != 0,
                       abfd->thin_archive != 0,
                       abfd->entry_point,
                       saved_table,
                       abfd->build_id,
                       marker,
                       cleanup,
                       true};
  abfd->sections = nullptr;
  abfd->last_section = nullptr;
  abfd->section_count = 0;
  return true;
}

// Puts back the I/O vector a failed attempt may have replaced.
void restore_io(orx* abfd, const preserved_state* p) {
  if (abfd->io != p->io || abfd->stream != p->stream) {
    if (abfd->io && abfd->stream && abfd->stream != p->stream) (void)abfd->io->close(abfd);
    abfd->io = p->io;
    abfd->stream = p->stream;
  }
}

// Undoes a failed attempt: the descriptor returns to the state of `p` minus its sections.
void preserve_reset(orx* abfd, const preserved_state* p, recognizer_cleanup* pending) {
  _orx_section_id = p->section_id;
  if (*pending) {
    (*pending)(abfd);
    *pending = nullptr;
  }
  abfd->format_data = nullptr;
  abfd->architecture = &orx_default_arch;
  restore_io(abfd, p);
  abfd->flags = p->flags;
  abfd->symbol_count = 0;
  abfd->read_only = 0;
  abfd->has_archive_map = p->has_archive_map;
  abfd->thin_archive = p->thin_archive;
  abfd->entry_point = 0;
  abfd->build_id = nullptr;
  _orx_section_list_clear(abfd);
}

// Puts back every field of the snapshot and releases the pool to its marker.
recognizer_cleanup preserve_restore(orx* abfd, preserved_state* p) {
  orx_hash_table_free(&abfd->section_table);
  abfd->format_data = p->format_data;
  abfd->architecture = p->architecture;
  restore_io(abfd, p);
  abfd->flags = p->flags;
  abfd->sections = p->sections;
  abfd->last_section = p->last_section;
  abfd->section_count = p->section_count;
  _orx_section_id = p->section_id;
  abfd->symbol_count = p->symbol_count;
  abfd->read_only = p->read_only;
  abfd->has_archive_map = p->has_archive_map;
  abfd->thin_archive = p->thin_archive;
  abfd->entry_point = p->entry_point;
  abfd->section_table = p->section_table;
  abfd->build_id = p->build_id;
  orx_pool_release(abfd, p->marker);
  p->taken = false;
  recognizer_cleanup c = p->cleanup;
  p->cleanup = nullptr;
  return c;
}

// Drops a snapshot that is no longer needed: its cleanup runs against its own format data.
void preserve_finish(orx* abfd, preserved_state* p) {
  if (!p->taken) return;
  if (p->cleanup) {
    void* current = abfd->format_data;
    abfd->format_data = p->format_data;
    p->cleanup(abfd);
    abfd->format_data = current;
  }
  orx_hash_table_free(&p->section_table);
  p->taken = false;
}

bool same_messages(const orx_cached_message* a, const orx_cached_message* b) {
  for (; a && b; a = a->next, b = b->next)
    if (std::strcmp(a->text, b->text) != 0) return false;
  return a == nullptr && b == nullptr;
}

void print_messages(const orx_cached_message* m) {
  for (; m; m = m->next) orx_report("%s", m->text);
}

void print_held_for(const message_cache* head, const orx_target_vector* target) {
  for (const message_cache* n = head; n; n = n->next)
    if (n->target == target) {
      print_messages(n->messages);
      return;
    }
}

// On failure: print the held messages only when every vector that spoke said the same.
void print_held_if_unanimous(const message_cache* head) {
  const orx_cached_message* first = nullptr;
  bool any = false;
  for (const message_cache* n = head; n; n = n->next) {
    if (n->target == orx_unbound_target || !n->messages) continue;
    if (!any) {
      first = n->messages;
      any = true;
    } else if (!same_messages(first, n->messages)) {
      return;
    }
  }
  if (any) print_messages(first);
}

bool is_lto_section(const char* name) { return std::strncmp(name, ".qrv.lto_.lto.", 14) == 0; }

}  // namespace

// Classifies link-time-optimisation content of a freshly recognised object.
static void orx_set_lto_kind(orx* abfd) {
  if (abfd->kind != orx_kind_object || abfd->lto_kind != orx_lto_unclassified) return;
  if (abfd->flags & FILE_DYNAMIC) return;
  if (abfd->target->flavour == orx_flavour_elf && (abfd->flags & FILE_EXECUTABLE)) return;
  unsigned kind = orx_lto_none;
  bool header_seen = false;
  for (asection* s = abfd->sections; s; s = s->next) {
    if (std::strcmp(s->name, ".qrv_object_only") == 0) {
      kind = orx_lto_mixed;
      abfd->object_only_section = s;
      break;
    }
    if (!header_seen && is_lto_section(s->name)) {
      orx_byte header[8];
      if (orx_read_section(abfd, s, header, 0, sizeof header)) {
        uint16_t major = abfd->target->data.get_u16(header);
        if (major != 0) header_seen = true;
        kind = header[4] != 0 ? orx_lto_slim : orx_lto_fat;
      }
    }
  }
  abfd->lto_kind = kind;
}

bool orx_recognize(orx* abfd, orx_file_kind kind, char*** matching) {
  if (matching) *matching = nullptr;
  if (!(abfd->direction & orx_dir_read) || kind < 0 || kind >= orx_kind_count) {
    orx_set_error(orx_err_bad_operation);
    return false;
  }
  if (abfd->kind != orx_kind_unknown) {
    orx_set_lto_kind(abfd);
    return abfd->kind == static_cast<unsigned>(kind);
  }

  constexpr std::size_t half = orx_target_list_size;
  const orx_target_vector** found = nullptr;
  if (matching) {
    found = static_cast<const orx_target_vector**>(orx_heap_alloc(2 * half * sizeof(*found)));
    if (!found) return false;
  }
  // The stream stays open while the vectors read it: no room-making close may pick it.
  bool old_uncloseable = false;
  if (!orx_cache_pin(abfd, true, &old_uncloseable)) {
    std::free(found);
    return false;
  }
  if (!orx_take_lock()) {
    bool ignored;
    (void)orx_cache_pin(abfd, old_uncloseable, &ignored);
    std::free(found);
    return false;
  }

  abfd->kind = kind;
  const orx_target_vector* saved_target = abfd->target;
  message_cache held{abfd, orx_unbound_target, nullptr, nullptr};
  message_cache* previous_held = orx_begin_message_cache(&held);

  preserved_state first{};
  preserved_state match{};
  recognizer_cleanup pending = nullptr;
  const orx_target_vector* matched_target = nullptr;  // whose state `match` holds
  const orx_target_vector* chosen = nullptr;
  bool accepted = false;
  bool error_already_set = false;

  auto attempt = [&](const orx_target_vector* t) -> recognizer_cleanup {
    abfd->target = t;
    if (orx_set_position(abfd, 0, SEEK_SET) != 0) return nullptr;
    orx_set_error(orx_err_wrong_format);
    return t->recognize[kind](abfd);
  };

  if (!preserve_save(abfd, &first, nullptr)) goto error_path;

  if (!abfd->default_target_used) {
    pending = attempt(saved_target);
    if (pending) {
      accepted = true;
      goto accept;
    }
    if (kind == orx_kind_archive && saved_target == &binary_vec) {
      orx_set_error(orx_err_unrecognised);
      goto error_path;
    }
  }

  {
    int best_rank = 256;
    int best_count = 0;
    std::size_t full_count = 0;
    std::size_t fallback_index = half;
    const orx_target_vector* fallback = nullptr;
    const orx_target_vector* local_found[2 * half];
    const orx_target_vector** slots = found ? found : local_found;
    // Vectors of a worse rank than a match already found, not yet tried (see below).
    const orx_target_vector* deferred[half];
    std::size_t deferred_count = 0;

    // Undoes the previous attempt and tries `t`; false when the pool has no room for a marker.
    auto retry_with = [&](const orx_target_vector* t) {
      const preserved_state& base = match.taken ? match : first;
      preserve_reset(abfd, &first, &pending);
      orx_pool_release(abfd, base.marker);
      void* marker = orx_pool_alloc(abfd, 1);
      if (!marker) return false;
      if (match.taken)
        match.marker = marker;
      else
        first.marker = marker;
      pending = attempt(t);
      return true;
    };

    for (const orx_target_vector* const* tp = orx_target_list; *tp; ++tp) {
      const orx_target_vector* t = *tp;
      if (t == &binary_vec) continue;
      if (t == &plugin_vec && (full_count > 0 || plugin_list_present())) continue;
      if (!abfd->default_target_used && t == saved_target) continue;
      // An object vector ranked worse than a match cannot be chosen; whether it matches only
      // counts when two best matches tie, so it is tried then, after the others. Recognising a
      // file once more per generic vector (which builds every section again) is most of the
      // time an archive of ELF objects takes.
      if (kind == orx_kind_object && full_count > 0 && t->recognition_rank > best_rank &&
          t != orx_default_target()) {
        deferred[deferred_count++] = t;
        continue;
      }

      if (!retry_with(t)) goto error_path;
      if (!pending) continue;

      int rank = t->recognition_rank;
      if (kind == orx_kind_archive &&
          (!abfd->has_archive_map || orx_last_error() == orx_err_wrong_member_format)) {
        if (fallback != orx_default_target()) fallback = t;
        slots[fallback_index++] = t;
      } else {
        if (t == orx_default_target()) {
          accepted = true;
          goto accept;
        }
        slots[full_count++] = t;
        if (rank < best_rank) {
          best_rank = rank;
          best_count = 0;
        }
        if (rank <= best_rank) {
          chosen = t;
          ++best_count;
        }
      }
      if (!match.taken) {
        matched_target = t;
        if (!preserve_save(abfd, &match, pending)) {
          pending(abfd);
          pending = nullptr;
          goto error_path;
        }
        pending = nullptr;
      }
    }

    // The deferred vectors, tried in list order: each match among them makes the tie below
    // resolvable, as it would have been had they been tried in turn.
    if (best_count >= 2) {
      for (std::size_t i = 0; i < deferred_count; ++i) {
        if (!retry_with(deferred[i])) goto error_path;
        if (pending) slots[full_count++] = deferred[i];
      }
    }

    // Decide.
    std::size_t count;
    if (best_count == 1) {
      count = 1;
    } else if (full_count == 0) {
      if (fallback && fallback == orx_default_target()) {
        chosen = fallback;
        count = 1;
      } else {
        count = fallback_index - half;
        if (count >= 2) {
          std::memmove(slots, slots + half, count * sizeof(*slots));
        } else if (count == 1) {
          chosen = fallback;
        }
      }
    } else {
      count = full_count;
    }
    if (count > 1 && found && static_cast<std::size_t>(best_count) != count) {
      for (std::size_t i = 0; i < count; ++i)
        if (slots[i]->recognition_rank <= best_rank) {
          chosen = slots[i];
          count = 1;
          break;
        }
    }

    if (match.taken) {
      if (pending) {
        pending(abfd);
        pending = nullptr;
      }
      pending = preserve_restore(abfd, &match);
    }

    if (count == 0) {
      orx_set_error(orx_err_unrecognised);
      goto error_path;
    }
    if (count == 1) {
      abfd->target = chosen;
      if (chosen != matched_target) {
        preserve_reset(abfd, &first, &pending);
        orx_pool_release(abfd, first.marker);
        first.marker = orx_pool_alloc(abfd, 1);
        if (!first.marker) goto error_path;
        pending = attempt(chosen);
        if (!pending) {
          ORX_ASSERT(pending != nullptr);
          goto error_path;
        }
      }
      accepted = true;
      goto accept;
    }

    // Ambiguous.
    abfd->target = saved_target;
    abfd->kind = orx_kind_unknown;
    orx_set_error(orx_err_ambiguous);
    error_already_set = true;
    if (found) {
      auto** names = static_cast<char**>(static_cast<void*>(found));
      for (std::size_t i = 0; i < count; ++i) names[i] = const_cast<char*>(slots[i]->target_name);
      names[count] = nullptr;
      *matching = names;
      found = nullptr;
    }
    goto error_path;
  }

accept:
  if (accepted) {
    if (abfd->direction == orx_dir_both) abfd->output_started = 1;
    std::free(found);
    // The accepted state stays; the snapshots only lose their saved tables.
    recognizer_cleanup keep = pending;
    pending = nullptr;
    (void)keep;
    preserve_finish(abfd, &match);
    first.cleanup = nullptr;
    preserve_finish(abfd, &first);
    orx_end_message_cache(previous_held);
    print_held_for(&held, abfd->target);
    orx_free_message_cache(&held);
    orx_set_lto_kind(abfd);
    (void)orx_drop_lock();
    bool ignored;
    (void)orx_cache_pin(abfd, old_uncloseable, &ignored);
    return true;
  }

error_path : {
  orx_error_type code = orx_last_error();
  if (pending) {
    pending(abfd);
    pending = nullptr;
  }
  abfd->target = saved_target;
  abfd->kind = orx_kind_unknown;
  std::free(found);
  preserve_finish(abfd, &match);
  if (first.taken) (void)preserve_restore(abfd, &first);
  orx_end_message_cache(previous_held);
  print_held_if_unanimous(&held);
  orx_free_message_cache(&held);
  (void)orx_drop_lock();
  bool ignored;
  (void)orx_cache_pin(abfd, old_uncloseable, &ignored);
  if (!error_already_set)
    orx_set_error(code);
  else
    orx_set_error(orx_err_ambiguous);
  return false;
}
}

bool orx_set_kind(orx* abfd, orx_file_kind kind) {
  if ((abfd->direction & orx_dir_read) || kind < 0 || kind >= orx_kind_count) {
    orx_set_error(orx_err_bad_operation);
    return false;
  }
  if (abfd->kind != orx_kind_unknown) return abfd->kind == static_cast<unsigned>(kind);
  abfd->kind = kind;
  if (!abfd->target->create_format[kind](abfd)) {
    abfd->kind = orx_kind_unknown;
    return false;
  }
  return true;
}
