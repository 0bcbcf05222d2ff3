// The builtin table's rows and its look-ups by name and by handler: a leaf
// that the trace and frozen-state modules can use without the handlers.
#pragma once

#include "input/input.h"

namespace builtin_flags {
enum : unsigned {
  extension_only = 1,      // not defined in traditional mode
  takes_builtin_args = 2,  // builtin-token arguments reach the handler
  needs_parens = 4,        // recognised only when "(" follows
  passes_branches = 8,     // writes some arguments back whole (ifelse's branches)
  // Writes no text and pushes no input, whatever the arguments: the call
  // skips the push of an expansion.  Only for handlers whose arena parameter
  // is unnamed, so that the compiler holds them to it.
  expands_empty = 16,
};
}  // namespace builtin_flags

/// One row of the builtin table.
struct builtin_entry {
  const char* name;
  unsigned flags;
  builtin_handler handler;
};

/// The row with that name, or the placeholder entry.
const builtin_entry* builtin_for_name(const char* name);
/// The row with that handler (the placeholder for its own handler), or null.
const builtin_entry* builtin_for_handler(builtin_handler handler);
/// The placeholder entry.
const builtin_entry* placeholder_builtin();
