// Benchmark workload generator.  Writes every workload at a size scale into
// a directory, with the expected output's size and checksum computed from
// what each workload means (not by running any macro processor).
//
//   qz_bench_gen OUTDIR SCALE      write the workloads
//   qz_bench_gen --hash FILE       print "SIZE CHECKSUM" of a file (or - for stdin)
//   qz_bench_gen --hash-squeezed FILE   the same with all blanks left out
//
// The random generator has a fixed seed and its own arithmetic, so the same
// bytes come out on every run and machine.
#include <regex.h>
#include <sys/resource.h>
#include <sys/stat.h>
#include <sys/wait.h>
#include <time.h>
#include <unistd.h>

#include <cinttypes>
#include <cstdint>
#include <cstdio>
#include <cstdlib>
#include <cstring>
#include <string>
#include <vector>

namespace {

// ===========================================================================
// Determinism: splitmix64 and FNV-1a

struct rng {
  uint64_t state;
  uint64_t next() {
    uint64_t z = (state += 0x9E3779B97F4A7C15ull);
    z = (z ^ (z >> 30)) * 0xBF58476D1CE4E5B9ull;
    z = (z ^ (z >> 27)) * 0x94D049BB133111EBull;
    return z ^ (z >> 31);
  }
  uint32_t below(uint32_t n) { return static_cast<uint32_t>(next() % n); }
};

struct checksum {
  uint64_t hash = 0xcbf29ce484222325ull;
  uint64_t size = 0;
  void add(const char* p, size_t n) {
    for (size_t i = 0; i < n; ++i) {
      hash ^= static_cast<unsigned char>(p[i]);
      hash *= 0x100000001b3ull;
    }
    size += n;
  }
  void add(const std::string& s) { add(s.data(), s.size()); }
};

// An output file that also feeds the expected-output checksum when asked.
struct sink {
  FILE* f = nullptr;
  void open(const std::string& path) {
    f = fopen(path.c_str(), "wb");
    if (!f) {
      perror(path.c_str());
      exit(1);
    }
  }
  void put(const std::string& s) { fwrite(s.data(), 1, s.size(), f); }
  void close() { fclose(f); }
};

// ===========================================================================
// English-like prose that no macro processor treats specially

const char* const syllables[] = {"ka",  "lo",  "mer", "tan", "vi",  "sor", "pel", "ud",
                                 "ri",  "nom", "bea", "chu", "fa",  "gil", "ho",  "jen",
                                 "ost", "ty",  "wa",  "zel", "pri", "dun", "mo",  "sk",
                                 "ae",  "bri", "co",  "ver", "lin", "tes", "ga",  "ple"};

// Words the processors would take for something other than text.
const char* const reserved[] = {
    "__file__",  "__line__",  "__program__", "builtin",  "changecom", "changequote", "changeword",
    "debugmode", "debugfile", "decr",        "define",   "defn",      "divert",      "divnum",
    "dnl",       "dumpdef",   "errprint",    "esyscmd",  "eval",      "format",      "ifdef",
    "ifelse",    "include",   "incr",        "index",    "indir",     "len",         "qzexit",
    "qzwrap",    "maketemp",  "mkstemp",     "patsubst", "popdef",    "pushdef",     "regexp",
    "shift",     "sinclude",  "substr",      "syscmd",   "sysval",    "traceoff",    "traceon",
    "translit",  "undefine",  "undivert",    "os2",      "unix",      "linux",       "i386",
    "defined"};

struct prose {
  rng r{20261222};
  std::vector<std::string> words;
  int column = 0;
  int sentence_left = 0;
  int lines_left_in_paragraph = 5;

  prose() {
    rng wr{7};
    while (words.size() < 3000) {
      std::string w;
      int n = 1 + static_cast<int>(wr.below(3));
      for (int i = 0; i < n; ++i) w += syllables[wr.below(sizeof syllables / sizeof *syllables)];
      bool bad = false;
      for (const char* rw : reserved) bad |= w == rw;
      if (!bad) words.push_back(w);
    }
  }

  // Appends one word with its punctuation and line breaks to out.
  void word(std::string* out, const std::string& w, bool punctuate = true) {
    if (column + w.size() + 2 > 72) {
      *out += '\n';
      column = 0;
      if (--lines_left_in_paragraph == 0) {
        *out += '\n';
        lines_left_in_paragraph = 3 + static_cast<int>(r.below(6));
      }
    } else if (column > 0) {
      *out += ' ';
      ++column;
    }
    *out += w;
    column += static_cast<int>(w.size());
    if (!punctuate) return;
    if (--sentence_left <= 0) {
      static const char ends[] = ".?!";
      *out += ends[r.below(10) < 8 ? 0 : 1 + r.below(2)];
      ++column;
      sentence_left = 6 + static_cast<int>(r.below(14));
    } else if (r.below(12) == 0) {
      static const char marks[] = ",;:";
      *out += marks[r.below(10) < 7 ? 0 : 1 + r.below(2)];
      ++column;
    }
  }

  std::string plain_word() {
    if (r.below(40) == 0) return std::to_string(r.below(100000));
    std::string w = words[r.below(static_cast<uint32_t>(words.size()))];
    if (sentence_left <= 0 || r.below(30) == 0) w[0] = static_cast<char>(w[0] - 'a' + 'A');
    return w;
  }

  // Ends the text with a newline.
  void finish(std::string* out) {
    if (column > 0) *out += '\n';
    column = 0;
  }
};

// ===========================================================================
// Workloads

struct writer {
  std::string dir;
  double scale;
  FILE* manifest;

  std::string path(const std::string& name) { return dir + "/" + name; }
  size_t bytes(double mb) { return static_cast<size_t>(mb * scale * 1e6); }

  void expect(const std::string& name, const checksum& c) {
    FILE* f = fopen(path(name + ".expect").c_str(), "w");
    fprintf(f, "%" PRIu64 " %016" PRIx64 "\n", c.size, c.hash);
    fclose(f);
  }
  void record(const char* line) { fprintf(manifest, "%s\n", line); }
  // Records a workload's expected output and lists it in the manifest.
  void finish(const std::string& name, const checksum& c) {
    expect(name, c);
    record(name.c_str());
  }
};

void passthrough(writer& w) {
  prose p;
  sink qz, cpp;
  qz.open(w.path("passthrough.qz"));
  checksum c;
  std::string chunk;
  size_t total = w.bytes(100);
  size_t written = 0;
  while (written < total) {
    chunk.clear();
    for (int i = 0; i < 2000; ++i) p.word(&chunk, p.plain_word());
    if (written + chunk.size() >= total) p.finish(&chunk);
    qz.put(chunk);
    c.add(chunk);
    written += chunk.size();
  }
  qz.close();
  w.finish("passthrough", c);
}

std::string macro_name(int i) {
  char buf[16];
  snprintf(buf, sizeof buf, "mac%04d", i);
  return buf;
}

// Writes prose chunks made by make_chunk to both inputs until they hold total
// bytes; expected_of gives the text each chunk must come out as.
template <typename Make, typename Expect>
void write_chunks(prose& p, size_t total, sink& qz, sink& pp, checksum& c, Make make_chunk,
                  Expect expected_of) {
  std::string in;
  size_t written = 0;
  while (written < total) {
    in.clear();
    make_chunk(&in);
    if (written + in.size() >= total) p.finish(&in);
    qz.put(in);
    pp.put(in);
    c.add(expected_of(in));
    written += in.size();
  }
}

void substitution(writer& w) {
  prose p;
  sink qz, pp;
  qz.open(w.path("substitution.qz"));
  pp.open(w.path("substitution.cpp"));
  checksum c;
  for (int i = 0; i < 1000; ++i) {
    std::string name = macro_name(i);
    std::string value = "val" + std::to_string(i * 7919 % 100000);
    qz.put("define(`" + name + "', `" + value + "')dnl\n");
    pp.put("#define " + name + " " + value + "\n");
  }
  auto make_chunk = [&p](std::string* in) {
    for (int i = 0; i < 2000; ++i) {
      if (p.r.below(10) == 0)
        p.word(in, macro_name(static_cast<int>(p.r.below(1000))), false);
      else
        p.word(in, p.plain_word());
    }
  };
  // Every macro name replaced by its value.
  auto expected_of = [](const std::string& in) {
    std::string out;
    size_t i = 0;
    while (i < in.size()) {
      if (in.compare(i, 3, "mac") == 0 && i + 7 <= in.size() &&
          (i == 0 || !isalnum(static_cast<unsigned char>(in[i - 1])))) {
        int m = atoi(in.substr(i + 3, 4).c_str());
        out += "val" + std::to_string(m * 7919 % 100000);
        i += 7;
      } else {
        out += in[i++];
      }
    }
    return out;
  };
  write_chunks(p, w.bytes(50), qz, pp, c, make_chunk, expected_of);
  qz.close();
  pp.close();
  w.finish("substitution", c);
}

void calls(writer& w) {
  prose p;
  sink qz, pp;
  qz.open(w.path("calls.qz"));
  pp.open(w.path("calls.cpp"));
  qz.put("define(`swap', `[$2 $1]')dnl\n");
  pp.put("#define swap(a, b) [b a]\n");
  checksum c;
  auto make_chunk = [&p](std::string* in) {
    for (int i = 0; i < 1000; ++i) {
      if (i % 8 == 0) {
        std::string a = p.words[p.r.below(3000)], b = p.words[p.r.below(3000)];
        p.word(in, "swap(" + a + ",", false);
        p.word(in, b + ")");
      } else {
        p.word(in, p.plain_word());
      }
    }
  };
  // "swap(A,<blanks or newlines>B)" becomes "[B A]".
  auto expected_of = [](const std::string& in) {
    std::string out;
    size_t i = 0;
    while (i < in.size()) {
      if (in.compare(i, 5, "swap(") == 0) {
        size_t comma = in.find(',', i);
        size_t close = in.find(')', comma);
        std::string a = in.substr(i + 5, comma - i - 5);
        size_t bstart = comma + 1;
        while (in[bstart] == ' ' || in[bstart] == '\n') ++bstart;
        out += "[" + in.substr(bstart, close - bstart) + " " + a + "]";
        i = close + 1;
      } else {
        out += in[i++];
      }
    }
    return out;
  };
  write_chunks(p, w.bytes(50), qz, pp, c, make_chunk, expected_of);
  qz.close();
  pp.close();
  w.finish("calls", c);
}

// Number of decimal digits to drop from a count of 10^6 at this scale.
int levels_for(double scale) {
  int levels = 6;
  for (double s = scale; s < 0.99 && levels > 2; s *= 10) --levels;
  return levels;
}

void tree(writer& w) {
  int levels = levels_for(w.scale);
  sink qz, pp;
  qz.open(w.path("tree.qz"));
  pp.open(w.path("tree.cpp"));
  // Level 0 is a line of text; level k calls level k-1 ten times.
  qz.put("define(`l0', `leaf line of the tree')dnl\n");
  pp.put("#define l0 leaf line of the tree\n");
  for (int k = 1; k <= levels; ++k) {
    std::string body, cbody;
    for (int i = 0; i < 10; ++i) {
      body += (i ? "\n" : "") + std::string("l") + std::to_string(k - 1);
      cbody += (i ? " " : "") + std::string("l") + std::to_string(k - 1);
    }
    qz.put("define(`l" + std::to_string(k) + "', `" + body + "')dnl\n");
    pp.put("#define l" + std::to_string(k) + " " + cbody + "\n");
  }
  std::string top = "l" + std::to_string(levels) + "\n";
  qz.put(top);
  pp.put(top);
  qz.close();
  pp.close();
  checksum c;
  std::string line = "leaf line of the tree\n";
  long leaves = 1;
  for (int k = 0; k < levels; ++k) leaves *= 10;
  for (long i = 0; i < leaves; ++i) c.add(line);
  w.finish("tree", c);
}

void recursion(writer& w, const char* name, const char* step) {
  sink qz;
  qz.open(w.path(std::string(name) + ".qz"));
  int n = static_cast<int>(1000000 * w.scale);
  if (n < 1000) n = 1000;
  qz.put(std::string("define(`loop', `ifelse($1, $2, `$1\n', `$1\nloop(") + step +
         ", $2)')')dnl\nloop(1, " + std::to_string(n) + ")dnl\n");
  qz.close();
  checksum c;
  for (int i = 1; i <= n; ++i) c.add(std::to_string(i) + "\n");
  w.finish(name, c);
}

void diversions(writer& w) {
  prose p;
  sink qz;
  qz.open(w.path("diversions.qz"));
  static const int targets[] = {1, 2, 3, 7, -1};
  checksum c;
  std::string chunk;
  size_t total = w.bytes(200), written = 0;
  int k = 0;
  // Expected output: each diversion's chunks in ascending diversion order,
  // gathered in scratch files since they can be larger than memory wants.
  FILE* parts[5];
  for (int i = 0; i < 5; ++i) {
    parts[i] = tmpfile();
  }
  while (written < total) {
    chunk.clear();
    for (int i = 0; i < 3000; ++i) p.word(&chunk, p.plain_word());
    p.finish(&chunk);
    int t = k++ % 5;
    qz.put("divert(" + std::to_string(targets[t]) + ")dnl\n");
    qz.put(chunk);
    fwrite(chunk.data(), 1, chunk.size(), parts[t]);
    written += chunk.size();
  }
  qz.put("divert(0)dnl\n");
  qz.close();
  for (int t = 0; t < 4; ++t) {
    rewind(parts[t]);
    char buf[65536];
    size_t n;
    while ((n = fread(buf, 1, sizeof buf, parts[t])) > 0) c.add(buf, n);
  }
  for (auto* f : parts) fclose(f);
  w.finish("diversions", c);
}

void definitions(writer& w) {
  int n = static_cast<int>(1000000 * w.scale);
  if (n < 1000) n = 1000;
  std::vector<int> ids(static_cast<size_t>(n));
  for (int i = 0; i < n; ++i) ids[static_cast<size_t>(i)] = i;
  rng r{99};
  for (int i = n - 1; i > 0; --i)
    std::swap(ids[static_cast<size_t>(i)], ids[r.below(static_cast<uint32_t>(i + 1))]);
  sink qz, pp;
  qz.open(w.path("definitions.qz"));
  pp.open(w.path("definitions.cpp"));
  for (int id : ids) {
    std::string k = "k" + std::to_string(id), v = "v" + std::to_string(id % 977);
    qz.put("define(`" + k + "', `" + v + "')dnl\n");
    pp.put("#define " + k + " " + v + "\n");
  }
  checksum c;
  std::string in, out;
  for (int i = 0; i < n; ++i) {
    int id = static_cast<int>(r.below(static_cast<uint32_t>(n)));
    in += "k" + std::to_string(id) + (i % 10 == 9 ? "\n" : " ");
    out += "v" + std::to_string(id % 977) + (i % 10 == 9 ? "\n" : " ");
    if (in.size() > 65536) {
      qz.put(in);
      pp.put(in);
      c.add(out);
      in.clear();
      out.clear();
    }
  }
  if (!in.empty() && in.back() != '\n') {
    in += '\n';
    out += '\n';
  }
  qz.put(in);
  pp.put(in);
  c.add(out);
  qz.close();
  pp.close();
  w.finish("definitions", c);
}

// List idioms.  A list walked by shift($@) recursion (the definition
// every macro library starts from), and a foreach that passes the rest of
// the list on with $@; n arguments each.
int list_length(double scale) {
  int n = static_cast<int>(10000 * scale);
  return n < 100 ? 100 : n;
}

std::string list_items(int n, std::string* expected, const char* before, const char* after) {
  std::string items;
  for (int i = 1; i <= n; ++i) {
    std::string item = "i" + std::to_string(i);
    items += item + (i == n ? "" : i % 10 == 0 ? ",\n" : ", ");
    *expected += before + item + after;
  }
  return items;
}

void list_walk(writer& w) {
  int n = list_length(w.scale);
  sink qz;
  qz.open(w.path("list-walk.qz"));
  std::string all;
  std::string items = list_items(n, &all, "", "");
  qz.put("define(`walk', `ifelse(`$#', `1', `$1', `walk(shift($@))')')dnl\nwalk(" + items + ")\n");
  qz.close();
  checksum c;
  c.add("i" + std::to_string(n) + "\n");
  w.finish("list-walk", c);
}

void list_foreach(writer& w) {
  int n = list_length(w.scale);
  sink qz;
  qz.open(w.path("list-foreach.qz"));
  std::string expected;
  std::string items = list_items(n, &expected, "<", ">");
  qz.put(
      "define(`foreach', `pushdef(`$1', `$3')$2`'popdef(`$1')ifelse(`$#', `3', `',\n"
      "  `$0(`$1', `$2', shift(shift(shift($@))))')')dnl\n"
      "foreach(`x', `<x>', " +
      items + ")\n");
  qz.close();
  checksum c;
  c.add(expected + "\n");
  w.finish("list-foreach", c);
}

// A small library in the style of real ones, applied to records: foreach
// over a list, forloop with incr, text accumulated in a diversion, an
// ifelse chain of a dozen arguments, escaping with patsubst, case mapping
// with translit, pushdef/popdef save and restore, three levels of quotes.
void library(writer& w) {
  int n = static_cast<int>(100000 * w.scale);
  if (n < 100) n = 100;
  prose p;
  sink qz;
  qz.open(w.path("library.qz"));
  qz.put(
      "divert(-1)\n"
      "define(`foreach', `pushdef(`$1', `$3')$2`'popdef(`$1')ifelse(`$#', `3', `',\n"
      "  `$0(`$1', `$2', shift(shift(shift($@))))')')\n"
      "define(`forloop', `pushdef(`$1', `$2')_forloop($@)popdef(`$1')')\n"
      "define(`_forloop', `$4`'ifelse($1, `$3', `', `define(`$1', incr($1))$0($@)')')\n"
      "define(`upcase', `translit(`$1', `abcdefghijklmnopqrstuvwxyz', "
      "`ABCDEFGHIJKLMNOPQRSTUVWXYZ')')\n"
      "define(`escape', `patsubst(`$1', `&', `&amp;')')\n"
      "define(`kind', `ifelse(`$1', `a', `alpha', `$1', `b', `beta', `$1', `c', `gamma',\n"
      "  `$1', `d', `delta', `other')')\n"
      "define(`sep', `,')\n"
      "define(`rec', `pushdef(`sep', `;')divert(1)upcase(`$2')`'sep kind(`$3')`'sep "
      "escape(`$4')`'sep"
      "[foreach(`t', `<t>', shift(shift(shift(shift($@)))))]\n"
      "divert(0)```$1'''popdef(`sep')')\n"
      "divert(0)dnl\n");
  std::string head, diverted, in;
  auto word = [&p]() {
    for (;;) {
      std::string s = p.words[p.r.below(static_cast<uint32_t>(p.words.size()))];
      // Names of the library's macros would be expanded.
      if (s != "sep" && s != "rec" && s != "kind" && s != "escape" && s != "upcase") return s;
    }
  };
  for (int i = 1; i <= n; ++i) {
    std::string name = word(), a = word(), b = word();
    char k = static_cast<char>('a' + p.r.below(6));
    int tags = 1 + static_cast<int>(p.r.below(4));
    in = "rec(" + std::to_string(i) + ", " + name + ", " + k + ", " + a + "&" + b;
    std::string tagged;
    for (int t = 0; t < tags; ++t) {
      std::string tag = word();
      in += ", " + tag;
      tagged += "<" + tag + ">";
    }
    in += ")\n";
    qz.put(in);
    std::string upper = name;
    for (char& ch : upper) ch = static_cast<char>(toupper(static_cast<unsigned char>(ch)));
    static const char* const kinds[] = {"alpha", "beta", "gamma", "delta", "other", "other"};
    diverted += upper + "; " + kinds[k - 'a'] + "; " + a + "&amp;" + b + ";[" + tagged + "]\n";
    head += "``" + std::to_string(i) + "''\n";
  }
  int loops = n / 10;
  qz.put("forloop(`i', `1', `" + std::to_string(loops) + "', `i ')\n");
  for (int i = 1; i <= loops; ++i) head += std::to_string(i) + " ";
  head += "\n";
  qz.close();
  checksum c;
  c.add(head);
  c.add(diverted);
  w.finish("library", c);
}

// The regex workloads: qz pattern, the same in POSIX extended syntax (for
// the expected text and for sed -E), and the replacement in both syntaxes.
struct regex_case {
  const char* name;
  const char* qz_pattern;
  const char* ere_pattern;
  const char* replacement;  // \1 style, valid for both
};

const regex_case regex_cases[] = {
    {"word", "tan", "tan", "TAN"},
    {"digits", "[0-9]+", "[0-9]+", "<N>"},
    {"group", "\\([a-z]+\\) \\([a-z]+\\)", "([a-z]+) ([a-z]+)", "\\2 \\1"},
    {"anchor", "^[A-Z]", "^[A-Z]", "#"},
    {"alternation", "kalo\\|merti", "kalo|merti", "X"},
    {"backref", "\\([a-z]\\)\\1", "([a-z])\\1", "<\\1\\1>"},
    {"late", "zzlatezz", "zzlatezz", "found"},
    {"nomatch", "qqqqq", "qqqqq", "never"},
};

// Builds the expected result of replacing every match with the C library's
// POSIX interface (an independent route through the pattern engine).
std::string substitute_all(const std::string& text, const char* ere, const char* repl) {
  regex_t re;
  if (regcomp(&re, ere, REG_EXTENDED | REG_NEWLINE) != 0) {
    fprintf(stderr, "bad pattern %s\n", ere);
    exit(1);
  }
  std::string out;
  size_t pos = 0;
  regmatch_t m[10];
  while (pos <= text.size()) {
    m[0].rm_so = static_cast<regoff_t>(pos);
    m[0].rm_eo = static_cast<regoff_t>(text.size());
    int flags = REG_STARTEND | (pos > 0 && text[pos - 1] != '\n' ? REG_NOTBOL : 0);
    if (regexec(&re, text.c_str(), 10, m, flags) != 0) {
      out.append(text, pos, std::string::npos);
      break;
    }
    out.append(text, pos, static_cast<size_t>(m[0].rm_so) - pos);
    for (const char* r = repl; *r; ++r) {
      if (*r == '\\' && r[1] >= '1' && r[1] <= '9') {
        int g = *++r - '0';
        if (m[g].rm_so >= 0)
          out.append(text, static_cast<size_t>(m[g].rm_so),
                     static_cast<size_t>(m[g].rm_eo - m[g].rm_so));
      } else {
        out += *r;
      }
    }
    pos = static_cast<size_t>(m[0].rm_eo);
    if (m[0].rm_so == m[0].rm_eo) {
      if (pos < text.size()) out += text[pos];
      ++pos;
    }
  }
  regfree(&re);
  return out;
}

void regex_workloads(writer& w, double mb, const char* suffix) {
  prose p;
  std::string text;
  size_t total = w.bytes(mb);
  while (text.size() < total) p.word(&text, p.plain_word());
  p.finish(&text);
  text += "zzlatezz\n";
  sink bare;
  bare.open(w.path(std::string("regex") + suffix + ".txt"));
  bare.put(text);
  bare.close();
  for (const auto& rc : regex_cases) {
    std::string name = std::string("regex-") + rc.name + suffix;
    sink qz;
    qz.open(w.path(name + ".qz"));
    qz.put("patsubst(`");
    qz.put(text);
    qz.put(std::string("', `") + rc.qz_pattern + "', `" + rc.replacement + "')");
    qz.close();
    sink sedcmd;
    sedcmd.open(w.path(name + ".sed"));
    std::string ere = rc.ere_pattern;
    std::string cmd = "s/" + ere + "/" + rc.replacement + "/g";
    sedcmd.put(cmd + "\n");
    sedcmd.close();
    checksum c;
    c.add(substitute_all(text, rc.ere_pattern, rc.replacement));
    w.finish(name, c);
  }
  if (*suffix) return;
  // A search alone, against grep -c on the text: a match at the very end of
  // the 10 MB, and none.  The expected output is the match's offset or -1.
  const struct {
    const char* name;
    const char* pattern;
  } searches[] = {{"late", "zzlatezz"}, {"nomatch", "qqqqq"}};
  for (const auto& sc : searches) {
    std::string name = std::string("regexp-") + sc.name;
    sink qz;
    qz.open(w.path(name + ".qz"));
    qz.put("regexp(`");
    qz.put(text);
    qz.put(std::string("', `") + sc.pattern + "')");
    qz.close();
    size_t at = text.find(sc.pattern);
    checksum c;
    c.add(at == std::string::npos ? std::string("-1") : std::to_string(at));
    w.finish(name, c);
  }
}

// Blanks (space, tab, newline, vertical tab, form feed, carriage return)
// are left out when squeezed: the C preprocessors lay out the same text
// with other blanks.
int hash_file(const char* path, bool squeezed) {
  FILE* f = strcmp(path, "-") == 0 ? stdin : fopen(path, "rb");
  if (!f) {
    perror(path);
    return 1;
  }
  checksum c;
  char buf[1 << 16];
  size_t n;
  while ((n = fread(buf, 1, sizeof buf, f)) > 0) {
    if (squeezed) {
      size_t k = 0;
      for (size_t i = 0; i < n; ++i)
        if (!strchr(" \t\n\v\f\r", buf[i]) || buf[i] == '\0') buf[k++] = buf[i];
      n = k;
    }
    c.add(buf, n);
  }
  printf("%" PRIu64 " %016" PRIx64 "\n", c.size, c.hash);
  return 0;
}

}  // namespace

// Runs a shell command line and prints its wall seconds (to the tenth of a
// millisecond: the search workloads take a few milliseconds) and the peak
// RSS in KiB of the largest process it waited for; the status is the
// command's.
int time_command(const char* command) {
  timespec start, end;
  clock_gettime(CLOCK_MONOTONIC, &start);
  pid_t pid = fork();
  if (pid < 0) {
    perror("fork");
    return 1;
  }
  if (pid == 0) {
    execl("/bin/sh", "sh", "-c", command, static_cast<char*>(nullptr));
    _exit(127);
  }
  int status = 0;
  rusage usage{};
  if (wait4(pid, &status, 0, &usage) < 0) {
    perror("wait4");
    return 1;
  }
  clock_gettime(CLOCK_MONOTONIC, &end);
  double seconds = static_cast<double>(end.tv_sec - start.tv_sec) +
                   static_cast<double>(end.tv_nsec - start.tv_nsec) / 1e9;
  printf("%.4f %ld\n", seconds, usage.ru_maxrss);
  return WIFEXITED(status) ? WEXITSTATUS(status) : 1;
}

int main(int argc, char** argv) {
  if (argc == 3 && strcmp(argv[1], "--hash") == 0) return hash_file(argv[2], false);
  if (argc == 3 && strcmp(argv[1], "--hash-squeezed") == 0) return hash_file(argv[2], true);
  if (argc == 3 && strcmp(argv[1], "--time") == 0) return time_command(argv[2]);
  if (argc != 3) {
    fprintf(stderr,
            "usage: %s OUTDIR SCALE | --hash FILE | --hash-squeezed FILE | --time COMMAND\n",
            argv[0]);
    return 2;
  }
  writer w{argv[1], atof(argv[2]), nullptr};
  if (w.scale <= 0) {
    fprintf(stderr, "scale must be positive\n");
    return 2;
  }
  mkdir(w.dir.c_str(), 0755);
  w.manifest = fopen(w.path("manifest").c_str(), "w");
  passthrough(w);
  substitution(w);
  calls(w);
  tree(w);
  recursion(w, "recursion-incr", "incr($1)");
  recursion(w, "recursion-eval", "eval($1 + 1)");
  diversions(w);
  definitions(w);
  list_walk(w);
  list_foreach(w);
  library(w);
  regex_workloads(w, 10, "");
  regex_workloads(w, 1, "-small");
  fclose(w.manifest);
  return 0;
}
