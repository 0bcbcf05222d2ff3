// Search for a fixed string, for patterns that are literal text.
#pragma once

#include <cstddef>

/// The first occurrence of needle[0..m) in s[0..n), or null; s itself for
/// an empty needle (as memmem).  Looks for the needle's rarest byte in
/// ordinary text with memchr and compares the rest where it finds one; where
/// that byte turns out common in the subject, the rest of the search is
/// memmem's, so the time stays linear.
const char* find_literal(const char* s, size_t n, const char* needle, size_t m);
