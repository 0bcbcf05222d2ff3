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
  bool back_references = false;  // taken as items (the matcher leaves such patterns alone)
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
        if (!ps->back_references) return -1;
        piece_node = add_operators(ps, &c, add_item(ps, start, c.i));
        break;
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

// ===========================================================================
// The work of the engine's compile
//
// Besides its program, the engine's compile builds for every node of its
// automaton the set of nodes reachable from it without reading a byte (its
// closure), and that is a cost the program's size does not show: N
// alternatives make closures of N, N - 1, ... nodes, and so do N groups
// nested in each other, so memory grows as N squared.  Where a closure runs
// into one still being computed (a repetition of something that can match
// empty, inside another) the engine does not keep it and computes it anew
// for every way that reaches it, which takes time growing exponentially with
// the nesting.  So the automaton is built here the way the engine builds it,
// and its closure computation is replayed, counting the work, until done or
// past the limit: the replay costs no more than the limit, however hostile
// the pattern.

namespace {

struct model_node {
  bool epsilon;
  bool duplicated = false;  // a copy made for a test's context
  unsigned constraint = 0;  // the tests whose context the node carries
  int origin = -1;          // what a copy was copied from
  int out[2] = {-1, -1};    // targets of an epsilon node (-1: none)
  int next_in_order = -1;   // the node numbered after this one by the engine, or -1
};

// A piece of the automaton being built: its first node in the engine's
// numbering and its last, and the targets still to be filled in (as
// 2 * node + which); entry -1 for a piece with no node (an empty
// alternative), which leads straight on.
struct model_piece {
  int entry = -1;
  int first = -1, last = -1;  // in the engine's numbering
  int first_index = 0;        // the piece's nodes are [first_index, end of its build)
  std::vector<int> holes;
};

struct automaton_model {
  std::vector<model_node> nodes;
  int add(bool epsilon, unsigned constraint = 0) {
    model_node v;
    v.epsilon = epsilon;
    v.constraint = constraint;
    nodes.push_back(v);
    return static_cast<int>(nodes.size()) - 1;
  }
  void fill(const std::vector<int>& holes, int target) {
    for (int h : holes) nodes[static_cast<size_t>(h >> 1)].out[h & 1] = target;
  }
  // Appends list b (first, last) to list a in the numbering; returns a + b.
  void join(model_piece* a, int first, int last) {
    if (first < 0) return;
    if (a->first < 0) {
      a->first = first;
    } else {
      nodes[static_cast<size_t>(a->last)].next_in_order = first;
    }
    a->last = last;
  }
};

void move_holes(std::vector<int>* to, std::vector<int>* from) {
  if (to->size() < from->size()) to->swap(*from);
  to->insert(to->end(), from->begin(), from->end());
  from->clear();
}

// The engine's automaton of a parsed pattern, as far as closures go: bytes,
// brackets and back-references are nodes that read (and so end a closure);
// anchors, group marks, alternatives and repetitions lead on without
// reading.  "X?" is an alternative of X and nothing, "X*" a node leading
// into X and on, X leading back to it, and "X+" is "X X*" with X copied.
// False when the automaton would have more than node_limit nodes.
bool build_model(const parser& ps, int root, size_t node_limit, automaton_model* m,
                 model_piece* whole) {
  std::vector<model_piece> pieces(ps.nodes.size());
  for (size_t k = 0; k < ps.nodes.size(); ++k) {
    const node& n = ps.nodes[k];
    model_piece& f = pieces[k];
    model_piece* a = n.a >= 0 ? &pieces[static_cast<size_t>(n.a)] : nullptr;
    model_piece* b = n.b >= 0 ? &pieces[static_cast<size_t>(n.b)] : nullptr;
    f.first_index = a ? a->first_index : static_cast<int>(m->nodes.size());
    switch (n.kind) {
      case node::set:
      case node::test: {
        int v = m->add(n.kind == node::test, n.kind == node::test ? 1u << n.value : 0);
        f.entry = v;
        m->join(&f, v, v);
        if (n.kind == node::test) f.holes.push_back(2 * v);
        break;
      }
      case node::empty:
        break;
      case node::concat:
        if (a->entry < 0) {
          std::swap(f.holes, b->holes);
          f.entry = b->entry;
        } else if (b->entry < 0) {
          std::swap(f.holes, a->holes);
          f.entry = a->entry;
        } else {
          m->fill(a->holes, b->entry);
          std::swap(f.holes, b->holes);
          f.entry = a->entry;
        }
        m->join(&f, a->first, a->last);
        m->join(&f, b->first, b->last);
        break;
      case node::alternation: {
        int v = m->add(true);
        m->nodes[static_cast<size_t>(v)].out[0] = a->entry;
        m->nodes[static_cast<size_t>(v)].out[1] = b->entry;
        if (a->entry < 0) f.holes.push_back(2 * v);
        if (b->entry < 0) f.holes.push_back(2 * v + 1);
        move_holes(&f.holes, &a->holes);
        move_holes(&f.holes, &b->holes);
        m->join(&f, a->first, a->last);
        m->join(&f, b->first, b->last);
        m->join(&f, v, v);
        f.entry = v;
        break;
      }
      case node::group: {
        int open = m->add(true), close = m->add(true);
        m->nodes[static_cast<size_t>(open)].out[0] = a->entry >= 0 ? a->entry : close;
        m->fill(a->holes, close);
        f.holes.push_back(2 * close);
        m->join(&f, open, open);
        m->join(&f, a->first, a->last);
        m->join(&f, close, close);
        f.entry = open;
        break;
      }
      case node::star:
      case node::optional:
      case node::plus: {
        model_piece copy;
        model_piece* body = a;
        if (n.kind == node::plus) {
          // A copy of a's nodes, with their targets and numbering moved.
          int from = a->first_index, to = static_cast<int>(m->nodes.size());
          if (static_cast<size_t>(2 * to - from) > node_limit) return false;
          int shift = to - from;
          auto moved = [&](int t) { return t < 0 ? t : t + shift; };
          for (int i = from; i < to; ++i) {
            model_node c = m->nodes[static_cast<size_t>(i)];
            c.out[0] = moved(c.out[0]);
            c.out[1] = moved(c.out[1]);
            c.next_in_order = moved(c.next_in_order);
            m->nodes.push_back(c);
          }
          copy.entry = moved(a->entry);
          copy.first = moved(a->first);
          copy.last = moved(a->last);
          if (copy.last >= 0) m->nodes[static_cast<size_t>(copy.last)].next_in_order = -1;
          for (int h : a->holes) copy.holes.push_back(h + 2 * shift);
          body = &copy;
        }
        int v = m->add(true);
        m->nodes[static_cast<size_t>(v)].out[0] = body->entry;
        if (body->entry < 0) f.holes.push_back(2 * v);
        f.holes.push_back(2 * v + 1);
        if (n.kind == node::optional) {
          move_holes(&f.holes, &body->holes);
        } else {
          m->fill(body->holes, v);
        }
        if (n.kind == node::plus) {
          m->fill(a->holes, a->entry >= 0 ? v : -1);
          m->join(&f, a->first, a->last);
          f.entry = a->entry >= 0 ? a->entry : v;
        } else {
          f.entry = v;
        }
        m->join(&f, body->first, body->last);
        m->join(&f, v, v);
        break;
      }
    }
    if (m->nodes.size() > node_limit) return false;
    if (a) a->holes = std::vector<int>();
    if (b) b->holes = std::vector<int>();
  }
  *whole = std::move(pieces[static_cast<size_t>(root)]);
  // The end of the pattern is a node of its own.
  int end = m->add(false);
  m->fill(whole->holes, end);
  if (whole->entry < 0) whole->entry = end;
  m->join(whole, end, end);
  return true;
}

// The replay of the engine's compile: its numbering of the nodes, what it
// knows of each node's closure, and the work so far.
struct replay {
  automaton_model* m = nullptr;
  size_t limit = 0;
  size_t work = 0;
  std::vector<int> number;     // per node
  std::vector<int> by_number;  // nodes in the engine's order
  enum : uint8_t { unknown, in_progress, known };
  std::vector<uint8_t> state;
  std::vector<std::vector<int>> closure;

  bool spend(size_t n) {
    work += n;
    return work <= limit;
  }
  // Targets of v in the engine's order (lower number first); count returned.
  int targets(int v, int* t) {
    const model_node& n = m->nodes[static_cast<size_t>(v)];
    if (!n.epsilon) return 0;
    int a = n.out[0], b = n.out[1];
    if (a < 0) std::swap(a, b);
    if (a < 0) return 0;
    if (b < 0 || b == a) {
      t[0] = a;
      return 1;
    }
    if (number[static_cast<size_t>(b)] < number[static_cast<size_t>(a)]) std::swap(a, b);
    t[0] = a;
    t[1] = b;
    return 2;
  }
  int copy_of(int v, unsigned constraint) {
    model_node c = m->nodes[static_cast<size_t>(v)];
    c.constraint |= constraint;
    c.duplicated = true;
    c.origin = v;
    c.out[0] = c.out[1] = -1;
    m->nodes.push_back(c);
    int copy = static_cast<int>(m->nodes.size()) - 1;
    number.push_back(static_cast<int>(by_number.size()));
    by_number.push_back(copy);
    state.push_back(unknown);
    closure.emplace_back();
    return copy;
  }
  // The newest copy of v made for constraint, found as the engine finds it:
  // by looking back over the copies.
  int find_copy(int v, unsigned constraint) {
    for (size_t k = by_number.size(); k-- > 0;) {
      const model_node& c = m->nodes[static_cast<size_t>(by_number[k])];
      if (!c.duplicated) break;
      ++work;
      if (c.origin == v && c.constraint == constraint) return by_number[k];
    }
    return -1;
  }
  void set_targets(int v, int a, int b) {
    m->nodes[static_cast<size_t>(v)].out[0] = a;
    m->nodes[static_cast<size_t>(v)].out[1] = b;
  }
  // A test carries its context into what it reaches without reading: the
  // engine copies that part of the automaton for it, as it goes (the second
  // way out of every fork copied anew each time it is passed).
  bool copy_for_test(int root) {
    struct task {
      int org, copy;
      unsigned constraint;
      bool second;  // resume a fork after its first way was copied
    };
    std::vector<task> tasks{{root, root, m->nodes[static_cast<size_t>(root)].constraint, false}};
    while (!tasks.empty()) {
      task k = tasks.back();
      tasks.pop_back();
      int org = k.org, copy = k.copy;
      unsigned constraint = k.constraint;
      for (bool second = k.second;; second = false) {
        if (!spend(1)) return false;
        int t[2];
        int count = targets(org, t);
        if (count == 0) break;
        int dest, dest_copy;
        if (count == 1) {
          dest = t[0];
          if (org == root && copy != org) {
            int r[2] = {-1, -1};
            targets(root, r);
            set_targets(copy, r[0], -1);
            break;
          }
          constraint |= m->nodes[static_cast<size_t>(org)].constraint;
          dest_copy = copy_of(dest, constraint);
          set_targets(copy, dest_copy, -1);
        } else {
          if (!second) {
            int first_copy = find_copy(t[0], constraint);
            if (first_copy < 0) {
              first_copy = copy_of(t[0], constraint);
              set_targets(copy, first_copy, -1);
              tasks.push_back({org, copy, constraint, true});
              tasks.push_back({t[0], first_copy, constraint, false});
              break;
            }
            set_targets(copy, first_copy, -1);
          }
          dest = t[1];
          dest_copy = copy_of(dest, constraint);
          m->nodes[static_cast<size_t>(copy)].out[1] = dest_copy;
        }
        org = dest;
        copy = dest_copy;
      }
    }
    return true;
  }
  void merge(std::vector<int>* into, const std::vector<int>& from, std::vector<int>* scratch) {
    work += into->size() + from.size();
    scratch->clear();
    std::set_union(into->begin(), into->end(), from.begin(), from.end(),
                   std::back_inserter(*scratch));
    into->swap(*scratch);
  }
  // Starts the closure of v: in progress, and the copies a test needs.
  bool enter(int v) {
    state[static_cast<size_t>(v)] = in_progress;
    const model_node& n = m->nodes[static_cast<size_t>(v)];
    int t[2];
    if (n.constraint && targets(v, t) > 0 && !m->nodes[static_cast<size_t>(t[0])].duplicated)
      return copy_for_test(v);
    return true;
  }
};

// Replays the engine's closure computation over the model in the engine's
// order (nodes by number, targets of a node by number); false once it has
// cost more than limit (nodes visited, copies made and looked for, and the
// sizes of the sets merged).
bool closures_within(automaton_model* m, const model_piece& whole, size_t limit) {
  replay r;
  r.m = m;
  r.limit = limit;
  r.number.assign(m->nodes.size(), 0);
  for (int v = whole.first; v >= 0; v = m->nodes[static_cast<size_t>(v)].next_in_order) {
    r.number[static_cast<size_t>(v)] = static_cast<int>(r.by_number.size());
    r.by_number.push_back(v);
  }
  r.state.assign(m->nodes.size(), replay::unknown);
  r.closure.resize(m->nodes.size());
  struct visit {
    int node;
    bool root, incomplete;
    int edge;
    std::vector<int> set;
  };
  std::vector<visit> stack;
  std::vector<int> scratch;
  // Copies made on the way are numbered last and have their turn too.
  for (size_t k = 0; k < r.by_number.size(); ++k) {
    int root = r.by_number[k];
    if (r.state[static_cast<size_t>(root)] != replay::unknown) continue;
    if (!r.enter(root)) return false;
    stack.push_back({root, true, false, 0, {root}});
    while (!stack.empty()) {
      if (!r.spend(1)) return false;
      visit& f = stack.back();
      int t[2];
      int count = r.targets(f.node, t);
      if (f.edge < count) {
        int target = t[f.edge++];
        uint8_t s = r.state[static_cast<size_t>(target)];
        if (s == replay::in_progress) {
          f.incomplete = true;
        } else if (s == replay::known) {
          r.merge(&f.set, r.closure[static_cast<size_t>(target)], &scratch);
        } else {
          if (!r.enter(target)) return false;
          stack.push_back({target, false, false, 0, {target}});
        }
        continue;
      }
      visit done = std::move(stack.back());
      stack.pop_back();
      bool kept = !(done.incomplete && !done.root);
      r.state[static_cast<size_t>(done.node)] = kept ? replay::known : replay::unknown;
      if (!stack.empty()) {
        r.merge(&stack.back().set, done.set, &scratch);
        if (!kept) stack.back().incomplete = true;
      }
      if (kept) r.closure[static_cast<size_t>(done.node)] = std::move(done.set);
    }
  }
  return true;
}

}  // namespace

bool compile_work_within(const char* pattern, size_t length, size_t limit) {
  parser ps;
  ps.back_references = true;
  int root = parse(&ps, pattern, length);
  // A pattern the walk cannot read fails to compile anyway.
  if (root < 0 || root + 1 != static_cast<int>(ps.nodes.size())) return true;
  automaton_model m;
  model_piece whole;
  if (!build_model(ps, root, limit, &m, &whole)) return false;
  return closures_within(&m, whole, limit);
}

bool compile_may_explode(const char* pattern, size_t length) {
  if (!may_repeat_a_group(pattern, length)) return false;
  parser ps;
  // A back-reference counts as an item: the engine's compile of the tests
  // around it costs the same ("\(\B\b\|$\)*$\1" took a second).
  ps.back_references = true;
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
  // Two kinds alone grow too, with the count: "\($\|\b$\|...\|\b\)*$"
  // took 0.06 s with 6 tests, 0.24 s with 8, 0.4 s with 10 and 6 s with 18.
  const int kinds = __builtin_popcount(whole.looped_kinds);
  return (whole.nested && whole.looped_tests >= 2) || kinds >= 3 ||
         (kinds == 2 && whole.looped_tests > 6);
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
