// The files the DWARF reader reads besides the object: the separate debugging file of a
// stripped object (by build identifier, then by debug link) and the alternate file that holds
// the strings and entries several debugging files share.
#include <cstdlib>

#include "orx/debuglink.h"
#include "orx/dwarf/dwarf2.h"

namespace {

// Opens `path` (freed here) as an object, or gives null.
orx* open_object(char* path) {
  if (!path) return nullptr;
  orx* d = orx_open_read(path, nullptr);
  std::free(path);
  if (!d) return nullptr;
  d->flags |= FILE_DECOMPRESS;
  if (!orx_recognize(d, orx_kind_object, nullptr)) {
    (void)orx_close(d);
    orx_set_error(orx_err_wrong_format);
    return nullptr;
  }
  return d;
}

// Opens `path` (freed here) as an object with DWARF of its own, or gives null.
orx* open_debugging_object(char* path) {
  orx* d = open_object(path);
  if (d && !has_info_section(d)) {
    (void)orx_close(d);
    orx_set_error(orx_err_wrong_format);
    return nullptr;
  }
  return d;
}

}  // namespace

bool dwarf_use_separate_file(dwarf2_debug* cache, orx* abfd) {
  if (!abfd->file_name) return false;
  char* path = orx_locate_build_id_file(abfd, dwarf_debug_dir);
  if (!path) path = orx_locate_debuglink_file(abfd, dwarf_debug_dir);
  orx* d = open_debugging_object(path);
  if (!d) return false;
  asymbol** symbols = nullptr;
  long bound = orx_symbol_table_bound(d);
  if (bound > 0) {
    symbols = static_cast<asymbol**>(orx_heap_alloc(static_cast<uint64_t>(bound)));
    if (!symbols || orx_read_symbol_table(d, symbols) < 0) {
      std::free(symbols);
      (void)orx_close(d);
      return false;
    }
  }
  cache->debug_file = d;
  cache->debug_symbols = symbols;
  cache->f.abfd = d;
  cache->f.symbols = symbols;
  return true;
}

// The alternate file needs to be an object and nothing more: a file that only shares strings
// has no .debug_info, and its strings serve DW_FORM_QRV_strp_alt all the same. Its info is loaded
// when an entry of it is first referred to (dwarf_alt_info).
dwarf2_debug_file* dwarf_alt_file(dwarf2_debug* cache) {
  if (!cache->alt_tried) {
    cache->alt_tried = true;
    orx* d = open_object(orx_locate_debugaltlink_file(cache->f.abfd, dwarf_debug_dir));
    if (!d) return nullptr;
    cache->alt_file = d;
    cache->alt.abfd = d;
    cache->alt.cache = cache;
  }
  return cache->alt.abfd ? &cache->alt : nullptr;
}

dwarf2_debug_file* dwarf_alt_info(dwarf2_debug* cache) {
  dwarf2_debug_file* alt = dwarf_alt_file(cache);
  if (!alt) return nullptr;
  if (!alt->sections[dwarf_info].loaded && !alt->sections[dwarf_info].failed) {
    if (!has_info_section(alt->abfd) || !load_info(cache, alt)) {
      alt->sections[dwarf_info].failed = true;
      return nullptr;
    }
  }
  return alt->sections[dwarf_info].loaded ? alt : nullptr;
}
