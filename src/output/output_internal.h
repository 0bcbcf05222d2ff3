// Private state of the output module, shared by its two source files.
//
// Invariants: a record is empty (capacity 0, no buffer, no stream), in memory
// (capacity > 0, length 1..capacity) or in a file (capacity 0, length 1).
// While a record is current and in memory its length is stale: the true
// count is capacity - output_sink.room.  Only the current diversion's file
// is open; every other diversion held in a file has its stream closed.
// The size index holds exactly the records in memory that are not current.
#pragma once

#include <cstddef>
#include <cstdio>
#include <map>

#include "output/tempfile.h"
#include "support/arena.h"

struct diversion {
  char* buffer;           // in memory: the text; otherwise null
  FILE* stream;           // in a file: the open stream, or null while closed
  diversion* next_spare;  // link of spare_diversions
  int number;
  size_t capacity;   // bytes allocated for buffer; 0 when not in memory
  size_t length;     // in memory: bytes used; in a file: 1; empty: 0
  size_t heap_slot;  // 1-based slot in the size index; 0 when not in it
};

struct output_state {
  std::map<int, diversion*>* table = nullptr;  // diversion_table; null once released
  diversion stdout_diversion = {};
  diversion* spare_diversions = nullptr;
  arena diversion_arena = {};
  diversion* current_sink = nullptr;  // null while output is discarded
  size_t buffered_total = 0;          // sum of capacity over all records
  bool at_line_start = true;
  temp_directory* temp_dir = nullptr;  // diversion_temp_dir, kept to the end
  char* file_name = nullptr;           // name buffer of diversion_file_name
  char* file_name_number = nullptr;    // just after its last '-'
  // The size index: every record in memory but the current one, in a heap.
  diversion** size_heap = nullptr;
  size_t size_heap_count = 0;
  size_t size_heap_capacity = 0;
};

/// The module's state: the diversion records, the current one, the memory budget.
extern output_state diversions;

/// Gives the current in-memory or empty diversion room for length more
/// bytes, or moves the largest diversion to a file.
void grow_memory_buffer(size_t length);
/// Creates the file of diversion n and returns its open stream.
FILE* create_diversion_file(int number);
/// Opens the existing file of diversion n for appending and reading, at its start.
FILE* reopen_diversion_file(int number);
/// Closes a diversion file; 0 or -1.
int close_diversion_file(FILE* stream);
/// Deletes the file of diversion n; 0 or -1.
int delete_diversion_file(int number);
/// Emits a diversion into the current output, then empties and drops it.
void undivert_diversion(diversion* d);

/// Indexes a record in memory that has stopped being current.
void add_to_size_index(diversion* d);
/// Takes a record out of the size index; nothing when it is not indexed.
void remove_from_size_index(diversion* d);
/// The indexed record with the most bytes, the lowest number among equals;
/// null when no record but the current one is in memory.
diversion* largest_in_size_index();
/// Empties the size index and frees its storage.
void clear_size_index();
