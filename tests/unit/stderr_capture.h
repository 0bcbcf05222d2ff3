// Test helper: runs a callable with file descriptor 2 redirected to a
// temporary file and returns what was written there.
#pragma once

#include <unistd.h>

#include <cstdio>
#include <string>

template <typename F>
std::string capture_stderr(F&& body) {
  fflush(stderr);
  FILE* tmp = tmpfile();
  int saved = dup(2);
  dup2(fileno(tmp), 2);
  body();
  fflush(stderr);
  dup2(saved, 2);
  close(saved);
  std::string text;
  rewind(tmp);
  char buf[4096];
  for (size_t n; (n = fread(buf, 1, sizeof buf, tmp)) > 0;) text.append(buf, n);
  fclose(tmp);
  return text;
}
