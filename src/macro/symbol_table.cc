// Symbol table: hashsize buckets, each a chain sorted by name.
//
// Invariants: all definitions of one name are adjacent in their chain, the
// current one first with covered clear and the older ones after it with
// covered set.  Whenever chains are walked (for_each_symbol, the frozen-state
// writer) the names ascend in unsigned byte order.  Between walks a new name
// is linked in at the front of its chain and the chain is marked unsorted, and
// every look-up goes through an index from name to current definition: a
// table of a million names in 509 buckets would otherwise cost a chain walk
// of thousands of cache misses per look-up.  A symbol unlinked
// while calls of it run keeps living outside the table (pending_removal set)
// until the expander drops its last call.  The table owns every name and
// body text; look-ups themselves never allocate.
#include "macro/symbol.h"

#include <cstdlib>
#include <cstring>
#include <algorithm>
#include <new>

#include "support/diagnostics.h"
#include "support/settings.h"

symbol** symbol_table = nullptr;
uint8_t symbol_tail3_filter[8192];
uint8_t symbol_pair_filter[8192];
uint8_t symbol_byte_filter[32];

namespace {

// Bucket count in force; fixed once the table is allocated.
size_t bucket_count = 0;
// Reciprocal of bucket_count for a division-free remainder of 32-bit hashes
// (every word of the input is looked up, and a division costs more than the
// rest of a short look-up); 0 when the count does not fit in 32 bits.
uint64_t bucket_reciprocal = 0;

inline size_t bucket_of(uint32_t h) {
  if (bucket_reciprocal == 0) return h % bucket_count;
  uint64_t low = bucket_reciprocal * h;
  return static_cast<size_t>((static_cast<unsigned __int128>(low) * bucket_count) >> 64);
}

// strcmp of a NUL-terminated name against length bytes of a word.
inline int compare_name(const char* name, const char* word, size_t length) {
  for (size_t i = 0; i < length; i++) {
    auto a = static_cast<unsigned char>(name[i]);
    auto b = static_cast<unsigned char>(word[i]);
    if (a != b) return a < b ? -1 : 1;  // a NUL in name is the smaller byte
  }
  return name[length] == '\0' ? 0 : 1;
}

void set_filter_bit(uint8_t* filter, uint32_t k) {
  filter[k >> 3] = static_cast<uint8_t>(filter[k >> 3] | (1u << (k & 7)));
}

void note_in_filters(const char* name) {
  size_t n = strlen(name);
  auto* p = reinterpret_cast<const unsigned char*>(name);
  if (n >= 3)
    set_filter_bit(symbol_tail3_filter, tail3_slot(p[n - 3], p[n - 2], p[n - 1]));
  else if (n == 2)
    set_filter_bit(symbol_pair_filter, static_cast<uint32_t>(p[0]) << 8 | p[1]);
  else if (n == 1)
    set_filter_bit(symbol_byte_filter, p[0]);
}

// The name shares the record's allocation: a look-up that walks a chain
// touches one block per symbol, not two.
symbol* new_symbol(const char* name) {
  size_t n = strlen(name);
  if (n > SIZE_MAX - sizeof(symbol) - 1) memory_exhausted();
  void* p = alloc_or_die(sizeof(symbol) + n + 1);
  symbol* s = new (p) symbol{};
  s->name = static_cast<char*>(p) + sizeof(symbol);
  memcpy(s->name, name, n + 1);
  s->hash = symbol_hash(name);
  note_in_filters(name);
  return s;
}

void free_symbol(symbol* s) {
  if (s->value.kind == token_data_type::text) free(const_cast<char*>(s->value.text));
  s->~symbol();
  free(s);
}

// ===========================================================================
// Chains: doubly linked so that a definition found through the index can be
// unlinked or replaced without a walk.

// Which chains have had a name linked in out of order since the last sort.
uint8_t* bucket_unsorted = nullptr;

void link_before(size_t b, symbol* s, symbol* at) {
  s->next = at;
  s->prev = at ? at->prev : nullptr;
  if (s->prev)
    s->prev->next = s;
  else
    symbol_table[b] = s;
  if (at) at->prev = s;
}

void unlink(size_t b, symbol* s) {
  if (s->prev)
    s->prev->next = s->next;
  else
    symbol_table[b] = s->next;
  if (s->next) s->next->prev = s->prev;
  s->next = s->prev = nullptr;
}

// A name new to the table goes first in its chain; the chain is sorted again
// before anyone walks it.
void link_new_name(size_t b, symbol* s) {
  if (symbol_table[b]) bucket_unsorted[b] = 1;
  link_before(b, s, symbol_table[b]);
}

// ===========================================================================
// The index: open addressing over the current definitions, keyed by name.

struct name_index {
  symbol** slots = nullptr;
  size_t mask = 0;  // capacity - 1; the capacity is a power of two
  size_t count = 0;
  int shift = 64;  // 64 - log2(capacity)
};
name_index idx;

inline size_t home_slot(uint32_t h) {
  return static_cast<size_t>((h * 0x9E3779B97F4A7C15ull) >> idx.shift) & idx.mask;
}

// The slot holding the name's current definition, or the empty slot where
// it would go.
size_t index_probe(const char* name, size_t length, uint32_t h) {
  size_t i = home_slot(h);
  while (symbol* s = idx.slots[i]) {
    if (s->hash == h && compare_name(s->name, name, length) == 0) return i;
    i = (i + 1) & idx.mask;
  }
  return i;
}

void index_resize(size_t capacity) {
  symbol** old = idx.slots;
  size_t old_capacity = old ? idx.mask + 1 : 0;
  idx.slots = static_cast<symbol**>(zalloc_or_die(capacity, sizeof(symbol*)));
  idx.mask = capacity - 1;
  idx.shift = 64;
  for (size_t c = capacity; c > 1; c >>= 1) --idx.shift;
  for (size_t i = 0; i < old_capacity; i++) {
    if (!old[i]) continue;
    size_t j = home_slot(old[i]->hash);
    while (idx.slots[j]) j = (j + 1) & idx.mask;
    idx.slots[j] = old[i];
  }
  free(old);
}

// Adds a definition for a name the index does not hold; returns its slot.
void index_add(symbol* s) {
  if ((idx.count + 1) * 2 > idx.mask + 1) index_resize((idx.mask + 1) * 2);
  size_t i = home_slot(s->hash);
  while (idx.slots[i]) i = (i + 1) & idx.mask;
  idx.slots[i] = s;
  idx.count++;
}

// Empties slot i, moving later entries of the probe run back so that every
// entry stays reachable from its home slot.
void index_erase(size_t i) {
  size_t j = i;
  for (;;) {
    j = (j + 1) & idx.mask;
    symbol* s = idx.slots[j];
    if (!s) break;
    size_t k = home_slot(s->hash);
    // s may move into the hole when its home does not lie cyclically in (i, j].
    bool stays = i <= j ? (i < k && k <= j) : (i < k || k <= j);
    if (!stays) {
      idx.slots[i] = s;
      i = j;
    }
  }
  idx.slots[i] = nullptr;
  idx.count--;
}

// ===========================================================================

// Frees every chain of an earlier table, so that tests can start afresh.
void drop_table() {
  for (size_t i = 0; i < bucket_count; i++) {
    symbol* s = symbol_table[i];
    while (s) {
      symbol* next = s->next;
      free_symbol(s);
      s = next;
    }
  }
  free(symbol_table);
  free(bucket_unsorted);
  free(idx.slots);
  symbol_table = nullptr;
  bucket_unsorted = nullptr;
  idx = name_index{};
  bucket_count = 0;
}

// Takes the current definition s (found at index slot) out of the table
// (with pop) or every definition of the name (with remove_all).  A traced
// name left with no definition keeps a placeholder that carries the mark.
void remove_definitions(size_t b, size_t slot, symbol* s, symbol_lookup_mode mode) {
  symbol* next = s->next;
  if (mode == symbol_lookup_mode::pop && next && next->covered) {
    next->covered = false;
    next->traced = s->traced;
    idx.slots[slot] = next;
  } else if (s->traced) {
    // Made before anything is freed: the caller's name may be s's own text.
    symbol* placeholder = new_symbol(s->name);
    placeholder->traced = true;
    link_before(b, placeholder, s);
    idx.slots[slot] = placeholder;
  } else {
    index_erase(slot);
  }
  unlink(b, s);
  release_symbol(s);
  if (mode == symbol_lookup_mode::remove_all) {
    while (next && next->covered) {
      symbol* after = next->next;
      unlink(b, next);
      release_symbol(next);
      next = after;
    }
  }
}

// Orders one chain by name, keeping each name's definitions together and in
// their order.
void sort_chain(size_t b) {
  static symbol** heads = nullptr;
  static size_t room = 0;
  size_t n = 0;
  for (symbol* s = symbol_table[b]; s; s = s->next) {
    if (s->prev && strcmp(s->prev->name, s->name) == 0) continue;
    if (n == room) {
      room = room ? room * 2 : 64;
      heads = static_cast<symbol**>(realloc_or_die(heads, room * sizeof(symbol*)));
    }
    heads[n++] = s;
  }
  // strcmp orders by unsigned bytes, the chain order.
  std::sort(heads, heads + n,
            [](const symbol* x, const symbol* y) { return strcmp(x->name, y->name) < 0; });
  symbol* tail = nullptr;
  for (size_t i = 0; i < n; i++) {
    symbol* s = heads[i];
    // The group runs from its head to the last definition of the same name.
    symbol* last = s;
    while (last->next && last->next->covered && strcmp(last->next->name, s->name) == 0)
      last = last->next;
    s->prev = tail;
    if (tail)
      tail->next = s;
    else
      symbol_table[b] = s;
    tail = last;
  }
  if (tail) tail->next = nullptr;
  bucket_unsorted[b] = 0;
}

}  // namespace

void init_symbol_table() {
  if (symbol_table) drop_table();
  memset(symbol_tail3_filter, 0, sizeof symbol_tail3_filter);
  memset(symbol_pair_filter, 0, sizeof symbol_pair_filter);
  memset(symbol_byte_filter, 0, sizeof symbol_byte_filter);
  // The driver turns 0 into the default; a direct caller gets the same.
  if (hashsize == 0) hashsize = default_hashsize;
  // A negative size converts to a huge count, which ends in "memory exhausted".
  bucket_count = static_cast<size_t>(static_cast<long>(hashsize));
  symbol_table = static_cast<symbol**>(zalloc_or_die(bucket_count, sizeof(symbol*)));
  bucket_unsorted = static_cast<uint8_t*>(zalloc_or_die(bucket_count, 1));
  index_resize(1024);
  bucket_reciprocal = bucket_count <= UINT32_MAX ? UINT64_MAX / bucket_count + 1 : 0;
  // A count of 1 wraps the reciprocal to 0, which the plain remainder serves.
}

uint32_t symbol_hash(const char* name) {
  uint32_t h = 0;
  for (const char* p = name; *p; p++) h = symbol_hash_step(h, *p);
  return h;
}

symbol* symbol_find(const char* name, size_t length, uint32_t hash) {
  return idx.slots[index_probe(name, length, hash)];
}

symbol* symbol_lookup(const char* name, symbol_lookup_mode mode) {
  uint32_t h = symbol_hash(name);
  size_t b = bucket_of(h);
  size_t slot = index_probe(name, strlen(name), h);
  symbol* current = idx.slots[slot];

  switch (mode) {
    case symbol_lookup_mode::find:
      return current;

    case symbol_lookup_mode::insert: {
      if (current && current->active_calls == 0) return current;
      symbol* s = new_symbol(name);
      if (current) {
        // Running calls keep expanding the old definition; the table gets a
        // fresh one in its place.
        current->pending_removal = true;
        s->traced = current->traced;
        link_before(b, s, current);
        unlink(b, current);
        idx.slots[slot] = s;
      } else {
        link_new_name(b, s);
        index_add(s);
      }
      return s;
    }

    case symbol_lookup_mode::push: {
      symbol* s = new_symbol(name);
      if (current) {
        current->covered = true;
        s->traced = current->traced;
        link_before(b, s, current);
        idx.slots[slot] = s;
      } else {
        link_new_name(b, s);
        index_add(s);
      }
      return s;
    }

    case symbol_lookup_mode::remove_all:
    case symbol_lookup_mode::pop:
      if (current) remove_definitions(b, slot, current, mode);
      return nullptr;
  }
  internal_error("INTERNAL ERROR: invalid mode to symbol_lookup ()");
}

void release_symbol(symbol* s) {
  if (s->active_calls > 0) {
    s->pending_removal = true;
    return;
  }
  free_symbol(s);
}

void sort_symbol_chains() {
  for (size_t i = 0; i < bucket_count; i++)
    if (bucket_unsorted[i]) sort_chain(i);
}

void for_each_symbol(void (*visitor)(symbol* s, void* data), void* data) {
  sort_symbol_chains();
  for (size_t i = 0; i < bucket_count; i++) {
    symbol* s = symbol_table[i];
    while (s) {
      // Read the link first: the visitor may remove the symbol it is given.
      symbol* next = s->next;
      visitor(s, data);
      s = next;
    }
  }
}

void for_each_symbol_oldest_first(void (*visitor)(const symbol* s, void* data), void* data) {
  sort_symbol_chains();
  for (size_t i = 0; i < bucket_count; i++) {
    symbol* last = symbol_table[i];
    if (!last) continue;
    while (last->next) last = last->next;
    for (const symbol* s = last; s; s = s->prev) visitor(s, data);
  }
}
