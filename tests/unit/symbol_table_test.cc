#include <gtest/gtest.h>

#include <algorithm>
#include <cstdlib>
#include <cstring>
#include <string>
#include <vector>

#include "macro/symbol.h"
#include "support/diagnostics.h"
#include "support/settings.h"

namespace {

void start_table(int buckets) {
  hashsize = buckets;
  init_symbol_table();
}

// Leaves an empty table of the default size for whatever test runs next.
class SymbolTable : public ::testing::Test {
 protected:
  void TearDown() override { start_table(509); }
};

// The whole table as text, bucket by bucket, chain order:
//   name:body   a text definition     ^  prefix: covered
//   name:~      a placeholder         +t suffix: traced
std::string dump_table() {
  std::string out;
  for_each_symbol(
      [](symbol* s, void* data) {
        std::string& o = *static_cast<std::string*>(data);
        if (!o.empty()) o += ' ';
        if (s->covered) o += '^';
        o += s->name();
        o += ':';
        o += s->value.kind == token_data_type::text ? s->value.text : "~";
        if (s->traced) o += "+t";
      },
      &out);
  return out;
}

void set_text(symbol* s, const char* body) {
  if (s->value.kind == token_data_type::text) free(const_cast<char*>(s->value.text));
  s->value.kind = token_data_type::text;
  s->value.text = strdup_or_die(body);
}

// Runs a script of space-separated operations:
//   =name:body  define (insert)     <name:body  pushdef (push)
//   >name       popdef (pop)        -name       undefine (remove_all)
//   !name       traceon (find, else insert a placeholder, then mark)
void run_script(const char* script) {
  std::string all = script;
  size_t pos = 0;
  while (pos < all.size()) {
    size_t end = all.find(' ', pos);
    if (end == std::string::npos) end = all.size();
    std::string op = all.substr(pos, end - pos);
    pos = end + 1;
    char kind = op[0];
    std::string rest = op.substr(1);
    size_t colon = rest.find(':');
    std::string name = rest.substr(0, colon);
    std::string body = colon == std::string::npos ? "" : rest.substr(colon + 1);
    switch (kind) {
      case '=':
        set_text(symbol_lookup(name.c_str(), symbol_lookup_mode::insert), body.c_str());
        break;
      case '<':
        set_text(symbol_lookup(name.c_str(), symbol_lookup_mode::push), body.c_str());
        break;
      case '>':
        EXPECT_EQ(symbol_lookup(name.c_str(), symbol_lookup_mode::pop), nullptr);
        break;
      case '-':
        EXPECT_EQ(symbol_lookup(name.c_str(), symbol_lookup_mode::remove_all), nullptr);
        break;
      case '!': {
        symbol* s = symbol_lookup(name.c_str(), symbol_lookup_mode::find);
        if (!s) s = symbol_lookup(name.c_str(), symbol_lookup_mode::insert);
        s->traced = true;
        break;
      }
      default:
        FAIL() << "bad operation " << op;
    }
  }
}

TEST_F(SymbolTable, HashVectors) {
  struct {
    const char* name;
    uint32_t hash;
    uint32_t bucket_of_509;
  } const cases[] = {
      {"a", 97u, 97u},
      {"ab", 12514u, 298u},
      {"define", 1557822091u, 105u},
      {"\xE9", 4294967273u, 332u},  // high bytes count as negative
      {"", 0u, 0u},
  };
  for (const auto& c : cases) {
    EXPECT_EQ(symbol_hash(c.name), c.hash) << c.name;
    EXPECT_EQ(symbol_hash(c.name) % 509u, c.bucket_of_509) << c.name;
  }
}

TEST_F(SymbolTable, OperationsOnOneChain) {
  struct {
    const char* script;
    const char* dump;
  } const cases[] = {
      // Chains are sorted by unsigned bytes, whatever the definition order.
      {"=b:1 =abc:2 =ab:3", "ab:3 abc:2 b:1"},
      {"=z:1 =\xE9:2 =A:3", "A:3 z:1 \xE9:2"},
      // define replaces in place; pushdef stacks, newest first.
      {"=x:1 =x:2", "x:2"},
      {"=x:1 <x:2 <x:3", "x:3 ^x:2 ^x:1"},
      {"=x:1 <x:2 =x:3", "x:3 ^x:1"},
      {"<x:1 <x:2 >x", "x:1"},
      {"<x:1 <x:2 >x >x", ""},
      {"<x:1 <x:2 >x >x >x", ""},
      {"=w:0 <x:1 <x:2 <x:3 =y:4 -x", "w:0 y:4"},
      {">nothing -nothing", ""},
      // The trace mark outlives definitions.
      {"!x =x:1", "x:1+t"},
      {"!x =x:1 <x:2", "x:2+t ^x:1+t"},
      {"!x =x:1 >x", "x:~+t"},
      {"!x <x:1 <x:2 -x", "x:~+t"},
      {"=x:1 <x:2 !x >x", "x:1+t"},
      {"!x >x =x:5", "x:5+t"},
      {"=x:1 >x", ""},
  };
  for (const auto& c : cases) {
    start_table(1);
    run_script(c.script);
    EXPECT_EQ(dump_table(), c.dump) << c.script;
  }
}

TEST_F(SymbolTable, PlaceholderIsFoundButUndefined) {
  start_table(509);
  run_script("!x =x:1 >x");
  symbol* s = symbol_lookup("x", symbol_lookup_mode::find);
  ASSERT_NE(s, nullptr);
  EXPECT_EQ(s->value.kind, token_data_type::undefined);
  EXPECT_TRUE(s->traced);
}

TEST_F(SymbolTable, InsertWhileCallsRunMakesANewSymbol) {
  start_table(1);
  run_script("=a:0 !x =x:1 <x:2 =y:3");
  symbol* old = symbol_lookup("x", symbol_lookup_mode::find);
  old->active_calls = 1;
  symbol* fresh = symbol_lookup("x", symbol_lookup_mode::insert);
  ASSERT_NE(fresh, old);
  EXPECT_EQ(fresh->value.kind, token_data_type::undefined);
  EXPECT_TRUE(fresh->traced);
  EXPECT_TRUE(old->pending_removal);
  EXPECT_EQ(old->next, nullptr);
  EXPECT_STREQ(old->value.text, "2");  // the running call still expands this
  set_text(fresh, "new");
  EXPECT_EQ(dump_table(), "a:0 x:new+t ^x:1+t y:3");
  old->active_calls = 0;
  release_symbol(old);
}

TEST_F(SymbolTable, RemoveWhileCallsRunDefersTheFree) {
  start_table(7);
  run_script("<x:1 <x:2");
  symbol* current = symbol_lookup("x", symbol_lookup_mode::find);
  current->active_calls = 2;
  EXPECT_EQ(symbol_lookup("x", symbol_lookup_mode::remove_all), nullptr);
  EXPECT_EQ(symbol_lookup("x", symbol_lookup_mode::find), nullptr);
  EXPECT_TRUE(current->pending_removal);
  EXPECT_STREQ(current->value.text, "2");
  current->active_calls = 1;
  release_symbol(current);  // another call still runs: only marked
  EXPECT_STREQ(current->name(), "x");
  current->active_calls = 0;
  release_symbol(current);
}

TEST_F(SymbolTable, VisitsBucketsInIndexOrderAndAllowsRemoval) {
  start_table(509);
  run_script("=ab:1 =define:2 =a:3 <a:4");  // buckets 298, 105, 97
  EXPECT_EQ(dump_table(), "a:4 ^a:3 define:2 ab:1");
  std::vector<std::string> seen;
  for_each_symbol(
      [](symbol* s, void* data) {
        static_cast<std::vector<std::string>*>(data)->push_back(s->name());
        if (strcmp(s->name(), "a") != 0) symbol_lookup(s->name(), symbol_lookup_mode::pop);
      },
      &seen);
  EXPECT_EQ(seen, (std::vector<std::string>{"a", "a", "define", "ab"}));
  EXPECT_EQ(dump_table(), "a:4 ^a:3");
}

// The frozen-state order: each chain from its end, after the chains are
// sorted, so that pushing the definitions in that order rebuilds the table.
TEST_F(SymbolTable, OldestFirstWalkIsEachSortedChainBackwards) {
  start_table(1);
  run_script("=b:1 =a:2 <b:3 =c:4 <a:5 <a:6");
  EXPECT_EQ(dump_table(), "a:6 ^a:5 ^a:2 b:3 ^b:1 c:4");
  std::string seen;
  for_each_symbol_oldest_first(
      [](const symbol* s, void* data) {
        std::string& o = *static_cast<std::string*>(data);
        if (!o.empty()) o += ' ';
        o += s->name();
        o += ':';
        o += s->value.text;
      },
      &seen);
  EXPECT_EQ(seen, "c:4 b:1 b:3 a:2 a:5 a:6");
  EXPECT_EQ(dump_table(), "a:6 ^a:5 ^a:2 b:3 ^b:1 c:4");  // the table is unchanged
}

TEST_F(SymbolTable, InvalidModeIsAnInternalError) {
  start_table(1);
  EXPECT_DEATH(symbol_lookup("x", static_cast<symbol_lookup_mode>(9)),
               "INTERNAL ERROR: invalid mode to symbol_lookup \\(\\)");
}

}  // namespace

namespace {

// A model of the table: per bucket, names in byte order, each with its stack
// of bodies (newest first).
std::string dump_model(const std::vector<std::pair<std::string, std::vector<std::string>>>& names,
                       int buckets) {
  std::vector<std::pair<size_t, std::string>> order;
  for (size_t i = 0; i < names.size(); i++)
    if (!names[i].second.empty())
      order.push_back(
          {symbol_hash(names[i].first.c_str()) % static_cast<uint32_t>(buckets), names[i].first});
  std::sort(order.begin(), order.end());
  std::string out;
  for (const auto& [bucket, name] : order) {
    for (const auto& entry : names)
      if (entry.first == name)
        for (size_t k = 0; k < entry.second.size(); k++) {
          if (!out.empty()) out += ' ';
          if (k) out += '^';
          out += name;
          out += ':';
          out += entry.second[k];
        }
  }
  return out;
}

// Sets a body the way the definition builtins do: in the room a symbol made
// for it keeps, or on its own when it does not fit.
void set_sized_text(const char* name, symbol_lookup_mode mode, const char* body) {
  size_t size = strlen(body) + 1;
  set_symbol_text(symbol_lookup_sized(name, mode, size), body, size);
}

// Long random runs of define, pushdef, popdef and undefine over few buckets
// must leave the chains exactly as a sorted model says, whatever order the
// names were first defined in, with bodies set either way.
void random_operations_keep_chains_in_name_order(bool sized) {
  const int buckets = 3;
  start_table(buckets);
  std::vector<std::pair<std::string, std::vector<std::string>>> model;
  for (int i = 0; i < 40; i++) model.push_back({"n" + std::to_string(i * 7919 % 1000), {}});
  uint64_t seed = 12345;
  auto next = [&seed] {
    seed = seed * 6364136223846793005ull + 1442695040888963407ull;
    return static_cast<uint32_t>(seed >> 33);
  };
  auto define = [sized](const std::string& name, symbol_lookup_mode mode, const std::string& body) {
    if (sized)
      set_sized_text(name.c_str(), mode, body.c_str());
    else
      set_text(symbol_lookup(name.c_str(), mode), body.c_str());
  };
  for (int step = 0; step < 4000; step++) {
    auto& [name, stack] = model[next() % model.size()];
    // Bodies of 1 to 4 digits and some long ones: replacements in place
    // that fit the room and that do not.
    std::string body = std::to_string(step) + std::string(next() % 8 == 0 ? 50 : 0, '+');
    switch (next() % 4) {
      case 0:
        define(name, symbol_lookup_mode::insert, body);
        if (stack.empty())
          stack.push_back(body);
        else
          stack[0] = body;
        break;
      case 1:
        define(name, symbol_lookup_mode::push, body);
        stack.insert(stack.begin(), body);
        break;
      case 2:
        symbol_lookup(name.c_str(), symbol_lookup_mode::pop);
        if (!stack.empty()) stack.erase(stack.begin());
        break;
      case 3:
        symbol_lookup(name.c_str(), symbol_lookup_mode::remove_all);
        stack.clear();
        break;
    }
    symbol* found = symbol_lookup(name.c_str(), symbol_lookup_mode::find);
    ASSERT_EQ(found ? std::string(found->value.text) : "-", stack.empty() ? "-" : stack[0]);
    if (step % 500 == 0) {
      ASSERT_EQ(dump_table(), dump_model(model, buckets)) << "step " << step;
    }
  }
  EXPECT_EQ(dump_table(), dump_model(model, buckets));
}

}  // namespace

TEST_F(SymbolTable, RandomOperationsKeepChainsInNameOrder) {
  random_operations_keep_chains_in_name_order(false);
}

TEST_F(SymbolTable, RandomOperationsWithBodiesInTheSymbolKeepChainsInNameOrder) {
  random_operations_keep_chains_in_name_order(true);
}

// One symbol's body replaced again and again: shorter and longer than the
// room it was made with, by its own text, emptied and dropped.  The
// sanitizer build checks that every replaced text is freed once, and only
// a text of its own.
TEST_F(SymbolTable, BodyReplacedInAndOutOfTheSymbolsRoom) {
  start_table(1);
  set_sized_text("x", symbol_lookup_mode::insert, "abcd");
  symbol* s = symbol_lookup("x", symbol_lookup_mode::find);
  const std::string huge(70000, 'h');  // more room than a symbol keeps
  struct {
    const char* body;  // null: the symbol's own text
    const char* want;
  } const steps[] = {
      {"ab", "ab"},
      {nullptr, "ab"},
      {"longer than the room", "longer than the room"},
      {nullptr, "longer than the room"},
      {"abcd", "abcd"},
      {"", ""},
      {huge.c_str(), huge.c_str()},
      {"q", "q"},
  };
  for (const auto& step : steps) {
    const char* body = step.body ? step.body : s->value.text;
    set_symbol_text(s, body, strlen(body) + 1);
    EXPECT_EQ(symbol_lookup("x", symbol_lookup_mode::find), s);
    EXPECT_STREQ(s->value.text, step.want);
  }
  drop_symbol_text(s);
  EXPECT_EQ(s->value.kind, token_data_type::undefined);
  set_sized_text("y", symbol_lookup_mode::push, huge.c_str());
  set_sized_text("y", symbol_lookup_mode::push, "small");
  EXPECT_EQ(dump_table().size(), strlen("x:~ y:small ^y:") + huge.size());
}

// A table that grows past the large-index size takes its new symbols from
// the pool, and long ones still from malloc: definitions of both kinds are
// replaced, stacked, popped and removed (each freed the way it was made,
// a pooled record reused by the next of its size) and every name still
// finds its newest body.
TEST_F(SymbolTable, SymbolsFromThePoolAndFromMallocLiveSideBySide) {
  start_table(509);
  const int names = 300000;  // more than a 4 MiB index holds at half load
  std::vector<std::vector<std::string>> model(names);
  auto name_of = [](int i) { return "n" + std::to_string(i); };
  for (int i = 0; i < names; i++) {
    std::string body = i % 1000 == 0 ? std::string(600, 'L') : std::to_string(i);
    set_sized_text(name_of(i).c_str(), symbol_lookup_mode::insert, body.c_str());
    model[i].push_back(body);
  }
  ASSERT_TRUE(symbol_index_large);
  EXPECT_TRUE(symbol_lookup(name_of(names - 1).c_str(), symbol_lookup_mode::find)->pooled);
  EXPECT_FALSE(symbol_lookup(name_of(names - 1000).c_str(), symbol_lookup_mode::find)->pooled);
  for (int i = 0; i < names; i += 3) {
    const std::string n = name_of(i);
    switch (i % 4) {
      case 0:
        symbol_lookup(n.c_str(), symbol_lookup_mode::remove_all);
        model[i].clear();
        break;
      case 1:
        set_sized_text(n.c_str(), symbol_lookup_mode::push, "pushed");
        model[i].insert(model[i].begin(), "pushed");
        break;
      case 2:
        symbol_lookup(n.c_str(), symbol_lookup_mode::pop);
        model[i].clear();
        break;
      case 3:
        set_sized_text(n.c_str(), symbol_lookup_mode::push, std::string(700, 'P').c_str());
        symbol_lookup(n.c_str(), symbol_lookup_mode::pop);
        break;
    }
  }
  // Names made again after the removals reuse the freed records, of
  // every size around theirs.
  for (int i = 0; i < names; i += 12) {
    const std::string body = "again" + std::string(static_cast<size_t>(i % 37), '+');
    set_sized_text(name_of(i).c_str(), symbol_lookup_mode::insert, body.c_str());
    model[i].assign(1, body);
  }
  for (int i = 0; i < names; i++) {
    symbol* s = symbol_lookup(name_of(i).c_str(), symbol_lookup_mode::find);
    ASSERT_EQ(s ? std::string(s->value.text) : "-", model[i].empty() ? "-" : model[i][0])
        << name_of(i);
  }
  // The chains, which a record too small for its name would break, still
  // hold every definition once.
  size_t want = 0;
  for (const auto& stack : model) want += stack.size();
  size_t seen = 0;
  for_each_symbol([](symbol*, void* count) { ++*static_cast<size_t*>(count); }, &seen);
  EXPECT_EQ(seen, want);
}
