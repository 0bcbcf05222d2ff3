// Numbers and argument lists as text, shared by body substitution and the
// builtin handlers.
#include <cstdint>

#include "macro/expand.h"

namespace {

// 32 binary digits, a sign and the terminator.
char radix_buffer[34];

void append_delimiter(arena* out, const delimiter& d) {
  if (d.text) arena_grow(out, d.text, d.length);
}

}  // namespace

const char* format_in_radix(int32_t value, int radix) {
  static const char digits[] = "0123456789abcdefghijklmnopqrstuvwxyz";
  if (radix < 2 || radix > 36) radix = 10;  // callers check; never divide by 0 or 1
  // The magnitude as unsigned, so that -2147483648 needs no special case.
  uint32_t magnitude = value < 0 ? 0u - static_cast<uint32_t>(value) : static_cast<uint32_t>(value);
  char* p = radix_buffer + sizeof radix_buffer - 1;
  *p = '\0';
  do {
    *--p = digits[magnitude % static_cast<uint32_t>(radix)];
    magnitude /= static_cast<uint32_t>(radix);
  } while (magnitude);
  if (value < 0) *--p = '-';
  return p;
}

void emit_decimal(arena* out, int32_t value) { arena_grow_str(out, format_in_radix(value, 10)); }

void emit_joined_args(arena* out, int argc, token_data** argv, const char* sep, bool quoted) {
  for (int i = 1; i < argc; i++) {
    if (i > 1) arena_grow_str(out, sep);
    if (quoted) append_delimiter(out, begin_quote);
    if (argv[i]->kind == token_data_type::text) arena_grow_str(out, argv[i]->text);
    if (quoted) append_delimiter(out, end_quote);
  }
}
