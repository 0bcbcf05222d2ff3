// Symbol table: a fixed-size hash table of sorted chains of macro definitions,
// with an index by name so that look-ups need not walk the chains.
#pragma once

#include <cstddef>
#include <cstdint>

#include "input/input.h"

/// A symbol's value: the kind, text and builtin of a token_data in half its
/// room, since a definition is a text or a builtin, never both.  Read the
/// member the kind names; text is written last for a text, builtin last for
/// a builtin.
struct symbol_value {
  token_data_type kind = token_data_type::undefined;
  // The top-level scan's verdict on the text, stamped with scan_epoch (in
  // the room the kind leaves before the union); 0: none.
  uint32_t plain_plan = 0;
  union {
    const char* text = nullptr;  // owned; NUL-terminated
    builtin_handler builtin;
  };
};

/// One definition of a macro name.
///
/// The name, and a short body, lie right after the record in its own
/// allocation, next to the fields a call reads (value, counts, flags): a
/// look-up and the expansion after it touch one block, and at a million
/// names (records of 64 bytes) usually one cache line.
struct symbol {
  symbol* next = nullptr;  // next symbol in the same bucket chain
  symbol* prev = nullptr;  // previous symbol in the chain, null for the first
  symbol_value value;
  uint32_t hash = 0;  // symbol_hash of the name
  int active_calls = 0;
  bool traced : 1 = false;
  bool covered : 1 = false;  // hidden by a newer pushdef of the same name
  bool takes_builtin_args : 1 = false;
  bool needs_parens : 1 = false;
  bool passes_branches : 1 = false;  // ifelse: its branch arguments may keep argument lists
  bool expands_empty : 1 = false;    // a builtin whose expansion is always empty
  bool pending_removal : 1 = false;  // unlinked while calls of it run
  bool pooled : 1 = false;           // allocated from the large table's pool, not malloc
  uint16_t body_room = 0;            // bytes after the name kept for a body (0: none)

  // The name, NUL-terminated, owned with the record.
  char* name() { return reinterpret_cast<char*>(this + 1); }
  const char* name() const { return reinterpret_cast<const char*>(this + 1); }
};

enum class symbol_lookup_mode { find = 0, insert = 1, remove_all = 2, push = 3, pop = 4 };

/// The buckets; hashsize entries (the -H setting).
extern symbol** symbol_table;

/// Allocates hashsize empty buckets (dropping the symbols of an earlier table).
void init_symbol_table();
/// The 32-bit hash of a name.
uint32_t symbol_hash(const char* name);
/// Looks a name up, creating, pushing or removing per mode.
symbol* symbol_lookup(const char* name, symbol_lookup_mode mode);
/// symbol_lookup for insert and push, where a symbol made anew keeps room
/// for a body of body_size bytes (NUL included) in its own allocation.
symbol* symbol_lookup_sized(const char* name, symbol_lookup_mode mode, size_t body_size);
/// Makes a copy of the size bytes at text (NUL included) the symbol's text
/// value, in its body room when it fits, and frees the text it had.  The
/// text may be the symbol's own.
void set_symbol_text(symbol* s, const char* text, size_t size);
/// Frees the symbol's text value, if it has one, and leaves it undefined:
/// a text may live in the symbol's allocation, so only this may free it.
void drop_symbol_text(symbol* s);
/// Finds the current definition of a name given as bytes (no NUL needed) and
/// their symbol_hash; null when there is none.
symbol* symbol_find(const char* name, size_t length, uint32_t hash);

/// True while the index is too large to stay in the caches (hundreds of
/// thousands of names): then each look-up of a random name waits for
/// memory twice, for its index slot and for its symbol, and reading ahead
/// pays.  Both prefetches are hints: they change nothing a look-up finds.
extern bool symbol_index_large;
/// Starts loading the index slot where a look-up of a name with this hash
/// begins.
void symbol_prefetch_slot(uint32_t hash);
/// Reads that slot (which should be loaded by now) and starts loading the
/// symbol it names, when the hashes agree.
void symbol_prefetch_definition(uint32_t hash);

/// Filters over the names ever given a symbol (bits are never cleared): a
/// clear bit proves that no such name is defined.  Names of three bytes or
/// more are noted by a hash of their last three bytes, two-byte names by
/// both bytes, one-byte names by their byte.  The tail3 filter holds the
/// shorter names too, by their bytes after zero bytes (a name "ab" as the
/// tail 0 a b), so that it alone answers for any word.
extern uint8_t symbol_tail3_filter[8192];
extern uint8_t symbol_pair_filter[8192];
extern uint8_t symbol_byte_filter[32];

/// Index in symbol_tail3_filter of a name whose last three bytes, in
/// memory order, make the low 24 bits of key (as a little-endian load of
/// them gives).
inline uint32_t tail3_key_slot(uint32_t key) {
  return (key * 0x9E3779B1u) >> 16;
}

/// Index in symbol_tail3_filter of a name ending in the bytes b3 b2 b1.
inline uint32_t tail3_slot(uint32_t b3, uint32_t b2, uint32_t b1) {
  return tail3_key_slot(b3 | b2 << 8 | b1 << 16);
}

/// Index in symbol_pair_filter of the two-byte name b2 b1: the bytes in
/// memory order, as a little-endian load of them gives.
inline uint32_t pair_slot(uint32_t b2, uint32_t b1) {
  return b2 | b1 << 8;
}

/// Bit k of a filter.
inline uint32_t filter_bit(const uint8_t* filter, uint32_t k) {
  return (filter[k >> 3] >> (k & 7)) & 1;
}

/// One step of symbol_hash: the hash of a name extended by one byte.
inline uint32_t symbol_hash_step(uint32_t h, char byte) {
  // Bytes count as signed values: 0xE9 adds -23, not 233.
  return ((h << 7) | (h >> 25)) +
         static_cast<uint32_t>(static_cast<int32_t>(static_cast<signed char>(byte)));
}
/// Frees a symbol, or marks it pending_removal while calls of it run.
void release_symbol(symbol* s);
/// Puts every bucket chain in name order (new names are linked in unsorted
/// and ordered only when the chains are walked); call before walking symbol_table.
void sort_symbol_chains();
/// Visits every symbol, bucket by bucket; the visitor may remove the symbol it gets.
void for_each_symbol(void (*visitor)(symbol* s, void* data), void* data);
/// Visits every symbol, bucket by bucket, each chain from its end: names in
/// descending order, and a name's definitions oldest first, so that pushing
/// them in the order visited rebuilds every stack.  The visitor must not
/// change the table.
void for_each_symbol_oldest_first(void (*visitor)(const symbol* s, void* data), void* data);
