// Symbol table: hashsize buckets, each a chain sorted by name.
//
// Invariants: within a chain the names ascend in unsigned byte order; all
// definitions of one name are adjacent, the current one first with covered
// clear and the older ones after it with covered set.  A symbol unlinked
// while calls of it run keeps living outside the table (pending_removal set)
// until the expander drops its last call.  The table owns every name and
// body text; look-ups themselves never allocate.
#include "macro/symbol.h"

#include <cstdlib>
#include <cstring>
#include <new>

#include "driver/diagnostics.h"
#include "driver/settings.h"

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
  note_in_filters(name);
  return s;
}

void free_symbol(symbol* s) {
  if (s->value.kind == token_data_type::text) free(const_cast<char*>(s->value.text));
  s->~symbol();
  free(s);
}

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
  symbol_table = nullptr;
  bucket_count = 0;
}

// Unlinks the current definition at *link and releases it.
void unlink_and_release(symbol** link) {
  symbol* s = *link;
  *link = s->next;
  s->next = nullptr;
  release_symbol(s);
}

// Takes the current definition at *link out of the table (with pop) or
// every definition of the name (with remove_all).  A traced name left with
// no definition keeps a placeholder that carries the mark.
void remove_definitions(symbol** link, const char* name, symbol_lookup_mode mode) {
  symbol* s = *link;
  symbol* placeholder = nullptr;
  if (mode == symbol_lookup_mode::pop && s->next && s->next->covered) {
    s->next->covered = false;
    s->next->traced = s->traced;
  } else if (s->traced) {
    // Made before anything is freed: name may be the text of a symbol that
    // is about to go.
    placeholder = new_symbol(name);
    placeholder->traced = true;
  }
  unlink_and_release(link);
  if (mode == symbol_lookup_mode::remove_all)
    while (*link && (*link)->covered) unlink_and_release(link);
  if (placeholder) {
    placeholder->next = *link;
    *link = placeholder;
  }
}

}  // namespace

void init_symbol_table() {
  if (symbol_table) drop_table();
  memset(symbol_tail3_filter, 0, sizeof symbol_tail3_filter);
  memset(symbol_pair_filter, 0, sizeof symbol_pair_filter);
  memset(symbol_byte_filter, 0, sizeof symbol_byte_filter);
  // The driver turns 0 into the default; a direct caller gets the same.
  if (hashsize == 0) hashsize = 509;
  // A negative size converts to a huge count, which ends in "memory exhausted".
  bucket_count = static_cast<size_t>(static_cast<long>(hashsize));
  symbol_table = static_cast<symbol**>(zalloc_or_die(bucket_count, sizeof(symbol*)));
  bucket_reciprocal = bucket_count <= UINT32_MAX ? UINT64_MAX / bucket_count + 1 : 0;
  // A count of 1 wraps the reciprocal to 0, which the plain remainder serves.
}

uint32_t symbol_hash(const char* name) {
  uint32_t h = 0;
  for (const char* p = name; *p; p++) h = symbol_hash_step(h, *p);
  return h;
}

symbol* symbol_find(const char* name, size_t length, uint32_t hash) {
  // The chain is sorted: the walk stops at the first name not below the
  // word, which is the current definition when it is equal.
  for (symbol* s = symbol_table[bucket_of(hash)]; s; s = s->next) {
    int cmp = compare_name(s->name, name, length);
    if (cmp >= 0) return cmp == 0 ? s : nullptr;
  }
  return nullptr;
}

symbol* symbol_lookup(const char* name, symbol_lookup_mode mode) {
  symbol** link = &symbol_table[bucket_of(symbol_hash(name))];
  int cmp = 1;
  // strcmp orders by unsigned bytes, which is the chain order.
  while (*link && (cmp = strcmp((*link)->name, name)) < 0) link = &(*link)->next;
  const bool equal = *link && cmp == 0;

  switch (mode) {
    case symbol_lookup_mode::find:
      return equal ? *link : nullptr;

    case symbol_lookup_mode::insert: {
      if (equal && (*link)->active_calls == 0) return *link;
      symbol* s = new_symbol(name);
      if (equal) {
        // Running calls keep expanding the old definition; the table gets a
        // fresh one in its place.
        symbol* old = *link;
        old->pending_removal = true;
        s->traced = old->traced;
        s->next = old->next;
        old->next = nullptr;
      } else {
        s->next = *link;
      }
      *link = s;
      return s;
    }

    case symbol_lookup_mode::push: {
      symbol* s = new_symbol(name);
      if (equal) {
        (*link)->covered = true;
        s->traced = (*link)->traced;
      }
      s->next = *link;
      *link = s;
      return s;
    }

    case symbol_lookup_mode::remove_all:
    case symbol_lookup_mode::pop: {
      if (!equal) return nullptr;
      remove_definitions(link, name, mode);
      return nullptr;
    }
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

void for_each_symbol(void (*visitor)(symbol* s, void* data), void* data) {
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
