// Symbol table: hashsize buckets, each a chain sorted by name.
//
// Invariants: all definitions of one name are adjacent in their chain, the
// current one first with covered clear and the older ones after it with
// covered set.  Whenever chains are walked (for_each_symbol, the frozen-state
// writer) the names ascend in unsigned byte order.  Between walks a new name
// goes first in a list of names not yet filed in their chains (the symbol it
// is linked to is the one made just before, still in the cache, where the
// head of its bucket would be a cache miss in a big table); filing sorts the
// chains it adds to.  Every look-up goes through an index from name to
// current definition: a table of a million names in 509 buckets would
// otherwise cost a chain walk of thousands of cache misses per look-up.
// Each index slot carries the name's hash, so that a probe past other names
// and a resize read no symbol.  A symbol unlinked
// while calls of it run keeps living outside the table (pending_removal set)
// until the expander drops its last call.  The table owns every name and
// body text; look-ups themselves never allocate.
#include <sys/mman.h>

#include <algorithm>
#include <cstdlib>
#include <cstring>
#include <new>

#include "macro/pair_classes.h"
#include "macro/symbol.h"
#include "support/allocation_guard.h"
#include "support/block_supply.h"
#include "support/copy_bytes.h"
#include "support/diagnostics.h"
#include "support/large_pages.h"
#include "support/limits.h"
#include "support/settings.h"

symbol** symbol_table = nullptr;
bool symbol_index_large = false;
uint8_t symbol_tail3_filter[8192];
uint8_t symbol_pair_filter[8192];
uint8_t symbol_byte_filter[32];

namespace {

// The bucket chains' bookkeeping (the heads are symbol_table itself).
struct chain_state {
  // Bucket count in force; fixed once the table is allocated.
  size_t bucket_count = 0;
  // Reciprocal of bucket_count for a division-free remainder of 32-bit
  // hashes (every word of the input is looked up, and a division costs more
  // than the rest of a short look-up); 0 when the count does not fit in 32
  // bits.
  uint64_t bucket_reciprocal = 0;
  // Which chains have had a name linked in out of order since the last sort.
  uint8_t* bucket_unsorted = nullptr;
  // Names made since the chains were last walked, newest first, each with
  // its definitions after it as in a chain; sort_symbol_chains files them.
  symbol* unfiled = nullptr;
};
chain_state chains;

inline size_t bucket_of(uint32_t h) {
  if (chains.bucket_reciprocal == 0) return h % chains.bucket_count;
  uint64_t low = chains.bucket_reciprocal * h;
  return static_cast<size_t>((static_cast<unsigned __int128>(low) * chains.bucket_count) >> 64);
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

void note_in_filters(const char* name, size_t n) {
  auto* p = reinterpret_cast<const unsigned char*>(name);
  if (n >= 3) {
    set_filter_bit(symbol_tail3_filter, tail3_slot(p[n - 3], p[n - 2], p[n - 1]));
  } else if (n == 2) {
    set_filter_bit(symbol_pair_filter, pair_slot(p[0], p[1]));
    set_filter_bit(symbol_tail3_filter, tail3_slot(0, p[0], p[1]));
  } else if (n == 1) {
    set_filter_bit(symbol_byte_filter, p[0]);
    set_filter_bit(symbol_tail3_filter, tail3_slot(0, 0, p[0]));
  }
  if (n >= 2) {
    add_pair_class(&symbol_pair_classes, p[n - 2], p[n - 1]);
  } else if (n == 1) {
    // The scan sees the byte before a word as it stands in its run of word
    // bytes: zero, or a digit that leads the run ("9a" holds the word "a").
    add_pair_class(&symbol_pair_classes, 0, p[0]);
    for (unsigned char d = '0'; d <= '9'; ++d) add_pair_class(&symbol_pair_classes, d, p[0]);
  }
}

// ===========================================================================
// The pool: once the table holds some ten thousand names (pool_index_bytes),
// symbols come from blocks of large pages rather than from malloc.  Every
// look-up of a random name reaches a random symbol; among hundreds of
// thousands of small allocations each would also miss the TLB.  Records are
// carved in multiples of 16 bytes and a freed one goes on the list of its
// size for the next of that size.  Small tables keep malloc, and so their
// small memory.

constexpr size_t pool_block_bytes = large_page_bytes;
// A record with a name of a few bytes and a short body takes 64 bytes, one
// cache line.
static_assert(sizeof(void*) != 8 || sizeof(symbol) == 48, "symbol records grew");
constexpr size_t pool_grain = 16;
constexpr size_t pool_largest = 512;  // bigger records come from malloc

struct pool_state {
  char* next = nullptr;  // free room in the newest block
  char* limit = nullptr;
  void* free_lists[pool_largest / pool_grain + 1] = {};
  void* blocks = nullptr;  // every block, linked through its first word
};
pool_state pool;
// Set while the index is of pool_index_bytes and more.
bool symbols_pooled = false;

// Blocks come in order, each written in while the one before fills.
block_supply pool_blocks = {pool_block_bytes};

// A block aligned to its size, so that the system can back it with one
// large page.
char* new_pool_block() {
  void* p = block_supply_take(&pool_blocks);
  if (p == MAP_FAILED) memory_exhausted();
  watch_mapping_for_leaks(p, pool_block_bytes);
  return static_cast<char*>(p);
}

// The free list of the records of bytes rounded up to the grain.
void*& pool_free_list(size_t bytes) {
  return pool.free_lists[(bytes + pool_grain - 1) / pool_grain];
}

void* pool_alloc(size_t bytes) {
  const size_t size = (bytes + pool_grain - 1) & ~(pool_grain - 1);
  void*& list = pool_free_list(bytes);
  if (list) {
    void* p = list;
    memcpy(&list, p, sizeof list);
    return p;
  }
  if (static_cast<size_t>(pool.limit - pool.next) < size) {
    char* block = new_pool_block();
    memcpy(block, &pool.blocks, sizeof pool.blocks);
    pool.blocks = block;
    // The link takes the first cache line, so that records of 64 bytes
    // (short names with short bodies) each fill one.
    pool.next = block + 64;
    pool.limit = block + pool_block_bytes;
  }
  void* p = pool.next;
  pool.next += size;
  return p;
}

void pool_free(void* p, size_t bytes) {
  void*& list = pool_free_list(bytes);
  memcpy(p, &list, sizeof list);
  list = p;
}

void drop_pool() {
  while (void* block = pool.blocks) {
    memcpy(&pool.blocks, block, sizeof pool.blocks);
    unwatch_mapping_for_leaks(block, pool_block_bytes);
    munmap(block, pool_block_bytes);
  }
  block_supply_drop(&pool_blocks);
  pool = pool_state{};
}

// The name, and a body of up to room bytes, share the record's allocation:
// a look-up and the call after it touch one block, and a definition costs
// one allocation.
symbol* new_symbol(const char* name, size_t n, uint32_t h, size_t room = 0) {
  if (room > UINT16_MAX) room = 0;  // a long body lives on its own
  if (n > SIZE_MAX - sizeof(symbol) - 1 - room) memory_exhausted();
  const size_t bytes = sizeof(symbol) + n + 1 + room;
  const bool pooled = symbols_pooled && bytes <= pool_largest;
  void* p = pooled ? pool_alloc(bytes) : alloc_or_die(bytes);
  symbol* s = new (p) symbol{};
  s->pooled = pooled;
  memcpy(s->name(), name, n + 1);
  s->hash = h;
  s->body_room = static_cast<uint16_t>(room);
  note_in_filters(name, n);
  return s;
}

inline const char* body_room_of(const symbol* s) {
  return s->name() + strlen(s->name()) + 1;
}
inline char* body_room_of(symbol* s) {
  return const_cast<char*>(body_room_of(static_cast<const symbol*>(s)));
}

// The text value when it is a block of its own, else null.
const char* heap_text(const symbol* s) {
  if (s->value.kind != token_data_type::text) return nullptr;
  if (s->body_room != 0 && s->value.text == body_room_of(s)) return nullptr;
  return s->value.text;
}

void free_symbol(symbol* s) {
  free(const_cast<char*>(heap_text(s)));
  const bool pooled = s->pooled;
  const size_t bytes = sizeof(symbol) + strlen(s->name()) + 1 + s->body_room;
  s->~symbol();
  if (pooled)
    pool_free(s, bytes);
  else
    free(s);
}

// ===========================================================================
// Chains: doubly linked so that a definition found through the index can be
// unlinked or replaced without a walk.

// The head that points at a symbol with no predecessor: the unfiled list's
// or that of its bucket b.
inline symbol** head_of(size_t b, const symbol* first) {
  return first == chains.unfiled ? &chains.unfiled : &symbol_table[b];
}

// Links s in just before at, which is in bucket b or in the unfiled list.
void link_before(size_t b, symbol* s, symbol* at) {
  s->next = at;
  s->prev = at->prev;
  if (s->prev)
    s->prev->next = s;
  else
    *head_of(b, at) = s;
  at->prev = s;
}

void unlink(size_t b, symbol* s) {
  if (s->prev)
    s->prev->next = s->next;
  else
    *head_of(b, s) = s->next;
  if (s->next) s->next->prev = s->prev;
  s->next = s->prev = nullptr;
}

void link_new_name(symbol* s) {
  s->prev = nullptr;
  s->next = chains.unfiled;
  if (chains.unfiled) chains.unfiled->prev = s;
  chains.unfiled = s;
}

// ===========================================================================
// The index: open addressing over the current definitions, keyed by name.

// The symbol pointer is kept as bytes so that a slot takes 12 bytes, not 16
// (a quarter of the table's memory at a million names).
struct index_slot {
  uint32_t hash;  // the symbol's hash, read without touching the symbol
  unsigned char where[sizeof(symbol*)];

  symbol* get() const {
    symbol* s;
    memcpy(&s, where, sizeof s);
    return s;
  }
  void set(symbol* s) { memcpy(where, &s, sizeof s); }
};

struct name_index {
  index_slot* slots = nullptr;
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
  while (symbol* s = idx.slots[i].get()) {
    if (idx.slots[i].hash == h && compare_name(s->name(), name, length) == 0) return i;
    i = (i + 1) & idx.mask;
  }
  return i;
}

// Index arrays of a few megabytes and more (large_index_bytes) are mapped
// on their own and, where the system offers it, backed by large pages:
// every look-up lands on a random slot, and with small pages each one would
// also miss the TLB.

index_slot* allocate_slots(size_t capacity) {
  if (capacity > SIZE_MAX / sizeof(index_slot)) memory_exhausted();
  size_t bytes = capacity * sizeof(index_slot);
  if (bytes < large_index_bytes)
    return static_cast<index_slot*>(zalloc_or_die(capacity, sizeof(index_slot)));
  void* p = map_memory(bytes);
  if (p == MAP_FAILED) memory_exhausted();
  advise_large_pages(p, bytes);
  watch_mapping_for_leaks(p, bytes);
  return static_cast<index_slot*>(p);
}

void free_slots(index_slot* slots, size_t capacity) {
  if (!slots) return;
  size_t bytes = capacity * sizeof(index_slot);
  if (bytes < large_index_bytes) {
    free(slots);
  } else {
    unwatch_mapping_for_leaks(slots, bytes);
    munmap(slots, bytes);
  }
}

void index_resize(size_t capacity) {
  index_slot* old = idx.slots;
  size_t old_capacity = old ? idx.mask + 1 : 0;
  idx.slots = allocate_slots(capacity);
  idx.mask = capacity - 1;
  idx.shift = 64;
  for (size_t c = capacity; c > 1; c >>= 1) --idx.shift;
  // Slots for a quarter of a million names and more outgrow a core's own
  // caches, where the symbols themselves went long before.
  symbol_index_large = capacity * sizeof(index_slot) >= large_index_bytes;
  symbols_pooled = capacity * sizeof(index_slot) >= pool_index_bytes;
  for (size_t i = 0; i < old_capacity; i++) {
    if (!old[i].get()) continue;
    size_t j = home_slot(old[i].hash);
    while (idx.slots[j].get()) j = (j + 1) & idx.mask;
    idx.slots[j] = old[i];
  }
  free_slots(old, old_capacity);
}

// Adds a definition for a name the index does not hold, at slot i (the
// empty slot index_probe found for it).
void index_add(size_t i, symbol* s) {
  if ((idx.count + 1) * 2 > idx.mask + 1) {
    index_resize((idx.mask + 1) * 2);
    i = home_slot(s->hash);
    while (idx.slots[i].get()) i = (i + 1) & idx.mask;
  }
  idx.slots[i].hash = s->hash;
  idx.slots[i].set(s);
  idx.count++;
}

// Empties slot i, moving later entries of the probe run back so that every
// entry stays reachable from its home slot.
void index_erase(size_t i) {
  size_t j = i;
  for (;;) {
    j = (j + 1) & idx.mask;
    if (!idx.slots[j].get()) break;
    size_t k = home_slot(idx.slots[j].hash);
    // The entry may move into the hole when its home does not lie cyclically in (i, j].
    bool stays = i <= j ? (i < k && k <= j) : (i < k || k <= j);
    if (!stays) {
      idx.slots[i] = idx.slots[j];
      i = j;
    }
  }
  idx.slots[i].hash = 0;
  idx.slots[i].set(nullptr);
  idx.count--;
}

// ===========================================================================

// Frees every chain of an earlier table, so that tests can start afresh.
void free_chain(symbol* s) {
  while (s) {
    symbol* next = s->next;
    free_symbol(s);
    s = next;
  }
}

void drop_table() {
  for (size_t i = 0; i < chains.bucket_count; i++) free_chain(symbol_table[i]);
  free_chain(chains.unfiled);
  chains.unfiled = nullptr;
  drop_pool();
  free(symbol_table);
  free(chains.bucket_unsorted);
  free_slots(idx.slots, idx.mask + 1);
  symbol_table = nullptr;
  chains.bucket_unsorted = nullptr;
  idx = name_index{};
  chains.bucket_count = 0;
}

// Takes the current definition s (found at index slot) out of the table
// (with pop) or every definition of the name (with remove_all).  A traced
// name left with no definition keeps a placeholder that carries the mark.
void remove_definitions(size_t b, size_t slot, symbol* s, symbol_lookup_mode mode) {
  symbol* next = s->next;
  if (mode == symbol_lookup_mode::pop && next && next->covered) {
    next->covered = false;
    next->traced = s->traced;
    idx.slots[slot].set(next);
  } else if (s->traced) {
    // Made before anything is freed: the caller's name may be s's own text.
    symbol* placeholder = new_symbol(s->name(), strlen(s->name()), s->hash);
    placeholder->traced = true;
    link_before(b, placeholder, s);
    idx.slots[slot].set(placeholder);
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
    if (s->prev && strcmp(s->prev->name(), s->name()) == 0) continue;
    if (n == room) {
      room = room ? room * 2 : 64;
      heads = static_cast<symbol**>(realloc_or_die(heads, room * sizeof(symbol*)));
    }
    heads[n++] = s;
  }
  // strcmp orders by unsigned bytes, the chain order.
  std::sort(heads, heads + n,
            [](const symbol* x, const symbol* y) { return strcmp(x->name(), y->name()) < 0; });
  symbol* tail = nullptr;
  for (size_t i = 0; i < n; i++) {
    symbol* s = heads[i];
    // The group runs from its head to the last definition of the same name.
    symbol* last = s;
    while (last->next && last->next->covered && strcmp(last->next->name(), s->name()) == 0)
      last = last->next;
    s->prev = tail;
    if (tail)
      tail->next = s;
    else
      symbol_table[b] = s;
    tail = last;
  }
  if (tail) tail->next = nullptr;
  chains.bucket_unsorted[b] = 0;
}

}  // namespace

void init_symbol_table() {
  if (symbol_table) drop_table();
  memset(symbol_tail3_filter, 0, sizeof symbol_tail3_filter);
  memset(symbol_pair_filter, 0, sizeof symbol_pair_filter);
  memset(symbol_byte_filter, 0, sizeof symbol_byte_filter);
  clear_pair_classes(&symbol_pair_classes);
  // The driver turns 0 into the default; a direct caller gets the same.
  if (hashsize == 0) hashsize = default_hashsize;
  // A negative size converts to a huge count, which ends in "memory exhausted".
  chains.bucket_count = static_cast<size_t>(static_cast<long>(hashsize));
  symbol_table = static_cast<symbol**>(zalloc_or_die(chains.bucket_count, sizeof(symbol*)));
  chains.bucket_unsorted = static_cast<uint8_t*>(zalloc_or_die(chains.bucket_count, 1));
  index_resize(1024);
  chains.bucket_reciprocal =
      chains.bucket_count <= UINT32_MAX ? UINT64_MAX / chains.bucket_count + 1 : 0;
  // A count of 1 wraps the reciprocal to 0, which the plain remainder serves.
}

uint32_t symbol_hash(const char* name) {
  uint32_t h = 0;
  for (const char* p = name; *p; p++) h = symbol_hash_step(h, *p);
  return h;
}

symbol* symbol_find(const char* name, size_t length, uint32_t hash) {
  return idx.slots[index_probe(name, length, hash)].get();
}

void symbol_prefetch_slot(uint32_t hash) {
  __builtin_prefetch(&idx.slots[home_slot(hash)]);
}

void symbol_prefetch_definition(uint32_t hash) {
  const index_slot& slot = idx.slots[home_slot(hash)];
  if (slot.hash != hash) return;
  // The fields a call reads and the name after them.
  const char* s = reinterpret_cast<const char*>(slot.get());
  __builtin_prefetch(s);
  __builtin_prefetch(s + sizeof(symbol));
}

symbol* symbol_lookup(const char* name, symbol_lookup_mode mode) {
  return symbol_lookup_sized(name, mode, 0);
}

symbol* symbol_lookup_sized(const char* name, symbol_lookup_mode mode, size_t body_size) {
  // One pass for the hash and the length.
  uint32_t h = 0;
  const char* end = name;
  for (; *end; ++end) h = symbol_hash_step(h, *end);
  size_t length = static_cast<size_t>(end - name);
  size_t b = bucket_of(h);
  size_t slot = index_probe(name, length, h);
  symbol* current = idx.slots[slot].get();

  switch (mode) {
    case symbol_lookup_mode::find:
      return current;

    case symbol_lookup_mode::insert: {
      if (current && current->active_calls == 0) return current;
      symbol* s = new_symbol(name, length, h, body_size);
      if (current) {
        // Running calls keep expanding the old definition; the table gets a
        // fresh one in its place.
        current->pending_removal = true;
        s->traced = current->traced;
        link_before(b, s, current);
        unlink(b, current);
        idx.slots[slot].set(s);
      } else {
        link_new_name(s);
        index_add(slot, s);
      }
      return s;
    }

    case symbol_lookup_mode::push: {
      symbol* s = new_symbol(name, length, h, body_size);
      if (current) {
        current->covered = true;
        s->traced = current->traced;
        link_before(b, s, current);
        idx.slots[slot].set(s);
      } else {
        link_new_name(s);
        index_add(slot, s);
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

void set_symbol_text(symbol* s, const char* text, size_t size) {
  const char* old = heap_text(s);
  char* copy;
  if (s->body_room >= size) {
    copy = body_room_of(s);
    memmove(copy, text, size);  // text may be the body already there
  } else {
    copy = static_cast<char*>(alloc_or_die(size));
    copy_bytes(copy, text, size);
  }
  free(const_cast<char*>(old));
  if (s->value.kind == token_data_type::undefined) advance_scan_epoch();
  s->value.kind = token_data_type::text;
  s->value.text = copy;
  s->value.plain_plan = 0;
}

void drop_symbol_text(symbol* s) {
  free(const_cast<char*>(heap_text(s)));
  if (s->value.kind == token_data_type::text) {
    s->value.kind = token_data_type::undefined;
    s->value.text = nullptr;
  }
}

void release_symbol(symbol* s) {
  if (s->active_calls > 0) {
    s->pending_removal = true;
    return;
  }
  free_symbol(s);
}

void sort_symbol_chains() {
  // File each unfiled name, with its definitions, at the front of its chain.
  while (symbol* s = chains.unfiled) {
    symbol* last = s;
    // Only the older definitions of the same name follow it covered.
    while (last->next && last->next->covered) last = last->next;
    chains.unfiled = last->next;
    if (chains.unfiled) chains.unfiled->prev = nullptr;
    size_t b = bucket_of(s->hash);
    last->next = symbol_table[b];
    if (last->next) {
      last->next->prev = last;
      chains.bucket_unsorted[b] = 1;
    }
    symbol_table[b] = s;
  }
  for (size_t i = 0; i < chains.bucket_count; i++)
    if (chains.bucket_unsorted[i]) sort_chain(i);
}

void for_each_symbol(void (*visitor)(symbol* s, void* data), void* data) {
  sort_symbol_chains();
  for (size_t i = 0; i < chains.bucket_count; i++) {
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
  for (size_t i = 0; i < chains.bucket_count; i++) {
    symbol* last = symbol_table[i];
    if (!last) continue;
    while (last->next) last = last->next;
    for (const symbol* s = last; s; s = s->prev) visitor(s, data);
  }
}
