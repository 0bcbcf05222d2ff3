// Text builtins: len, index, substr, translit, regexp, patsubst, incr, decr,
// eval and format.
//
// Every handler appends its result to the call's output arena.  Subjects are
// never copied: pieces of an argument are appended straight from the
// argument's text, so patsubst and regexp stay linear in the subject however
// many matches there are.
#include "builtins/text.h"

#include <cstdint>
#include <cstring>

#include "builtins/builtin.h"
#include "eval/eval.h"
#include "format/format.h"
#include "macro/expand.h"
#include "support/diagnostics.h"
#include "support/literal_search.h"
#include "support/regex_service.h"
#include "support/settings.h"

namespace {

// Working storage of translit's expanded ranges; emptied after every call.
arena translit_ranges;

// Appends count copies of c without a call per byte.
void append_repeated(arena* out, char c, size_t count) {
  constexpr size_t step = 1 << 16;
  while (count > 0) {
    size_t n = count < step ? count : step;
    memset(arena_reserve(out, n), c, n);
    arena_commit(out, n);
    count -= n;
  }
}

// What a handler that takes the subject as argument 1 appends when
// check_arg_count found too few arguments: the subject with exactly one
// argument, nothing with none.
void append_subject_if_given(arena* out, int argc, token_data** argv) {
  if (argc == 2) arena_grow_str(out, arg_text(argc, argv, 1));
}

}  // namespace

// ===========================================================================
// len, index, substr

void qz_len(arena* out, int argc, token_data** argv) {
  if (check_arg_count(argv[0], argc, 2, 2)) return;
  emit_decimal(out, static_cast<int32_t>(strlen(arg_text(argc, argv, 1))));
}

void qz_index(arena* out, int argc, token_data** argv) {
  if (check_arg_count(argv[0], argc, 3, 3)) {
    if (argc == 2) arena_grow1(out, '0');
    return;
  }
  const char* haystack = arg_text(argc, argv, 1);
  const char* needle = arg_text(argc, argv, 2);
  // A linear-time substring search; an empty needle is found at 0.
  const char* found = find_literal(haystack, strlen(haystack), needle, strlen(needle));
  emit_decimal(out, found ? static_cast<int32_t>(found - haystack) : -1);
}

void qz_substr(arena* out, int argc, token_data** argv) {
  if (check_arg_count(argv[0], argc, 3, 4)) {
    append_subject_if_given(out, argc, argv);
    return;
  }
  const char* subject = arg_text(argc, argv, 1);
  int64_t avail = static_cast<int64_t>(strlen(subject));
  int32_t start = 0;
  if (!parse_int_arg(argv[0], arg_text(argc, argv, 2), &start)) return;
  int64_t length = avail;
  if (argc >= 4) {
    int32_t given = 0;
    if (!parse_int_arg(argv[0], arg_text(argc, argv, 3), &given)) return;
    length = given;
  }
  if (start < 0 || length <= 0 || start >= avail) return;
  if (length > avail - start) length = avail - start;
  arena_grow(out, subject + start, static_cast<size_t>(length));
}

// ===========================================================================
// translit

const char* expand_char_ranges(arena* work, const char* text) {
  const auto* s = reinterpret_cast<const unsigned char*>(text);
  int prev = -1;  // previous character, -1 for none
  for (; *s; ++s) {
    if (*s != '-' || prev < 0) {
      arena_grow1(work, static_cast<char>(*s));
      prev = *s;
      continue;
    }
    int end = s[1];
    if (end == 0) {
      arena_grow1(work, '-');  // a trailing "-" is itself
      break;
    }
    if (prev < end)
      for (int c = prev + 1; c <= end; ++c) arena_grow1(work, static_cast<char>(c));
    else
      for (int c = prev - 1; c >= end; --c) arena_grow1(work, static_cast<char>(c));
    prev = end;
    ++s;
  }
  arena_grow1(work, '\0');
  return static_cast<const char*>(arena_finish(work));
}

void qz_translit(arena* out, int argc, token_data** argv) {
  if (check_arg_count(argv[0], argc, 3, 4)) {
    append_subject_if_given(out, argc, argv);
    return;
  }
  const char* subject = arg_text(argc, argv, 1);
  const char* from = arg_text(argc, argv, 2);
  const char* to = arg_text(argc, argv, 3);
  // The first expansion is the mark to release to afterwards, which keeps
  // the range chunk for the next call.
  const char* mark = nullptr;
  if (strchr(from, '-')) mark = from = expand_char_ranges(&translit_ranges, from);
  if (strchr(to, '-')) {
    to = expand_char_ranges(&translit_ranges, to);
    if (!mark) mark = to;
  }

  // map[c]: the replacement byte, or one of these two markers.
  constexpr int unmapped = -1, deleted = -2;
  int map[256];
  for (int& m : map) m = unmapped;
  const auto* t = reinterpret_cast<const unsigned char*>(to);
  for (const auto* f = reinterpret_cast<const unsigned char*>(from); *f; ++f) {
    // The first listing of a character wins, but every listing uses up a
    // character of to.
    if (map[*f] == unmapped) map[*f] = *t ? *t : deleted;
    if (*t) ++t;
  }

  // The result is never longer than the subject: reserve once, write in place.
  size_t length = strlen(subject);
  char* const start = arena_reserve(out, length);
  char* w = start;
  for (const auto* s = reinterpret_cast<const unsigned char*>(subject); *s; ++s) {
    int m = map[*s];
    if (m == unmapped)
      *w++ = static_cast<char>(*s);
    else if (m != deleted)
      *w++ = static_cast<char>(m);
  }
  arena_commit(out, static_cast<size_t>(w - start));
  if (mark) arena_release(&translit_ranges, const_cast<char*>(mark));
}

// ===========================================================================
// regexp and patsubst

namespace {

// Compiles pattern into a prepared buffer; on failure reports with the
// builtin's own message shape and returns false (the buffer is released).
bool compile_pattern(const char* pattern, pattern_buffer* buf, match_registers* regs,
                     const char* message) {
  prepare_pattern_buffer(buf, regs);
  const char* failure = regex_compile(pattern, strlen(pattern), buf);
  if (!failure) return true;
  report_error(warning_severity, 0, message, pattern, failure);
  release_pattern_buffer(buf, regs);
  return false;
}

}  // namespace

void qz_regexp(arena* out, int argc, token_data** argv) {
  if (check_arg_count(argv[0], argc, 3, 4)) {
    if (argc == 2) arena_grow1(out, '0');
    return;
  }
  const char* subject = arg_text(argc, argv, 1);
  const char* pattern = arg_text(argc, argv, 2);
  bool replace = argc >= 4;
  pattern_buffer buf;
  match_registers regs;
  if (!compile_pattern(pattern, &buf, &regs, "bad regular expression: `%s': %s")) return;

  const char* replacement = arg_text(argc, argv, 3);
  size_t replacement_length = strlen(replacement);
  search_plan plan;
  plan_search(&plan, pattern, strlen(pattern), &buf,
              replace && replacement_uses_groups(replacement, replacement_length));
  int length = static_cast<int>(strlen(subject));
  int found = regex_search_planned(&plan, &buf, subject, length, 0, replace ? &regs : nullptr);
  if (!replace) {
    emit_decimal(out, found);
  } else if (found >= 0) {
    expand_replacement(out, subject, replacement, replacement_length, &buf, &regs);
  }
  release_pattern_buffer(&buf, &regs);
}

void qz_patsubst(arena* out, int argc, token_data** argv) {
  if (check_arg_count(argv[0], argc, 3, 4)) {
    append_subject_if_given(out, argc, argv);
    return;
  }
  const char* subject = arg_text(argc, argv, 1);
  const char* pattern = arg_text(argc, argv, 2);
  const char* replacement = arg_text(argc, argv, 3);
  size_t replacement_length = strlen(replacement);
  pattern_buffer buf;
  match_registers regs;
  if (!compile_pattern(pattern, &buf, &regs, "bad regular expression `%s': %s")) return;
  search_plan plan;
  plan_search(&plan, pattern, strlen(pattern), &buf,
              replacement_uses_groups(replacement, replacement_length));

  // Each search sees the whole subject, so anchors and word tests look at the
  // text before offset; the loop runs once more at the end of the subject,
  // where an empty match can still be found.
  int length = static_cast<int>(strlen(subject));
  int offset = 0;
  while (offset <= length) {
    int found = regex_search_planned(&plan, &buf, subject, length, offset, &regs);
    if (found == -1) {
      arena_grow(out, subject + offset, static_cast<size_t>(length - offset));
      break;
    }
    arena_grow(out, subject + offset, static_cast<size_t>(found - offset));
    expand_replacement(out, subject, replacement, replacement_length, &buf, &regs);
    offset = static_cast<int>(regs.end[0]);
    if (regs.start[0] == regs.end[0]) {
      // An empty match must not stall the scan: keep one byte and move on.
      if (offset < length) arena_grow1(out, subject[offset]);
      ++offset;
    }
  }
  release_pattern_buffer(&buf, &regs);
}

// ===========================================================================
// incr, decr, eval, format

namespace {

void step_number(arena* out, int argc, token_data** argv, uint32_t delta) {
  if (check_arg_count(argv[0], argc, 2, 2)) return;
  int32_t value = 0;
  if (!parse_int_arg(argv[0], arg_text(argc, argv, 1), &value)) return;
  emit_decimal(out, static_cast<int32_t>(static_cast<uint32_t>(value) + delta));
}

// Radix 1: the magnitude as that many "1", padded with "0" to the width.
void emit_unary(arena* out, int32_t value, uint32_t width) {
  uint32_t magnitude = static_cast<uint32_t>(value);
  if (value < 0) {
    arena_grow1(out, '-');
    magnitude = 0u - magnitude;
  }
  if (width > magnitude) append_repeated(out, '0', width - magnitude);
  append_repeated(out, '1', magnitude);
}

void emit_in_radix(arena* out, int32_t value, int radix, uint32_t width) {
  const char* digits = format_in_radix(value, radix);
  if (*digits == '-') {
    arena_grow1(out, '-');
    ++digits;
  }
  size_t count = strlen(digits);
  if (width > count) append_repeated(out, '0', width - count);
  arena_grow(out, digits, count);
}

}  // namespace

void qz_incr(arena* out, int argc, token_data** argv) {
  step_number(out, argc, argv, 1);
}

void qz_decr(arena* out, int argc, token_data** argv) {
  step_number(out, argc, argv, ~0u);
}

void qz_eval(arena* out, int argc, token_data** argv) {
  if (check_arg_count(argv[0], argc, 2, 4)) return;
  int32_t radix = 10;
  if (argc >= 3 && *arg_text(argc, argv, 2) != '\0' &&
      !parse_int_arg(argv[0], arg_text(argc, argv, 2), &radix))
    return;
  if (radix < 1 || radix > 36) {
    report_error(warning_severity, 0, "radix %d in builtin `%s' out of range", radix,
                 arg_text(argc, argv, 0));
    return;
  }
  int32_t width = 1;
  if (argc >= 4 && !parse_int_arg(argv[0], arg_text(argc, argv, 3), &width)) return;
  if (width < 0) {
    report_error(warning_severity, 0, "negative width to builtin `%s'", arg_text(argc, argv, 0));
    return;
  }
  const char* expr = arg_text(argc, argv, 1);
  int32_t value = 0;
  if (*expr == '\0')
    report_error(warning_severity, 0, "empty string treated as 0 in builtin `%s'",
                 arg_text(argc, argv, 0));
  else if (evaluate(expr, &value))
    return;
  if (radix == 1)
    emit_unary(out, value, static_cast<uint32_t>(width));
  else
    emit_in_radix(out, value, radix, static_cast<uint32_t>(width));
}

void qz_format(arena* out, int argc, token_data** argv) {
  if (check_arg_count(argv[0], argc, 2, 0)) return;
  expand_format(out, argc - 1, argv + 1);
}
