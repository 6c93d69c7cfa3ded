// The file cache and the mapping helpers: every host file is reached through the cache, which
// bounds the number of open host files and reopens closed ones on demand, and large ranges of a
// file can be mapped instead of copied.
#pragma once

#include <sys/mman.h>

#include <cstdio>

#include "orx/orx.h"

// What mapping returns when it fails or when the descriptor's I/O cannot map: the host's own
// failure value, the all-ones pointer.
// NOLINTNEXTLINE(performance-no-int-to-ptr): the value is the host's, not ours to choose
inline void* const orx_map_failed = MAP_FAILED;

// The host page size and the size from which buffers are mapped rather than read (four pages).
extern orx_size_type orx_page_size;
extern orx_size_type orx_map_threshold;

// How a cache lookup treats a stream the cache has closed.
enum cache_flag : unsigned {
  CACHE_NORMAL = 0,         // reopen and reposition; fail if repositioning fails
  CACHE_NO_OPEN = 1,        // do not reopen
  CACHE_NO_SEEK = 2,        // reopen without repositioning
  CACHE_NO_SEEK_ERROR = 4,  // reopen and reposition, ignoring a failed repositioning
};

// The host side of a descriptor opened on a file. Streams the library opened itself for reading
// are read by position through a read-ahead window, so repositioning costs no system call and
// neighbouring small reads (an archive member's header, its object's headers) share one.
struct host_file {
  FILE* file = nullptr;
  int fd = -1;
  bool by_position = false;
  orx_byte* window = nullptr;
  uint64_t window_start = 0;
  uint64_t window_size = 0;
};

// The stdio stream of a descriptor's host file, or null when it has none or it is closed.
FILE* orx_host_stream(const orx* abfd);

// Opens (or reopens) the descriptor's file by name with the mode of its direction, and inserts
// it into the cache. Sets `reopenable`.
[[nodiscard]] host_file* orx_cache_open(orx* abfd);
// Puts a descriptor whose `stream` holds a freshly opened host file into the cache.
[[nodiscard]] bool orx_cache_insert(orx* abfd);
// The open host file of a cached descriptor, reopening it as `mode` allows; null on failure.
host_file* orx_cache_lookup_worker(orx* abfd, unsigned mode);
// Closes one descriptor's host file and takes it out of the cache.
bool orx_cache_release(orx* abfd);
// Closes every cached host file.
bool orx_cache_release_all();
// Marks a descriptor uncloseable (or not); reports the previous mark.
bool orx_cache_pin(orx* abfd, bool mark, bool* previous);
// The most host files the cache keeps open at once.
int orx_cache_max_open();
// Replaces that limit (tests use a small one); 0 derives it from the process's limit again.
void _orx_cache_set_max_open(int limit);
// Wraps a stdio stream (not read by position) as a host file; null when out of memory.
host_file* orx_wrap_host_stream(FILE* stream);

// Mapping helpers. `orx_map_bytes` maps `length` bytes at `offset` of the descriptor; the
// all-ones pointer on failure.
void* orx_map_bytes(orx* abfd, void* addr, orx_size_type length, int prot, int flags,
                    file_ptr offset, void** map_addr, orx_size_type* map_length);
// `size` bytes at the current position: read into a heap buffer when small (out length 0),
// mapped when large; null on failure, all-ones when the descriptor's I/O cannot map.
void* orx_map_temporary(orx* abfd, orx_size_type size, void** map_addr, orx_size_type* map_length);
// Reads or maps `*size` bytes at the current position. On success `*data` holds them and
// `*map_addr`/`*size` say how to release them with `_orx_munmap_temporary`.
[[nodiscard]] bool _orx_mmap_read_temporary(void** data, orx_size_type* size, void** map_addr,
                                            orx* abfd, bool final_link);
void _orx_munmap_temporary(void* map_addr, orx_size_type map_length);
// `size` bytes at the current position that live until the descriptor is closed: a pool copy
// when small, a mapping otherwise; null on failure.
void* orx_map_persistent(orx* abfd, orx_size_type size);
// Releases the persistent mappings of a descriptor (at close).
void _orx_release_mappings(orx* abfd);
