// Command-line option parser.  Every non-option word is handed back in
// order (the driver defers operands and some options in command-line order),
// so no word of argv is ever permuted.  Errors come back as text for the
// caller to print: the parser itself never writes anything.
#include "support/option_parser.h"

#include <cstdarg>
#include <cstdio>
#include <cstring>

void init_option_parser(option_parser* p, int argc, char* const* argv, const char* short_options,
                        const long_option* long_options, size_t long_option_count,
                        bool posixly_correct) {
  p->argc = argc;
  p->argv = argv;
  // The leading "-" only asks for operands in order, which is the one mode here.
  p->short_options = short_options[0] == '-' ? short_options + 1 : short_options;
  p->long_options = long_options;
  p->long_option_count = long_option_count;
  p->posixly_correct = posixly_correct;
  p->index = 1;
  p->group = nullptr;
  p->argument = nullptr;
  p->error.clear();
}

// Messages start with argv[0] exactly as given, not the cleaned program name.
static int fail(option_parser* p, const char* format, ...) __attribute__((format(printf, 2, 3)));

static int fail(option_parser* p, const char* format, ...) {
  va_list ap;
  va_start(ap, format);
  va_list copy;
  va_copy(copy, ap);
  int n = vsnprintf(nullptr, 0, format, copy);
  va_end(copy);
  p->error.assign(n > 0 ? static_cast<size_t>(n) : 0, '\0');
  if (n > 0) vsnprintf(p->error.data(), static_cast<size_t>(n) + 1, format, ap);
  va_end(ap);
  return option_error;
}

static const char* program(const option_parser* p) {
  return p->argc > 0 ? p->argv[0] : "";
}

// ===========================================================================
// Long options

// An exact name wins at once; otherwise every prefix match must agree in
// argument kind and code, or the word is ambiguous.  Rows that agree (like
// two spellings of one option) resolve to the first of them.
static const long_option* find_long_option(const option_parser* p, const char* name, size_t length,
                                           bool* ambiguous) {
  const long_option* found = nullptr;
  *ambiguous = false;
  for (size_t i = 0; i < p->long_option_count; ++i) {
    const long_option* o = &p->long_options[i];
    if (strncmp(o->name, name, length) != 0) continue;
    if (strlen(o->name) == length) {
      *ambiguous = false;
      return o;
    }
    if (!found)
      found = o;
    else if (found->argument != o->argument || found->code != o->code)
      *ambiguous = true;
  }
  return found;
}

static int read_long_option(option_parser* p, const char* word) {
  const char* name = word + 2;
  const char* equals = strchr(name, '=');
  size_t length = equals ? static_cast<size_t>(equals - name) : strlen(name);
  bool ambiguous;
  const long_option* o = find_long_option(p, name, length, &ambiguous);
  if (ambiguous) return fail(p, "%s: option `%s' is ambiguous\n", program(p), word);
  if (!o) return fail(p, "%s: unrecognized option `--%s'\n", program(p), name);
  if (equals) {
    if (o->argument == option_argument::none)
      return fail(p, "%s: option `--%s' doesn't allow an argument\n", program(p), o->name);
    p->argument = equals + 1;
  } else if (o->argument == option_argument::required) {
    if (p->index >= p->argc)
      return fail(p, "%s: option `%s' requires an argument\n", program(p), word);
    p->argument = p->argv[p->index++];
  }
  return o->code;
}

// ===========================================================================
// Short options

static int read_short_option(option_parser* p) {
  char letter = *p->group++;
  const char* entry = letter == ':' ? nullptr : strchr(p->short_options, letter);
  if (!entry) {
    const char* format =
        p->posixly_correct ? "%s: illegal option -- %c\n" : "%s: invalid option -- %c\n";
    return fail(p, format, program(p), letter);
  }
  if (entry[1] != ':') return static_cast<unsigned char>(letter);
  bool optional = entry[2] == ':';
  if (*p->group != '\0') {
    // The rest of the group is the argument, required or optional alike.
    p->argument = p->group;
    p->group = nullptr;
  } else if (!optional) {
    if (p->index >= p->argc)
      return fail(p, "%s: option requires an argument -- %c\n", program(p), letter);
    p->argument = p->argv[p->index++];
  }
  return static_cast<unsigned char>(letter);
}

// ===========================================================================
// The pass

int next_option(option_parser* p) {
  p->argument = nullptr;
  if (p->group && *p->group != '\0') return read_short_option(p);
  p->group = nullptr;
  if (p->index >= p->argc) return option_done;
  const char* word = p->argv[p->index++];
  if (word[0] != '-' || word[1] == '\0') {
    p->argument = word;
    return option_operand;
  }
  if (word[1] == '-') {
    if (word[2] == '\0') return option_done;  // operands follow from index on
    return read_long_option(p, word);
  }
  p->group = word + 1;
  return read_short_option(p);
}
