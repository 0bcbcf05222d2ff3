// symbol_find (look-up by pointer and length) and the name filters must
// agree with symbol_lookup's find for every state a name can be in.
#include <gtest/gtest.h>

#include <cstring>
#include <string>

#include "macro/symbol.h"
#include "support/settings.h"

namespace {

void define(const char* name, const char* body, symbol_lookup_mode mode) {
  symbol* s = symbol_lookup(name, mode);
  s->value.kind = token_data_type::text;
  s->value.text = strdup(body);
}

// What symbol_find gives for a word, written as text: "-" for none.
std::string find_text(const std::string& word) {
  uint32_t h = 0;
  for (char c : word) h = symbol_hash_step(h, c);
  EXPECT_EQ(h, symbol_hash(word.c_str()));
  // The word is not NUL-terminated where symbol_find reads it.
  std::string padded = word + "xyz";
  symbol* s = symbol_find(padded.data(), word.size(), h);
  EXPECT_EQ(s, symbol_lookup(word.c_str(), symbol_lookup_mode::find)) << word;
  if (!s) return "-";
  return s->value.kind == token_data_type::text ? s->value.text : "~";
}

// A name passes the filters the plain-text path asks: by its last three
// bytes, by both bytes of a two-byte name, by the byte of a one-byte name.
bool filters_pass(const std::string& name) {
  size_t n = name.size();
  auto b = [&](size_t i) { return static_cast<uint32_t>(static_cast<unsigned char>(name[i])); };
  if (n >= 3) return filter_bit(symbol_tail3_filter, tail3_slot(b(n - 3), b(n - 2), b(n - 1)));
  if (n == 2) return filter_bit(symbol_pair_filter, pair_slot(b(0), b(1)));
  return filter_bit(symbol_byte_filter, b(0));
}

TEST(SymbolFind, AgreesWithLookupAndFilters) {
  for (int buckets : {1, 7, 509}) {
    hashsize = buckets;
    init_symbol_table();
    define("a", "A", symbol_lookup_mode::insert);
    define("ab", "AB", symbol_lookup_mode::insert);
    define("abc", "ABC", symbol_lookup_mode::insert);
    define("abc", "ABC2", symbol_lookup_mode::push);
    define("\xe9t\xe9", "HIGH", symbol_lookup_mode::insert);
    define("gone", "G", symbol_lookup_mode::insert);
    symbol_lookup("gone", symbol_lookup_mode::remove_all);
    symbol_lookup("traced", symbol_lookup_mode::insert)->traced = true;

    struct {
      const char* word;
      const char* found;
    } cases[] = {
        {"a", "A"},      {"ab", "AB"},  {"abc", "ABC2"}, {"\xe9t\xe9", "HIGH"},
        {"b", "-"},      {"abcd", "-"}, {"aa", "-"},     {"gone", "-"},
        {"traced", "~"}, {"ac", "-"},   {"", "-"},
    };
    for (const auto& c : cases) EXPECT_EQ(find_text(c.word), c.found) << buckets << " " << c.word;
    for (const char* name : {"a", "ab", "abc", "\xe9t\xe9", "gone", "traced"})
      EXPECT_TRUE(filters_pass(name)) << name;
    // After a pop the covered definition is current again.
    symbol_lookup("abc", symbol_lookup_mode::pop);
    EXPECT_EQ(find_text("abc"), "ABC");
  }
  hashsize = 509;
  init_symbol_table();
}

// Enough names for the index to grow into arrays mapped on their own: every
// name stays reachable through each resize, removals keep the others
// reachable, and a new table releases the mapping.
TEST(SymbolFind, LargeTableGrowsAndShrinksConsistently) {
  hashsize = 509;
  init_symbol_table();
  const int n = 200000;
  auto name = [](int i) { return "k" + std::to_string(i * 7 % n); };
  for (int i = 0; i < n; i++)
    define(name(i).c_str(), name(i).c_str() + 1, symbol_lookup_mode::insert);
  for (int i = 0; i < n; i += 2) symbol_lookup(name(i).c_str(), symbol_lookup_mode::remove_all);
  int wrong = 0;
  for (int i = 0; i < n; i++) {
    std::string want = i % 2 ? name(i).substr(1) : "-";
    if (find_text(name(i)) != want) wrong++;
  }
  EXPECT_EQ(wrong, 0);
  init_symbol_table();
  EXPECT_EQ(find_text(name(1)), "-");
}

}  // namespace
