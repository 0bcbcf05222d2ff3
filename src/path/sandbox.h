// Fuzzing sandbox: in a build with QZ_FUZZ_SANDBOX, input can run no command
// and can open or create no file outside the working directory.  A normal
// build compiles every check below away.
#pragma once

#include <cstring>

#ifdef QZ_FUZZ_SANDBOX
/// True in the sandboxed build: syscmd and esyscmd do nothing, mkstemp,
/// maketemp and debugfile refuse.
inline constexpr bool sandboxed = true;
#else
inline constexpr bool sandboxed = false;
#endif

/// Whether an input file may be opened: in the sandboxed build only relative
/// names without a ".." component (include directories joined in), so
/// nothing above the working directory can be reached.
inline bool sandbox_allows_path(const char* name) {
  if (!sandboxed) return true;
  if (name[0] == '/') return false;
  for (const char* p = name;;) {
    const char* slash = strchr(p, '/');
    size_t n = slash ? static_cast<size_t>(slash - p) : strlen(p);
    if (n == 2 && p[0] == '.' && p[1] == '.') return false;
    if (!slash) return true;
    p = slash + 1;
  }
}
