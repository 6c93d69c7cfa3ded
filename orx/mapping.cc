// Mapping helpers: large ranges of a host file are mapped instead of copied, either for the
// caller to release (temporary) or until the descriptor is closed (persistent). Every range is
// checked against the file, and against the archive member it belongs to, before it is mapped,
// so a mapping never reaches past the end of the file.
#include <sys/mman.h>

#include <cstdlib>

#include "orx/cache.h"
#include "orx/internal.h"

namespace {

// One anonymous page recording persistent mappings: (base, length) pairs after a small header.
struct mapping_entry {
  void* base;
  std::size_t length;
};
struct mapping_page {
  mapping_page* next;
  uint32_t capacity;
  uint32_t used;
  mapping_entry* entries() { return reinterpret_cast<mapping_entry*>(this + 1); }
};
static_assert(sizeof(mapping_page) == sizeof(mapping_entry));

// The current position of the descriptor, relative to its own start.
uint64_t relative_position(orx* abfd) {
  uint64_t origins = 0;
  orx* outer = orx_outermost(abfd, &origins);
  return outer->position - origins;
}

// Whether `size` bytes from the current position lie inside the host file and, for an archive
// member, inside the member; sets "file truncated" when they do not.
bool range_is_readable(orx* abfd, orx_size_type size) {
  uint64_t origins = 0;
  orx* outer = orx_outermost(abfd, &origins);
  uint64_t pos = outer->position;
  uint64_t file_size = orx_file_length(outer);
  bool ok = pos <= file_size && size <= file_size - pos;
  if (ok && abfd != outer) {
    uint64_t limit = orx_readable_limit(abfd);
    ok = pos >= origins && pos - origins <= limit && size <= limit - (pos - origins);
  }
  if (!ok) orx_set_error(orx_err_truncated);
  return ok;
}

void* map_current(orx* abfd, orx_size_type size, void** map_addr, orx_size_type* map_length) {
  if (!range_is_readable(abfd, size)) return nullptr;
  return orx_map_bytes(abfd, nullptr, size, PROT_READ | PROT_WRITE, MAP_PRIVATE,
                       static_cast<file_ptr>(relative_position(abfd)), map_addr, map_length);
}

bool record_mapping(orx* abfd, void* base, orx_size_type length) {
  auto* page = static_cast<mapping_page*>(abfd->mappings);
  if (!page || page->used == page->capacity) {
    void* fresh =
        mmap(nullptr, orx_page_size, PROT_READ | PROT_WRITE, MAP_PRIVATE | MAP_ANONYMOUS, -1, 0);
    if (fresh == MAP_FAILED) {
      orx_set_error(orx_err_system);
      return false;
    }
    auto* next = static_cast<mapping_page*>(fresh);
    next->next = page;
    next->capacity = static_cast<uint32_t>(orx_page_size / 16 - 1);
    next->used = 0;
    abfd->mappings = page = next;
  }
  page->entries()[page->used++] = mapping_entry{base, static_cast<std::size_t>(length)};
  return true;
}

}  // namespace

void* orx_map_bytes(orx* abfd, void* addr, orx_size_type length, int prot, int flags,
                    file_ptr offset, void** map_addr, orx_size_type* map_length) {
  uint64_t origins = 0;
  orx* outer = orx_outermost(abfd, &origins);
  uint64_t at;
  if (!outer->io || offset < 0 || !checked_add(static_cast<uint64_t>(offset), origins, &at) ||
      at > static_cast<uint64_t>(INT64_MAX)) {
    orx_set_error(outer->io ? orx_err_bad_value : orx_err_bad_operation);
    return orx_map_failed;
  }
  return outer->io->map(outer, addr, length, prot, flags, static_cast<file_ptr>(at), map_addr,
                        map_length);
}

void* orx_map_temporary(orx* abfd, orx_size_type size, void** map_addr, orx_size_type* map_length) {
  if (size >= orx_map_threshold) return map_current(abfd, size, map_addr, map_length);
  orx_size_type limit = orx_readable_limit(abfd);
  if (limit != 0 && limit < size) {
    orx_set_error(orx_err_truncated);
    return nullptr;
  }
  void* buffer = orx_heap_alloc(size);
  if (!buffer) return nullptr;
  if (!_orx_read_exact(abfd, buffer, size)) {
    std::free(buffer);
    return nullptr;
  }
  *map_addr = buffer;
  *map_length = 0;
  return buffer;
}

bool _orx_mmap_read_temporary(void** data, orx_size_type* size, void** map_addr, orx* abfd,
                              bool final_link) {
  orx_size_type wanted = *size;
  bool use_map =
      wanted >= orx_map_threshold && (final_link || (!*data && !(abfd->flags & FILE_PLUGIN)));
  if (use_map) {
    orx_size_type map_length = 0;
    void* mapped = orx_map_temporary(abfd, wanted, map_addr, &map_length);
    // A failed check or lookup fails the read; a descriptor that cannot map falls back to it.
    if (!mapped) return false;
    if (mapped != orx_map_failed) {
      *data = mapped;
      *size = map_length;
      return true;
    }
  }
  *map_addr = nullptr;
  *size = 0;
  if (!*data) {
    orx_size_type limit = orx_readable_limit(abfd);
    if (limit != 0 && limit < wanted) {
      orx_set_error(orx_err_truncated);
      return false;
    }
    *data = orx_heap_alloc(wanted);
    if (!*data) return false;
    *map_addr = *data;
  }
  return _orx_read_exact(abfd, *data, wanted);
}

void _orx_munmap_temporary(void* map_addr, orx_size_type map_length) {
  if (!map_addr) return;
  if (map_length == 0) {
    std::free(map_addr);
    return;
  }
  if (munmap(map_addr, static_cast<std::size_t>(map_length)) != 0) ORX_FAIL_INTERNAL();
}

void* orx_map_persistent(orx* abfd, orx_size_type size) {
  if (size < orx_map_threshold) return orx_pool_read(abfd, size, size);
  void* base = nullptr;
  orx_size_type length = 0;
  void* mapped = map_current(abfd, size, &base, &length);
  if (!mapped) return nullptr;
  if (mapped == orx_map_failed) return orx_pool_read(abfd, size, size);
  if (!record_mapping(abfd, base, length)) {
    (void)munmap(base, static_cast<std::size_t>(length));
    return nullptr;
  }
  return mapped;
}

void _orx_release_mappings(orx* abfd) {
  auto* page = static_cast<mapping_page*>(abfd->mappings);
  while (page) {
    mapping_page* next = page->next;
    for (uint32_t i = 0; i < page->used; ++i)
      (void)munmap(page->entries()[i].base, page->entries()[i].length);
    (void)munmap(page, orx_page_size);
    page = next;
  }
  abfd->mappings = nullptr;
}
