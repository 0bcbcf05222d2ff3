// System builtins: syscmd, esyscmd, sysval, qzexit, qzwrap, errprint.

#include <cerrno>
#include <cstdio>
#include <cstdlib>
#include <cstring>

#include "builtins/builtin.h"
#include "debug/debug_stream.h"
#include "macro/expand.h"
#include "path/sandbox.h"
#include "support/diagnostics.h"
#include "support/settings.h"
#include "support/standard_input.h"

namespace {

struct system_state {
  int last_command_status = 0;  // wait-status form; -1 when it could not run
  arena command_text;           // joined argument texts, away from the expansion
  bool command_text_ready = false;
};

system_state commands;

// Arguments 1 and up joined by blanks, NUL-terminated, in the command text
// arena; valid until release_joined_args.
const char* join_args(int argc, token_data** argv) {
  if (!commands.command_text_ready) {
    arena_init(&commands.command_text);
    commands.command_text_ready = true;
  }
  emit_joined_args(&commands.command_text, argc, argv, " ", false);
  arena_grow1(&commands.command_text, '\0');
  return arena_base(&commands.command_text);
}

void release_joined_args() {
  arena_shrink(&commands.command_text, arena_object_size(&commands.command_text));
}

// The expansion is read back as NUL-terminated text, so a NUL byte in a
// command's output would silently end it there and lose the rest.  Read from
// a file, the same NUL would vanish on its own; dropping it here keeps the
// rest of the output the same way.
void append_without_nul(arena* out, const char* bytes, size_t n) {
  const char* end = bytes + n;
  while (bytes < end) {
    const char* nul = static_cast<const char*>(memchr(bytes, '\0', end - bytes));
    const char* stop = nul ? nul : end;
    arena_grow(out, bytes, stop - bytes);
    bytes = nul ? nul + 1 : end;
  }
}

}  // namespace

void qz_syscmd(arena*, int argc, token_data** argv) {
  if (check_arg_count(argv[0], argc, 2, 2)) {
    commands.last_command_status = 0;
    return;
  }
  if (sandboxed) {
    commands.last_command_status = 0;
    return;
  }
  // The command's output must follow everything written so far, and its
  // input what we have read.
  hold_standard_input();
  flush_output_streams();
  // system() gives the wait status itself, or -1 when no shell could start.
  commands.last_command_status = system(arg_text(argc, argv, 1));
}

void qz_esyscmd(arena* out, int argc, token_data** argv) {
  if (check_arg_count(argv[0], argc, 2, 2)) {
    commands.last_command_status = 0;
    return;
  }
  if (sandboxed) {
    commands.last_command_status = 0;
    return;
  }
  const char* command = arg_text(argc, argv, 1);
  hold_standard_input();
  flush_output_streams();
  errno = 0;
  FILE* pipe = popen(command, "r");
  if (pipe == nullptr) {
    report_error(warning_severity, errno, "cannot open pipe to command `%s'", command);
    commands.last_command_status = -1;
    return;
  }
  char block[8192];
  size_t n;
  while ((n = fread(block, 1, sizeof block, pipe)) > 0) append_without_nul(out, block, n);
  commands.last_command_status = pclose(pipe);
}

void qz_sysval(arena* out, int, token_data**) {
  emit_decimal(out, commands.last_command_status == -1 ? 127 : commands.last_command_status);
}

void qz_qzexit(arena*, int argc, token_data** argv) {
  check_arg_count(argv[0], argc, 1, 2);
  int32_t code = 0;
  if (argc >= 2 && !parse_int_arg(argv[0], arg_text(argc, argv, 1), &code)) code = 1;
  if (code < 0 || code > 255) {
    report_error(warning_severity, 0, "exit status out of range: `%d'", static_cast<int>(code));
    code = 1;
  }
  open_debug_file(nullptr);
  flush_output_streams();
  // An earlier failure wins over a requested success.
  if (code == 0 && exit_status != 0) code = exit_status;
  if (code != 0) exit_failure_status = code;
  // exit(), not _exit(): the temporary files must still be removed and the
  // standard streams checked.  Diverted text and wrap-up text are dropped.
  exit(code);
}

void qz_qzwrap(arena*, int argc, token_data** argv) {
  if (check_arg_count(argv[0], argc, 2, 0)) return;
  if (traditional) {
    add_wrapup_text(arg_text(argc, argv, 1));
    return;
  }
  add_wrapup_text(join_args(argc, argv));
  release_joined_args();
}

void qz_errprint(arena*, int argc, token_data** argv) {
  if (check_arg_count(argv[0], argc, 2, 0)) return;
  const char* text = join_args(argc, argv);
  flush_output_streams();
  print_or_die(stderr, "%s", text);
  fflush(stderr);
  release_joined_args();
}
