// Fuzz target: the regular-expression layer.  Fields (split at NUL bytes):
// a flag byte, the pattern, the subject, the replacement.  Each pattern is
// compiled twice: once as the builtins use it (first-character table and
// search plan) and once bare as the reference.  Every search of the planned
// route, in the order patsubst makes them and then at each start position
// backwards, must give the reference's answer: the same offset, the same
// whole-match bounds, the same groups when the caller wants them, and the
// same expanded replacement.  Then the builtins themselves must agree:
// regexp's offset, regexp with "[\&]" and patsubst with "<\&>" describe
// one match (they ask the service for the offset, the bounds and the groups).
#include <cstdio>
#include <cstdlib>
#include <cstring>
#include <string>
#include <vector>

#include "builtins/builtin.h"
#include "builtins/text.h"
#include "fuzz_input.h"
#include "support/regex_groups.h"
#include "support/regex_service.h"

namespace {

// Stacked postfix operators make the C library's compiler double its time
// and memory with each one; bounding them belongs to the compile step, not
// to this check.
bool has_stacked_postfix(const std::string& pattern) {
  int run = 0;
  for (size_t i = 0; i < pattern.size(); ++i) {
    char c = pattern[i];
    bool postfix = c == '*' || c == '+' || c == '?' ||
                   (c == '\\' && i + 1 < pattern.size() && pattern[i + 1] == '{');
    if (postfix) {
      if (++run > 3) return true;
    } else if (c != '}' && !(c >= '0' && c <= '9') && c != ',' && c != '\\') {
      run = 0;
    }
  }
  return false;
}

// A repeated back-reference ("\1*", "\1+", "\1\{2\}") makes the engine
// backtrack without bound: over empty matches ("\(\)\1+*") it recurses and
// allocates without end, and "\W\(X\)*\1*" over 141 bytes of X had not
// finished a patsubst after two minutes.  The program stops such a search at
// its allocation budget as too costly (tests/limits), but the sanitizer
// builds have no budget: the fuzzer would see a stack overflow, a memory
// limit or a timeout.
bool repeats_back_reference(const std::string& pattern) {
  for (size_t i = 0; i + 2 < pattern.size(); ++i) {
    if (pattern[i] != '\\') continue;
    char c = pattern[i + 1], next = pattern[i + 2];
    if (c >= '1' && c <= '9' &&
        (next == '*' || next == '+' || next == '?' ||
         (next == '\\' && i + 3 < pattern.size() && pattern[i + 3] == '{')))
      return true;
    ++i;
  }
  return false;
}

[[noreturn]] void mismatch(const char* what, const std::string& pattern, const std::string& subject,
                           int start, int planned, int reference) {
  fprintf(stderr,
          "regex plan mismatch (%s): pattern [%s] subject [%s] start %d: plan %d, engine %d\n",
          what, pattern.c_str(), subject.c_str(), start, planned, reference);
  abort();
}

std::string replaced(const char* subject, const std::string& replacement, const pattern_buffer* buf,
                     const match_registers* regs) {
  arena out;
  arena_init(&out);
  arena_grow(&out, "", 0);
  expand_replacement(&out, subject, replacement.data(), replacement.size(), buf, regs);
  std::string text(arena_base(&out), arena_object_size(&out));
  arena_destroy(&out);
  return text;
}

struct compiled {
  pattern_buffer buf;
  match_registers regs;
  bool ok;
};

void compile(compiled* c, const std::string& pattern, bool with_fastmap) {
  prepare_pattern_buffer(&c->buf, &c->regs);
  c->ok = regex_compile(pattern.data(), pattern.size(), &c->buf) == nullptr;
  if (c->ok && !with_fastmap) {
    free(c->buf.fastmap);
    c->buf.fastmap = nullptr;
  }
}

// Groups found by the program's own matcher (both routes use it, so they
// cannot be compared with each other): every group lies inside the match.
void check_own_groups(compiled* p, const std::string& pattern, const std::string& subject,
                      int start, int found) {
  int end = static_cast<int>(p->regs.end[0]);
  size_t groups = regex_group_count(&p->buf);
  std::vector<regoff_t> starts(groups + 1), ends(groups + 1);
  // No way through may span the engine's match where the engine errs on an
  // anchor inside a group repeated with "+" ("\(^a\|x\)+" matches "aa"); the
  // groups then stay unset.
  find_groups(p->buf.own_groups, subject.c_str(), static_cast<int>(subject.size()), found, end,
              starts.data(), ends.data(), static_cast<unsigned>(groups + 1));
  for (size_t g = 1; g <= groups; ++g) {
    regoff_t s = p->regs.start[g], e = p->regs.end[g];
    if (s != starts[g] || e != ends[g] || (s < 0) != (e < 0) ||
        (s >= 0 && (s < found || s > e || e > end)))
      mismatch("own group", pattern, subject, start, static_cast<int>(g), static_cast<int>(s));
  }
}

// One planned search against the reference at the same start.
int check_search(search_plan* plan, compiled* p, compiled* r, const std::string& pattern,
                 const std::string& subject, int start, const std::string& replacement,
                 bool wants_groups) {
  const char* s = subject.c_str();
  int length = static_cast<int>(subject.size());
  int planned = regex_search_planned(plan, &p->buf, s, length, start, &p->regs);
  int reference = regex_search(&r->buf, s, length, start, length - start, &r->regs);
  if (planned != reference) mismatch("offset", pattern, subject, start, planned, reference);
  if (planned < 0) return planned;
  if (p->regs.end[0] != r->regs.end[0])
    mismatch("match end", pattern, subject, start, p->regs.end[0], r->regs.end[0]);
  if (wants_groups && p->buf.own_groups) check_own_groups(p, pattern, subject, start, planned);
  if (wants_groups) {
    size_t groups = regex_group_count(&r->buf);
    for (size_t g = 1; g <= groups; ++g) {
      if (p->regs.start[g] != r->regs.start[g] || p->regs.end[g] != r->regs.end[g])
        mismatch("group", pattern, subject, start, static_cast<int>(g), -1);
    }
  }
  if (wants_groups || !replacement_uses_groups(replacement.data(), replacement.size())) {
    if (replaced(s, replacement, &p->buf, &p->regs) != replaced(s, replacement, &r->buf, &r->regs))
      mismatch("replacement", pattern, subject, start, planned, reference);
  }
  return planned;
}

std::string call_builtin(builtin_handler handler, std::vector<std::string> texts) {
  call_arguments call(std::move(texts));
  arena out;
  arena_init(&out);
  arena_grow(&out, "", 0);
  handler(&out, call.argc(), call.argv.data());
  std::string result(arena_base(&out), arena_object_size(&out));
  arena_destroy(&out);
  return result;
}

// The three forms of the builtins over one pattern (which compiles) and one
// subject: regexp's offset, its "[\&]" and patsubst's first "<\&>".
void check_builtins_agree(const std::string& pattern, const std::string& subject) {
  std::string offset = call_builtin(qz_regexp, {"regexp", subject, pattern});
  std::string bracketed = call_builtin(qz_regexp, {"regexp", subject, pattern, "[\\&]"});
  std::string replaced = call_builtin(qz_patsubst, {"patsubst", subject, pattern, "<\\&>"});
  int at = atoi(offset.c_str());
  bool agree;
  if (at < 0) {
    agree = bracketed.empty() && replaced == subject;
  } else {
    std::string match = bracketed.size() >= 2 ? bracketed.substr(1, bracketed.size() - 2) : "";
    std::string prefix = subject.substr(0, static_cast<size_t>(at)) + "<" + match + ">";
    agree = bracketed.size() >= 2 && static_cast<size_t>(at) <= subject.size() &&
            subject.compare(static_cast<size_t>(at), match.size(), match) == 0 &&
            replaced.compare(0, prefix.size(), prefix) == 0;
  }
  if (agree) return;
  fprintf(stderr, "builtins disagree: pattern [%s] subject [%s]: regexp %s, [\\&] %s, <\\&> %s\n",
          pattern.c_str(), subject.c_str(), offset.c_str(), bracketed.c_str(), replaced.c_str());
  abort();
}

}  // namespace

extern "C" int LLVMFuzzerTestOneInput(const uint8_t* data, size_t size) {
  if (size < 1 || size > 2048) return 0;
  uint8_t flags = data[0];
  std::vector<std::string> fields = split_fields(data + 1, size - 1, 3);
  fields.resize(3);
  const std::string& pattern = fields[0];
  std::string subject = fields[1].c_str();  // the builtins see NUL-terminated texts
  const std::string& replacement = fields[2];
  if (pattern.size() > 128 || has_stacked_postfix(pattern) || repeats_back_reference(pattern))
    return 0;

  compiled p, r;
  compile(&p, pattern, true);
  compile(&r, pattern, false);
  if (p.ok != r.ok) abort();
  if (!p.ok) return 0;

  // Callers that read no group let the plan skip them; so may the fuzzer.
  bool wants_groups =
      (flags & 1) || replacement_uses_groups(replacement.data(), replacement.size());
  search_plan plan;
  plan_search(&plan, pattern.data(), pattern.size(), &p.buf, wants_groups);

  // patsubst's order: from each match's end, one byte on after an empty one.
  int length = static_cast<int>(subject.size());
  for (int offset = 0; offset <= length;) {
    int found = check_search(&plan, &p, &r, pattern, subject, offset, replacement, wants_groups);
    if (found < 0) break;
    int end = static_cast<int>(p.regs.end[0]);
    offset = end == found ? end + 1 : end;
  }
  // Then from every start position, backwards, which defeats any kept state.
  if (flags & 2) {
    for (int start = length; start >= 0; --start)
      check_search(&plan, &p, &r, pattern, subject, start, replacement, wants_groups);
  }
  release_pattern_buffer(&p.buf, &p.regs);
  release_pattern_buffer(&r.buf, &r.regs);
  // The builtins see C texts: a pattern with a NUL is another pattern there.
  if (pattern.find('\0') == std::string::npos) check_builtins_agree(pattern, subject);
  return 0;
}
