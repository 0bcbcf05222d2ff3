// Standard input as the run reads it.
//
// A pipe hands its bytes over one read at a time, and each read that frees
// room wakes the writer: made by the thread that also expands the text,
// those reads and wake-ups add about a quarter to a run that mostly copies
// text.  From a pipe or a socket standard input is therefore read ahead by a
// thread of its own, a few blocks at most, and the run takes the blocks from
// a stream fed by that thread.
//
// A command the run starts may read the same standard input.  It must find
// the bytes that follow the run's read-ahead, in order, as it would without
// the thread: hold_standard_input stops the reading ahead before the command
// starts, and the next read of the stream lets it go on.
#pragma once

#include <cstdio>

/// The stream to read standard input from, the same one on every call: for
/// a pipe or a socket one fed by the reading thread, started on the first
/// call; stdin itself otherwise, or where no thread can start (given a large
/// buffer when it is a pipe, a socket or a regular file).
FILE* standard_input_stream();

/// Waits for a read of standard input in progress to end and stops the
/// reading ahead until the stream is read again.  Does nothing when no
/// thread reads ahead.
void hold_standard_input();

/// For the stream fed by the reading thread, when it has no unread bytes:
/// makes the next block the thread has read its unread bytes in place,
/// without copying them into its buffer (waiting for the block if need be).
/// False for any other stream, while pushed-back bytes are to be read, and
/// at the end of the input or after an error, which the stream's next read
/// reports.
bool standard_input_lend_block(FILE* stream);

/// True when the stream fed by the reading thread has met a read error;
/// false when there is no such stream.
bool standard_input_failed();
