// The per-descriptor memory pool. Requests are rounded to 8 bytes and carved from 4064-byte
// chunks; a request over 504 bytes gets a chunk of its own that remembers where the current
// standard chunk stood, so releasing to a marker frees exactly what came after it.
#include <cstdlib>
#include <cstring>

#include "orx/orx.h"
#include "support/xalloc.h"

namespace {
constexpr std::size_t chunk_total = 4064;
constexpr std::size_t chunk_header = 16;
constexpr std::size_t chunk_usable = chunk_total - chunk_header;
constexpr std::size_t small_limit = 504;
}  // namespace

struct orx_pool::chunk {
  chunk* older;
  chunk* parent;  // for a large chunk: the standard chunk current at its creation
  std::size_t parent_used;
  std::size_t capacity;  // usable bytes
  std::size_t used;
  bool large;
  alignas(16) orx_byte data[1];
};

void* orx_pool::alloc(std::size_t size) {
  std::size_t rounded = size == 0 ? 8 : (size + 7) & ~static_cast<std::size_t>(7);
  if (rounded < size) return nullptr;  // wrapped
  requested_ += size;
  if (rounded <= small_limit) {
    if (!current_ || current_->capacity - current_->used < rounded) {
      auto* c = static_cast<chunk*>(std::malloc(offsetof(chunk, data) + chunk_usable));
      if (!c) return nullptr;
      c->older = newest_;
      c->parent = nullptr;
      c->parent_used = 0;
      c->capacity = chunk_usable;
      c->used = 0;
      c->large = false;
      newest_ = c;
      current_ = c;
    }
    void* p = current_->data + current_->used;
    current_->used += rounded;
    return p;
  }
  if (rounded > SIZE_MAX - offsetof(chunk, data)) return nullptr;
  auto* c = static_cast<chunk*>(std::malloc(offsetof(chunk, data) + rounded));
  if (!c) return nullptr;
  // Symbol tables of a million entries are tens of megabytes, filled once front to back.
  advise_huge_pages(c->data, rounded);
  c->older = newest_;
  c->parent = current_;
  c->parent_used = current_ ? current_->used : 0;
  c->capacity = rounded;
  c->used = rounded;
  c->large = true;
  newest_ = c;
  return c->data;
}

bool orx_pool::owns(const void* p) const {
  auto* q = static_cast<const orx_byte*>(p);
  for (chunk* c = newest_; c; c = c->older)
    if (q >= c->data && q < c->data + c->capacity) return true;
  return false;
}

bool orx_pool::release(const void* marker) {
  auto* m = static_cast<const orx_byte*>(marker);
  chunk* holder = nullptr;
  for (chunk* c = newest_; c; c = c->older)
    if (m >= c->data && m < c->data + c->capacity) {
      holder = c;
      break;
    }
  if (!holder) return false;

  // The standard chunk and offset that become the next allocation point.
  chunk* keep_at = holder->large ? holder->parent : holder;
  std::size_t keep_used =
      holder->large ? holder->parent_used : static_cast<std::size_t>(m - holder->data);
  chunk** link = &newest_;
  for (;;) {
    chunk* c = *link;
    bool is_holder = c == holder;
    // A large chunk made from the keep point before the marker was handed out stays.
    bool stays = is_holder
                     ? !holder->large
                     : c->large && c->parent == keep_at && keep_at && c->parent_used <= keep_used;
    if (stays) {
      link = &c->older;
    } else {
      *link = c->older;
      std::free(c);
    }
    if (is_holder) break;
  }
  current_ = keep_at;
  if (keep_at) keep_at->used = keep_used;
  return true;
}

void orx_pool::free_all() {
  while (newest_) {
    chunk* c = newest_;
    newest_ = c->older;
    std::free(c);
  }
  current_ = nullptr;
}
