// Numbers and argument lists as text, shared by body substitution and the
// builtin handlers.
#include <cstdint>

#include "macro/expand.h"

namespace {

// 32 binary digits, a sign and the terminator.
char radix_buffer[34];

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
