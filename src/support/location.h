// The input location: which file and line the input being read comes from.
// The input stack keeps it up to date; diagnostics, debug and trace lines,
// sync lines and __file__ / __line__ read it.  It lives in the base layer so
// that every reader can see it without depending on the input module.
#pragma once

/// File name and line of the input being read; ("", 0) when there is none.
struct location {
  const char* file;
  int line;
};
/// Written only by the input stack.
extern location current_location;
