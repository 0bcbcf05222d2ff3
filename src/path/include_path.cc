// Include path search.
//
// The path is a list of directories filled from -I while the options are
// parsed and from QZPATH once afterwards; it never changes during the run.
// Entries are owned copies and are only freed when the path is reset.

#include "path/include_path.h"

#include <sys/stat.h>

#include <cerrno>
#include <cstdlib>
#include <cstring>

#include "debug/debug_stream.h"
#include "path/sandbox.h"
#include "support/diagnostics.h"
#include "support/file_ops.h"
#include "support/settings.h"

namespace {

struct include_dir {
  include_dir* next;
  char* name;     // owned; "" was replaced by "."
  size_t length;  // strlen(name)
};

struct include_path_state {
  include_dir* first = nullptr;
  include_dir* last = nullptr;  // so appending is constant time
};

include_path_state path_state;

// "dir" + "/" + "file", with the directory's trailing slashes folded into
// one.  A directory made only of slashes is taken as it is, so "/" gives
// "/file" rather than "//file".
char* make_full_name(const include_dir* dir, const char* file) {
  size_t dir_length = dir->length;
  while (dir_length > 0 && dir->name[dir_length - 1] == '/') --dir_length;
  bool add_slash = true;
  if (dir_length == 0) {
    dir_length = dir->length;
    add_slash = false;
  }
  size_t file_length = strlen(file);
  char* full = static_cast<char*>(alloc_or_die(dir_length + add_slash + file_length + 1));
  memcpy(full, dir->name, dir_length);
  char* p = full + dir_length;
  if (add_slash) *p++ = '/';
  memcpy(p, file, file_length + 1);
  return full;
}

}  // namespace

void reset_include_path() {
  include_dir* dir = path_state.first;
  while (dir != nullptr) {
    include_dir* next = dir->next;
    free(dir->name);
    free(dir);
    dir = next;
  }
  path_state.first = path_state.last = nullptr;
}

void append_include_dir(const char* name) {
  if (traditional) return;
  if (*name == '\0') name = ".";
  include_dir* dir = static_cast<include_dir*>(alloc_or_die(sizeof(include_dir)));
  dir->next = nullptr;
  dir->name = strdup_or_die(name);
  dir->length = strlen(name);
  if (path_state.last != nullptr)
    path_state.last->next = dir;
  else
    path_state.first = dir;
  path_state.last = dir;
}

void read_path_variable() {
  if (traditional) return;
  const char* value = getenv("QZPATH");
  if (value == nullptr) return;
  // Every piece, empty ones included, is a directory: "a::b" is a, ., b.
  char* copy = strdup_or_die(value);
  char* piece = copy;
  for (;;) {
    char* colon = strchr(piece, ':');
    if (colon != nullptr) *colon = '\0';
    append_include_dir(piece);
    if (colon == nullptr) break;
    piece = colon + 1;
  }
  free(copy);
}

FILE* open_input_checked(const char* name) {
  FILE* stream = open_stream_safe(name, "r");
  // Lack of memory says nothing about the file: going on along the path
  // could open another of that name, and sinclude would skip it quietly.
  if (stream == nullptr && errno == ENOMEM) memory_exhausted();
  if (stream == nullptr) return nullptr;
  // Opening a directory for reading may succeed; reading it would not.
  struct stat info;
  if (fstat(fileno(stream), &info) == 0 && S_ISDIR(info.st_mode)) {
    fclose(stream);
    errno = EISDIR;
    return nullptr;
  }
  // Commands run by syscmd and esyscmd must not inherit our input files.
  if (set_close_on_exec(fileno(stream), true) != 0)
    report_error(warning_severity, errno, "%s", "Warning: cannot protect input file across forks");
  return stream;
}

FILE* search_include_path(const char* name, char** found) {
  if (found != nullptr) *found = nullptr;
  if (*name == '\0') {
    errno = ENOENT;
    return nullptr;
  }
  if (!sandbox_allows_path(name)) {
    errno = EACCES;
    return nullptr;
  }
  FILE* stream = open_input_checked(name);
  if (stream != nullptr) {
    if (found != nullptr) *found = strdup_or_die(name);
    return stream;
  }
  if (name[0] == '/' || traditional) return nullptr;

  // Callers report why the name itself failed, not why the last
  // directory of the path did.
  int first_error = errno;
  char* full = nullptr;
  for (include_dir* dir = path_state.first; dir != nullptr; dir = dir->next) {
    full = make_full_name(dir, name);
    stream = sandbox_allows_path(full) ? open_input_checked(full) : nullptr;
    if (stream != nullptr) break;
    free(full);
    full = nullptr;
  }
  if (stream == nullptr) {
    errno = first_error;
    return nullptr;
  }
  if ((debug_flags & debug_bits::path) != 0 && debug_stream != nullptr) {
    debug_line_prefix();
    print_or_die(debug_stream, "path search for `%s' found `%s'\n", name, full);
  }
  if (found != nullptr)
    *found = full;
  else
    free(full);
  return stream;
}
