// The printf-style engine of the format builtin.
//
// Every directive is checked against a table of accepted conversions before
// the C library sees it, so only combinations whose behaviour is defined
// reach snprintf: by ISO C, and by POSIX for the "'" (grouping) flag, which
// ISO C lacks.  Each accepted directive is rebuilt in a canonical shape
// ("%" flags "*" ".*" modifier conversion; no ".*" for "c", which takes no
// precision) with the width and precision passed as int arguments, and is
// formatted straight into the output arena.  The "l" modifier is dropped
// (numbers are 32-bit here), "h" and "hh" are passed on.
#include "format/format.h"

#include <cerrno>
#include <cstdint>
#include <cstdio>
#include <cstdlib>
#include <cstring>

#include "support/c_locale.h"
#include "support/diagnostics.h"
#include "support/settings.h"

namespace {

// A width or precision beyond this is not formatted: the directive is
// reported and skipped.  It keeps "%999999999d" or "%.2147483647f" from
// asking the C library for gigabytes, while leaving room for any field a
// person would write.
constexpr int32_t field_limit = 1 << 20;

// ===========================================================================
// The accepted-conversion table

constexpr char all_conversions[] = "aAcdeEfFgGiosuxX";

struct flag_row {
  char flag;
  const char* removes;  // conversions the flag makes unacceptable
};

// In the order the flags are written into the rebuilt directive.
constexpr flag_row flag_rows[] = {
    {'\'', "aAceEosxX"}, {'+', "cosuxX"}, {'-', ""}, {' ', "cosuxX"}, {'0', "cs"}, {'#', "cdisu"},
};
constexpr int flag_count = sizeof flag_rows / sizeof flag_rows[0];

constexpr char removed_by_h[] = "aAceEfFgGs";
constexpr char removed_by_l[] = "cs";

struct accepted_set {
  bool ok[128];
};

void reset_accepted(accepted_set* set) {
  memset(set->ok, 0, sizeof set->ok);
  for (const char* p = all_conversions; *p; ++p) set->ok[static_cast<unsigned char>(*p)] = true;
}

void remove_conversions(accepted_set* set, const char* which) {
  for (const char* p = which; *p; ++p) set->ok[static_cast<unsigned char>(*p)] = false;
}

bool is_accepted(const accepted_set* set, char c) {
  auto u = static_cast<unsigned char>(c);
  return u < 128 && set->ok[u];
}

int flag_index(char c) {
  for (int i = 0; i < flag_count; ++i)
    if (flag_rows[i].flag == c) return i;
  return -1;
}

// ===========================================================================
// Argument conversions

// The arguments after the format text, consumed from the front.
struct arg_cursor {
  token_data** next;
  token_data** end;
};

// Next argument's text, or null when none is left.
const char* take_arg(arg_cursor* args) {
  if (args->next == args->end) return nullptr;
  token_data* td = *args->next++;
  return td->kind == token_data_type::text && td->text ? td->text : "";
}

// atoi's syntax, saturating at the 32-bit limits instead of being undefined.
int32_t text_to_int(const char* s) {
  while (is_c_space(*s)) ++s;
  bool negative = *s == '-';
  if (*s == '+' || *s == '-') ++s;
  int64_t v = 0;
  for (; *s >= '0' && *s <= '9'; ++s) {
    v = v * 10 + (*s - '0');
    if (v > INT64_C(1) << 32) v = INT64_C(1) << 32;  // far enough past either limit
  }
  if (negative) v = -v;
  if (v > INT32_MAX) return INT32_MAX;
  if (v < INT32_MIN) return INT32_MIN;
  return static_cast<int32_t>(v);
}

// Decimal digits of a width or precision in the format text; saturates.
int32_t read_count(const char** p) {
  // Counted in 64 bits and clamped per digit, so no digit string overflows.
  int64_t v = 0;
  for (; **p >= '0' && **p <= '9'; ++*p) {
    v = v * 10 + (**p - '0');
    if (v > INT32_MAX) v = INT32_MAX;
  }
  return static_cast<int32_t>(v);
}

// ===========================================================================
// One directive

struct directive {
  char text[16];      // rebuilt directive, e.g. "%-0*.*hhd"
  int32_t width;      // 0 when none
  int32_t precision;  // -1 when none
  char conversion;
};

// Formats one accepted directive into out; appends up to the first NUL.
void emit_directive(arena* out, const directive* d, const char* value) {
  // Try a small buffer first; most fields fit.
  char small[256];
  int n = 0;
  bool is_char = d->conversion == 'c';
  bool is_float = strchr("aAeEfFgG", d->conversion) != nullptr;
  bool is_text = d->conversion == 's';
  auto run = [&](char* buf, size_t size) {
    if (is_text) return snprintf(buf, size, d->text, d->width, d->precision, value ? value : "");
    if (is_float)
      return snprintf(buf, size, d->text, d->width, d->precision,
                      value ? strtod(value, nullptr) : 0.0);
    int v = value ? text_to_int(value) : 0;
    if (is_char) return snprintf(buf, size, d->text, d->width, v);
    return snprintf(buf, size, d->text, d->width, d->precision, v);
  };
  errno = 0;
  n = run(small, sizeof small);
  if (n < 0) {
    if (errno == ENOMEM) memory_exhausted();
    return;  // any other failure of the engine: nothing for this directive
  }
  const char* text = small;
  if (static_cast<size_t>(n) >= sizeof small) {
    char* room = arena_reserve(out, static_cast<size_t>(n) + 1);
    if (run(room, static_cast<size_t>(n) + 1) != n) return;
    text = room;
  }
  // "%c" of code 0 yields a NUL; the field ends there.
  size_t len = strnlen(text, static_cast<size_t>(n));
  if (text == small)
    arena_grow(out, small, len);
  else
    arena_commit(out, len);
}

// A text's precision only cuts it, so it never makes the output longer than
// the text: only the width counts for "s".
bool field_too_large(const directive* d) {
  int64_t w = d->width < 0 ? -static_cast<int64_t>(d->width) : d->width;
  return w > field_limit || (d->conversion != 's' && d->precision > field_limit);
}

// Parses one directive after its "%" at *p and emits it; *p moves behind it.
// Returns false when the format text ended inside the directive.
bool expand_directive(arena* out, const char** p, arg_cursor* args, const char* format) {
  accepted_set set;
  reset_accepted(&set);
  directive d{};
  d.precision = -1;

  // Flags, in any order, each remembered once.
  bool seen[flag_count] = {};
  for (int i; (i = flag_index(**p)) >= 0; ++*p) {
    seen[i] = true;
    remove_conversions(&set, flag_rows[i].removes);
  }

  // Width.
  if (**p == '*') {
    ++*p;
    if (const char* a = take_arg(args)) d.width = text_to_int(a);
  } else {
    d.width = read_count(p);
  }

  // Precision.
  if (**p == '.') {
    ++*p;
    remove_conversions(&set, "c");
    if (**p == '*') {
      ++*p;
      const char* a = take_arg(args);
      d.precision = a ? text_to_int(a) : 0;
    } else {
      d.precision = read_count(p);
    }
  }

  // Length modifier.  Numbers are 32-bit in this program, so "l" changes
  // nothing about the value and is not passed on: an int is formatted.
  const char* modifier = "";
  if (**p == 'l') {
    ++*p;
    remove_conversions(&set, removed_by_l);
  } else if (**p == 'h') {
    ++*p;
    modifier = "h";
    if (**p == 'h') {
      ++*p;
      modifier = "hh";
    }
    remove_conversions(&set, removed_by_h);
  }

  // Conversion.
  char c = **p;
  if (c != '\0') ++*p;
  if (!is_accepted(&set, c)) {
    report_error(warning_severity, 0, "Warning: unrecognized specifier in `%s'", format);
    return c != '\0';
  }
  d.conversion = c;

  char* t = d.text;
  *t++ = '%';
  for (int i = 0; i < flag_count; ++i)
    if (seen[i]) *t++ = flag_rows[i].flag;
  *t++ = '*';
  if (c != 'c') {
    *t++ = '.';
    *t++ = '*';
  }
  for (const char* m = modifier; *m; ++m) *t++ = *m;
  *t++ = c;
  *t = '\0';

  const char* value = take_arg(args);
  if (field_too_large(&d)) {
    report_error(warning_severity, 0, "Warning: field width or precision too large in `%s'",
                 format);
    return true;
  }
  emit_directive(out, &d, value);
  return true;
}

}  // namespace

void expand_format(arena* out, int argc, token_data** argv) {
  if (argc <= 0) return;
  const char* format = argv[0]->kind == token_data_type::text && argv[0]->text ? argv[0]->text : "";
  arg_cursor args{argv + 1, argv + argc};
  const char* p = format;
  while (*p) {
    // Copy the plain run up to the next "%" in one piece.
    const char* pct = strchr(p, '%');
    if (!pct) {
      arena_grow_str(out, p);
      return;
    }
    arena_grow(out, p, static_cast<size_t>(pct - p));
    p = pct + 1;
    if (*p == '%') {
      arena_grow1(out, '%');
      ++p;
      continue;
    }
    if (!expand_directive(out, &p, &args, format)) return;
  }
}
