#include "support/literal_search.h"

#include <cstring>

namespace {

// How common a byte is in ordinary text, roughly: blanks and the frequent
// letters high, digits and capitals lower, the rest of ASCII and every
// other byte low.
constexpr struct byte_frequency {
  unsigned char rank[256];
  constexpr byte_frequency() : rank() {
    for (int b = 0; b < 256; ++b) rank[b] = 1;
    for (int b = 0x21; b < 0x7F; ++b) rank[b] = 40;
    for (int b = '0'; b <= '9'; ++b) rank[b] = 80;
    for (int b = 'A'; b <= 'Z'; ++b) rank[b] = 70;
    for (int b = 'a'; b <= 'z'; ++b) rank[b] = 120;
    const char* common = "etaoinsrhldcumfpgwybv";  // most common first
    for (int i = 0; common[i]; ++i) rank[static_cast<unsigned char>(common[i])] = 250 - 5 * i;
    const char* rare = "jkqxz";
    for (int i = 0; rare[i]; ++i) rank[static_cast<unsigned char>(rare[i])] = 60;
    rank[0x20] = 255;               // space
    rank[0x0A] = 200;               // newline
    rank[0x09] = 100;               // tab
    rank[0x2C] = rank[0x2E] = 150;  // comma, full stop
  }
} frequency;

}  // namespace

const char* find_literal(const char* s, size_t n, const char* needle, size_t m) {
  if (m == 0) return s;
  if (m > n) return nullptr;
  size_t k = 0;
  for (size_t i = 1; i < m; ++i)
    if (frequency.rank[static_cast<unsigned char>(needle[i])] <=
        frequency.rank[static_cast<unsigned char>(needle[k])])
      k = i;
  const char c = needle[k];
  const char* p = s + k;
  const char* const last = s + (n - m) + k;  // the rare byte's last place
  size_t misses = 0;
  while (p <= last) {
    const auto* hit = static_cast<const char*>(memchr(p, c, static_cast<size_t>(last - p) + 1));
    if (!hit) return nullptr;
    const char* start = hit - k;
    if (memcmp(start, needle, m) == 0) return start;
    // The byte is common here after all: more than one miss in 64 bytes.
    if (++misses > 64 && misses * 64 > static_cast<size_t>(hit - s)) {
      const char* from = start + 1;
      return static_cast<const char*>(memmem(from, static_cast<size_t>(s + n - from), needle, m));
    }
    p = hit + 1;
  }
  return nullptr;
}
