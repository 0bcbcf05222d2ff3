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

namespace {

// Bucket count in force; fixed once the table is allocated.
size_t bucket_count = 0;

symbol* new_symbol(const char* name) {
  void* p = alloc_or_die(sizeof(symbol));
  symbol* s = new (p) symbol{};
  s->name = strdup_or_die(name);
  return s;
}

void free_symbol(symbol* s) {
  free(s->name);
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
  // The driver turns 0 into the default; a direct caller gets the same.
  if (hashsize == 0) hashsize = 509;
  // A negative size converts to a huge count, which ends in "memory exhausted".
  bucket_count = static_cast<size_t>(static_cast<long>(hashsize));
  symbol_table = static_cast<symbol**>(zalloc_or_die(bucket_count, sizeof(symbol*)));
}

uint32_t symbol_hash(const char* name) {
  uint32_t h = 0;
  for (const char* p = name; *p; p++) {
    // Bytes count as signed values: 0xE9 adds -23, not 233.
    int32_t byte = static_cast<signed char>(*p);
    h = ((h << 7) | (h >> 25)) + static_cast<uint32_t>(byte);
  }
  return h;
}

symbol* symbol_lookup(const char* name, symbol_lookup_mode mode) {
  symbol** link = &symbol_table[symbol_hash(name) % bucket_count];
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
