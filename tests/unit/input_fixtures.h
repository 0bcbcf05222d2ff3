// Test helpers for the input module: files and pushed text to read from.
#pragma once

#include <cstdio>
#include <string_view>

#include "input/input.h"

// A scratch file holding text, positioned at its start.
inline FILE* file_with(std::string_view text) {
  FILE* f = tmpfile();
  fwrite(text.data(), 1, text.size(), f);
  rewind(f);
  return f;
}

// Pushes text as one string block.
inline void push_text(const char* text) {
  arena* a = push_string_begin();
  arena_grow_str(a, text);
  push_string_end();
}
