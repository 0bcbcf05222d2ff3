// The run of qz from start to end: modules come up in a fixed order (each
// step may rely on every earlier one), the deferred items are carried out in
// command-line order, and the end of the run writes the diversions or a
// frozen state.  No input is read before the deferred items, and no option
// is looked at after parsing.
#include <signal.h>
#include <unistd.h>

#include <cerrno>
#include <cstdio>
#include <cstdlib>
#include <cstring>

#include "builtins/builtin.h"
#include "debug/debug_stream.h"
#include "driver/command_line.h"
#include "driver/driver.h"
#include "freeze/freeze.h"
#include "input/input.h"
#include "macro/expand.h"
#include "macro/symbol.h"
#include "output/output.h"
#include "path/include_path.h"
#include "support/diagnostics.h"
#include "support/limits.h"
#include "support/settings.h"
#include "support/standard_input.h"

namespace {

// Standard output carries all the program's output: a large buffer cuts the
// number of writes.  Static, because the stream uses it until it is closed at
// exit.
char stdout_buffer[stdout_buffer_size];

void buffer_standard_output() {
  // A terminal keeps line buffering so that a user typing at it sees each
  // line as it is finished.
  int mode = isatty(STDOUT_FILENO) ? _IOLBF : _IOFBF;
  setvbuf(stdout, stdout_buffer, mode, sizeof stdout_buffer);
}

// ===========================================================================
// Start-up

void open_debug_file_option() {
  if (!debug_file_given) return;
  if (!open_debug_file(debug_file_name.c_str()))
    report_error(0, errno, "cannot set debug file `%s'", debug_file_name.c_str());
}

// Not given: no test; given bare: the default pattern; given with "=": that
// text, where the empty text again means no test.
void start_sequence_warning() {
  if (!warn_macro_sequence_given)
    set_sequence_warning("");
  else if (!warn_macro_sequence_has_value)
    set_sequence_warning(nullptr);
  else
    set_sequence_warning(warn_macro_sequence.c_str());
}

void start_symbol_table() {
  // A negative count can never be allocated; say so the way any other
  // allocation failure does instead of handing it on as a huge size.
  if (hashsize < 0) memory_exhausted();
  init_symbol_table();
}

void apply_interactive() {
  if (!interactive) return;
  signal(SIGINT, SIG_IGN);
  setvbuf(stdout, nullptr, _IONBF, 0);
}

// ===========================================================================
// Deferred items

// NAME[=VALUE]: no "=" gives the empty body, like an empty VALUE.
void define_from_option(const char* argument) {
  char* name = strdup_or_die(argument);
  char* equals = strchr(name, '=');
  const char* body = nullptr;
  if (equals) {
    *equals = '\0';
    body = equals + 1;
  }
  install_text_macro(name, body, symbol_lookup_mode::insert);
  free(name);
}

// Returns true when the item was a file operand.
bool carry_out(const deferred_argument* item) {
  switch (item->code) {
    case 'D':
      define_from_option(item->argument);
      return false;
    case 'U':
      symbol_lookup(item->argument, symbol_lookup_mode::remove_all);
      return false;
    case 's':
      synclines = true;
      return false;
    case 't':
      symbol_lookup(item->argument, symbol_lookup_mode::insert)->traced = true;
      return false;
    case deferred_operand:
      read_operand(item->argument);
      return true;
    default:
      report_error(0, 0, "%s", "INTERNAL ERROR: bad code in deferred arguments");
      abort();
  }
}

bool carry_out_deferred(deferred_argument* item) {
  bool operand_seen = false;
  while (item) {
    deferred_argument* next = item->next;
    if (carry_out(item)) operand_seen = true;
    free(item);
    item = next;
  }
  return operand_seen;
}

// ===========================================================================
// End of the run

[[noreturn]] void finish_run() {
  while (begin_wrapup_pass()) expand_pending_input();
  open_debug_file(nullptr);
  if (freeze_file_given) {
    write_frozen_state(freeze_file_name.c_str());
  } else {
    make_diversion(0);
    undivert_everything();
  }
  release_output();
  release_sequence_warning();
  exit(exit_status);
}

}  // namespace

void read_operand(const char* name) {
  if (strcmp(name, "-") == 0) {
    // Standard input stays open: a later "-" reads it again.
    push_input_file(standard_input_stream(), "stdin", false);
  } else {
    char* found = nullptr;
    FILE* stream = search_include_path(name, &found);
    if (!stream) {
      emit_diagnostic(0, errno, "cannot open `%s'", name);
      exit_status = 1;
      return;
    }
    push_input_file(stream, found ? found : name, true);
    free(found);
  }
  expand_pending_input();
}

void run_driver(int argc, char** argv) {
  // 1-3: the first report must already carry the program name, and the
  // standard streams are tested after every later exit-time action.
  init_invocation_name(argc > 0 && argv[0] ? argv[0] : "qz");
  exit_status = 0;
  atexit(close_standard_streams);
  install_allocation_failure_handler();
  buffer_standard_output();
  reset_include_path();
  init_debug();
  install_fault_report();

  // 4-5
  command_line line;
  parse_command_line(argc, argv, &line);
  open_debug_file_option();

  // 6-12
  init_input_stack();
  init_output();
  start_symbol_table();
  start_sequence_warning();
  read_path_variable();
  if (reload_file_given)
    load_frozen_state(reload_file_name.c_str());
  else
    install_initial_definitions();
  apply_interactive();

  // 13-14: operands after "--" come after every deferred item.
  bool operand_seen = carry_out_deferred(line.deferred);
  for (int i = line.operands_after_dashes; i < argc; ++i) {
    read_operand(argv[i]);
    operand_seen = true;
  }
  if (!operand_seen) read_operand("-");

  finish_run();
}
