// Helpers shared by the fuzz targets: splitting an input into fields and
// handing them to builtin handlers as call arguments.
#pragma once

#include <cstddef>
#include <cstdint>
#include <string>
#include <vector>

#include "input/input.h"

/// Splits data at NUL bytes into at most max_fields texts (the last one takes
/// the rest, NUL bytes and all, cut at its first NUL when used as a C text).
inline std::vector<std::string> split_fields(const uint8_t* data, size_t size, size_t max_fields) {
  std::vector<std::string> fields;
  size_t start = 0;
  for (size_t i = 0; i < size && fields.size() + 1 < max_fields; ++i) {
    if (data[i] != 0) continue;
    fields.emplace_back(reinterpret_cast<const char*>(data) + start, i - start);
    start = i + 1;
  }
  fields.emplace_back(reinterpret_cast<const char*>(data) + start, size - start);
  return fields;
}

/// The arguments of one builtin call, argv[0] being the name.
struct call_arguments {
  std::vector<std::string> texts;
  std::vector<token_data> tokens;
  std::vector<token_data*> argv;

  explicit call_arguments(std::vector<std::string> t) : texts(std::move(t)) {
    tokens.resize(texts.size());
    for (size_t i = 0; i < texts.size(); ++i) {
      tokens[i].kind = token_data_type::text;
      tokens[i].text = texts[i].c_str();
    }
    for (token_data& token : tokens) argv.push_back(&token);
  }
  int argc() const { return static_cast<int>(argv.size()); }
};

/// True when text holds a run of more than max_digits decimal digits: a
/// width or count that large asks for that much output, which is correct
/// but only measures the allocator.
inline bool has_long_number(const std::string& text, size_t max_digits) {
  size_t run = 0;
  for (char c : text) {
    run = c >= '0' && c <= '9' ? run + 1 : 0;
    if (run > max_digits) return true;
  }
  return false;
}
