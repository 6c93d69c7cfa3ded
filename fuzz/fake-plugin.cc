// A compiler plugin for fuzz_plugin: it claims inputs that start with the magic "FUZZPLUG" (or
// ELF files that hold it somewhere, so mixed objects reach their object-only section) and
// reports the symbols the bytes after the magic describe. Two option bytes follow the magic;
// then each symbol is definition kind, symbol type, section kind, name length and the name
// (length 255: a null name pointer, no name bytes).
//
// First option byte: 0x01 second add-symbols form, 0x02 also a negative count, 0x04 also another
// handle, 0x08 claim but report nothing, 0x10 close the descriptor it was handed, 0x20 report
// twice, 0x40 pass the first name to the message function, 0x80 decline the file. Second option
// byte: 0x01 a null symbol array with the count.
#include <unistd.h>

#include <cstdint>
#include <cstdlib>
#include <cstring>
#include <vector>

#include "orx/plugin/plugin.h"

namespace {

plugin_message message;
plugin_add_symbols add_symbols;
plugin_add_symbols add_symbols_v2;

constexpr char magic[] = "FUZZPLUG";
constexpr std::size_t magic_length = sizeof magic - 1;
constexpr std::size_t max_input = 1 << 20;

const unsigned char* find_magic(const unsigned char* data, std::size_t size) {
  if (size >= magic_length && std::memcmp(data, magic, magic_length) == 0) return data;
  if (size < 4 || std::memcmp(data, "\177ELF", 4) != 0) return nullptr;
  for (std::size_t i = 0; i + magic_length <= size; ++i)
    if (std::memcmp(data + i, magic, magic_length) == 0) return data + i;
  return nullptr;
}

// The names the plugin owns until add-symbols returns; then they are scribbled over and freed,
// so that anything still pointing at them shows up under the sanitizers.
struct reported {
  std::vector<plugin_symbol> symbols;
  std::vector<char*> names;
  ~reported() {
    for (char* name : names) {
      std::memset(name, 'X', std::strlen(name));
      std::free(name);
    }
  }
};

void decode(const unsigned char* p, const unsigned char* end, reported* out) {
  while (end - p >= 4) {
    plugin_symbol s{};
    s.definition_kind = p[0];
    s.symbol_type = p[1];
    s.section_kind = p[2];
    std::size_t length = p[3];
    p += 4;
    if (length != 255) {
      if (static_cast<std::size_t>(end - p) < length) length = static_cast<std::size_t>(end - p);
      char* name = static_cast<char*>(std::malloc(length + 1));
      if (!name) return;
      std::memcpy(name, p, length);
      name[length] = '\0';
      p += length;
      out->names.push_back(name);
      s.name = name;
    }
    out->symbols.push_back(s);
  }
}

int claim(const plugin_input_file* file, int* claimed) {
  *claimed = 0;
  if (file->filesize <= 0 || file->offset < 0) return PLUGIN_STATUS_OK;
  std::size_t size = file->filesize > static_cast<int64_t>(max_input)
                         ? max_input
                         : static_cast<std::size_t>(file->filesize);
  std::vector<unsigned char> data(size);
  ssize_t got = pread(file->fd, data.data(), size, file->offset);
  if (got <= 0) return PLUGIN_STATUS_OK;
  const unsigned char* end = data.data() + got;
  const unsigned char* text = find_magic(data.data(), static_cast<std::size_t>(got));
  if (!text || end - text < static_cast<std::ptrdiff_t>(magic_length + 2)) return PLUGIN_STATUS_OK;
  unsigned options = text[magic_length];
  unsigned more = text[magic_length + 1];
  if (options & 0x80) return PLUGIN_STATUS_OK;
  *claimed = 1;

  reported r;
  decode(text + magic_length + 2, end, &r);
  int count = static_cast<int>(r.symbols.size());
  const plugin_symbol* symbols = (more & 0x01) ? nullptr : r.symbols.data();
  plugin_add_symbols add = (options & 0x01) ? add_symbols_v2 : add_symbols;
  if (options & 0x02) (void)add(file->handle, -1, symbols);
  if (options & 0x04) (void)add(&r, count, symbols);
  if (options & 0x40) message(1, "%s", r.names.empty() ? "" : r.names.front());
  if (options & 0x10) close(file->fd);
  if (!(options & 0x08)) {
    (void)add(file->handle, count, symbols);
    if (options & 0x20) (void)add(file->handle, count, symbols);
  }
  return PLUGIN_STATUS_OK;
}

}  // namespace

extern "C" __attribute__((visibility("default"))) int onload(const plugin_transfer* transfer) {
  plugin_register_claim register_claim = nullptr;
  for (; transfer->tag != PLUGIN_TAG_END; ++transfer) {
    switch (transfer->tag) {
      case PLUGIN_TAG_MESSAGE: message = transfer->value.message; break;
      case PLUGIN_TAG_REGISTER_CLAIM: register_claim = transfer->value.register_claim; break;
      case PLUGIN_TAG_ADD_SYMBOLS: add_symbols = transfer->value.add_symbols; break;
      case PLUGIN_TAG_ADD_SYMBOLS_V2: add_symbols_v2 = transfer->value.add_symbols; break;
      default: break;
    }
  }
  if (!message || !register_claim || !add_symbols || !add_symbols_v2) return PLUGIN_STATUS_ERROR;
  return register_claim(claim);
}
