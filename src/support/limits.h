// Sizes and budgets of the program, overridable at build time.
//
// A stress build (-DQZ_STRESS_LIMITS) shrinks the internal sizes so that the
// end-to-end suite crosses every chunk and buffer boundary; the diversion
// budget users see stays what a normal build has.
#pragma once

#include <cstddef>

// The stdout buffer keeps its size there: whether a write error is seen during
// the run or only when standard output is closed changes what users are told.
#ifdef QZ_STRESS_LIMITS
#define QZ_ARENA_CHUNK_SIZE 64
#define QZ_COPY_BLOCK_SIZE 23
#define QZ_INPUT_BUFFER_SIZE 13
#define QZ_DIVERSION_FILE_BUFFER_SIZE 29
#define QZ_LIST_MIN_ARGS 1
#define QZ_LARGE_INDEX_BYTES 1
#define QZ_POOL_INDEX_BYTES 1
#define QZ_MAPPED_CHUNK_BYTES 8192
#define QZ_WORD_MATCHER_AFTER_BYTES 16
#define QZ_WORD_MATCHER_WORD_BYTES 3
#endif

#ifndef QZ_ARENA_CHUNK_SIZE
#define QZ_ARENA_CHUNK_SIZE 4064
#endif

#ifndef QZ_STDOUT_BUFFER_SIZE
#define QZ_STDOUT_BUFFER_SIZE (128 * 1024)
#endif

#ifndef QZ_COPY_BLOCK_SIZE
#define QZ_COPY_BLOCK_SIZE 16384
#endif

#ifndef QZ_INPUT_BUFFER_SIZE
#define QZ_INPUT_BUFFER_SIZE (64 * 1024)
#endif

#ifndef QZ_INPUT_PIPE_SIZE
#define QZ_INPUT_PIPE_SIZE (1024 * 1024)
#endif

#ifndef QZ_DIVERSION_FILE_BUFFER_SIZE
#define QZ_DIVERSION_FILE_BUFFER_SIZE (64 * 1024)
#endif

#ifndef QZ_LIST_MIN_ARGS
#define QZ_LIST_MIN_ARGS 16
#endif

#ifndef QZ_LARGE_INDEX_BYTES
#define QZ_LARGE_INDEX_BYTES (4 * 1024 * 1024)
#endif

#ifndef QZ_POOL_INDEX_BYTES
#define QZ_POOL_INDEX_BYTES (256 * 1024)
#endif

#ifndef QZ_MAPPED_CHUNK_BYTES
#define QZ_MAPPED_CHUNK_BYTES (1024 * 1024)
#endif

#ifndef QZ_WORD_MATCHER_AFTER_BYTES
#define QZ_WORD_MATCHER_AFTER_BYTES 4096
#endif

#ifndef QZ_WORD_MATCHER_WORD_BYTES
#define QZ_WORD_MATCHER_WORD_BYTES 64
#endif

#ifndef QZ_DIVERSION_BUDGET
#define QZ_DIVERSION_BUDGET 524288
#endif

/// False in the reference build (-DQZ_NO_FAST_PATHS): every read takes the
/// general path (next_char through the input stack, one token at a time),
/// which the fast paths must match byte for byte.
#ifdef QZ_NO_FAST_PATHS
inline constexpr bool fast_paths_enabled = false;
#else
inline constexpr bool fast_paths_enabled = true;
#endif

/// Default size of a new arena chunk, in bytes.
inline constexpr size_t arena_chunk_default = QZ_ARENA_CHUNK_SIZE;

/// Size of the buffer given to standard output.
inline constexpr size_t stdout_buffer_size = QZ_STDOUT_BUFFER_SIZE;

/// Block size for copying a file or diversion to the output.
inline constexpr size_t copy_block_size = QZ_COPY_BLOCK_SIZE;

/// Stream buffer size for regular input files.
inline constexpr size_t input_file_buffer_size = QZ_INPUT_BUFFER_SIZE;

/// Capacity asked for a pipe on standard input (a hint; the system may refuse).
inline constexpr size_t input_pipe_size = QZ_INPUT_PIPE_SIZE;

/// Stream buffer size for diversion files.
inline constexpr size_t diversion_file_buffer_size = QZ_DIVERSION_FILE_BUFFER_SIZE;

/// Size from which the symbol index is mapped on its own (with large pages
/// where offered) and look-ups read ahead; the stress build takes both
/// paths from the first name on.
inline constexpr size_t large_index_bytes = QZ_LARGE_INDEX_BYTES;

/// Size of the symbol index from which symbols come from a pool of large
/// pages rather than from malloc (some ten thousand names; the stress build
/// pools from the first name).
inline constexpr size_t pool_index_bytes = QZ_POOL_INDEX_BYTES;

/// Size from which an arena chunk is a mapping of its own (one long object,
/// grown in place or moved without a copy, with large pages where offered).
inline constexpr size_t mapped_chunk_bytes = QZ_MAPPED_CHUNK_BYTES;

/// Under a user word syntax, bytes read by a search per byte before the
/// pattern's prefix matcher is built, and the length of a word that has it
/// built at once (the stress build takes all three routes in short texts).
inline constexpr size_t word_matcher_after_bytes = QZ_WORD_MATCHER_AFTER_BYTES;
inline constexpr size_t word_matcher_word_bytes = QZ_WORD_MATCHER_WORD_BYTES;

/// Bytes all in-memory diversions may hold together before one goes to disk.
inline constexpr int diversion_memory_budget = QZ_DIVERSION_BUDGET;

/// Fewest arguments that "$@" and shift pass on as a list by reference
/// rather than as text (either reads back the same).
inline constexpr int list_min_args = QZ_LIST_MIN_ARGS;
