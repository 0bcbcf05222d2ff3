// Test helpers for the output module: a captured standard output, a private
// TMPDIR, and a compact dump of the diversion table.
#pragma once

#include <fcntl.h>
#include <stdlib.h>
#include <unistd.h>

#include <cstdio>
#include <string>

#include "output/output.h"
#include "output/output_internal.h"

namespace output_test {

// One TMPDIR for the whole test binary: the diversion directory is made once
// per process and kept to the end, like in a run.
inline const char* private_tmpdir() {
  static std::string dir;
  if (dir.empty()) {
    char tmpl[] = "/tmp/qz-unit-XXXXXX";
    if (!mkdtemp(tmpl)) abort();
    dir = tmpl;
    // Registered before the diversion directory exists, so it runs after
    // that directory's own removal at exit.
    atexit([] { rmdir(dir.c_str()); });
  }
  return dir.c_str();
}

// Points descriptor 1 at a temporary file for the lifetime of the object.
struct captured_stdout {
  int saved = -1;
  FILE* file = nullptr;
  captured_stdout() {
    fflush(stdout);
    saved = dup(1);
    file = tmpfile();
    dup2(fileno(file), 1);
  }
  std::string text() {
    fflush(stdout);
    std::string s;
    rewind(file);
    char buf[65536];
    size_t n;
    while ((n = fread(buf, 1, sizeof buf, file)) > 0) s.append(buf, n);
    return s;
  }
  ~captured_stdout() {
    fflush(stdout);
    dup2(saved, 1);
    close(saved);
    fclose(file);
  }
};

// "1:mem512/3 2:file 3:empty *3": each record with its state (memory:
// capacity/length, the current one's length brought up to date), then the
// current diversion after "*".
inline std::string dump_diversions() {
  std::string s;
  for (auto& entry : *diversions.table) {
    const diversion* d = entry.second;
    size_t length = d->length;
    if (d == diversions.current_sink && d->capacity) length = d->capacity - output_sink.room;
    s += std::to_string(d->number) + ":";
    if (d->capacity)
      s += "mem" + std::to_string(d->capacity) + "/" + std::to_string(length);
    else if (d->length)
      s += d->stream ? "file+" : "file";
    else
      s += "empty";
    s += " ";
  }
  return s + "*" + std::to_string(current_diversion_number);
}

inline std::string diversion_file(int n) {
  return std::string(temp_directory_path(diversions.temp_dir)) + "/qz-" + std::to_string(n);
}

inline bool file_exists(const std::string& path) {
  return access(path.c_str(), F_OK) == 0;
}

}  // namespace output_test
