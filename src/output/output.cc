// Output: the current diversion, shipping text with optional sync lines,
// and the memory budget that sends the largest diversion to a file.
//
// The current sink is described by output_sink (stream, or cursor and
// room) so that write_char's fast path in output.h needs no call; every
// change of the current record goes through make_diversion or
// grow_memory_buffer, which keep the record and output_sink in step.
#include "output/output.h"

#include <cerrno>
#include <cstdint>
#include <cstdlib>
#include <cstring>

#include "output/output_internal.h"
#include "support/copy_bytes.h"
#include "support/diagnostics.h"
#include "support/limits.h"
#include "support/location.h"
#include "support/settings.h"
#include "support/stdio_buffer.h"

int current_diversion_number = 0;
int output_line = 0;
output_sink_state output_sink = {nullptr, nullptr, 0};
output_state diversions;

namespace {

// Reports a diversion file that could not be closed.  The run goes on, but
// text written to that file may be lost, so the run no longer succeeds.
void report_close_failure(const char* message) {
  report_error(0, errno, "%s", message);
  exit_status = 1;
}

void set_sink_none() {
  diversions.current_sink = nullptr;
  output_sink = {nullptr, nullptr, 0};
}

// Leaving the current record: bring its length up to date, close its file,
// or drop it from the table when it never received a byte.
void leave_current_sink() {
  diversion* d = diversions.current_sink;
  if (d == &diversions.stdout_diversion) {
    // Diversion 0 never changes state.
  } else if (d->capacity != 0) {
    d->length = d->capacity - output_sink.room;
    add_to_size_index(d);
  } else if (d->stream == nullptr) {
    if (diversions.table->erase(d->number) == 0)
      emit_diagnostic(1, 0, "%s", "INTERNAL ERROR: make_diversion failed");
    d->length = 0;
    d->next_spare = diversions.spare_diversions;
    diversions.spare_diversions = d;
  } else {
    FILE* f = d->stream;
    d->stream = nullptr;
    if (close_diversion_file(f) != 0)
      report_close_failure("cannot close temporary file for diversion");
  }
  set_sink_none();
}

diversion* find_or_add_record(int n) {
  auto it = diversions.table->lower_bound(n);
  if (it != diversions.table->end() && it->first == n) return it->second;
  diversion* d = diversions.spare_diversions;
  if (d)
    diversions.spare_diversions = d->next_spare;
  else
    d = static_cast<diversion*>(arena_alloc(&diversions.diversion_arena, sizeof(diversion)));
  *d = diversion{};
  d->number = n;
  diversions.table->emplace_hint(it, n, d);
  return d;
}

// Takes the candidate for a move to a file: the current record with its
// projected size, replaced only by a record strictly larger, so ties keep
// the current one and, among the others, the lowest number (the order of
// the size index).
diversion* choose_diversion_to_spill(diversion* current, size_t requested) {
  diversion* largest = largest_in_size_index();
  if (largest && largest->length > current->length + requested) return largest;
  return current;
}

// Moves a record's text to a new file.  capacity and buffer are cleared
// before anything that can end the run, so the exit-time action never takes
// the buffer for a stream.  Returns true when the record is the current one.
bool spill_to_file(diversion* d, diversion* current) {
  char* text = d->buffer;
  size_t bytes = d->length;
  if (d != current) remove_from_size_index(d);
  diversions.buffered_total -= d->capacity;
  d->capacity = 0;
  d->buffer = nullptr;
  d->stream = nullptr;
  if (d == current) output_sink = {nullptr, nullptr, 0};
  d->stream = create_diversion_file(d->number);
  if (bytes > 0 && fwrite(text, 1, bytes, d->stream) != bytes)
    report_error(1, errno, "%s", "ERROR: cannot flush diversion to temporary file");
  free(text);
  d->length = 1;
  if (d == current) {
    output_sink.stream = d->stream;
    return true;
  }
  FILE* f = d->stream;
  d->stream = nullptr;
  if (close_diversion_file(f) != 0)
    report_close_failure("cannot close temporary file for diversion");
  return false;
}

void write_sync_line(int line) {
  char digits[16];
  int n = snprintf(digits, sizeof digits, "%d", line);
  for (const char* p = "#line "; *p; ++p) write_char(*p);
  for (int i = 0; i < n; ++i) write_char(digits[i]);
  const char* file = current_location.file;
  if (output_line < 1 && file && *file) {
    write_char(' ');
    write_char('"');
    for (const char* p = file; *p; ++p) write_char(*p);
    write_char('"');
  }
  write_char('\n');
}

void ship_with_sync_lines(const char* text, size_t length, int line) {
  if (diversions.at_line_start) {
    diversions.at_line_start = false;
    ++output_line;
    if (output_line != line) {
      write_sync_line(line);
      output_line = line;
    }
  }
  for (size_t i = 0; i < length; ++i) {
    if (diversions.at_line_start) {
      diversions.at_line_start = false;
      ++output_line;
    }
    write_char(text[i]);
    if (text[i] == '\n') diversions.at_line_start = true;
  }
}

}  // namespace

// ===========================================================================
// Life cycle

void init_output() {
  diversions.table = new std::map<int, diversion*>;
  diversions.stdout_diversion = diversion{};
  diversions.stdout_diversion.stream = stdout;
  diversions.spare_diversions = nullptr;
  arena_init(&diversions.diversion_arena);
  diversions.buffered_total = 0;
  diversions.at_line_start = true;
  diversions.file_name = nullptr;
  diversions.file_name_number = nullptr;
  clear_size_index();
  diversions.current_sink = &diversions.stdout_diversion;
  output_sink = {stdout, nullptr, 0};
  current_diversion_number = 0;
  output_line = 0;
}

void release_output() {
  if (!diversions.table) return;
  for (auto& entry : *diversions.table) free(entry.second->buffer);
  delete diversions.table;
  diversions.table = nullptr;
  arena_destroy(&diversions.diversion_arena);
  diversions.spare_diversions = nullptr;
  diversions.file_name = nullptr;
  diversions.buffered_total = 0;
  clear_size_index();
  // Anything written after the end still reaches standard output.
  diversions.current_sink = &diversions.stdout_diversion;
  output_sink = {stdout, nullptr, 0};
  current_diversion_number = 0;
}

// ===========================================================================
// Switching

void make_diversion(int n) {
  if (n == current_diversion_number) return;
  if (diversions.current_sink) leave_current_sink();
  current_diversion_number = n;
  if (n < 0) return;

  diversion* d = n == 0 ? &diversions.stdout_diversion : find_or_add_record(n);
  diversions.current_sink = d;
  if (d->capacity != 0) {
    remove_from_size_index(d);
    output_sink = {nullptr, d->buffer + d->length, d->capacity - d->length};
  } else {
    if (d->length != 0 && d->stream == nullptr) d->stream = reopen_diversion_file(n);
    output_sink.stream = d->stream;  // null for an empty diversion
  }
  output_line = -1;
}

// ===========================================================================
// Writing

void grow_memory_buffer(size_t length) {
  diversion* current = diversions.current_sink;
  current->length = current->capacity - output_sink.room;
  size_t wanted = current->capacity;
  while (wanted < current->length + length) wanted = wanted == 0 ? 512 : wanted * 2;

  if (diversions.buffered_total - current->capacity + wanted >
      static_cast<size_t>(diversion_memory_budget)) {
    diversion* chosen = choose_diversion_to_spill(current, length);
    if (spill_to_file(chosen, current)) return;
  }
  current->buffer = static_cast<char*>(realloc_or_die(current->buffer, wanted));
  diversions.buffered_total += wanted - current->capacity;
  current->capacity = wanted;
  output_sink.cursor = current->buffer + current->length;
  output_sink.room = wanted - current->length;
}

void write_char_slow(char c) {
  if (!diversions.current_sink) return;
  if (!output_sink.stream && output_sink.room == 0) grow_memory_buffer(1);
  if (output_sink.stream) {
    putc_unlocked(static_cast<unsigned char>(c), output_sink.stream);
  } else {
    *output_sink.cursor++ = c;
    --output_sink.room;
  }
}

void write_text(const char* text, size_t length) {
  if (!diversions.current_sink || length == 0) return;
  if (!output_sink.stream && length > output_sink.room) grow_memory_buffer(length);
  if (output_sink.stream) {
    if (fwrite(text, 1, length, output_sink.stream) != length)
      report_error(1, errno, "%s", "ERROR: copying inserted file");
  } else {
    copy_bytes(output_sink.cursor, text, length);
    output_sink.cursor += length;
    output_sink.room -= length;
  }
}

// The header's inline parts serve a stream sink; these serve the rest.
size_t output_room_slow() {
  return diversions.current_sink ? output_sink.room : SIZE_MAX;
}

void write_within_room_slow(const char* text, size_t length) {
  if (!diversions.current_sink || length == 0) return;
  copy_bytes(output_sink.cursor, text, length);
  output_sink.cursor += length;
  output_sink.room -= length;
}

void ship_text(arena* target, const char* text, size_t length, int line) {
  if (target) {
    arena_grow(target, text, length);
    return;
  }
  if (!diversions.current_sink) return;
  if (synclines) {
    ship_with_sync_lines(text, length, line);
  } else if (length <= 8) {
    for (size_t i = 0; i < length; ++i) write_char(text[i]);
  } else {
    write_text(text, length);
  }
}
