// Replacement texts of regexp and patsubst: \1 to \9, \& and \0 resolved
// against a match, with the three warnings about bad references.
#include <cstring>

#include "builtins/text.h"
#include "support/diagnostics.h"
#include "support/settings.h"

static bool zero_reference_warned = false;

// Appends what register n matched; nothing when the group took no part.
static void append_register(arena* out, const char* subject, const match_registers* regs,
                            unsigned n) {
  if (n >= regs->num_regs || regs->start[n] < 0) return;
  arena_grow(out, subject + regs->start[n], static_cast<size_t>(regs->end[n] - regs->start[n]));
}

void expand_replacement(arena* out, const char* subject, const char* replacement,
                        size_t replacement_length, const pattern_buffer* buf,
                        const match_registers* regs) {
  const char* p = replacement;
  const char* end = replacement + replacement_length;
  while (p < end) {
    // Copy the run up to the next backslash in one piece.
    const char* backslash = static_cast<const char*>(memchr(p, '\\', end - p));
    if (!backslash) {
      arena_grow(out, p, end - p);
      return;
    }
    arena_grow(out, p, backslash - p);
    p = backslash + 1;
    if (p == end) {
      report_error(warning_severity, 0, "Warning: trailing \\ ignored in replacement");
      return;
    }
    char c = *p++;
    if (c >= '1' && c <= '9') {
      int n = c - '0';
      if (static_cast<size_t>(n) > regex_group_count(buf))
        report_error(warning_severity, 0, "Warning: sub-expression %d not present", n);
      else
        append_register(out, subject, regs, static_cast<unsigned>(n));
    } else if (c == '0' || c == '&') {
      if (c == '0' && !zero_reference_warned) {
        report_error(warning_severity, 0,
                     "Warning: \\0 will disappear, use \\& instead in replacements");
        zero_reference_warned = true;
      }
      append_register(out, subject, regs, 0);
    } else {
      arena_grow1(out, c);
    }
  }
}
