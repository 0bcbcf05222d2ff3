// Diversions held in files, undiverting, the frozen-state D records and the
// exit-time cleanup of the diversion files.
//
// Diversion files live in one private directory made on first need.  A
// file's name is registered before the file is created and its stream is
// opened with the fatal signals held, so the signal-time cleanup always
// knows every file that exists.
#include <sys/stat.h>
#include <unistd.h>

#include <cerrno>
#include <climits>
#include <cstdlib>
#include <cstring>

#include "output/output.h"
#include "output/output_internal.h"
#include "output/tempfile.h"
#include "support/diagnostics.h"
#include "support/limits.h"
#include "support/settings.h"

namespace {

// Ends the process at once after a failed cleanup; the rest of the exit-time
// actions do not run, but text already shipped to standard output is kept.
[[noreturn]] void end_after_failed_cleanup() {
  fflush(stdout);
  _exit(exit_failure_status);
}

void close_diversion_files_at_exit() {
  bool failed = false;
  if (diversions.table) {
    for (auto& entry : *diversions.table) {
      diversion* d = entry.second;
      if (d->capacity != 0 || !d->stream) continue;
      FILE* f = d->stream;
      d->stream = nullptr;
      if (f == output_sink.stream) output_sink.stream = nullptr;
      if (close_diversion_file(f) != 0) {
        report_error(0, errno, "%s", "cannot clean temporary file for diversion");
        failed = true;
      }
    }
  }
  if (diversions.temp_dir) {
    if (remove_temp_directory(diversions.temp_dir) != 0) failed = true;
    diversions.temp_dir = nullptr;
  }
  if (failed) end_after_failed_cleanup();
}

// The buffer is sized once for the largest number, so every later name is
// printed in place; a name is valid until the next call.
const char* diversion_file_name(int number) {
  if (!diversions.file_name) {
    const char* dir = temp_directory_path(diversions.temp_dir);
    int n = snprintf(nullptr, 0, "%s/qz-%d", dir, INT_MAX);
    char* name =
        static_cast<char*>(arena_alloc(&diversions.diversion_arena, static_cast<size_t>(n) + 1));
    snprintf(name, static_cast<size_t>(n) + 1, "%s/qz-%d", dir, INT_MAX);
    diversions.file_name = name;
    diversions.file_name_number = strrchr(name, '-') + 1;
  }
  snprintf(diversions.file_name_number, 11, "%d", number);
  return diversions.file_name;
}

// Diversion files get large buffers of our own: the text arrives in many
// small pieces, and the plain-text path of the expander merges pieces only
// while they fit in the buffer.  At most two diversion files are open at a
// time; a buffer is freed when its stream is closed.
struct stream_buffer {
  FILE* stream;
  char* buffer;
};
stream_buffer stream_buffers[4];

void give_stream_buffer(FILE* f) {
  for (stream_buffer& b : stream_buffers) {
    if (b.stream) continue;
    char* buffer = static_cast<char*>(alloc_or_die(diversion_file_buffer_size));
    if (setvbuf(f, buffer, _IOFBF, diversion_file_buffer_size) != 0) {
      free(buffer);
      return;
    }
    b = {f, buffer};
    return;
  }
}

void drop_stream_buffer(FILE* f) {
  for (stream_buffer& b : stream_buffers) {
    if (b.stream != f) continue;
    free(b.buffer);
    b = {nullptr, nullptr};
    return;
  }
}

void protect_across_forks(FILE* f) {
  if (set_close_on_exec(fileno(f), true) != 0)
    report_error(warning_severity, errno, "%s", "Warning: cannot protect diversion across forks");
}

}  // namespace

// ===========================================================================
// Diversion files

FILE* create_diversion_file(int number) {
  if (!diversions.temp_dir) {
    diversions.temp_dir = make_temp_directory("qz-", nullptr, true);
    if (!diversions.temp_dir)
      report_error(1, errno, "%s", "cannot create temporary file for diversion");
    atexit(close_diversion_files_at_exit);
  }
  const char* name = diversion_file_name(number);
  note_temp_file(diversions.temp_dir, name);
  FILE* f = open_temp_stream(name, "wb+");
  if (!f) {
    int saved = errno;
    forget_temp_file(diversions.temp_dir, name);
    report_error(1, saved, "%s", "cannot create temporary file for diversion");
  }
  give_stream_buffer(f);
  protect_across_forks(f);
  return f;
}

FILE* reopen_diversion_file(int number) {
  FILE* f = open_temp_stream(diversion_file_name(number), "ab+");
  if (!f) report_error(1, errno, "%s", "cannot create temporary file for diversion");
  give_stream_buffer(f);
  protect_across_forks(f);
  // Reads start at the beginning while appends still go to the end.
  if (fseeko(f, 0, SEEK_SET) != 0)
    report_error(1, errno, "%s", "cannot seek to beginning of diversion");
  return f;
}

int close_diversion_file(FILE* stream) {
  int result = close_temp_stream(stream);
  drop_stream_buffer(stream);
  return result;
}

int delete_diversion_file(int number) {
  return remove_temp_file(diversions.temp_dir, diversion_file_name(number));
}

// ===========================================================================
// Copying and undiverting

void copy_stream_to_output(FILE* stream) {
  if (!diversions.current_sink) return;
  char block[copy_block_size];
  for (;;) {
    size_t n = fread(block, 1, sizeof block, stream);
    if (ferror(stream)) report_error(1, errno, "%s", "ERROR: reading inserted file");
    if (n == 0) break;
    write_text(block, n);
  }
}

// A record in memory can never be the one moved to a file while its own
// text is being written: the current record's projected size is at least
// as large, and ties keep the current one.
void undivert_diversion(diversion* d) {
  if (diversions.current_sink) {
    if (d->capacity != 0) {
      write_text(d->buffer, d->length);
    } else if (d->length != 0) {
      if (!d->stream) d->stream = reopen_diversion_file(d->number);
      copy_stream_to_output(d->stream);
    }
    output_line = -1;
  }
  if (d->capacity != 0) {
    remove_from_size_index(d);
    free(d->buffer);
    d->buffer = nullptr;
    diversions.buffered_total -= d->capacity;
    d->capacity = 0;
    d->length = 0;
  } else if (d->length != 0) {
    if (d->stream) {
      FILE* f = d->stream;
      d->stream = nullptr;
      if (close_diversion_file(f) != 0)
        report_error(0, errno, "%s", "cannot clean temporary file for diversion");
    }
    d->length = 0;
    if (delete_diversion_file(d->number) != 0)
      report_error(0, errno, "%s", "cannot clean temporary file for diversion");
  }
  diversions.table->erase(d->number);
  d->next_spare = diversions.spare_diversions;
  diversions.spare_diversions = d;
}

void undivert_number(int n) {
  if (n <= 0 || n == current_diversion_number) return;
  auto it = diversions.table->lower_bound(n);
  if (it != diversions.table->end() && it->first == n) undivert_diversion(it->second);
}

void undivert_everything() {
  auto it = diversions.table->begin();
  while (it != diversions.table->end()) {
    diversion* d = it->second;
    ++it;  // the visited record leaves the table
    if (d->number != current_diversion_number) undivert_diversion(d);
  }
}

// ===========================================================================
// Frozen state

void write_frozen_diversions(FILE* stream) {
  int saved_number = current_diversion_number;
  int last_written = 0;
  make_diversion(0);
  output_sink.stream = stream;

  auto it = diversions.table->begin();
  while (it != diversions.table->end()) {
    diversion* d = it->second;
    ++it;
    if (d->length == 0) continue;
    if (d->capacity != 0) {
      print_or_die(stream, "D%d,%zu\n", d->number, d->length);
    } else {
      if (!d->stream) d->stream = reopen_diversion_file(d->number);
      struct stat st;
      if (fstat(fileno(d->stream), &st) != 0) report_error(1, errno, "%s", "cannot stat diversion");
      if (st.st_size < 0) report_error(1, 0, "%s", "diversion too large");
      print_or_die(stream, "D%d,%lu\n", d->number, static_cast<unsigned long>(st.st_size));
    }
    undivert_diversion(d);
    putc('\n', stream);
    last_written = d->number;
  }
  if (saved_number != last_written) print_or_die(stream, "D%d,0\n\n", saved_number);
}
