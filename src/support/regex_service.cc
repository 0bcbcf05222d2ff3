// Regular-expression services over the C library's pattern engine.
//
// Every pattern is compiled with syntax word 0, no translation table and
// anchors that also match at newlines; that engine then has exactly the
// program's syntax and leftmost-longest matching.  The only thing added on
// top is a first-character table (fastmap): without one the engine runs its
// whole matcher at every start position, which makes patsubst over a large
// text crawl.  The table only lets the engine skip positions where no match
// can begin, so results are the same (the unit tests check this against
// searches without it).

#include "support/regex_service.h"

#include <cstdlib>
#include <cstring>

#include "driver/diagnostics.h"
#include "driver/settings.h"

// ===========================================================================
// Compile-error texts

namespace {

// The program's texts, indexed by the engine's error code.  Some of the
// library's own texts differ (its unmatched-bracket text names more
// constructs), so a library text is first turned back into its code.
const char* const error_texts[] = {
    "Success",
    "No match",
    "Invalid regular expression",
    "Invalid collation character",
    "Invalid character class name",
    "Trailing backslash",
    "Invalid back reference",
    "Unmatched [ or [^",
    "Unmatched ( or \\(",
    "Unmatched \\{",
    "Invalid content of \\{\\}",
    "Invalid range end",
    "Memory exhausted",
    "Invalid preceding regular expression",
    "Premature end of regular expression",
    "Regular expression too big",
    "Unmatched ) or \\)",
};
static_assert(sizeof error_texts / sizeof error_texts[0] == REG_ERPAREN + 1,
              "one text per engine error code");
static_assert(REG_EBRACK == 7 && REG_ESPACE == 12, "engine error codes in table order");

const size_t fastmap_size = 256;

// The program's text for a message of the library.  regerror gives the
// library's text for each code (translated the same way, if at all); an
// unknown text is passed through rather than misreported.
const char* program_error_text(const char* library_text) {
  static const regex_t no_pattern{};
  char buf[128];
  for (int code = 0; code <= REG_ERPAREN; ++code) {
    regerror(code, &no_pattern, buf, sizeof buf);
    if (strcmp(buf, library_text) == 0) return error_texts[code];
  }
  return library_text;
}

}  // namespace

// ===========================================================================
// Engine operations

void prepare_pattern_buffer(pattern_buffer* buf, match_registers* regs) {
  memset(buf, 0, sizeof *buf);
  if (regs) {
    regs->num_regs = 0;
    regs->start = nullptr;
    regs->end = nullptr;
  }
}

const char* regex_compile(const char* pattern, size_t length, pattern_buffer* buf) {
  // The syntax word is process-wide in the library; set it every time so no
  // other user of the library can change what our patterns mean.
  re_syntax_options = 0;
  buf->translate = nullptr;
  buf->no_sub = 0;
  buf->newline_anchor = 1;
  // regfree frees the fastmap, so a buffer that was released and is
  // compiled again (the word syntax does this) needs a new one.
  if (!buf->fastmap) buf->fastmap = static_cast<char*>(alloc_or_die(fastmap_size));
  const char* failure = re_compile_pattern(pattern, length, buf);
  if (!failure) return nullptr;
  // A failed compile leaves the fastmap allocated; callers need not release
  // a buffer whose compile failed.
  free(buf->fastmap);
  buf->fastmap = nullptr;
  return program_error_text(failure);
}

int regex_search(pattern_buffer* buf, const char* subject, int length, int start, int range,
                 match_registers* regs) {
  if (start < 0 || start > length) return -1;
  if (range < 0) range = 0;
  regoff_t found = re_search(buf, subject, length, start, range, regs);
  if (found >= 0) return static_cast<int>(found);
  return found == -1 ? -1 : -2;
}

void regex_adopt_registers(pattern_buffer* buf, match_registers* regs, unsigned count,
                           regoff_t* starts, regoff_t* ends) {
  // Count 0 leaves the block unallocated: the next search allocates it and
  // marks it for reallocation, so later searches reuse and enlarge it.
  re_set_registers(buf, regs, count, starts, ends);
}

void regex_release(pattern_buffer* buf) {
  regfree(buf);
}

void release_pattern_buffer(pattern_buffer* buf, match_registers* regs) {
  regex_release(buf);
  if (!regs) return;
  free(regs->start);
  free(regs->end);
  regs->start = nullptr;
  regs->end = nullptr;
  regs->num_regs = 0;
}

size_t regex_group_count(const pattern_buffer* buf) {
  return buf->re_nsub;
}

// ===========================================================================
// Replacement texts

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
