// Command line of qz.  Most options only set a setting here; -D, -U, -s, -t
// and the file operands are kept as deferred items so that they run after
// start-up, strictly in the order they were given.
#include "driver/command_line.h"

#include <cctype>
#include <climits>
#include <cstdlib>

#include "debug/debug_stream.h"
#include "path/include_path.h"
#include "support/c_locale.h"
#include "support/diagnostics.h"
#include "support/option_parser.h"
#include "support/settings.h"

// A setting of the build (QZ_BUG_REPORT_ADDRESS), so that whoever
// distributes qz names the place that reads the reports.
const char* const bug_report_address = QZ_BUG_REPORT_ADDRESS;

// A letter with one colon needs a value, d with two may stand bare, and the leading "-" has
// operands handed back in place as option_operand instead of being left to the end. The letter
// must agree with the argument kind in the long table below, and each letter needs a case in
// apply_option.
const char* const command_line_short_options = "-B:D:EF:GH:I:L:N:PQR:S:T:U:W:d::egil:o:st:";

// Where a long option has a short twin, both carry the same code and so reach the same case in
// apply_option; quiet and silent share Q in that way. Options without a short form use the codes
// from 128 up, clear of every option letter.
const long_option command_line_long_options[] = {
    {"arglength", option_argument::required, 'l'},
    {"debug", option_argument::optional, 'd'},
    {"define", option_argument::required, 'D'},
    {"error-output", option_argument::required, 'o'},
    {"fatal-warnings", option_argument::none, 'E'},
    {"freeze-state", option_argument::required, 'F'},
    {"zyn", option_argument::none, 'g'},
    {"hashsize", option_argument::required, 'H'},
    {"include", option_argument::required, 'I'},
    {"interactive", option_argument::none, 'i'},
    {"nesting-limit", option_argument::required, 'L'},
    {"prefix-builtins", option_argument::none, 'P'},
    {"quiet", option_argument::none, 'Q'},
    {"reload-state", option_argument::required, 'R'},
    {"silent", option_argument::none, 'Q'},
    {"synclines", option_argument::none, 's'},
    {"trace", option_argument::required, 't'},
    {"traditional", option_argument::none, 'G'},
    {"undefine", option_argument::required, 'U'},
    {"word-regexp", option_argument::required, 'W'},
    {"debugfile", option_argument::required, code_debugfile},
    {"diversions", option_argument::required, code_diversions},
    {"warn-macro-sequence", option_argument::optional, code_warn_macro_sequence},
    {"help", option_argument::none, code_help},
    {"version", option_argument::none, code_version},
};

// Computed here because the header declares the array without a size, so sizeof works only beside
// the definition.
const size_t command_line_long_option_count =
    sizeof command_line_long_options / sizeof command_line_long_options[0];

namespace {

// The pattern in the help text must be the one set_sequence_warning uses for
// an option given without a value.
constexpr const char help_format[] =
    "Usage: %s [OPTION]... [FILE]...\n"
    "Process macros in FILEs.  If no FILE or if FILE is `-', standard input\n"
    "is read.\n"
    "\n"
    "Mandatory or optional arguments to long options are mandatory or optional\n"
    "for short options too.\n"
    "\n"
    "Operation modes:\n"
    "      --help                   display this help and exit\n"
    "      --version                output version information and exit\n"
    "  -E, --fatal-warnings         once: warnings become errors, twice: stop\n"
    "                               execution at first error\n"
    "  -i, --interactive            unbuffer output, ignore interrupts\n"
    "  -P, --prefix-builtins        force a `qz_' prefix to all builtins\n"
    "  -Q, --quiet, --silent        suppress some warnings for builtins\n"
    "      --warn-macro-sequence[=REGEXP]\n"
    "                               warn if macro definition matches REGEXP,\n"
    "                               default \\$\\({[^}]*}\\|[0-9][0-9]+\\)\n"
    "  -W, --word-regexp=REGEXP     use REGEXP for macro name syntax\n"
    "\n"
    "Preprocessor features:\n"
    "  -D, --define=NAME[=VALUE]    define NAME as having VALUE, or empty\n"
    "  -I, --include=DIRECTORY      append DIRECTORY to include path\n"
    "  -s, --synclines              generate `#line NUM \"FILE\"' lines\n"
    "  -U, --undefine=NAME          undefine NAME\n"
    "\n"
    "Limits control:\n"
    "  -g, --zyn                    override -G to re-enable ZYN extensions\n"
    "  -G, --traditional            suppress all ZYN extensions\n"
    "  -H, --hashsize=PRIME         set symbol lookup hash table size [%d]\n"
    "  -L, --nesting-limit=NUMBER   change nesting limit, 0 for unlimited [%d]\n"
    "\n"
    "Frozen state files:\n"
    "  -F, --freeze-state=FILE      produce a frozen state on FILE at end\n"
    "  -R, --reload-state=FILE      reload a frozen state from FILE at start\n"
    "\n"
    "Debugging:\n"
    "  -d, --debug[=FLAGS]          set debug level (no FLAGS implies `aeq')\n"
    "      --debugfile=FILE         redirect debug and trace output\n"
    "  -l, --arglength=NUM          restrict macro tracing size\n"
    "  -t, --trace=NAME             trace NAME when it is defined\n"
    "\n"
    "FLAGS is any of:\n"
    "  a   show actual arguments\n"
    "  c   show before collect, after collect and after call\n"
    "  e   show expansion\n"
    "  f   say current input file name\n"
    "  i   show changes in input files\n"
    "  l   say current input line number\n"
    "  p   show results of path searches\n"
    "  q   quote values as necessary, with a or e flag\n"
    "  t   trace for all macro calls, not only traceon'ed\n"
    "  x   add a unique macro call id, useful with c flag\n"
    "  V   shorthand for all of the above flags\n"
    "\n"
    "If defined, the environment variable `QZPATH' is a colon-separated list\n"
    "of directories included after any specified by `-I'.\n"
    "\n"
    "Exit status is 0 for success, 1 for failure, 63 for frozen file version\n"
    "mismatch, or whatever value was passed to the qzexit macro.\n"
    "\n"
    "Report bugs to <%s>.\n";

// The closing null ends the list: print_version is passed no count.
const char* const authors[] = {"the qz developers", nullptr};

// The list is built at its tail so that items keep command-line order.
struct deferred_list {
  // Stays null when nothing is deferred.
  deferred_argument* head = nullptr;
  // Address of the link the next item goes into: head itself at first, later the next field of the
  // last item. A copied list would still point at the head of its source, so the list is handed
  // around by pointer.
  deferred_argument** tail = &head;
};

// Appends in constant time with no special case for the empty list. The argument text is not
// copied; it has to outlive the item, which argv does.
void defer(deferred_list* list, int code, const char* argument) {
  // carry_out_deferred releases each item with free(), so it has to come from the malloc family.
  auto* item = static_cast<deferred_argument*>(alloc_or_die(sizeof(deferred_argument)));
  item->next = nullptr;
  item->code = code;
  item->argument = argument;
  *list->tail = item;
  // After "a -s b" the chain is a, s, b, and tail is the address of b's null link.
  list->tail = &item->next;
}

// Ends the run with status 1. The parser's message goes out as plain text, not as a format, since
// it may quote user words containing "%".
[[noreturn]] void usage_error(const option_parser& p) {
  fputs(p.error.c_str(), stderr);
  fprintf(stderr, "Try `%s --help' for more information.\n", invocation_name);
  exit(EXIT_FAILURE);
}

// Each -d replaces the flags of the one before: "-da -de" leaves only e. A bare -d arrives as null
// and means aeq, so the message is reached only with real text.
void set_debug_flags_option(const char* text) {
  int flags = parse_debug_flags(text);
  if (flags < 0) {
    // A bad letter is reported but does not stop the run; it clears all flags, those of an earlier
    // -d included.
    emit_diagnostic(0, 0, "bad debug flags: `%s'", text);
    flags = 0;
  }
  debug_flags = flags;
}

// Options applied while parsing.  Deprecation warnings go through the plain
// printer: they have no input location and never count under -E.
void apply_option(int code, const char* arg, deferred_list* deferred) {
  switch (code) {
    case option_operand:
      defer(deferred, deferred_operand, arg);
      break;
    // D, U and t need the symbol table, which is set up only after parsing because -H sizes it.
    // For s the position counts: in "a -s b" file a is expanded before synclines is turned on.
    case 'D':
    case 'U':
    case 's':
    case 't':
      defer(deferred, code, arg);
      break;
    // These letters take a value, which is accepted and dropped.
    case 'B':
    case 'S':
    case 'T':
      emit_diagnostic(0, 0, "Warning: `qz -%c' may be removed in a future release", code);
      break;
    case 'N':
    case code_diversions:
      emit_diagnostic(0, 0, "Warning: `qz %s' is deprecated", code == 'N' ? "-N" : "--diversions");
      break;
    // The first -E sets one setting, the second the other; further ones change nothing.
    case 'E':
      if (!fatal_warnings)
        fatal_warnings = true;
      else
        warning_severity = 1;
      break;
    // The flag is kept apart from the name because finish_run decides by the flag alone.
    case 'F':
      freeze_file_given = true;
      freeze_file_name = arg;
      break;
    case 'G':
      traditional = true;
      break;
    case 'g':
      traditional = false;
      break;
    case 'H': {
      // Text without leading digits parses as 0 and so also selects the default. A negative count
      // is passed on; start_symbol_table ends the run for it.
      int value = parse_lenient_decimal(arg);
      hashsize = value == 0 ? default_hashsize : value;
      break;
    }
    case 'I':
      // Applied now, so "-I dir -G" keeps dir and "-G -I dir" drops it.
      if (!traditional) append_include_dir(arg);
      break;
    case 'L':
      // 0 means no limit, and so does text without digits, which parses as 0.
      nesting_limit = parse_lenient_decimal(arg);
      break;
    case 'P':
      prefix_builtins = true;
      break;
    case 'Q':
      quiet = true;
      break;
    case 'R':
      reload_file_given = true;
      reload_file_name = arg;
      break;
    case 'W':
      word_regexp = arg;
      break;
    case 'd':
      set_debug_flags_option(arg);
      break;
    case 'e':
      emit_diagnostic(0, 0, "%s", "Warning: `qz -e' is deprecated, use `-i' instead");
      interactive = true;
      break;
    case 'i':
      interactive = true;
      break;
    case 'l': {
      int value = parse_lenient_decimal(arg);
      // 0 stands for unlimited, so "-l -3" traces arguments in full.
      trace_arg_limit = value > 0 ? value : 0;
      break;
    }
    // Only the name is noted; the file is opened once parsing is over, so of several names just
    // the last is opened.
    case 'o':
    case code_debugfile:
      debug_file_given = true;
      debug_file_name = arg;
      break;
    case code_warn_macro_sequence:
      warn_macro_sequence_given = true;
      // Remembers a null argument, since the stored text is empty both for the bare option and for
      // "=" with nothing after it, which start_sequence_warning treats differently.
      warn_macro_sequence_has_value = arg != nullptr;
      warn_macro_sequence = arg ? arg : "";
      break;
    // Acts at once: options further along are never looked at, and deferred items are not carried
    // out.
    case code_help:
      print_help(stdout);
      exit(EXIT_SUCCESS);
    case code_version:
      print_version(stdout, "qz", "ZYN QZ", QZ_VERSION, authors);
      exit(EXIT_SUCCESS);
    // Reached when a code is added to the option tables without a case here.
    default:
      internal_error("INTERNAL ERROR: bad option code %d in parse_command_line ()", code);
  }
}

}  // namespace

int parse_lenient_decimal(const char* text) {
  // Bytes above 127 would be negative as plain char on many platforms, which isdigit does not
  // allow.
  const unsigned char* s = reinterpret_cast<const unsigned char*>(text);
  while (is_c_space(static_cast<char>(*s))) ++s;
  bool negative = false;
  // Takes one sign at most: "+-5" stops at the "-" and gives 0.
  if (*s == '+' || *s == '-') negative = *s++ == '-';
  // Saturate instead of wrapping, so a huge count stays huge, never negative.
  long long value = 0;
  for (; isdigit(*s); ++s) {
    value = value * 10 + (*s - '0');
    // The cap is one above INT_MAX so that INT_MIN can still be reached after negation. It also
    // keeps value * 10 far inside long long, however many digits follow.
    if (value > static_cast<long long>(INT_MAX) + 1) value = static_cast<long long>(INT_MAX) + 1;
  }
  if (negative) value = -value;
  // "99999999999" is capped at 2147483648 and becomes 2147483647 here; with a minus sign it ends
  // as -2147483648, which fits.
  if (value > INT_MAX) value = INT_MAX;
  return static_cast<int>(value);
}

void print_help(FILE* stream) {
  // The arguments follow the order of the conversions in help_format; a literal percent sign there
  // must be doubled. As options apply while parsing, "-L 5 --help" shows 5, whereas "--help -L 5"
  // shows the limit set before.
  fprintf(stream, help_format, invocation_name, default_hashsize, nesting_limit,
          bug_report_address);
}

void parse_command_line(int argc, char** argv, command_line* out) {
  option_parser p;
  // Only the presence of POSIXLY_CORRECT counts; an empty value is enough.
  init_option_parser(&p, argc, argv, command_line_short_options, command_line_long_options,
                     command_line_long_option_count, getenv("POSIXLY_CORRECT") != nullptr);
  deferred_list deferred;
  for (;;) {
    int code = next_option(&p);
    if (code == option_done) break;
    // Checked before apply_option, which has no case for it.
    if (code == option_error) usage_error(p);
    apply_option(code, p.argument, &deferred);
  }
  // Only the head leaves this function; tail may point into the local list and must not outlive
  // it. The caller now owns the items.
  out->deferred = deferred.head;
  // For "qz a -- b c" the list holds a and the index is 3, so run_driver reads b and c itself,
  // after all deferred items.
  out->operands_after_dashes = p.index;
}
