// Symbol table: a fixed-size hash table of sorted chains of macro definitions.
#pragma once

#include <cstdint>

#include "input/input.h"

/// One definition of a macro name.
struct symbol {
  symbol* next = nullptr;  // next symbol in the same bucket chain
  bool traced = false;
  bool covered = false;  // hidden by a newer pushdef of the same name
  bool takes_builtin_args = false;
  bool needs_parens = false;
  bool pending_removal = false;  // unlinked while calls of it run
  int active_calls = 0;
  char* name = nullptr;  // owned
  token_data value;      // text owned when kind is text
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
/// Frees a symbol, or marks it pending_removal while calls of it run.
void release_symbol(symbol* s);
/// Visits every symbol, bucket by bucket; the visitor may remove the symbol it gets.
void for_each_symbol(void (*visitor)(symbol* s, void* data), void* data);
