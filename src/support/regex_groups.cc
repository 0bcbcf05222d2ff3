// Groups of a match found by the program's own matcher.
//
// After finding a match, the engine walks its automaton once more to recover
// the groups, and on a repeated group that can match the empty string it may
// never finish: "\(\|$\|\)*$" with the groups wanted loops forever, at
// constant memory, on any subject.  Without groups the engine's search is
// sound, so for such patterns (a "*" or "+" applied to a group whose body can
// match empty) the program asks the engine for the bounds of the match only
// and recovers the groups itself, with a matcher that cannot loop:
//
//   - the pattern is compiled to a small program of byte sets, assertions,
//     splits (first target preferred), jumps and group marks;
//   - the program runs over the match alone, all ways through it in step
//     (one list of threads per position, in order of preference), and a
//     position of the program is taken at most once per subject position,
//     so the work is bounded by the program's size times the match's length
//     and an empty repetition ends where it would begin again;
//   - of the ways that end exactly at the match's end, the most preferred
//     gives the groups: alternatives in order, repetitions greedy, a repeated
//     group holding its last repetition.
//
// What one byte matches is asked of the engine itself (".", brackets, "\w"
// and its kin, and the word characters the word assertions look at), so the
// only thing decided here is which way through the pattern the groups
// follow.  Patterns with back-references are left to the engine: it recovers
// their groups by backtracking, which is sound.

#include "support/regex_groups.h"

#include <algorithm>
#include <cstdint>
#include <cstring>
#include <vector>

#include "support/regex_pieces.h"

using namespace pattern_walk;

namespace {

// ===========================================================================
// The program

enum class op : uint8_t { byte_set, assertion, split, jump, repeat, open_group, save, match };

enum class assertion : uint8_t {
  line_start,
  line_end,
  subject_start,
  subject_end,
  word_boundary,
  not_word_boundary,
  word_start,
  word_end
};

struct instruction {
  op code;
  assertion test;  // op::assertion
  int x;           // byte_set: set; split, jump, repeat: target; open_group, save: slot
  int y;           // split: the other target; repeat: where it ends; open_group: seen slot
  int z;           // repeat: seen slot of the group repeated, or -1
};

struct byte_set {
  uint64_t bits[4];
  bool has(unsigned char c) const { return bits[c >> 6] >> (c & 63) & 1; }
  void add(unsigned char c) { bits[c >> 6] |= uint64_t{1} << (c & 63); }
};

// ===========================================================================
// Parse: a tree whose nodes are numbered children first

struct node {
  enum kind_t { set, test, empty, concat, alternation, group, star, plus, optional } kind;
  int a = -1, b = -1;  // children: concat and alternation both, the rest a
  int value = 0;       // set: byte set; test: assertion; group: number
  bool nullable = false;
  bool opens_with_test = false;  // some way into it meets an assertion before a byte
  int size = 0;                  // instructions it compiles to
  int where = 0;                 // index of its first instruction
};

struct item_span {
  size_t start, end;  // in the pattern
};

struct parser {
  std::vector<node> nodes;
  std::vector<item_span> items;
  bool loops_on_empty = false;  // a "*" or "+" repeats something that can match empty
  int groups = 0;
};

int add_node(parser* ps, node n) {
  ps->nodes.push_back(n);
  return static_cast<int>(ps->nodes.size()) - 1;
}

int add_pair(parser* ps, node::kind_t kind, int a, int b) {
  if (a < 0) return b;
  if (b < 0) return a;
  node n{kind, a, b};
  n.nullable = kind == node::concat ? ps->nodes[a].nullable && ps->nodes[b].nullable
                                    : ps->nodes[a].nullable || ps->nodes[b].nullable;
  return add_node(ps, n);
}

// The set of bytes one item of the pattern matches, as the engine sees it.
byte_set engine_byte_set(const char* item, size_t length) {
  byte_set s{};
  pattern_buffer probe;
  prepare_pattern_buffer(&probe, nullptr);
  if (regex_compile(item, length, &probe)) return s;  // cannot happen: the whole compiled
  for (int c = 0; c < 256; ++c) {
    char subject = static_cast<char>(c);
    if (regex_search(&probe, &subject, 1, 0, 0, nullptr) == 0) s.add(static_cast<unsigned char>(c));
  }
  regex_release(&probe);
  return s;
}

// The bytes an item matches are asked of the engine only once the pattern is
// known to need this matcher: asking compiles the item, and compiling a
// pattern asks whether it needs this matcher.
int add_item(parser* ps, size_t start, size_t end) {
  ps->items.push_back({start, end});
  node n{node::set};
  n.value = static_cast<int>(ps->items.size()) - 1;
  return add_node(ps, n);
}

byte_set item_byte_set(const char* p, const item_span& item) {
  char c = p[item.start];
  if (c == '.' || c == '[' || (c == '\\' && p[item.start + 1] && strchr("wWsS", p[item.start + 1])))
    return engine_byte_set(p + item.start, item.end - item.start);
  byte_set s{};
  s.add(static_cast<unsigned char>(c == '\\' ? p[item.start + 1] : c));
  return s;
}

int add_test(parser* ps, const char* p, size_t start) {
  static const char letters[] = "^$`'bB<>";
  static_assert(sizeof letters - 1 == static_cast<size_t>(assertion::word_end) + 1,
                "one letter per assertion, in the order of the assertions");
  char c = p[start] == '\\' ? p[start + 1] : p[start];
  node n{node::test};
  n.value = static_cast<int>(strchr(letters, c) - letters);
  n.nullable = true;
  return add_node(ps, n);
}

// Wraps the operand in the run of postfix operators at the cursor.
int add_operators(parser* ps, pattern_cursor* c, int operand) {
  for (; c->i < c->n && is_postfix_operator(c->p[c->i]); ++c->i) {
    char o = c->p[c->i];
    node n{o == '*' ? node::star : o == '+' ? node::plus : node::optional, operand};
    bool inner_nullable = ps->nodes[operand].nullable;
    if (o != '?' && inner_nullable) ps->loops_on_empty = true;
    n.nullable = o != '+' || inner_nullable;
    operand = add_node(ps, n);
  }
  return operand;
}

// One open group (or the whole pattern) while it is read.
struct frame {
  int number;         // 0: the whole pattern
  int branches = -1;  // the alternatives before the current one
  int current = -1;   // the current alternative so far (-1: empty)
};

int close_branches(parser* ps, frame* f) {
  int branch = f->current;
  if (branch < 0) {
    node n{node::empty};
    n.nullable = true;
    branch = add_node(ps, n);
  }
  return f->branches < 0 ? branch : add_pair(ps, node::alternation, f->branches, branch);
}

// Root of the tree, or -1 for a pattern left to the engine.
int parse(parser* ps, const char* p, size_t n) {
  std::vector<frame> open{frame{0}};
  pattern_cursor c{p, n};
  while (c.i < n) {
    size_t start = c.i;
    frame* f = &open.back();
    int piece_node;
    switch (next_piece(&c)) {
      case piece::item:
        piece_node = add_operators(ps, &c, add_item(ps, start, c.i));
        break;
      case piece::anchor:
        piece_node = add_test(ps, p, start);
        break;
      case piece::group_open:
        open.push_back(frame{++ps->groups});
        continue;
      case piece::group_close: {
        if (open.size() < 2) return -1;
        node g{node::group, close_branches(ps, f)};
        g.value = f->number;
        g.nullable = ps->nodes[g.a].nullable;
        open.pop_back();
        f = &open.back();
        piece_node = add_operators(ps, &c, add_node(ps, g));
        break;
      }
      case piece::branch:
        f->branches = close_branches(ps, f);
        f->current = -1;
        continue;
      case piece::back_reference:
      case piece::broken:
        return -1;
    }
    f->current = add_pair(ps, node::concat, f->current, piece_node);
  }
  if (open.size() != 1) return -1;
  return close_branches(ps, &open.back());
}

// ===========================================================================
// Compile: sizes children first, places parents first, then emits

int node_size(const std::vector<node>& nodes, const node& n) {
  int sa = n.a >= 0 ? nodes[n.a].size : 0;
  int sb = n.b >= 0 ? nodes[n.b].size : 0;
  switch (n.kind) {
    case node::set:
    case node::test:
      return 1;
    case node::empty:
      return 0;
    case node::concat:
      return sa + sb;
    case node::alternation:
      return sa + sb + 2;  // split, a, jump past b, b
    case node::group:
    case node::star:
      return sa + 2;  // save a save; split a repeat
    case node::plus:
    case node::optional:
      return sa + 1;  // a split; split a
  }
  return 0;
}

// Slot of a group's flag "had matched before this repetition": after the
// two marks of every group.
int seen_slot(int groups, const node& group) {
  return 2 * groups + group.value - 1;
}

// Places the children of n and writes n's own instructions.
void emit(std::vector<node>& nodes, const node& n, int groups, std::vector<instruction>& code) {
  int p = n.where;
  int sa = n.a >= 0 ? nodes[n.a].size : 0;
  auto put = [&](int at, op o, int x, int y, int z = -1) {
    code[at] = instruction{o, assertion{}, x, y, z};
  };
  switch (n.kind) {
    case node::set:
      put(p, op::byte_set, n.value, 0);
      return;
    case node::test:
      code[p] = instruction{op::assertion, static_cast<assertion>(n.value), 0, 0, 0};
      return;
    case node::empty:
      return;
    case node::concat:
      nodes[n.a].where = p;
      nodes[n.b].where = p + sa;
      return;
    case node::alternation:
      // An empty first alternative gives way to a second that is not, as
      // in the engine, whose empty alternative leads past the alternation.
      if (nodes[n.a].kind == node::empty && nodes[n.b].kind != node::empty &&
          !nodes[n.b].opens_with_test)
        put(p, op::split, p + 2 + sa, p + 1);
      else
        put(p, op::split, p + 1, p + 2 + sa);
      nodes[n.a].where = p + 1;
      put(p + 1 + sa, op::jump, n.where + n.size, 0);
      nodes[n.b].where = p + 2 + sa;
      return;
    case node::group:
      put(p, op::open_group, 2 * (n.value - 1), seen_slot(groups, n));
      nodes[n.a].where = p + 1;
      put(p + 1 + sa, op::save, 2 * (n.value - 1) + 1, 0);
      return;
    case node::star:
      put(p, op::split, p + 1, p + 2 + sa);
      nodes[n.a].where = p + 1;
      put(p + 1 + sa, op::repeat, p, p + 2 + sa,
          nodes[n.a].kind == node::group ? seen_slot(groups, nodes[n.a]) : -1);
      return;
    case node::plus:
      nodes[n.a].where = p;
      put(p + sa, op::split, p, p + sa + 1);
      return;
    case node::optional:
      put(p, op::split, p + 1, p + 1 + sa);
      nodes[n.a].where = p + 1;
      return;
  }
}

}  // namespace

// ===========================================================================
// The matcher

struct group_program {
  std::vector<instruction> code;  // ends with op::match
  std::vector<byte_set> sets;
  byte_set word;  // bytes "\w" matches, for the word assertions
  int groups;
  int slots;                 // per group: start, end, and whether it had matched
  bool finds_match = false;  // the engine's own search is not to be trusted either

  // Scratch of find_groups, kept between searches.
  struct entry {
    int pc;  // where to go on, or -1: restore the slot
    int slot;
    regoff_t value;  // the slot's value to restore
  };
  std::vector<entry> pending;
  std::vector<uint32_t> seen;  // per instruction: the step that last took it
  uint32_t step = 0;
  std::vector<int> pcs[2];
  std::vector<regoff_t> marks[2];  // slots per thread, in thread order
  std::vector<regoff_t> work;
};

namespace {

bool holds(const group_program* g, assertion t, const char* s, int length, int pos) {
  bool before = pos > 0 && g->word.has(static_cast<unsigned char>(s[pos - 1]));
  bool after = pos < length && g->word.has(static_cast<unsigned char>(s[pos]));
  switch (t) {
    case assertion::line_start:
      return pos == 0 || s[pos - 1] == '\n';
    case assertion::line_end:
      return pos == length || s[pos] == '\n';
    case assertion::subject_start:
      return pos == 0;
    case assertion::subject_end:
      return pos == length;
    case assertion::word_boundary:
      return before != after;
    case assertion::not_word_boundary:
      return before == after;
    case assertion::word_start:
      return !before && after;
    case assertion::word_end:
      return before && !after;
  }
  return false;
}

void next_step(group_program* g) {
  if (++g->step == 0) {  // wrapped: forget every mark
    std::fill(g->seen.begin(), g->seen.end(), 0);
    g->step = 1;
  }
}

// Adds to list the threads that reach a byte set or the end from pc at pos,
// most preferred first, each with its own copy of the group marks.
void add_threads(group_program* g, int list, int pc0, const regoff_t* marks, const char* s,
                 int length, int pos) {
  g->work.assign(marks, marks + g->slots);
  g->pending.clear();
  g->pending.push_back({pc0, 0, 0});
  while (!g->pending.empty()) {
    group_program::entry e = g->pending.back();
    g->pending.pop_back();
    if (e.pc < 0) {
      g->work[e.slot] = e.value;
      continue;
    }
    for (int pc = e.pc; g->seen[pc] != g->step;) {
      g->seen[pc] = g->step;
      const instruction& in = g->code[pc];
      if (in.code == op::jump) {
        pc = in.x;
      } else if (in.code == op::repeat) {
        // Back at the start of a "*" at the same position: this repetition
        // matched empty, and it counts (as the engine counts it), but it is
        // the last.
        if (g->seen[in.x] != g->step) {
          pc = in.x;
        } else if (in.z >= 0 && g->work[in.z]) {
          break;  // an empty repetition after a match of the group is undone
        } else {
          pc = in.y;
        }
      } else if (in.code == op::split) {
        g->pending.push_back({in.y, 0, 0});
        pc = in.x;
      } else if (in.code == op::open_group) {
        g->pending.push_back({-1, in.y, g->work[in.y]});
        g->pending.push_back({-1, in.x, g->work[in.x]});
        g->work[in.y] = g->work[in.x] >= 0 && g->work[in.x + 1] >= 0;
        g->work[in.x] = pos;
        ++pc;
      } else if (in.code == op::save) {
        g->pending.push_back({-1, in.x, g->work[in.x]});
        g->work[in.x] = pos;
        ++pc;
      } else if (in.code == op::assertion) {
        if (!holds(g, in.test, s, length, pos)) break;
        ++pc;
      } else {
        g->pcs[list].push_back(pc);
        g->marks[list].insert(g->marks[list].end(), g->work.begin(), g->work.end());
        break;
      }
    }
  }
}

// Whether some "\)" is followed by an operator: no pattern without one
// repeats a group, so most patterns need no parse to be told apart.
bool may_repeat_a_group(const char* p, size_t n) {
  for (size_t i = 0; i + 2 < n; ++i) {
    if (p[i] != '\\') continue;
    if (p[i + 1] == ')' && is_postfix_operator(p[i + 2])) return true;
    ++i;
  }
  return false;
}

}  // namespace

bool compile_may_explode(const char* pattern, size_t length) {
  if (!may_repeat_a_group(pattern, length)) return false;
  parser ps;
  int root = parse(&ps, pattern, length);
  if (root < 0 || root + 1 != static_cast<int>(ps.nodes.size()) || !ps.loops_on_empty) return false;
  // Per node, children first: the tests inside it (count, and kinds as a
  // mask); the same for the tests inside its outermost repetitions of
  // something that can match empty; whether it holds such a repetition, and
  // one such inside another.
  struct tally {
    int tests = 0, looped_tests = 0;
    unsigned kinds = 0, looped_kinds = 0;
    bool has_loop = false, nested = false;
  };
  std::vector<tally> t(ps.nodes.size());
  for (size_t k = 0; k < ps.nodes.size(); ++k) {
    const node& n = ps.nodes[k];
    tally& m = t[k];
    for (int child : {n.a, n.b}) {
      if (child < 0) continue;
      const tally& c = t[child];
      m.tests += c.tests;
      m.kinds |= c.kinds;
      m.looped_tests += c.looped_tests;
      m.looped_kinds |= c.looped_kinds;
      m.has_loop |= c.has_loop;
      m.nested |= c.nested;
    }
    if (n.kind == node::test) {
      m.tests = 1;
      m.kinds = 1u << n.value;
    }
    // The engine compiles "X+" as "X X*": the tests inside count twice.
    if (n.kind == node::plus) m.tests = std::min(2 * m.tests, 1 << 20);
    if ((n.kind == node::star || n.kind == node::plus) && ps.nodes[n.a].nullable) {
      m.nested |= t[n.a].has_loop;
      m.has_loop = true;
      m.looped_tests = m.tests;
      m.looped_kinds = t[n.a].kinds;
    }
  }
  const tally& whole = t[root];
  return (whole.nested && whole.looped_tests >= 2) || __builtin_popcount(whole.looped_kinds) >= 3;
}

namespace {

bool plus_repeats_a_test(const parser& ps) {
  std::vector<char> holds_test(ps.nodes.size());
  for (size_t k = 0; k < ps.nodes.size(); ++k) {
    const node& n = ps.nodes[k];
    bool test = n.kind == node::test;
    for (int child : {n.a, n.b}) test = test || (child >= 0 && holds_test[child]);
    holds_test[k] = test;
    if (n.kind == node::plus && holds_test[n.a]) return true;
  }
  return false;
}

}  // namespace

group_program* compile_group_program(const char* pattern, size_t length, bool always) {
  if (!always && !may_repeat_a_group(pattern, length) && !has_escape_of(pattern, length, "B"))
    return nullptr;
  parser ps;
  int root = parse(&ps, pattern, length);
  // Every node hangs below the last one made, which is the root.
  if (root < 0 || root + 1 != static_cast<int>(ps.nodes.size())) return nullptr;
  // The engine also errs on "\B" after a repetition ("b*\B" in "ab" matched
  // at the end, where a word ends).
  bool not_boundary = false;
  for (const node& n : ps.nodes)
    not_boundary |=
        n.kind == node::test && n.value == static_cast<int>(assertion::not_word_boundary);
  bool finds_match = not_boundary || plus_repeats_a_test(ps);
  if (!(ps.loops_on_empty || always || finds_match)) return nullptr;
  for (node& n : ps.nodes) {
    n.size = node_size(ps.nodes, n);
    const node* a = n.a >= 0 ? &ps.nodes[n.a] : nullptr;
    const node* b = n.b >= 0 ? &ps.nodes[n.b] : nullptr;
    switch (n.kind) {
      case node::test:
        n.opens_with_test = true;
        break;
      case node::concat:
        n.opens_with_test = a->opens_with_test || (a->nullable && b->opens_with_test);
        break;
      case node::alternation:
        n.opens_with_test = a->opens_with_test || b->opens_with_test;
        break;
      case node::group:
      case node::star:
      case node::plus:
      case node::optional:
        n.opens_with_test = a->opens_with_test;
        break;
      default:
        break;
    }
  }
  auto* g = new group_program;
  g->code.resize(static_cast<size_t>(ps.nodes[root].size) + 1);
  ps.nodes[root].where = 0;
  // Parents come after their children, so placing from the last node down
  // gives every node its place before its own instructions are written.
  for (size_t k = ps.nodes.size(); k-- > 0;) emit(ps.nodes, ps.nodes[k], ps.groups, g->code);
  g->code.back() = instruction{op::match, assertion{}, 0, 0, 0};
  for (const item_span& item : ps.items) g->sets.push_back(item_byte_set(pattern, item));
  g->word = engine_byte_set("\\w", 2);
  g->groups = ps.groups;
  g->slots = 3 * ps.groups;
  g->seen.assign(g->code.size(), 0);
  g->finds_match = finds_match;
  return g;
}

bool find_groups(group_program* g, const char* s, int length, int start, int end, regoff_t* starts,
                 regoff_t* ends, unsigned count) {
  for (unsigned i = 1; i < count; ++i) starts[i] = ends[i] = -1;
  std::vector<regoff_t> none(static_cast<size_t>(g->slots), -1);
  int current = 0;
  g->pcs[0].clear();
  g->marks[0].clear();
  next_step(g);
  add_threads(g, 0, 0, none.data(), s, length, start);
  for (int pos = start; pos < end && !g->pcs[current].empty(); ++pos) {
    int next = 1 - current;
    g->pcs[next].clear();
    g->marks[next].clear();
    next_step(g);
    unsigned char c = static_cast<unsigned char>(s[pos]);
    for (size_t t = 0; t < g->pcs[current].size(); ++t) {
      const instruction& in = g->code[g->pcs[current][t]];
      if (in.code != op::byte_set || !g->sets[in.x].has(c)) continue;
      // The marks are copied first: adding may grow the other list only.
      add_threads(g, next, g->pcs[current][t] + 1, g->marks[current].data() + t * g->slots, s,
                  length, pos + 1);
    }
    current = next;
    if (pos + 1 == end) break;
  }
  std::vector<int>& threads = g->pcs[current];
  for (size_t t = 0; t < threads.size(); ++t) {
    if (g->code[threads[t]].code != op::match) continue;
    const regoff_t* m = g->marks[current].data() + t * g->slots;
    for (unsigned k = 1; k < count && static_cast<int>(k) <= g->groups; ++k) {
      // A group whose mark was left half set by a repetition that went on
      // elsewhere took no part in the match.
      if (m[2 * k - 2] < 0 || m[2 * k - 1] < 0) continue;
      starts[k] = m[2 * k - 2];
      ends[k] = m[2 * k - 1];
    }
    return true;
  }
  return false;
}

bool finds_own_match(const group_program* g) {
  return g && g->finds_match;
}

int find_match(group_program* g, const char* s, int length, int start, int range, int* end) {
  std::vector<regoff_t> none(static_cast<size_t>(g->slots), -1);
  for (int from = start; from <= start + range && from <= length; ++from) {
    // Every way through in step; the last position where one ends is the
    // longest match from here.
    int longest = -1;
    int current = 0;
    g->pcs[0].clear();
    g->marks[0].clear();
    next_step(g);
    add_threads(g, 0, 0, none.data(), s, length, from);
    for (int pos = from;; ++pos) {
      std::vector<int>& threads = g->pcs[current];
      for (int pc : threads) {
        if (g->code[pc].code == op::match) longest = pos;
      }
      if (pos == length || threads.empty()) break;
      int next = 1 - current;
      g->pcs[next].clear();
      g->marks[next].clear();
      next_step(g);
      unsigned char c = static_cast<unsigned char>(s[pos]);
      for (size_t t = 0; t < threads.size(); ++t) {
        const instruction& in = g->code[threads[t]];
        if (in.code != op::byte_set || !g->sets[in.x].has(c)) continue;
        add_threads(g, next, threads[t] + 1, none.data(), s, length, pos + 1);
      }
      current = next;
    }
    if (longest >= 0) {
      *end = longest;
      return from;
    }
  }
  return -1;
}

void free_group_program(group_program* g) {
  delete g;
}

// ===========================================================================
// Whole matches of a subject that grows a byte at a time
//
// The longest match from the start of a subject ends at its end exactly when
// some way through the pattern spans the whole subject, so a reader asking
// that after every byte needs only which positions of the program are
// reached, not which way is preferred: the positions waiting for the next
// byte are the whole state, and each byte costs one pass over the program
// instead of a search over everything read so far.  An assertion sees the
// bytes on both sides of its place, so the ways past the subject's last byte
// are followed only once the byte after it is offered: once with that byte
// after them, to go on, and once as at the end of the subject, to tell
// whether the longer subject matches whole.

struct prefix_matcher {
  group_program* program;
  std::vector<int> waiting;  // positions just past the byte sets that took the last byte
  std::vector<int> ready;    // byte sets reached from waiting (scratch)
  std::vector<int> taken;    // positions past those that took the offered byte (scratch)
  std::vector<int> stack;
  unsigned char last = 0;  // the subject's last byte
  ptrdiff_t length = 0;
  ptrdiff_t longest = -1;  // end of the longest match at 0 found before the end
  ptrdiff_t refused = -1;  // the same, for the subject and the byte last refused
};

namespace {

// Follows every way from the positions in from, at a place of the subject
// between the bytes before and after it (-1: none), and puts the byte sets
// reached into to (null: only looks for the match); true when the match is
// reached.
bool follow(prefix_matcher* m, const std::vector<int>& from, int before, int after,
            std::vector<int>* to) {
  group_program* g = m->program;
  // The two bytes around the place are all an assertion may look at.
  char around[2];
  int length = 0, pos = 0;
  if (before >= 0) {
    around[length++] = static_cast<char>(before);
    pos = 1;
  }
  if (after >= 0) around[length++] = static_cast<char>(after);
  next_step(g);
  m->stack.clear();
  auto visit = [&](int pc) {
    if (g->seen[pc] == g->step) return;
    g->seen[pc] = g->step;
    m->stack.push_back(pc);
  };
  for (int pc : from) visit(pc);
  bool matched = false;
  while (!m->stack.empty()) {
    int pc = m->stack.back();
    m->stack.pop_back();
    const instruction& in = g->code[pc];
    switch (in.code) {
      case op::byte_set:
        if (to) to->push_back(pc);
        break;
      case op::match:
        matched = true;
        if (!to) return true;
        break;
      case op::jump:
        visit(in.x);
        break;
      case op::split:
      case op::repeat:
        // Whether a repetition that matched empty counts decides the groups
        // only: the way out of it is also the way past its start.
        visit(in.x);
        visit(in.y);
        break;
      case op::open_group:
      case op::save:
        visit(pc + 1);
        break;
      case op::assertion:
        if (holds(g, in.test, around, length, pos)) visit(pc + 1);
        break;
    }
  }
  return matched;
}

// Positions past the byte sets in ready that take c.
void take(const group_program* g, const std::vector<int>& ready, unsigned char c,
          std::vector<int>* out) {
  out->clear();
  for (int pc : ready) {
    if (g->sets[g->code[pc].x].has(c)) out->push_back(pc + 1);
  }
}

}  // namespace

prefix_matcher* compile_prefix_matcher(const char* pattern, size_t length) {
  // The program follows the pattern the engine compiled.
  std::vector<char> collapsed(length);
  length = collapse_postfix_runs(pattern, length, collapsed.data());
  group_program* g = compile_group_program(collapsed.data(), length, true);
  if (!g) return nullptr;
  auto* m = new prefix_matcher;
  m->program = g;
  // No position is listed twice, so nothing grows once reading starts.
  for (std::vector<int>* v : {&m->waiting, &m->ready, &m->taken, &m->stack})
    v->reserve(g->code.size());
  return m;
}

void prefix_start(prefix_matcher* m, unsigned char first) {
  m->waiting.assign(1, 0);
  m->ready.clear();
  m->longest = follow(m, m->waiting, -1, first, &m->ready) ? 0 : -1;
  take(m->program, m->ready, first, &m->waiting);
  m->last = first;
  m->length = 1;
  m->refused = -1;
}

bool prefix_extend(prefix_matcher* m, unsigned char byte) {
  m->ready.clear();
  ptrdiff_t longest = follow(m, m->waiting, m->last, byte, &m->ready) ? m->length : m->longest;
  take(m->program, m->ready, byte, &m->taken);
  if (m->taken.empty() || !follow(m, m->taken, byte, -1, nullptr)) {
    m->refused = longest;
    return false;
  }
  m->waiting.swap(m->taken);
  m->last = byte;
  ++m->length;
  m->longest = longest;
  return true;
}

ptrdiff_t prefix_refused_match_end(const prefix_matcher* m) {
  return m->refused;
}

void free_prefix_matcher(prefix_matcher* m) {
  if (!m) return;
  free_group_program(m->program);
  delete m;
}
