// Character classes of the C locale, whatever locale the process runs in,
// for bytes of any value (the <cctype> tests take an unsigned char or EOF).
#pragma once

/// The blanks of isspace in the C locale: space, \t, \n, \v, \f and \r.
inline bool is_c_space(char c) {
  return c == ' ' || (c >= '\t' && c <= '\r');
}
