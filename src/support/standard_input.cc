#include "support/standard_input.h"

#include <fcntl.h>
#include <poll.h>
#include <pthread.h>
#include <signal.h>
#include <sys/stat.h>
#include <sys/uio.h>
#include <unistd.h>

#include <cerrno>
#include <cstdlib>
#include <cstring>

#include "support/allocation_guard.h"
#include "support/copy_bytes.h"
#include "support/diagnostics.h"
#include "support/file_ops.h"
#include "support/limits.h"
#include "support/stdio_buffer.h"

namespace {

// Blocks the thread may read ahead of the stream.  Where the writer is
// ahead of the run the ring is full most of the time; with room for sixteen
// (1 MiB) the thread lags and then fills several in one read, instead of one
// block a read with a wake-up on either side.
constexpr int block_count = 16;
// The reading thread's stack: ample for its frames (a sanitizer's included).
constexpr size_t reader_stack_size = 256 * 1024;

struct read_block {
  char* bytes;
  size_t length;  // bytes read into it
  size_t taken;   // of those, bytes handed to the stream
};

// Everything but wake is guarded by lock.  The blocks [head, head + ready)
// (modulo block_count) are full and belong to the stream, and so does the
// one before head while it is lent; the others belong to the thread.
struct reader_state {
  pthread_mutex_t lock = PTHREAD_MUTEX_INITIALIZER;
  // Signalled when a block is filled, or the thread parks or ends.
  pthread_cond_t filled = PTHREAD_COND_INITIALIZER;
  // Signalled when a block is given back or the hold lifts.
  pthread_cond_t wanted = PTHREAD_COND_INITIALIZER;
  read_block blocks[block_count] = {};
  int head = 0;
  int ready = 0;
  // The block before head is lent to the stream: its bytes are the stream's
  // read area (standard_input_lend_block) until the stream moves past them.
  bool lent = false;
  bool held = false;
  // Waiting for a block or for the hold to lift: not reading.
  bool parked = false;
  // The end of the input or a read error was met; error is the read's errno.
  bool ended = false;
  int error = 0;
  // A byte written here ends the thread's wait for input.
  int wake[2] = {-1, -1};
  // Where standard input is a pipe, its bytes are moved by reference into
  // this one (splice) and copied out of it.  A pipe's lock is held for the
  // whole of a copy out of it, and the writer waits on that lock: copied
  // out of the relay, which nobody else writes, the bytes keep the writer
  // waiting only while their pages change hands.  -1 where there is none.
  int relay[2] = {-1, -1};
};

reader_state reader;
FILE* fed_stream = nullptr;  // the stream the thread feeds, once started
bool decided = false;
// The bytes of the block lent last (the run's thread only).  Once it is
// given back the stream reads its own buffer again, so the stale bounds
// never match its read area.
const char* lent_begin = nullptr;
const char* lent_end = nullptr;

// The thread's wait for input ends when input is there or when a byte
// arrives on the wake pipe; the read itself then does not wait, so that a
// hold never waits for input that may not come.
constexpr ssize_t woken = -2;

// Copies the relay's bytes, of which there are the given number, into the
// blocks, which have room for them.  One read takes them all but for a
// kernel that returns early; the relay is empty once this returns true.
bool empty_relay(iovec* blocks, int count, size_t bytes) {
  while (bytes > 0) {
    ssize_t n = readv(reader.relay[0], blocks, count);
    if (n < 0 && errno == EINTR) continue;
    if (n <= 0) {
      if (n == 0) errno = EIO;
      return false;
    }
    bytes -= static_cast<size_t>(n);
    for (size_t left = static_cast<size_t>(n); left > 0;) {
      size_t step = left < blocks->iov_len ? left : blocks->iov_len;
      blocks->iov_base = static_cast<char*>(blocks->iov_base) + step;
      blocks->iov_len -= step;
      left -= step;
      if (blocks->iov_len == 0) ++blocks, --count;
    }
  }
  return true;
}

void close_relay() {
  if (reader.relay[0] < 0) return;
  close(reader.relay[0]);
  close(reader.relay[1]);
  reader.relay[0] = reader.relay[1] = -1;
}

void close_private_pipes() {
  close_relay();
  close(reader.wake[0]);
  close(reader.wake[1]);
}

ssize_t wait_and_read(iovec* blocks, int count) {
  pollfd fds[2] = {{STDIN_FILENO, POLLIN, 0}, {reader.wake[0], POLLIN, 0}};
  while (poll(fds, 2, -1) < 0)
    if (errno != EINTR) return -1;
  if (fds[1].revents) {
    char drain[64];
    while (read(reader.wake[0], drain, sizeof drain) > 0) {
    }
    return woken;
  }
  ssize_t n;
#ifdef SPLICE_F_NONBLOCK
  if (reader.relay[0] >= 0) {
    // Never waits: the relay is empty, and input is there or has ended.
    const size_t room = static_cast<size_t>(count) * input_file_buffer_size;
    while ((n = splice(STDIN_FILENO, nullptr, reader.relay[1], nullptr, room, SPLICE_F_NONBLOCK)) <
               0 &&
           errno == EINTR) {
    }
    if (n > 0) return empty_relay(blocks, count, static_cast<size_t>(n)) ? n : -1;
    if (n == 0) return 0;
    // Someone else took the input first; wait for more.
    if (errno == EAGAIN) return woken;
    // A pipe that cannot be spliced is read as it is from now on.
    close_relay();
  }
#endif
  while ((n = readv(STDIN_FILENO, blocks, count)) < 0 && errno == EINTR) {
  }
  return n;
}

// The reading thread.  What it may touch: the reader state, under its lock
// (the blocks outside [head, head + ready) and the lent one are its own while
// it reads into them), its own end of the wake pipe and the relay, and
// descriptor 0.  It calls no allocator (the allocation guard keeps plain
// counters on every call), reports nothing, and never touches the stream
// it feeds or anything of the run's; all signals are blocked in it, so the
// run's handlers only ever run on the run's thread.
void* read_ahead(void*) {
  pthread_mutex_lock(&reader.lock);
  for (;;) {
    while (reader.held || reader.ready + reader.lent == block_count) {
      reader.parked = true;
      pthread_cond_signal(&reader.filled);
      pthread_cond_wait(&reader.wanted, &reader.lock);
    }
    reader.parked = false;
    // Every free block at once, in ring order: where the writer is ahead,
    // one read fills several.  They stay the thread's while it reads, since
    // the stream only takes full blocks and gives back the one before them.
    const int first = (reader.head + reader.ready) % block_count;
    const int free_count = block_count - reader.ready - (reader.lent ? 1 : 0);
    iovec free_blocks[block_count];
    for (int k = 0; k < free_count; ++k)
      free_blocks[k] = {reader.blocks[(first + k) % block_count].bytes, input_file_buffer_size};
    pthread_mutex_unlock(&reader.lock);
    ssize_t n = wait_and_read(free_blocks, free_count);
    int error = errno;
    pthread_mutex_lock(&reader.lock);
    if (n == woken) continue;
    if (n <= 0) {
      reader.error = n < 0 ? error : 0;
      reader.ended = true;
      pthread_cond_signal(&reader.filled);
      break;
    }
    for (size_t left = static_cast<size_t>(n), k = 0; left > 0; ++k) {
      read_block* b = &reader.blocks[(first + k) % block_count];
      b->length = left < input_file_buffer_size ? left : input_file_buffer_size;
      b->taken = 0;
      left -= b->length;
      ++reader.ready;
    }
    pthread_cond_signal(&reader.filled);
  }
  pthread_mutex_unlock(&reader.lock);
  return nullptr;
}

// With the lock held: the stream has moved past the block lent to it.
void give_back_lent() {
  if (!reader.lent) return;
  reader.lent = false;
  pthread_cond_signal(&reader.wanted);
}

// With the lock held: lifts a hold and waits for a full block; false at the
// end of the input or after a read error.
bool wait_for_block() {
  if (reader.held) {
    reader.held = false;
    pthread_cond_signal(&reader.wanted);
  }
  while (reader.ready == 0 && !reader.ended) pthread_cond_wait(&reader.filled, &reader.lock);
  return reader.ready > 0;
}

// The stream's read function: the next bytes of the oldest full block, once
// the thread has filled one.  The thread does not touch a full block, so
// the copy needs no lock.
ssize_t take_block(void*, char* buffer, size_t size) {
  pthread_mutex_lock(&reader.lock);
  give_back_lent();
  if (!wait_for_block()) {
    int error = reader.error;
    pthread_mutex_unlock(&reader.lock);
    errno = error;
    return error ? -1 : 0;
  }
  read_block* b = &reader.blocks[reader.head];
  pthread_mutex_unlock(&reader.lock);
  size_t n = b->length - b->taken < size ? b->length - b->taken : size;
  copy_bytes(buffer, b->bytes + b->taken, n);
  b->taken += n;
  if (b->taken == b->length) {
    pthread_mutex_lock(&reader.lock);
    reader.head = (reader.head + 1) % block_count;
    --reader.ready;
    pthread_cond_signal(&reader.wanted);
    pthread_mutex_unlock(&reader.lock);
  }
  return static_cast<ssize_t>(n);
}

// A pipe of the thread's own, kept off descriptors 0 to 2 (with standard
// output or error closed, our writes there would go into it) and closed
// across commands; ends is left alone on failure.
bool open_private_pipe(int (&ends)[2]) {
  int fds[2];
  if (pipe2(fds, O_CLOEXEC | O_NONBLOCK) != 0) return false;
  bool ok = true;
  for (int& fd : fds) {
    if (fd <= 2) {
      fd = move_descriptor_up(fd);
      ok = ok && fd >= 0 && set_close_on_exec(fd, true) == 0;
    }
  }
  if (!ok) {
    for (int fd : fds)
      if (fd >= 0) close(fd);
    return false;
  }
  ends[0] = fds[0];
  ends[1] = fds[1];
  return true;
}

// The stream fed by a new reading thread, or null (nothing left behind) when
// the thread or the stream cannot be had.
FILE* start_reader(bool fifo) {
#if defined(__GLIBC__)
  // The run reads the stream through its buffer in place; where it cannot
  // (the reference build) a thread would only add copies.
  if (!stdio_spans_available || !open_private_pipe(reader.wake)) return nullptr;
#if defined(SPLICE_F_NONBLOCK) && defined(F_SETPIPE_SZ)
  // Without a relay the pipe is read as it is.  Its size is only a hint, as
  // for standard input: room for every block at once.
  if (fifo && open_private_pipe(reader.relay))
    fcntl(reader.relay[1], F_SETPIPE_SZ, static_cast<int>(block_count * input_file_buffer_size));
#else
  (void)fifo;
#endif
  cookie_io_functions_t io = {take_block, nullptr, nullptr, nullptr};
  FILE* stream = fopencookie(nullptr, "r", io);
  char* buffer = static_cast<char*>(alloc_or_die(input_file_buffer_size));
  if (!stream || setvbuf(stream, buffer, _IOFBF, input_file_buffer_size) != 0) {
    if (stream) fclose(stream);
    free(buffer);
    close_private_pipes();
    return nullptr;
  }
  for (read_block& b : reader.blocks)
    b.bytes = static_cast<char*>(alloc_page_aligned_or_die(input_file_buffer_size));
  // Signals belong to the run's thread: the reading thread blocks them all.
  sigset_t all, mask;
  sigfillset(&all);
  pthread_sigmask(SIG_SETMASK, &all, &mask);
  pthread_attr_t attr;
  pthread_t thread;
  bool started = false;
  if (pthread_attr_init(&attr) == 0) {
    // It only waits and reads.  The default stack (the size of `ulimit -s`)
    // would count whole against an address-space limit and leave the heap
    // less room with a thread than without one.
    started = pthread_attr_setdetachstate(&attr, PTHREAD_CREATE_DETACHED) == 0 &&
              pthread_attr_setstacksize(&attr, reader_stack_size) == 0 &&
              start_thread(&thread, &attr, read_ahead, nullptr) == 0;
    pthread_attr_destroy(&attr);
  }
  pthread_sigmask(SIG_SETMASK, &mask, nullptr);
  if (!started) {
    fclose(stream);
    free(buffer);
    for (read_block& b : reader.blocks) free(b.bytes);
    close_private_pipes();
    return nullptr;
  }
  return stream;
#else
  (void)fifo;
  return nullptr;
#endif
}

// A pipe would otherwise be read in blocks of its own size, 4 KiB; a
// regular file in blocks of the file system's.  A read from a pipe returns
// what is there, so nothing waits longer.  A command run by syscmd finds
// the unread rest of a regular file where it should (the stream is seeked
// back before it runs).  stdin is closed at exit only, so the buffer is
// never freed; held here, it stays reachable after the close.
void give_stdin_large_buffer() {
  static char* const buffer = static_cast<char*>(alloc_page_aligned_or_die(input_file_buffer_size));
  setvbuf(stdin, buffer, _IOFBF, input_file_buffer_size);
}

}  // namespace

FILE* standard_input_stream() {
  if (decided) return fed_stream ? fed_stream : stdin;
  decided = true;
  // A stream that has been read already keeps its buffer and its bytes; a
  // terminal keeps its line-sized reads.
  struct stat st;
  if (stdio_has_buffer(stdin) || fstat(STDIN_FILENO, &st) != 0) return stdin;
  bool piped = S_ISFIFO(st.st_mode) || S_ISSOCK(st.st_mode);
  if (!piped && !S_ISREG(st.st_mode)) return stdin;
#ifdef F_SETPIPE_SZ
  // A pipe of 64 KiB makes its writer wait for each of our reads; a larger
  // one lets both run.  Only a hint: failure changes nothing.
  if (S_ISFIFO(st.st_mode)) fcntl(STDIN_FILENO, F_SETPIPE_SZ, static_cast<int>(input_pipe_size));
#endif
  if (piped && (fed_stream = start_reader(S_ISFIFO(st.st_mode)))) return fed_stream;
  give_stdin_large_buffer();
  return stdin;
}

void hold_standard_input() {
  if (!fed_stream) return;
  pthread_mutex_lock(&reader.lock);
  reader.held = true;
  if (!reader.parked && !reader.ended) {
    pthread_mutex_unlock(&reader.lock);
    // Full (EAGAIN) means a byte is there already.
    char c = 0;
    ssize_t ignored = write(reader.wake[1], &c, 1);
    (void)ignored;
    pthread_mutex_lock(&reader.lock);
    while (!reader.parked && !reader.ended) pthread_cond_wait(&reader.filled, &reader.lock);
  }
  pthread_mutex_unlock(&reader.lock);
}

bool standard_input_lend_block(FILE* stream) {
  if (stream != fed_stream || !stdio_read_area_exhausted(stream, lent_begin, lent_end))
    return false;
  pthread_mutex_lock(&reader.lock);
  // The stream has read all of the block lent before, if any.
  give_back_lent();
  if (!wait_for_block()) {
    pthread_mutex_unlock(&reader.lock);
    return false;
  }
  read_block* b = &reader.blocks[reader.head];
  reader.head = (reader.head + 1) % block_count;
  --reader.ready;
  reader.lent = true;
  pthread_mutex_unlock(&reader.lock);
  lent_begin = b->bytes + b->taken;
  lent_end = b->bytes + b->length;
  stdio_read_area_replace(stream, lent_begin, lent_end);
  return true;
}

bool standard_input_failed() {
  return fed_stream && ferror(fed_stream);
}
