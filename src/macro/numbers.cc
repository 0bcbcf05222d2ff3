// Numbers and argument lists as text, shared by body substitution and the
// builtin handlers.
#include <charconv>
#include <cstdint>

#include "macro/expand.h"

namespace {

// 32 binary digits, a sign and the terminator.
char radix_buffer[34];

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
