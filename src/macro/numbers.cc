// Numbers and argument lists as text, shared by body substitution and the
// builtin handlers.
#include <charconv>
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
  if (radix < 2 || radix > 36) radix = 10;  // callers check; to_chars needs 2 to 36
  // Lower-case digits and a leading "-", as the callers want; always fits.
  char* end = std::to_chars(radix_buffer, radix_buffer + sizeof radix_buffer - 1, value, radix).ptr;
  *end = '\0';
  return radix_buffer;
}

void emit_decimal(arena* out, int32_t value) {
  char digits[16];
  char* end = std::to_chars(digits, digits + sizeof digits, value).ptr;
  arena_grow(out, digits, static_cast<size_t>(end - digits));
}

void emit_joined_args(arena* out, int argc, token_data** argv, const char* sep, bool quoted) {
  for (int i = 1; i < argc; i++) {
    if (i > 1) arena_grow_str(out, sep);
    if (quoted) append_delimiter(out, begin_quote);
    if (argv[i]->kind == token_data_type::text) arena_grow_str(out, argv[i]->text);
    if (quoted) append_delimiter(out, end_quote);
  }
}
