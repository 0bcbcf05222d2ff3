// Temporary directories, the registry of their files and open descriptors,
// and their removal at exit or from the fatal-signal handler.
//
// The handler (emergency_cleanup) may interrupt any statement here, so every
// structure it walks is changed in an order that keeps it consistent: a new
// entry is complete before the pointer or count that makes it visible is
// stored, and memory is freed only after nothing visible points to it.
#include "output/tempfile.h"

#include <fcntl.h>
#include <sys/stat.h>
#include <unistd.h>

#include <atomic>
#include <cerrno>
#include <climits>
#include <cstdint>
#include <cstdlib>
#include <cstring>
#include <ctime>
#include <string_view>
#include <unordered_map>

#include "support/diagnostics.h"

#ifndef PATH_MAX
#define PATH_MAX 1024
#endif

struct temp_file_node {
  temp_file_node* next;  // older file, or null
  temp_file_node* prev;  // newer file, or null (not read by the handler)
  char path[];
};

struct temp_directory {
  char* volatile path;
  bool verbose;                                                  // report failed removals
  temp_file_node* volatile files;                                // newest first
  std::unordered_map<std::string_view, temp_file_node*>* index;  // keys live in the nodes
};

namespace {

struct registry_state {
  temp_directory* volatile* slots = nullptr;  // null entries are free slots
  volatile size_t count = 0;                  // slots in use, up to the last non-null
  size_t capacity = 0;
  int* volatile descriptors = nullptr;  // temp_descriptors
  volatile size_t descriptor_count = 0;
  size_t descriptor_capacity = 0;
};

registry_state reg;

void publish() {
  std::atomic_signal_fence(std::memory_order_seq_cst);
}

// Runs inside the signal handler: system calls only, no allocation, no
// output, no change to the registry.
void emergency_cleanup() {
  int* fds = reg.descriptors;
  for (size_t i = 0; i < reg.descriptor_count; ++i) close(fds[i]);
  for (size_t i = 0; i < reg.count; ++i) {
    temp_directory* dir = reg.slots[i];
    if (!dir) continue;
    for (temp_file_node* f = dir->files; f; f = f->next) unlink(f->path);
    rmdir(dir->path);
  }
}

// Grows the slot array when full; the first growth installs the handlers.
size_t claim_directory_slot() {
  for (size_t i = 0; i < reg.count; ++i)
    if (!reg.slots[i]) return i;
  if (reg.count == reg.capacity) {
    size_t capacity = 2 * reg.capacity + 1;
    auto* grown = static_cast<temp_directory**>(zalloc_or_die(capacity, sizeof(temp_directory*)));
    temp_directory* volatile* old = reg.slots;
    if (reg.capacity == 0)
      add_fatal_signal_action(emergency_cleanup);
    else
      for (size_t i = 0; i < reg.count; ++i) grown[i] = old[i];
    publish();
    reg.slots = grown;
    reg.capacity = capacity;
    publish();
    free(const_cast<temp_directory**>(old));
  }
  size_t slot = reg.count;
  reg.slots[slot] = nullptr;
  publish();
  reg.count = slot + 1;
  return slot;
}

void release_directory_slot(temp_directory* dir) {
  size_t i = 0;
  while (i < reg.count && reg.slots[i] != dir) ++i;
  if (i == reg.count) return;
  reg.slots[i] = nullptr;
  publish();
  if (i + 1 == reg.count) {
    size_t n = i;
    while (n > 0 && !reg.slots[n - 1]) --n;
    reg.count = n;
  }
}

bool directory_exists(const char* path) {
  struct stat st;
  return stat(path, &st) == 0 && S_ISDIR(st.st_mode);
}

// Writes DIR/PREFIXXXXXXX into buf; false with errno set when there is no
// usable directory (ENOENT) or the result would not fit (EINVAL).
bool build_temp_template(char* buf, size_t size, const char* dir, const char* prefix,
                         bool try_environment) {
  size_t prefix_len = (!prefix || !*prefix) ? 4 : strnlen(prefix, 5);
  if (!prefix || !*prefix) prefix = "file";
  if (try_environment) {
    const char* env = getenv("TMPDIR");
    if (env && directory_exists(env))
      dir = env;
    else if (!(dir && directory_exists(dir)))
      dir = nullptr;
  }
  if (!dir) {
    if (directory_exists(P_tmpdir))
      dir = P_tmpdir;
    else if (strcmp(P_tmpdir, "/tmp") != 0 && directory_exists("/tmp"))
      dir = "/tmp";
    else {
      errno = ENOENT;
      return false;
    }
  }
  size_t dir_len = strlen(dir);
  while (dir_len > 0 && (dir[dir_len - 1] == '/' || dir[dir_len - 1] == '\\')) --dir_len;
  if (size < dir_len + prefix_len + 8) {
    errno = EINVAL;
    return false;
  }
  snprintf(buf, size, "%.*s/%.*sXXXXXX", static_cast<int>(dir_len), dir,
           static_cast<int>(prefix_len), prefix);
  return true;
}

char* make_unique_directory(char* tmpl) {
  return __gen_tempname(tmpl, tempname_kind::directory) == 0 ? tmpl : nullptr;
}

// Removes a file or directory; only a verbose directory reports, and a path
// that is already gone is no failure.
int delete_path(const temp_directory* dir, const char* path, bool is_directory) {
  int rc = is_directory ? rmdir(path) : unlink(path);
  if (rc == 0 || !dir->verbose || errno == ENOENT) return 0;
  emit_diagnostic(
      0, errno,
      is_directory ? "cannot remove temporary directory %s" : "cannot remove temporary file %s",
      path);
  return -1;
}

void unlink_node(temp_directory* dir, temp_file_node* node) {
  dir->index->erase(std::string_view(node->path));
  if (node->prev)
    node->prev->next = node->next;
  else
    dir->files = node->next;
  if (node->next) node->next->prev = node->prev;
  publish();
  free(node);
}

void add_descriptor(int fd) {
  if (reg.descriptor_count == reg.descriptor_capacity) {
    size_t capacity = 2 * reg.descriptor_capacity + 8;
    auto* grown = static_cast<int*>(alloc_or_die(capacity * sizeof(int)));
    for (size_t i = 0; i < reg.descriptor_count; ++i) grown[i] = reg.descriptors[i];
    int* old = reg.descriptors;
    publish();
    reg.descriptors = grown;
    reg.descriptor_capacity = capacity;
    publish();
    free(old);
  }
  reg.descriptors[reg.descriptor_count] = fd;
  publish();
  reg.descriptor_count = reg.descriptor_count + 1;
}

void remove_descriptor(int fd) {
  for (size_t i = reg.descriptor_count; i-- > 0;) {
    if (reg.descriptors[i] != fd) continue;
    // Move the last entry into the gap; the handler may see it twice, which
    // only closes an already closed descriptor once more.
    reg.descriptors[i] = reg.descriptors[reg.descriptor_count - 1];
    publish();
    reg.descriptor_count = reg.descriptor_count - 1;
    return;
  }
}

}  // namespace

// ===========================================================================
// Directories

temp_directory* make_temp_directory(const char* prefix, const char* parent, bool verbose) {
  size_t slot = claim_directory_slot();
  auto* dir = static_cast<temp_directory*>(alloc_or_die(sizeof(temp_directory)));
  dir->path = nullptr;
  dir->verbose = verbose;
  dir->files = nullptr;
  dir->index = new std::unordered_map<std::string_view, temp_file_node*>;

  size_t size = PATH_MAX;
  char* tmpl = static_cast<char*>(alloc_or_die(size));
  bool ok = build_temp_template(tmpl, size, parent, prefix, parent == nullptr);
  if (!ok) {
    int saved = errno;
    emit_diagnostic(0, saved, "%s", "cannot find a temporary directory, try setting $TMPDIR");
    free(tmpl);
    delete dir->index;
    free(dir);
    errno = saved;
    return nullptr;
  }

  // The lasting copy of the name is allocated before the directory exists:
  // running out of memory after it exists, and before the caller has
  // registered its exit-time removal, would leave it behind.
  char* kept = static_cast<char*>(alloc_or_die(strlen(tmpl) + 1));

  hold_fatal_signals();
  bool made = make_unique_directory(tmpl) != nullptr;
  int saved = errno;
  if (made) {
    dir->path = tmpl;
    publish();
    reg.slots[slot] = dir;
  }
  release_fatal_signals();

  if (!made) {
    emit_diagnostic(0, saved, "cannot create a temporary directory using template \"%s\"", tmpl);
    free(kept);
    free(tmpl);
    delete dir->index;
    free(dir);
    errno = saved;
    return nullptr;
  }
  dir->path = strcpy(kept, tmpl);
  publish();
  free(tmpl);
  return dir;
}

const char* temp_directory_path(const temp_directory* dir) {
  return dir->path;
}

int remove_temp_directory(temp_directory* dir) {
  int result = 0;
  while (dir->files) {
    temp_file_node* node = dir->files;
    if (delete_path(dir, node->path, false) != 0) result = -1;
    unlink_node(dir, node);
  }
  if (delete_path(dir, dir->path, true) != 0) result = -1;
  release_directory_slot(dir);
  free(dir->path);
  delete dir->index;
  free(dir);
  return result;
}

// ===========================================================================
// Registered files

void note_temp_file(temp_directory* dir, const char* path) {
  if (dir->index->count(std::string_view(path))) return;
  size_t len = strlen(path);
  auto* node = static_cast<temp_file_node*>(alloc_or_die(sizeof(temp_file_node) + len + 1));
  memcpy(node->path, path, len + 1);
  node->prev = nullptr;
  node->next = dir->files;
  (*dir->index)[std::string_view(node->path, len)] = node;
  if (node->next) node->next->prev = node;
  publish();
  dir->files = node;
}

void forget_temp_file(temp_directory* dir, const char* path) {
  auto it = dir->index->find(std::string_view(path));
  if (it != dir->index->end()) unlink_node(dir, it->second);
}

int remove_temp_file(temp_directory* dir, const char* path) {
  int result = delete_path(dir, path, false);
  forget_temp_file(dir, path);
  return result;
}

// ===========================================================================
// Temporary streams

FILE* open_temp_stream(const char* path, const char* mode) {
  hold_fatal_signals();
  FILE* stream = open_stream_safe(path, mode);
  int saved = errno;
  if (stream) add_descriptor(fileno(stream));
  release_fatal_signals();
  errno = saved;
  return stream;
}

int close_temp_stream(FILE* stream) {
  int fd = fileno(stream);
  int result = close_and_test_stream(stream);
  int saved = errno;
  remove_descriptor(fd);
  errno = saved;
  return result;
}
