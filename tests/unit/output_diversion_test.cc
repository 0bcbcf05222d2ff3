#include <gtest/gtest.h>

#include <algorithm>
#include <random>
#include <sstream>
#include <string>
#include <vector>

#include "output/output.h"
#include "output_test_support.h"
#include "support/limits.h"
#include "support/settings.h"

using namespace output_test;

namespace {

class Diversions : public ::testing::Test {
 protected:
  void SetUp() override {
    setenv("TMPDIR", private_tmpdir(), 1);
    synclines = false;
    init_output();
  }
  void TearDown() override { release_output(); }
};

// Runs a script of space-separated steps: dN (divert), w:TEXT (write_text),
// c:TEXT (write_char per byte), n:COUNT (write_text of COUNT bytes "n"),
// uN (undivert N), u (undivert everything).
void run_script(const std::string& script) {
  std::istringstream in(script);
  std::string step;
  while (in >> step) {
    if (step[0] == 'd') {
      make_diversion(std::stoi(step.substr(1)));
    } else if (step.rfind("w:", 0) == 0) {
      write_text(step.data() + 2, step.size() - 2);
    } else if (step.rfind("n:", 0) == 0) {
      std::string text(std::stoul(step.substr(2)), 'n');
      write_text(text.data(), text.size());
    } else if (step.rfind("c:", 0) == 0) {
      for (size_t i = 2; i < step.size(); ++i) write_char(step[i]);
    } else if (step == "u") {
      undivert_everything();
    } else if (step[0] == 'u') {
      undivert_number(std::stoi(step.substr(1)));
    } else {
      FAIL() << "bad step " << step;
    }
  }
}

struct script_case {
  const char* script;
  const char* dump;    // table after the script
  const char* output;  // standard output after make_diversion(0) + undivert_everything
};

const script_case script_cases[] = {
    // Order of emission is by number, not by filling order.
    {"d3 w:C d1 c:A d2 w:B d0 w:Z", "1:mem512/1 2:mem512/1 3:mem512/1 *0", "ZABC"},
    {"d2 c:x d1 c:y d2 c:z", "1:mem512/1 2:mem512/2 *2", "yxz"},
    // Undiverting into a diversion appends to it.
    {"d2 w:B d3 w:C u2", "3:mem512/2 *3", "CB"},
    {"d2 w:B d3 w:C u2 d0 u3", "*0", "CB"},
    // The current diversion, 0, negative and unused numbers undivert nothing.
    {"d1 w:A u1", "1:mem512/1 *1", "A"},
    {"d1 w:A d0 u0 u-3 u7 w:Z", "1:mem512/1 *0", "ZA"},
    // Negative numbers discard; undiverting while discarding loses the text.
    {"d-1 w:X c:Y d0 w:Z", "*0", "Z"},
    {"d1 w:A d-1 u1 d0", "*0", ""},
    {"d-5 w:A", "*-5", ""},
    // A diversion that never got a byte is dropped when left.
    {"d1 d2", "2:empty *2", ""},
    {"d1 d2 d0", "*0", ""},
    // The largest number is a diversion like any other.
    {"d2147483647 w:big d1 w:small", "1:mem512/5 2147483647:mem512/3 *1", "smallbig"},
    // undivert_everything skips the current diversion and keeps it.
    {"d1 w:A d2 w:B d1 u", "1:mem512/2 *1", "AB"},
};

TEST_F(Diversions, ScriptTable) {
  for (const script_case& c : script_cases) {
    SCOPED_TRACE(c.script);
    std::string got;
    {
      captured_stdout cap;
      run_script(c.script);
      EXPECT_EQ(dump_diversions(), c.dump);
      make_diversion(0);
      undivert_everything();
      EXPECT_EQ(dump_diversions(), "*0");
      got = cap.text();
    }
    EXPECT_EQ(got, c.output);
    release_output();
    init_output();
  }
}

TEST_F(Diversions, SpareRecordsAreReused) {
  captured_stdout cap;
  run_script("d1 w:a d0 u1 d2 w:b d0 u2 d3 w:c d0");
  EXPECT_EQ(dump_diversions(), "3:mem512/1 *0");
  undivert_everything();
  EXPECT_EQ(cap.text(), "abc");
}

// ===========================================================================
// The memory budget

std::string pattern_text(size_t n, unsigned seed) {
  std::string s(n, '\0');
  std::mt19937 rng(seed);
  for (char& c : s) c = static_cast<char>('a' + rng() % 26);
  return s;
}

TEST_F(Diversions, BudgetBoundaryInOneDiversion) {
  const size_t budget = static_cast<size_t>(diversion_memory_budget);
  std::string text = pattern_text(budget + 1, 1);
  captured_stdout cap;
  make_diversion(1);
  write_text(text.data(), budget - 1);
  write_char(text[budget - 1]);
  EXPECT_EQ(dump_diversions(), "1:mem524288/524288 *1");
  EXPECT_EQ(diversions.buffered_total, budget);
  write_char(text[budget]);
  EXPECT_EQ(dump_diversions(), "1:file+ *1");
  EXPECT_EQ(diversions.buffered_total, 0u);
  EXPECT_TRUE(file_exists(diversion_file(1)));
  make_diversion(0);
  EXPECT_EQ(dump_diversions(), "1:file *0");
  undivert_everything();
  EXPECT_FALSE(file_exists(diversion_file(1)));
  EXPECT_EQ(cap.text(), text);
}

TEST_F(Diversions, LargerDiversionMovesWhenAnotherStarts) {
  std::string one = pattern_text(262145, 2);
  captured_stdout cap;
  make_diversion(1);
  write_text(one.data(), one.size());
  EXPECT_EQ(dump_diversions(), "1:mem524288/262145 *1");
  make_diversion(2);
  write_char('x');
  EXPECT_EQ(dump_diversions(), "1:file 2:mem512/1 *2");
  EXPECT_EQ(diversions.buffered_total, 512u);
  make_diversion(0);
  undivert_everything();
  EXPECT_EQ(cap.text(), one + "x");
}

TEST_F(Diversions, TieKeepsTheCurrentDiversion) {
  // Diversion 1 holds 262144 bytes; diversion 2 holds 131072 and asks for
  // 131072 more, which crosses the budget because diversion 3 holds a
  // buffer too.  Both counts are 262144: the current one moves.
  std::string a = pattern_text(262144, 3), b = pattern_text(262144, 4);
  captured_stdout cap;
  make_diversion(1);
  write_text(a.data(), a.size());
  make_diversion(3);
  write_char('3');
  make_diversion(2);
  write_text(b.data(), 131072);
  EXPECT_EQ(dump_diversions(), "1:mem262144/262144 2:mem131072/131072 3:mem512/1 *2");
  write_text(b.data() + 131072, 131072);
  EXPECT_EQ(dump_diversions(), "1:mem262144/262144 2:file+ 3:mem512/1 *2");
  // One byte more than the current one's count: the other one moves.
  make_diversion(4);
  write_text(b.data(), 131072);
  write_text(a.data(), 131071);
  EXPECT_EQ(dump_diversions(), "1:file 2:file 3:mem512/1 4:mem262144/262143 *4");
  make_diversion(0);
  undivert_everything();
  EXPECT_EQ(cap.text(), a + b + "3" + b.substr(0, 131072) + a.substr(0, 131071));
}

// Which diversion moves to a file when the budget is crossed: the largest
// in memory; at equal size the current one (TieKeepsTheCurrentDiversion),
// then the lowest number.  The
// cases also change sizes after a record was first seen (a record that
// grows while current, one undiverted, one already moved), which an index
// kept beside the table must follow.
TEST_F(Diversions, ChoiceOfTheDiversionToMove) {
  struct choice_case {
    const char* script;
    const char* dump;
  };
  const choice_case cases[] = {
      // Equal sizes: the lowest number, though the higher one came first.
      {"d5 n:200000 d3 n:200000 d7 c:x", "3:file 5:mem262144/200000 7:mem512/1 *7"},
      {"d4 n:200000 d9 n:200000 d2 n:200000", "2:file+ 4:mem262144/200000 9:mem262144/200000 *2"},
      // The largest, whatever its number.
      {"d3 n:150000 d5 n:200000 d7 c:x", "3:mem262144/150000 5:file 7:mem512/1 *7"},
      // The current one is the largest once its request is counted.
      {"d3 n:100000 d5 n:100000 d7 n:262144 n:1",
       "3:mem131072/100000 5:mem131072/100000 7:file+ *7"},
      // A record that grew while current again is ranked by its new size.
      {"d3 n:100 d5 n:200000 d3 n:250000 d7 c:x", "3:file 5:mem262144/200000 7:mem512/1 *7"},
      // An undiverted record is no candidate any more.
      {"d3 n:250000 d5 n:200000 d0 u3 d6 n:200000 d7 c:x",
       "5:file 6:mem262144/200000 7:mem512/1 *7"},
      // One moved already: the next crossing takes the next largest.
      {"d3 n:200000 d5 n:200000 d7 c:x d2 n:100000 d9 n:100000",
       "2:mem131072/100000 3:file 5:file 7:mem512/1 9:mem131072/100000 *9"},
  };
  for (const choice_case& c : cases) {
    SCOPED_TRACE(c.script);
    std::string dump;
    {
      captured_stdout cap;  // gtest's own reports would land in it too
      run_script(c.script);
      dump = dump_diversions();
      make_diversion(0);
      undivert_everything();
    }
    EXPECT_EQ(dump, c.dump);
    release_output();
    init_output();
  }
}

// The record the rule picks, by a walk of the whole table as the rule is
// stated: null when a write of length bytes stays within the budget.
const diversion* expected_move(size_t length) {
  const diversion* current = diversions.current_sink;
  if (!current || output_sink.stream || length <= output_sink.room) return nullptr;
  size_t used = current->capacity - output_sink.room;
  size_t wanted = current->capacity;
  while (wanted < used + length) wanted = wanted == 0 ? 512 : wanted * 2;
  if (diversions.buffered_total - current->capacity + wanted <=
      static_cast<size_t>(diversion_memory_budget))
    return nullptr;
  const diversion* chosen = current;
  size_t count = used + length;
  for (auto& entry : *diversions.table) {
    const diversion* d = entry.second;
    if (d != current && d->capacity != 0 && d->length > count) {
      chosen = d;
      count = d->length;
    }
  }
  return chosen;
}

std::vector<int> numbers_in_files() {
  std::vector<int> v;
  for (auto& entry : *diversions.table)
    if (entry.second->capacity == 0 && entry.second->length != 0) v.push_back(entry.first);
  return v;
}

// Random traffic over 60 diversions whose sizes cluster, so that ties are
// common: at every write that crosses the budget, exactly the record that
// the walk picks moves to a file.
TEST_F(Diversions, ChoiceMatchesAWalkOfTheTable) {
  // Multiples of 4096 make equal sizes common; single bytes break ties.
  const size_t lengths[] = {1, 4096, 4096, 8192};
  std::mt19937 rng(7);
  int moves = 0, ties = 0;
  std::string failure;
  {
    captured_stdout cap;  // gtest's own reports would land in it too
    for (int step = 0; step < 20000 && failure.empty(); ++step) {
      unsigned r = rng() % 100;
      if (r < 50) {
        make_diversion(static_cast<int>(rng() % 201));
        continue;
      }
      if (r < 60) {
        undivert_number(static_cast<int>(rng() % 201));
        continue;
      }
      size_t length = lengths[rng() % std::size(lengths)];
      const diversion* expected = expected_move(length);
      std::vector<int> want = numbers_in_files();
      if (expected) {
        ++moves;
        // A tie: another record in memory as large as the chosen one.
        size_t count = expected == diversions.current_sink
                           ? expected->capacity - output_sink.room + length
                           : expected->length;
        for (auto& entry : *diversions.table)
          if (entry.second != expected && entry.second != diversions.current_sink &&
              entry.second->capacity != 0 && entry.second->length == count) {
            ++ties;
            break;
          }
        if (std::find(want.begin(), want.end(), expected->number) == want.end()) {
          want.push_back(expected->number);
          std::sort(want.begin(), want.end());
        }
      }
      std::string text(length, 'x');
      write_text(text.data(), text.size());
      if (numbers_in_files() != want) failure = "step " + std::to_string(step);
    }
    make_diversion(0);
    undivert_everything();
  }
  EXPECT_EQ(failure, "");
  EXPECT_GT(moves, 200);
  EXPECT_GT(ties, 40);
}

// Random traffic over diversions 1-9 well past the budget, checked against
// strings kept in memory.  Undiverting into the current diversion and
// switching to a diversion held in a file (reopened for appending) are part
// of the mix.
TEST_F(Diversions, MatchesInMemoryReference) {
  std::vector<std::string> model(10);
  std::string stdout_model;
  std::mt19937 rng(42);
  captured_stdout cap;
  int current = 0;
  auto append = [&](const std::string& s) {
    if (current == 0)
      stdout_model += s;
    else if (current > 0)
      model[current] += s;
  };
  for (int step = 0; step < 6000; ++step) {
    unsigned r = rng() % 100;
    if (r < 15) {
      current = static_cast<int>(rng() % 11) - 1;
      make_diversion(current);
    } else if (r < 18) {
      int n = static_cast<int>(rng() % 10);
      if (n != current && n > 0) {
        if (current >= 0) append(model[n]);
        model[n].clear();
      }
      undivert_number(n);
    } else if (r < 60) {
      std::string s = pattern_text(1 + rng() % 8, step);
      for (char ch : s) write_char(ch);
      append(s);
    } else {
      std::string s = pattern_text(1 + rng() % 5000, step);
      write_text(s.data(), s.size());
      append(s);
    }
  }
  make_diversion(0);
  undivert_everything();
  for (int n = 1; n <= 9; ++n) stdout_model += model[n];
  std::string got = cap.text();
  ASSERT_EQ(got.size(), stdout_model.size());
  EXPECT_TRUE(got == stdout_model);
}

TEST_F(Diversions, CopyStreamToOutput) {
  std::string text = pattern_text(3 * copy_block_size + 17, 5);
  FILE* f = tmpfile();
  fwrite(text.data(), 1, text.size(), f);
  rewind(f);
  captured_stdout cap;
  make_diversion(4);
  copy_stream_to_output(f);
  make_diversion(-1);
  rewind(f);
  copy_stream_to_output(f);  // discarded
  fclose(f);
  make_diversion(0);
  undivert_everything();
  EXPECT_EQ(cap.text(), text);
}

// ===========================================================================
// Frozen D records

struct frozen_case {
  const char* script;
  bool spill_two;  // put 600000 bytes of "z" into diversion 2 first (a file)
  const char* expected;
};

TEST_F(Diversions, FrozenRecords) {
  const frozen_case cases[] = {
      {"d1 w:abc", true, "D1,3\nabc\nD2,600000\n<z>\nD1,0\n\n"},
      {"d1 w:abc d2", true, "D1,3\nabc\nD2,600000\n<z>\n"},
      {"", false, ""},
      {"d-1", false, "D-1,0\n\n"},
      {"d3 w:x d0", false, "D3,1\nx\nD0,0\n\n"},
  };
  for (const frozen_case& c : cases) {
    SCOPED_TRACE(c.script);
    std::string z(600000, 'z');
    if (c.spill_two) {
      make_diversion(2);
      write_text(z.data(), z.size());
      make_diversion(0);
      ASSERT_EQ(dump_diversions(), "2:file *0");
    }
    run_script(c.script);
    FILE* f = tmpfile();
    write_frozen_diversions(f);
    EXPECT_EQ(dump_diversions(), "*0");
    fflush(f);
    rewind(f);
    std::string got;
    char buf[65536];
    size_t n;
    while ((n = fread(buf, 1, sizeof buf, f)) > 0) got.append(buf, n);
    fclose(f);
    size_t at = got.find(z);
    if (at != std::string::npos) got.replace(at, z.size(), "<z>");
    EXPECT_EQ(got, c.expected);
    release_output();
    init_output();
  }
}

}  // namespace
