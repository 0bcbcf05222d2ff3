// The one door to the C library's stdio internals: the unread bytes of a
// read stream's buffer, the free room of a write stream's buffer, and the
// questions a stream can only answer from inside.
//
// With the GNU C library the fast paths read and write the buffer fields in
// place.  Anywhere else, and in a build with QZ_NO_FAST_PATHS, every span is
// empty and every answer is the one that sends the caller down its general
// path (getc, ungetc, putc), which gives the same bytes.
#pragma once

#ifndef _GNU_SOURCE
#error "_GNU_SOURCE must be defined by the build (see CMakeLists.txt)"
#endif

#include <cstddef>
#include <cstdio>

#include "support/copy_bytes.h"

#if __has_include(<stdio_ext.h>)
#include <stdio_ext.h>
#define QZ_HAVE_STDIO_EXT 1
#else
#define QZ_HAVE_STDIO_EXT 0
#endif

#if defined(__GLIBC__) && !defined(QZ_NO_FAST_PATHS)
#define QZ_STDIO_BUFFER_ACCESS 1
#else
#define QZ_STDIO_BUFFER_ACCESS 0
#endif

/// True when the buffer spans below can be non-empty.
inline constexpr bool stdio_spans_available = QZ_STDIO_BUFFER_ACCESS != 0;

/// The unread bytes buffered in a read stream, [*begin, *end); empty when
/// they cannot be seen.
inline void stdio_read_span(FILE* f, const unsigned char** begin, const unsigned char** end) {
#if QZ_STDIO_BUFFER_ACCESS
  *begin = reinterpret_cast<const unsigned char*>(f->_IO_read_ptr);
  *end = reinterpret_cast<const unsigned char*>(f->_IO_read_end);
  if (*end < *begin) *end = *begin;
#else
  (void)f;
  *begin = *end = nullptr;
#endif
}

/// Consumes the buffered bytes up to upto, a position inside the span that
/// stdio_read_span last gave for f.
inline void stdio_read_consume(FILE* f, const unsigned char* upto) {
#if QZ_STDIO_BUFFER_ACCESS
  f->_IO_read_ptr = reinterpret_cast<char*>(const_cast<unsigned char*>(upto));
#else
  (void)f;
  (void)upto;
#endif
}

/// True when a read stream has no unread bytes and reads from its own buffer
/// (or from [begin, end), or has not read yet): not from bytes pushed back
/// into a separate area, which must be read first.
inline bool stdio_read_area_exhausted(FILE* f, const char* begin, const char* end) {
#if QZ_STDIO_BUFFER_ACCESS
  const char* at = f->_IO_read_end;
  if (f->_IO_read_ptr != at) return false;
  return at == nullptr || (at >= f->_IO_buf_base && at <= f->_IO_buf_end) ||
         (at >= begin && at <= end);
#else
  (void)f, (void)begin, (void)end;
  return false;
#endif
}

/// Makes [begin, end) the unread bytes of a read stream for which
/// stdio_read_area_exhausted holds.  The bytes must stay until the stream
/// has read past them; its next read from its own source goes to its own
/// buffer again.
inline void stdio_read_area_replace(FILE* f, const char* begin, const char* end) {
#if QZ_STDIO_BUFFER_ACCESS
  f->_IO_read_base = f->_IO_read_ptr = const_cast<char*>(begin);
  f->_IO_read_end = const_cast<char*>(end);
#else
  (void)f, (void)begin, (void)end;
#endif
}

/// True when a stream has a buffer already (it has been read or written, or
/// given one), so that setvbuf may no longer be called on it.  Unknown counts
/// as true.
inline bool stdio_has_buffer(FILE* f) {
#if QZ_STDIO_BUFFER_ACCESS
  return f->_IO_buf_base != nullptr;
#else
  (void)f;
  return true;
#endif
}

/// Bytes a write stream takes now without a flush, in one memcpy through
/// stdio_write_within_room; 0 when unknown (or for an unbuffered or line
/// buffered stream, where every byte goes through putc).
inline size_t stdio_write_room(FILE* f) {
#if QZ_STDIO_BUFFER_ACCESS
  return f->_IO_write_ptr < f->_IO_write_end
             ? static_cast<size_t>(f->_IO_write_end - f->_IO_write_ptr)
             : 0;
#else
  (void)f;
  return 0;
#endif
}

/// Stores length bytes (at most stdio_write_room) into the write buffer.
inline void stdio_write_within_room(FILE* f, const char* text, size_t length) {
#if QZ_STDIO_BUFFER_ACCESS
  copy_bytes(f->_IO_write_ptr, text, length);
  f->_IO_write_ptr += length;
#else
  // Never called with length > 0: the room is always 0 here.
  (void)f;
  (void)text;
  (void)length;
#endif
}

/// True when a read stream may hold read-ahead that a flush would give back
/// to its descriptor.  Unknown counts as true: flushing a seekable input
/// stream with nothing buffered is harmless.
inline bool stdio_may_have_read_ahead(FILE* f) {
#if QZ_STDIO_BUFFER_ACCESS
  return __freading(f) && f->_IO_read_end > f->_IO_read_ptr;
#elif QZ_HAVE_STDIO_EXT
  return __freading(f) != 0;
#else
  (void)f;
  return true;
#endif
}

/// True when a write stream may hold bytes not yet handed to its descriptor.
/// Unknown counts as true, so that a failed close is never taken for a close
/// with nothing to lose.
inline bool stdio_may_have_pending_output(FILE* f) {
#if QZ_HAVE_STDIO_EXT
  return __fpending(f) != 0;
#else
  (void)f;
  return true;
#endif
}
