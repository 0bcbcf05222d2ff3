// Pieces of a pattern as the engine's parser sees them in the program's one
// syntax, for the code that rewrites or analyses patterns before the engine
// compiles them.
//
// The walk follows the engine's parser closely enough to know where an
// operator applies: inside brackets ("]" first is a member, "[." and "[="
// open elements that end at ".]" and "=]") nothing is an operator; at the
// start of the pattern, after "\(", "\|" and after any anchor, an operator
// is an ordinary character; "^" is an anchor only at the start, after "\("
// and "\|", "$" only before the end, "\|" and "\)".
#pragma once

#include <cstddef>
#include <cstring>

// Generic names, so kept out of the global namespace.
namespace pattern_walk {

// Index just past the "]" that ends the bracket opened at i, or 0 when the
// bracket never ends (the compile then fails, whatever is done to it).
inline size_t bracket_end(const char* p, size_t n, size_t i) {
  size_t j = i + 1;
  if (j < n && p[j] == '^') ++j;
  if (j < n && p[j] == ']') ++j;
  while (j < n) {
    if (p[j] == ']') return j + 1;
    if (p[j] == '[' && j + 1 < n && (p[j + 1] == '.' || p[j + 1] == '=')) {
      char delimiter = p[j + 1];
      size_t k = j + 2;
      while (k + 1 < n && !(p[k] == delimiter && p[k + 1] == ']')) ++k;
      if (k + 1 >= n) return 0;
      j = k + 2;
      continue;
    }
    ++j;
  }
  return 0;
}

inline bool is_postfix_operator(char c) {
  return c == '*' || c == '+' || c == '?';
}

inline bool dollar_is_anchor(const char* p, size_t n, size_t i) {
  if (i + 1 == n) return true;
  return p[i + 1] == '\\' && i + 2 < n && (p[i + 2] == '|' || p[i + 2] == ')');
}

enum class piece { item, back_reference, group_open, group_close, branch, anchor, broken };

struct pattern_cursor {
  const char* p;
  size_t n;
  size_t i = 0;
  bool caret_is_anchor = true;
};

// The piece at the cursor, other than a run of operators repeating what came
// before (the caller takes those after an item, a back-reference or a group).
// An operator with nothing before it to repeat is an ordinary item.
inline piece next_piece(pattern_cursor* c) {
  size_t i = c->i;
  char ch = c->p[i];
  bool caret = c->caret_is_anchor;
  c->caret_is_anchor = false;
  if (ch == '\\') {
    if (i + 1 == c->n) {  // trailing backslash: the compile fails
      c->i = c->n;
      return piece::broken;
    }
    char d = c->p[i + 1];
    c->i = i + 2;
    if (d == '(' || d == '|') {
      c->caret_is_anchor = true;
      return d == '(' ? piece::group_open : piece::branch;
    }
    if (d == ')') return piece::group_close;
    if (d >= '1' && d <= '9') return piece::back_reference;
    if (d && strchr("`'bB<>", d)) return piece::anchor;
    return piece::item;
  }
  if (ch == '[') {
    size_t end = bracket_end(c->p, c->n, i);
    c->i = end ? end : c->n;
    return end ? piece::item : piece::broken;
  }
  c->i = i + 1;
  if ((ch == '^' && caret) || (ch == '$' && dollar_is_anchor(c->p, c->n, i))) return piece::anchor;
  return piece::item;
}

inline bool repeats(piece k) {
  return k == piece::item || k == piece::back_reference || k == piece::group_close;
}

// Length of the run of operators at i; *single is the one operator it equals:
// all "+" one "+", all "?" one "?", anything else ("*", or "+" with "?") "*".
inline size_t postfix_run(const char* p, size_t n, size_t i, char* single) {
  bool plus = false, question = false, star = false;
  size_t j = i;
  for (; j < n && is_postfix_operator(p[j]); ++j) {
    plus |= p[j] == '+';
    question |= p[j] == '?';
    star |= p[j] == '*';
  }
  *single = star || (plus && question) ? '*' : plus ? '+' : '?';
  return j - i;
}

// True when some backslash pair of the pattern is "\c" (one of chars);
// brackets are not told apart, so "[\c]" counts too.
inline bool has_escape_of(const char* pattern, size_t length, const char* chars) {
  for (size_t i = 0; i + 1 < length; ++i) {
    if (pattern[i] != '\\') continue;
    if (pattern[i + 1] && strchr(chars, pattern[i + 1])) return true;
    ++i;
  }
  return false;
}

}  // namespace pattern_walk
