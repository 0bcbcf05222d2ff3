// Advice to back large, densely written mappings with large pages.
//
// A large page costs one fault where small pages cost 512, which is most of
// the time of writing a long object into fresh memory.  The advice is for
// whole mappings: advice on part of one would split it, and a split mapping
// can no longer be moved by mremap.  It is advice only: where the system has
// no large pages, or refuses, small pages serve the same.
#pragma once

#include <cstddef>

/// Size of the large pages advised for.
inline constexpr size_t large_page_bytes = 2 * 1024 * 1024;

/// Advises large pages for the mapping of the given bytes at p.
void advise_large_pages(void* p, size_t bytes);

/// Maps bytes (a multiple of large_page_bytes) of fresh memory aligned to a
/// large page, with the advice; MAP_FAILED when the system refuses.
void* map_large_pages(size_t bytes);
