// What one search finds, as text a test can compare: the offset, then
// "start,end" of the whole match and of every group.
#pragma once

#include <string>

#include "support/regex_service.h"

/// Searches s from start with the program's regex_search, or with the
/// engine's own re_search when through_engine is set.
inline std::string search_dump(pattern_buffer* buf, match_registers* regs, const std::string& s,
                               int start, bool through_engine) {
  int n = static_cast<int>(s.size());
  int found = through_engine ? re_search(buf, s.data(), n, start, n - start, regs)
                             : regex_search(buf, s.data(), n, start, n - start, regs);
  std::string out = std::to_string(found);
  if (found < 0) return out;
  for (size_t i = 0; i <= buf->re_nsub; ++i)
    out += ' ' + std::to_string(regs->start[i]) + ',' + std::to_string(regs->end[i]);
  return out;
}
