// The address trie that maps an address to the units whose ranges may contain it: 256-way
// interior nodes over the address bytes from the most significant, leaves of (unit, low, high)
// triples that split when they overflow, unless splitting cannot separate their ranges.
#include <cstdlib>
#include <cstring>

#include "orx/dwarf/dwarf2.h"

namespace {

// Starting capacity of every new leaf; a full leaf that cannot split doubles instead.
constexpr uint32_t leaf_capacity = 16;
constexpr unsigned address_bits = 64;

// Allocates a leaf and its entry array from the file's pool; null if either allocation fails.
trie_leaf* new_leaf(orx* abfd, uint32_t capacity) {
  auto* leaf = pool_new<trie_leaf>(abfd);
  if (!leaf) return nullptr;
  leaf->leaf = true;
  leaf->entries = pool_new_array<trie_leaf_entry>(abfd, capacity);
  if (!leaf->entries) return nullptr;
  leaf->capacity = capacity;
  return leaf;
}

// The last address of the span of a node `bits` deep starting at `start`.
orx_vma span_last(orx_vma start, unsigned bits) {
  // At depth 0 the node spans the whole address space; deeper, the low 64-bits bits are free, e.g.
  // start 0x0100000000000000 at depth 8 gives last 0x01ffffffffffffff.
  return bits == 0 ? ~orx_vma{0} : start + (~orx_vma{0} >> bits);
}

bool insert(orx* abfd, trie_node** slot, orx_vma start, unsigned bits, comp_unit* unit, orx_vma low,
            orx_vma high);

bool insert_in_leaf(orx* abfd, trie_node** slot, orx_vma start, unsigned bits, comp_unit* unit,
                    orx_vma low, orx_vma high) {
  auto* leaf = static_cast<trie_leaf*>(*slot);
  // A range of the same unit that overlaps or touches one stored last merges into it; the
  // ranges of one unit arrive together, so looking back along that unit's run is enough.
  for (uint32_t i = leaf->count; i > 0 && leaf->entries[i - 1].unit == unit; --i) {
    trie_leaf_entry& e = leaf->entries[i - 1];
    if (low <= e.high && high >= e.low) {
      if (low < e.low) e.low = low;
      if (high > e.high) e.high = high;
      return true;
    }
  }
  // Splitting helps only when some stored range stops short of either end of this leaf's span; if
  // every range covers the whole span, each child would get all of them again and splitting would
  // recurse without end. A leaf at depth 64 never splits.
  if (leaf->count == leaf->capacity) {
    bool split_helps = false;
    if (bits < address_bits) {
      const orx_vma last = span_last(start, bits);
      for (uint32_t i = 0; i < leaf->count && !split_helps; ++i)
        split_helps = leaf->entries[i].low > start || leaf->entries[i].high <= last;
    }
    if (split_helps) {
      auto* interior = pool_new<trie_interior>(abfd);
      if (!interior) return false;
      interior->leaf = false;
      // The old leaf is flagged so that a hint still pointing at it is ignored by trie_units_at;
      // its entries are then re-inserted through the new interior node, which spreads each into
      // every child its range reaches.
      leaf->split = true;
      *slot = interior;
      for (uint32_t i = 0; i < leaf->count; ++i) {
        const trie_leaf_entry& e = leaf->entries[i];
        if (!insert(abfd, slot, start, bits, e.unit, e.low, e.high)) return false;
      }
      return insert(abfd, slot, start, bits, unit, low, high);
    }
    // Doubling past UINT32_MAX is refused and the insertion fails.
    if (leaf->capacity > UINT32_MAX / 2) return false;
    auto* grown = pool_new_array<trie_leaf_entry>(abfd, leaf->capacity * 2);
    if (!grown) return false;
    std::memcpy(grown, leaf->entries, leaf->count * sizeof(trie_leaf_entry));
    leaf->entries = grown;
    leaf->capacity *= 2;
  }
  leaf->entries[leaf->count++] = {unit, low, high};
  return true;
}

bool insert(orx* abfd, trie_node** slot, orx_vma start, unsigned bits, comp_unit* unit, orx_vma low,
            orx_vma high) {
  if ((*slot)->leaf) return insert_in_leaf(abfd, slot, start, bits, unit, low, high);
  auto* interior = static_cast<trie_interior*>(*slot);
  const orx_vma last = span_last(start, bits);
  // Clamps the range, whose high end is exclusive, to this node's span and visits each child byte
  // it covers; at depth 0 (shift 56) the range 0x1000..0x2000 reaches only child 0. Children get
  // the unclamped range, so leaves store whole ranges.
  orx_vma from = low < start ? start : low;
  orx_vma to = high - 1 > last ? last : high - 1;
  if (from > to) return true;
  // Interior nodes exist only below depth 64, so the shift stays within 56 down to 0.
  const unsigned shift = address_bits - bits - 8;
  const unsigned first = static_cast<unsigned>((from >> shift) & 0xff);
  const unsigned final = static_cast<unsigned>((to >> shift) & 0xff);
  for (unsigned ch = first; ch <= final; ++ch) {
    trie_node*& child = interior->children[ch];
    if (!child) {
      child = new_leaf(abfd, leaf_capacity);
      if (!child) return false;
    }
    const orx_vma child_start = start + (static_cast<orx_vma>(ch) << shift);
    if (!insert(abfd, &child, child_start, bits + 8, unit, low, high)) return false;
  }
  return true;
}

}  // namespace

bool trie_insert(orx* abfd, trie_node** root, comp_unit* unit, orx_vma low, orx_vma high) {
  // An empty or inverted range is accepted and stored nowhere.
  if (high <= low) return true;
  if (!*root) {
    *root = new_leaf(abfd, leaf_capacity);
    if (!*root) return false;
  }
  return insert(abfd, root, 0, 0, unit, low, high);
}

uint64_t trie_units_at(trie_node* root, orx_vma address, comp_unit*** units, uint64_t* room,
                       trie_hint* hint) {
  trie_leaf* leaf = nullptr;
  // The last leaf found is reused while it has not been split and the address lies in its span,
  // skipping the walk from the root.
  if (hint->leaf && !hint->leaf->split && address >= hint->first && address <= hint->last) {
    leaf = hint->leaf;
  } else {
    trie_node* node = root;
    unsigned bits = 0;
    orx_vma start = 0;
    // Descends one address byte per level, most significant first, summing the span's start so the
    // hint can record it.
    while (node && !node->leaf && bits < address_bits) {
      const unsigned shift = address_bits - bits - 8;
      const unsigned child = (address >> shift) & 0xff;
      node = static_cast<trie_interior*>(node)->children[child];
      start += static_cast<orx_vma>(child) << shift;
      bits += 8;
    }
    if (!node || !node->leaf) return 0;
    leaf = static_cast<trie_leaf*>(node);
    *hint = {leaf, start, span_last(start, bits)};
  }
  uint64_t count = 0;
  bool ok = true;
  for (uint32_t i = 0; i < leaf->count && ok; ++i) {
    const trie_leaf_entry& e = leaf->entries[i];
    // A unit can have several entries in one leaf; its mark keeps it from being listed twice, and
    // every mark set here is cleared before returning, on failure too.
    if (address < e.low || address >= e.high || e.unit->mark) continue;
    ok = grow_heap_array(reinterpret_cast<void**>(units), room, count + 1, sizeof(comp_unit*));
    if (!ok) break;
    e.unit->mark = true;
    (*units)[count++] = e.unit;
  }
  for (uint64_t i = 0; i < count; ++i) (*units)[i]->mark = false;
  // Zero when the array could not grow, even if some units were found.
  return ok ? count : 0;
}
