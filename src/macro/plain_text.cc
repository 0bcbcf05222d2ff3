// The expander's fast paths for plain text, at the top level and inside
// arguments.
//
// Most input is text that names no macro.  Token by token, every byte of it
// would cost a read_token and a ship_text; here the unread bytes of the top
// block are scanned in place instead: the file block's stdio buffer, or the
// rest of a string block (an expansion).  Bytes that can only be other_char
// tokens go out as they are; a word goes out unchanged when it names
// nothing; a defined word is called directly, as expand_token would, and a
// text macro whose body would read back as plain text is written out as it
// is.  Everything else is left to the tokenizer: a builtin that needs
// parentheses without one after it, a byte that may start a delimiter (or
// NUL), a word that reaches the end of the span (it may go on in the next
// buffer or block).
//
// Nothing here may be observable.  The bytes are consumed through the input
// module, which keeps line numbers and the stream's position as next_char
// would.  Merged texts are stored only where they fit without a flush or a
// growth (output_room); at a boundary the tokens are shipped one by one,
// each consumed first, exactly as the token path ships them, so a write
// error or a move of a diversion to a file happens at the same byte.
// Inside an argument the collected bytes are the tokens' texts themselves,
// so they are appended as they are.
#include <cstring>

#include "debug/debug_stream.h"
#include "macro/expand.h"
#include "macro/pair_classes.h"
#include "macro/simd_masks.h"
#include "output/output.h"
#include "support/c_locale.h"
#include "support/limits.h"
#include "support/settings.h"

namespace {

using namespace top_level_bits;

inline bool has(unsigned char byte, unsigned char bits) {
  return top_level_class[byte] & bits;
}

// Length of the token at p (n > 0 bytes of plain text).
size_t token_length(const unsigned char* p, size_t n) {
  if (!has(*p, word_start)) return 1;
  size_t k = 1;
  while (k < n && has(p[k], word_part)) ++k;
  return k;
}

// The longest prefix of whole tokens of p[0..n) within room bytes (room < n).
size_t whole_token_prefix(const unsigned char* p, size_t room) {
  if (!has(p[room], word_part)) return room;
  // p[room] continues a run of word bytes: the token holding it starts at
  // the run's first word start; before that the run has only digits, each
  // a token of its own.
  size_t r = room;
  while (r > 0 && has(p[r - 1], word_part)) --r;
  while (r < room && !has(p[r], word_start)) ++r;
  return r;
}

// Where the span comes from: the top file block's stream buffer, whose
// bytes are consumed through the input module, or the top string block,
// whose bytes are consumed by moving the fast cursor.
struct span_source {
  bool file;
};

inline void consume(span_source src, const unsigned char* upto) {
  if (src.file)
    consume_file_span(upto);
  else
    input_fast_cursor = upto;
}

// Consumes and ships p[0..end) (whole tokens of plain text).
void ship_batch(span_source src, const unsigned char* p, const unsigned char* end) {
  while (p < end) {
    size_t n = static_cast<size_t>(end - p);
    size_t room = output_room();
    if (n <= room) {
      consume(src, end);
      write_within_room(reinterpret_cast<const char*>(p), n);
      return;
    }
    size_t k = whole_token_prefix(p, room);
    if (k) {
      consume(src, p + k);
      write_within_room(reinterpret_cast<const char*>(p), k);
      p += k;
    }
    size_t t = token_length(p, static_cast<size_t>(end - p));
    consume(src, p + t);
    ship_text(nullptr, reinterpret_cast<const char*>(p), t, 0);
    p += t;
  }
}

// The current definition of the word w[0..p), or null when it names nothing.
symbol* defined_word(const unsigned char* w, const unsigned char* p) {
  uint32_t h = 0;
  for (const unsigned char* q = w; q < p; ++q) h = symbol_hash_step(h, static_cast<char>(*q));
  symbol* s = symbol_find(reinterpret_cast<const char*>(w), static_cast<size_t>(p - w), h);
  return s && s->value.kind != token_data_type::undefined ? s : nullptr;
}

// A defined word the scan stopped at (returning its start): its definition
// and the byte after it.
struct found_call {
  symbol* s = nullptr;
  const unsigned char* end = nullptr;
};

// At p, inside a span scanned from `from` (a token boundary), either a run
// of word bytes ended whose last bytes pass the name filters, or p may start
// a delimiter.  Returns where the tokenizer must take over, or null.
__attribute__((always_inline)) inline const unsigned char* attend(const unsigned char* from,
                                                                  const unsigned char* p,
                                                                  uint32_t cls, found_call* call) {
  // The word before p, if any, is the run of word bytes ending there from
  // its first word start on; digits before that are tokens of their own.
  const unsigned char* w = p;
  while (w > from && has(w[-1], word_part)) --w;
  while (w < p && !has(*w, word_start)) ++w;
  if (w < p) {
    if (cls & word_part) return nullptr;  // p continues the word
    if (symbol* s = defined_word(w, p)) {
      *call = {s, p};
      return w;
    }
  }
  return (cls & tokenizer) ? p : nullptr;
}

// True when the last bytes of a run of word bytes that ends just before q
// pass the name filters (q - 1 >= from: the run lies in the span).  The
// word in the run is its tail, so its last bytes are the run's: a longer
// word shows in the three-byte filter, a shorter one in the others.  Bytes
// before the span count as none, which no name ends with.
inline uint32_t filters_hit(const unsigned char* from, const unsigned char* q) {
  static const unsigned char none = 0;
  const uint32_t b1 = q[-1];
  const uint32_t b2 = *(q - from >= 2 ? q - 2 : &none);
  const uint32_t b3 = *(q - from >= 3 ? q - 3 : &none);
  return filter_bit(symbol_tail3_filter, tail3_slot(b3, b2, b1)) |
         filter_bit(symbol_pair_filter, pair_slot(b2, b1)) | filter_bit(symbol_byte_filter, b1);
}

#if defined(__SSE2__) && !defined(QZ_NO_FAST_PATHS)
// Classification of 64 bytes at p: the word bytes and the tokenizer bytes,
// and the bytes themselves with those that are no word bytes zeroed, stored
// at masked (32-aligned).
struct sse2_masks {
  __m128i quote, comment;
  sse2_masks() {
    quote = _mm_set1_epi8(static_cast<char>(begin_quote.text[0]));
    comment = _mm_set1_epi8(static_cast<char>(begin_comment.text[0]));
  }
  __attribute__((always_inline)) void classify(const unsigned char* p, uint64_t* word_bytes,
                                               uint64_t* starts, uint64_t* special,
                                               unsigned char* masked) const {
    uint64_t w = 0, s = 0, t = 0;
    for (int k = 0; k < 4; ++k) {
      const __m128i v = _mm_loadu_si128(reinterpret_cast<const __m128i*>(p + 16 * k));
      const __m128i in = word_bytes16(v);
      _mm_store_si128(reinterpret_cast<__m128i*>(masked + 16 * k), _mm_and_si128(v, in));
      w |= static_cast<uint64_t>(static_cast<uint32_t>(_mm_movemask_epi8(in))) << (16 * k);
      s |= static_cast<uint64_t>(word_start_mask16(v)) << (16 * k);
      t |= static_cast<uint64_t>(tokenizer_mask16(v, quote, comment)) << (16 * k);
    }
    *word_bytes = w;
    *starts = s;
    *special = t;
  }
};

#if defined(__x86_64__)
// The same with 32 bytes a step, where the processor has AVX2; and, when
// asked, the words of the block that may be defined by the last two bytes
// (the pair classes of the names), with the classes of the byte before
// the block carried in x_roles.
struct avx2_masks {
  __m256i quote, comment;
  __m256i x_low, x_high, y_low, y_high;
  QZ_TARGET_AVX2 avx2_masks() {
    quote = _mm256_set1_epi8(static_cast<char>(begin_quote.text[0]));
    comment = _mm256_set1_epi8(static_cast<char>(begin_comment.text[0]));
    const pair_classes& c = symbol_pair_classes;
    x_low = _mm256_broadcastsi128_si256(_mm_load_si128(reinterpret_cast<const __m128i*>(c.x_low)));
    x_high =
        _mm256_broadcastsi128_si256(_mm_load_si128(reinterpret_cast<const __m128i*>(c.x_high)));
    y_low = _mm256_broadcastsi128_si256(_mm_load_si128(reinterpret_cast<const __m128i*>(c.y_low)));
    y_high =
        _mm256_broadcastsi128_si256(_mm_load_si128(reinterpret_cast<const __m128i*>(c.y_high)));
  }
  // The classes of a zero byte as a second last one: what comes before a
  // span.
  QZ_TARGET_AVX2 __m256i x_roles_of_none() const {
    const pair_classes& c = symbol_pair_classes;
    return _mm256_set1_epi8(static_cast<char>(c.x_low[0] & c.x_high[0]));
  }
  template <bool pairs>
  QZ_TARGET_AVX2 __attribute__((always_inline)) void classify(
      const unsigned char* p, uint64_t* word_bytes, uint64_t* starts, uint64_t* special,
      unsigned char* masked, __m256i* x_roles, uint64_t* admitted) const {
    const __m256i lo = _mm256_loadu_si256(reinterpret_cast<const __m256i*>(p));
    const __m256i hi = _mm256_loadu_si256(reinterpret_cast<const __m256i*>(p + 32));
    const __m256i in_lo = word_bytes32(lo), in_hi = word_bytes32(hi);
    const __m256i masked_lo = _mm256_and_si256(lo, in_lo);
    const __m256i masked_hi = _mm256_and_si256(hi, in_hi);
    _mm256_store_si256(reinterpret_cast<__m256i*>(masked), masked_lo);
    _mm256_store_si256(reinterpret_cast<__m256i*>(masked + 32), masked_hi);
    *word_bytes = static_cast<uint32_t>(_mm256_movemask_epi8(in_lo)) |
                  static_cast<uint64_t>(static_cast<uint32_t>(_mm256_movemask_epi8(in_hi))) << 32;
    *starts = word_start_mask32(lo) | static_cast<uint64_t>(word_start_mask32(hi)) << 32;
    *special = tokenizer_mask32(lo, quote, comment) |
               static_cast<uint64_t>(tokenizer_mask32(hi, quote, comment)) << 32;
    if constexpr (pairs) {
      const uint32_t a_lo = admitted_pairs32(masked_lo, x_roles, x_low, x_high, y_low, y_high);
      const uint32_t a_hi = admitted_pairs32(masked_hi, x_roles, x_low, x_high, y_low, y_high);
      *admitted = a_lo | static_cast<uint64_t>(a_hi) << 32;
    }
  }
};
#endif

// The bytes of a little-endian load of the three before a word's end that
// belong to the word, by how many of the two before the last do.
constexpr uint32_t tail_mask[3] = {0xFF0000, 0xFFFF00, 0xFFFFFF};

// The words that end in one block, in order of position: each asks the
// tail3 filter about its last three bytes (zero for those before the word),
// in one load, and only a hit branches.  That filter holds every name by the
// same three bytes, so a miss proves the word names nothing, and the first
// hit that attend finds defined is the first defined word.  Returns where
// the tokenizer takes over, or null.  Only the words that end at the bits
// of live count.
__attribute__((always_inline)) inline const unsigned char* attend_block_exact(
    const unsigned char* from, const unsigned char* p, uint64_t word_bytes, uint64_t in_word,
    const block_masks& before, uint64_t live, found_call* call) {
  // Bit i: a run of word bytes ends just before p + i.
  const uint64_t ends = ~word_bytes & ((word_bytes << 1) | (before.word_bytes >> 63));
  // Bit i: the word ending there has its last byte (so it is a word, not
  // digits), has its second last byte too, has its third last byte too.
  // The third last belongs to this word only when the second does: between
  // them may end another ("ab.c").
  const uint64_t last_1 = (in_word << 1) | (before.in_word >> 63);
  const uint64_t last_2 = last_1 & ((in_word << 2) | (before.in_word >> 62));
  const uint64_t last_3 = last_2 & ((in_word << 3) | (before.in_word >> 61));
  uint64_t words = ends & last_1 & live;
  // The load would start before the span: the first block's words that end
  // at 1 and 2 ask the filters byte by byte.
  if (p == from) {
    for (int i = 1; i <= 2; ++i) {
      if (((words >> i) & 1) && filters_hit(from, p + i)) {
        if (const unsigned char* stop = attend(from, p + i, top_level_class[p[i]], call))
          return stop;
      }
    }
    words &= ~uint64_t{7};
  }
  for (; words; words &= words - 1) {
    const int i = __builtin_ctzll(words);
    uint32_t key;
    memcpy(&key, p + i - 3, sizeof key);  // p[i] lies in the block
    key &= tail_mask[((last_2 >> i) & 1) + ((last_3 >> i) & 1)];
    if (__builtin_expect(filter_bit(symbol_tail3_filter, tail3_key_slot(key)), 0)) {
      if (const unsigned char* stop = attend(from, p + i, top_level_class[p[i]], call)) return stop;
    }
  }
  return nullptr;
}

// The same, with each word's last three bytes taken from masked: the
// block's bytes with every one that is no word byte zeroed (masked[i] for
// p[i], and likewise the three before the block; zero before the span).
// The bytes within three before a word of two bytes and more are then zero
// without a mask for its length, unless they are digits that lead its run
// ("9ab"); a word of one byte asks the byte filter, which holds every name
// of one byte.  Either case, when the filter does not rule it out, is rare
// and sends the block to the exact loop.  With few, live has had the pair
// test and leaves a word or two a block.
template <bool few>
__attribute__((always_inline)) inline const unsigned char* attend_block(
    const unsigned char* from, const unsigned char* p, uint64_t word_bytes, uint64_t in_word,
    const block_masks& before, const unsigned char* masked, uint64_t live, found_call* call) {
  const uint64_t ends = ~word_bytes & ((word_bytes << 1) | (before.word_bytes >> 63));
  const uint64_t last_1 = (in_word << 1) | (before.in_word >> 63);
  const uint64_t last_2 = last_1 & ((in_word << 2) | (before.in_word >> 62));
  const uint64_t words = ends & last_1 & live;
  uint64_t longer = words & last_2;
  // Bit i: the third byte before i is a digit that leads its run.
  const uint64_t lead_3 =
      ((word_bytes & ~in_word) << 3) | ((before.word_bytes & ~before.in_word) >> 61);
  bool exact = (longer & lead_3) != 0;
  // A one-byte word ending at 0 ends a block before it, so p[-1] is in the span.
  for (uint64_t single = words & ~last_2; single && !exact; single &= single - 1)
    exact = filter_bit(symbol_byte_filter, p[__builtin_ctzll(single) - 1]);
  if (__builtin_expect(exact, 0))
    return attend_block_exact(from, p, word_bytes, in_word, before, live, call);
  if constexpr (!few) {
    for (; longer; longer &= longer - 1) {
      const int i = __builtin_ctzll(longer);
      uint32_t key;
      memcpy(&key, masked + i - 3, sizeof key);  // masked[i] is zero: no word byte
      if (__builtin_expect(filter_bit(symbol_tail3_filter, tail3_key_slot(key)), 0)) {
        if (const unsigned char* stop = attend(from, p + i, top_level_class[p[i]], call))
          return stop;
      }
    }
    return nullptr;
  }
  // Two a step: the count per block varies, and a loop exit at a random
  // step is a mispredicted branch.  (Without the pair test, where most
  // blocks hold a call, the loop above measured faster.)
  while (longer) {
    const int i = __builtin_ctzll(longer);
    const uint64_t rest = longer & (longer - 1);
    const int j = rest ? __builtin_ctzll(rest) : i;
    uint32_t key_i, key_j;
    memcpy(&key_i, masked + i - 3, sizeof key_i);  // masked[i] is zero: no word byte
    memcpy(&key_j, masked + j - 3, sizeof key_j);
    const uint32_t hit_i = filter_bit(symbol_tail3_filter, tail3_key_slot(key_i));
    const uint32_t hit_j = filter_bit(symbol_tail3_filter, tail3_key_slot(key_j));
    if (__builtin_expect(hit_i | hit_j, 0)) {
      if (hit_i)
        if (const unsigned char* stop = attend(from, p + i, top_level_class[p[i]], call))
          return stop;
      if (hit_j && j != i)
        if (const unsigned char* stop = attend(from, p + j, top_level_class[p[j]], call))
          return stop;
    }
    longer = rest & (rest - 1);
  }
  return nullptr;
}

// A block at *p that holds bytes the tokenizer must see (special): up to
// the first of them the block is plain, so its words before that byte (of
// those live) are attended as in any block; the byte-wise scan, which goes
// on from that byte (*p moves there), takes the word that ends at it, and
// the byte.
// Returns the handover, or null.
template <bool few>
__attribute__((always_inline)) inline const unsigned char* attend_block_before(
    const unsigned char* from, const unsigned char** p, uint64_t word_bytes, uint64_t in_word,
    const block_masks& before, const unsigned char* masked, uint64_t special, uint64_t live,
    found_call* call) {
  const int k = __builtin_ctzll(special);
  if (const unsigned char* stop = attend_block<few>(from, *p, word_bytes, in_word, before, masked,
                                                    live & ((uint64_t{1} << k) - 1), call))
    return stop;
  *p += k;
  return nullptr;
}

// The masked bytes of a block at 32, the three before it at 29 to 31.
struct masked_window {
  alignas(32) unsigned char bytes[96] = {};
  unsigned char* block() { return bytes + 32; }
  // The next block's three bytes before it are this one's last three.
  void advance() { memcpy(bytes + 28, bytes + 92, 4); }
};

// The 64-byte blocks of the span, up to the first byte the tokenizer must
// see.  Returns where the byte-wise scan goes on, or the handover.
const unsigned char* scan_blocks_sse2(const unsigned char* from, const unsigned char* end,
                                      bool* handover, found_call* call) {
  const sse2_masks masks;
  masked_window window;
  const unsigned char* p = from;
  block_masks before{0, 0};  // none before the span
  while (end - p >= 64) {
    uint64_t word_bytes, starts, special;
    masks.classify(p, &word_bytes, &starts, &special, window.block());
    const uint64_t in_word = bytes_in_words(word_bytes, starts, before);
    if (__builtin_expect(special != 0, 0)) {
      if (const unsigned char* stop = attend_block_before<false>(
              from, &p, word_bytes, in_word, before, window.block(), special, ~uint64_t{0}, call))
        return *handover = true, stop;
      break;
    }
    if (const unsigned char* stop = attend_block<false>(from, p, word_bytes, in_word, before,
                                                        window.block(), ~uint64_t{0}, call))
      return *handover = true, stop;
    before = {word_bytes, in_word};
    window.advance();
    p += 64;
  }
  *handover = false;
  return p;
}

#if defined(__x86_64__)
// The same loop with the AVX2 classification; with pairs, only the words
// whose last two bytes the pair classes admit are attended.
template <bool pairs>
QZ_TARGET_AVX2 const unsigned char* scan_blocks_avx2(const unsigned char* from,
                                                     const unsigned char* end, bool* handover,
                                                     found_call* call) {
  const avx2_masks masks;
  masked_window window;
  const unsigned char* p = from;
  block_masks before{0, 0};  // none before the span
  __m256i x_roles = masks.x_roles_of_none();
  uint64_t admitted = 0, admitted_before = 0;
  while (end - p >= 64) {
    uint64_t word_bytes, starts, special;
    masks.classify<pairs>(p, &word_bytes, &starts, &special, window.block(), &x_roles, &admitted);
    const uint64_t in_word = bytes_in_words(word_bytes, starts, before);
    // Bit i: the word that would end just before p + i may be defined.
    uint64_t may_end = ~uint64_t{0};
    if constexpr (pairs) {
      may_end = (admitted << 1) | (admitted_before >> 63);
      admitted_before = admitted;
    }
    if (__builtin_expect(special != 0, 0)) {
      if (const unsigned char* stop = attend_block_before<pairs>(
              from, &p, word_bytes, in_word, before, window.block(), special, may_end, call))
        return *handover = true, stop;
      break;
    }
    if (const unsigned char* stop = attend_block<pairs>(from, p, word_bytes, in_word, before,
                                                        window.block(), may_end, call))
      return *handover = true, stop;
    before = {word_bytes, in_word};
    window.advance();
    p += 64;
  }
  *handover = false;
  return p;
}
#endif

#if defined(__x86_64__)
// Whether the last scan went past its first block.  Where calls come every
// few words, the pair test of the block a scan starts with seldom spares a
// look-up, and a scan restarts after each call; the test is worth its cost
// where the text runs on for blocks without one.  Either way the scan
// finds the same words.
bool last_scan_went_far = true;
#endif

const unsigned char* scan_blocks(const unsigned char* from, const unsigned char* end,
                                 bool* handover, found_call* call) {
#if defined(__x86_64__)
  if (cpu_has_avx2()) {
    const unsigned char* stop = last_scan_went_far && pair_classes_narrow(symbol_pair_classes)
                                    ? scan_blocks_avx2<true>(from, end, handover, call)
                                    : scan_blocks_avx2<false>(from, end, handover, call);
    last_scan_went_far = stop - from >= 64;
    return stop;
  }
#endif
  return scan_blocks_sse2(from, end, handover, call);
}
#endif

// Scans p[0..end) up to the first byte the tokenizer must see; sets
// *handover when there is one (else the whole span is plain).
//
// Word lengths are random, so a loop that branches at every word boundary
// mispredicts about twice a word.  This one only notes where a run of word
// bytes ends and asks the name filters about its last bytes; it branches
// where they (or a delimiter byte) call for attention, which in plain text
// is rare.  A word is always the tail of such a run, so the filters see the
// same last bytes as for the word itself.
const unsigned char* scan_plain(const unsigned char* from, const unsigned char* end, bool* handover,
                                found_call* call) {
  const unsigned char* p = from;
#if defined(__SSE2__) && !defined(QZ_NO_FAST_PATHS)
  // Expansions are often shorter than a block.
  if (end - from >= 64) {
    p = scan_blocks(from, end, handover, call);
    if (*handover) return p;
  }
#endif
  // The class of the byte before p (none before the span).
  uint32_t before = p > from ? top_level_class[p[-1]] : 0;
  for (; p < end; ++p) {
    const uint32_t cls = top_level_class[*p];
    const uint32_t ended = before & ~cls & word_part;
    if (__builtin_expect((ended && filters_hit(from, p)) || (cls & tokenizer), 0)) {
      if (const unsigned char* stop = attend(from, p, cls, call)) return *handover = true, stop;
    }
    before = cls;
  }
  // A word that reaches the end of the buffer may go on after it.
  const unsigned char* w = end;
  while (w > from && has(w[-1], word_part)) --w;
  while (w < end && !has(*w, word_start)) ++w;
  *handover = w < end;
  return w;
}

// The span of the top block, if it is one the fast path can read.
// With fresh, a file's stale location is refreshed (the caller reads on
// from the file or leaves the reading to next_char, which would do the same).
bool next_span(span_source* src, const unsigned char** p, const unsigned char** end,
               bool fresh = true) {
  for (;;) {
    if (file_buffer_span(p, end, fresh)) {
      if (*p != *end) return src->file = true;
      if (!refill_file_span()) return false;
      continue;
    }
    if (string_span(end)) {
      *p = input_fast_cursor;
      src->file = false;
      return true;
    }
    // An expansion read to its end is popped as next_char would, and the
    // text below it goes on here.
    if (!pop_exhausted_string()) return false;
  }
}

// Whether the tokenizer must read the word that is a call of s, followed in
// the span by the byte next: a builtin that needs parentheses, unless one
// opens right there (which peek_token_type would see too).  Without it, the
// word is text for the token path to ship.
inline bool call_needs_tokenizer(const symbol* s, int next) {
  return s->value.kind == token_data_type::builtin_ref && s->needs_parens &&
         (next != '(' || (top_level_class[next] & top_level_bits::tokenizer));
}

enum : uint32_t {
  plan_seen = 1,
  plan_plain = 2,       // plain text through and through
  plan_plain_refs = 3,  // plain but for references to arguments 1 to 9 set apart
  plan_not_plain = 4,
  plan_state = 7,  // the bits below scan_epoch's
};
// Bodies shorter than this are judged at their first call in an epoch.
constexpr size_t short_body = 32;

// How a text read at the top level would read: plain text through and
// through (no byte the tokenizer must see, no defined word, no "$"), or so
// but for references $1 to $9 with no word byte, digit or reference on
// either side and none at the end (whatever an argument holds, its words
// stay its own), or neither.
uint32_t judge_text(const char* text) {
  const unsigned char* p = reinterpret_cast<const unsigned char*>(text);
  uint32_t verdict = plan_plain;
  while (*p) {
    const uint32_t cls = top_level_class[*p];
    if (cls & tokenizer) return plan_not_plain;
    if (*p == '$') {
      if (p[1] < '1' || p[1] > '9' || has(p[2], word_part) || p[2] == '$' || !p[2] ||
          (p > reinterpret_cast<const unsigned char*>(text) && has(p[-1], word_part)))
        return plan_not_plain;
      verdict = plan_plain_refs;
      p += 2;
      continue;
    }
    if (!(cls & word_start)) {
      ++p;
      continue;
    }
    const unsigned char* w = p;
    while (has(*++p, word_part)) {
    }
    if (filters_hit(w, p) && defined_word(w, p)) return plan_not_plain;
  }
  return verdict;
}

// The verdict on the body of s in force, judged when it is due: for a long
// body only at a second call within one epoch, so a macro called once
// between definitions costs a comparison, not a second scan.  plan_seen
// when it is not due yet.
uint32_t body_verdict(symbol* s) {
  uint32_t& plan = s->value.plain_plan;
  if ((plan & ~plan_state) != scan_epoch) {
    plan = scan_epoch | plan_seen;
    // A short body costs no more than a short scan to judge at once.
    if (strnlen(s->value.text, short_body) == short_body) return plan_seen;
  }
  if ((plan & plan_state) == plan_seen) plan = scan_epoch | judge_text(s->value.text);
  return plan & plan_state;
}

// Whether a call of s at the top level may write its expansion out as it
// is rather than push it: the expansion, read back, would be plain text,
// which the top-level loop would ship unchanged.  The verdict holds while
// scan_epoch does.
inline bool may_ship_whole(const symbol* s) {
  return s->value.kind == token_data_type::text && !s->traced &&
         !(debug_flags & debug_bits::trace_all) && scan_epoch && !synclines &&
         default_word_syntax && fast_paths_enabled;
}

// Without arguments: the body must be plain through and through.  Followed
// by a byte that is no word byte, its last word cannot run on into the
// input either.
bool ships_body_whole(symbol* s) {
  return nesting_depth == 0 && may_ship_whole(s) && body_verdict(s) == plan_plain;
}

// With a large table, each call found in a span starts loading what the
// look-ups of the words after it will read, so that each look-up's two
// waits for memory overlap with the calls before it: the index slot of the
// eighth word ahead, and the symbol of the fourth, whose slot was asked for
// four calls earlier (reading a slot that has not arrived would wait, and
// nearer distances leave much of each wait uncovered).  The words ahead
// are kept with their hashes, each hashed once.  They are guessed by the
// default syntax alone, quotes and all: a wrong guess costs a load, never a
// result.
struct word_ahead {
  const unsigned char* end;
  uint32_t hash;
  uint32_t length;
};
constexpr int words_ahead = 8;
word_ahead ahead[words_ahead];
int ahead_count = 0;

// Whether the queue's last word still stands where it was seen, in the span
// from p on.  A refilled buffer, or an expansion in reused memory, puts
// other bytes at the same addresses: the queue, going on from a word near
// the end of the old buffer, would hold no word ahead of the scan for the
// whole of the new one.
bool last_word_holds(const unsigned char* p) {
  const word_ahead& w = ahead[ahead_count - 1];
  const unsigned char* start = w.end - w.length;
  if (start < p) return false;
  uint32_t h = 0;
  for (const unsigned char* q = start; q < w.end; ++q)
    h = symbol_hash_step(h, static_cast<char>(*q));
  return h == w.hash;
}

void read_ahead(const unsigned char* p, const unsigned char* end) {
  // Words the scan has passed drop out; a queue from another span is reset.
  int drop = 0;
  while (drop < ahead_count && ahead[drop].end <= p) ++drop;
  if (drop < ahead_count && (ahead[ahead_count - 1].end > end || !last_word_holds(p)))
    drop = ahead_count;
  if (drop) {
    for (int k = drop; k < ahead_count; ++k) ahead[k - drop] = ahead[k];
    ahead_count -= drop;
  }
  const unsigned char* q = ahead_count ? ahead[ahead_count - 1].end : p;
  while (ahead_count < words_ahead) {
    while (q < end && !has(*q, word_start)) ++q;
    if (q == end) break;
    const unsigned char* start = q;
    uint32_t h = 0;
    for (; q < end && has(*q, word_part); ++q) h = symbol_hash_step(h, static_cast<char>(*q));
    if (q == end) break;  // the word may go on in the next buffer
    ahead[ahead_count++] = {q, h, static_cast<uint32_t>(q - start)};
    // A word new in the queue: its slot, unless it is among the next four
    // (the queue was short), whose symbols are wanted soon.
    if (ahead_count > 4) symbol_prefetch_slot(h);
  }
  if (ahead_count >= 4) symbol_prefetch_definition(ahead[3].hash);
}

// The text macro named by the word w[0..end) that ends an expansion's
// span, when no word byte follows it in the blocks below (the last name of
// a body, which would otherwise go to the tokenizer); *next is the byte
// that follows.  Null otherwise.
symbol* word_ending_expansion(span_source src, const unsigned char* w, const unsigned char* end,
                              int* next) {
  // The scan also stops at a byte the tokenizer must see.
  if (src.file || w == end || !has(*w, word_start)) return nullptr;
  for (const unsigned char* q = w + 1; q < end; ++q)
    if (!has(*q, word_part)) return nullptr;
  if (!filters_hit(w, end)) return nullptr;
  symbol* s = defined_word(w, end);
  if (!s || s->value.kind != token_data_type::text) return nullptr;
  *next = peek_below_top();
  if (*next < 256 && has(static_cast<unsigned char>(*next), word_part)) return nullptr;
  return s;
}

}  // namespace

void ship_plain_input() {
  if (!fast_paths_enabled) return;
  span_source src;
  const unsigned char *p, *end;
  // Each pass re-reads the settings: a call may change the word syntax or
  // the delimiters (and with them top_level_class).
  while (!synclines && default_word_syntax && next_span(&src, &p, &end)) {
    // Plain text and bodies that go out whole leave the input alone, so the
    // span is consumed once, where the scan leaves it (lines are counted
    // the same either way) or before a call.
    const unsigned char* consumed = p;
    auto settle = [&](const unsigned char* upto) {
      if (upto != consumed) consume(src, upto);
      consumed = upto;
    };
    for (;;) {
      bool handover = false;
      found_call found;
      const unsigned char* stop = scan_plain(p, end, &handover, &found);
      const size_t n = static_cast<size_t>(stop - p);
      if (n != 0 && n <= output_room()) {
        write_within_room(reinterpret_cast<const char*>(p), n);
      } else if (n != 0) {
        ship_batch(src, p, stop);
        consumed = stop;
      }
      if (!handover) {
        settle(stop);
        break;
      }
      // A defined word ends inside the span, so the tokenizer would read
      // just it and peek at the byte after it; the expander would look it
      // up and call it.
      int next;  // the byte after the word
      const unsigned char* after = found.end;
      symbol* call = found.s;
      if (call) {
        next = *after;
      } else {
        // What lies below the span is looked at: the span is read first.
        settle(stop);
        if (!(call = word_ending_expansion(src, stop, end, &next))) return;
        after = end;
      }
      if (symbol_index_large) read_ahead(after, end);
      if (call_needs_tokenizer(call, next)) {
        settle(stop);
        return;
      }
      // A plain body that fits the output's room goes out as the rescan
      // would ship it; the call is still counted for the trace's ids.
      if (next != '(' && ships_body_whole(call)) {
        const size_t length = strlen(call->value.text);
        if (length <= output_room()) {
          ++call_id_counter;
          write_within_room(call->value.text, length);
          p = after;
          continue;
        }
      }
      settle(after);
      expand_call(call);
      break;
    }
  }
}

// ===========================================================================
// Inside an argument

namespace {

// Scans the argument text p[0..end) up to the first byte that is not plain
// argument text at depth *depth: a comma or close parenthesis at depth 0, a
// byte that may start a delimiter, a defined word (*call set), or a word
// that reaches the end of the span.  Parentheses in between move *depth.
const unsigned char* scan_argument(const unsigned char* p, const unsigned char* end, int* depth,
                                   bool* handover, found_call* call) {
  *handover = true;
  while (p < end) {
    const unsigned char c = *p;
    const uint32_t cls = top_level_class[c];
    if (cls & tokenizer) return p;
    if (cls & word_start) {
      const unsigned char* w = p;
      while (++p < end && has(*p, word_part)) {
      }
      if (p == end) return w;
      if (filters_hit(w, p)) {
        if (symbol* s = defined_word(w, p)) {
          *call = {s, p};
          return w;
        }
      }
      continue;
    }
    if (c == '(') {
      ++*depth;
    } else if (c == ')' || c == ',') {
      if (*depth == 0) return p;
      if (c == ')') --*depth;
    }
    ++p;
  }
  *handover = false;
  return p;
}

// Where the quoted string that starts at p (a byte equal to the begin
// quote's first) ends, at its closing delimiter, when it ends within the
// span and the tokenizer would read it as plain text between two one-byte
// delimiters: no NUL (which would cut the token short), and a begin quote
// the tokenizer takes as one (not the start of a comment or a word, which
// it tests first).  Null otherwise.  As in the tokenizer, the end test
// comes first, so equal delimiters do not nest.
const unsigned char* quoted_run_end(const unsigned char* p, const unsigned char* end) {
  if (begin_quote.length != 1 || end_quote.length != 1) return nullptr;
  const unsigned char open = static_cast<unsigned char>(begin_quote.text[0]);
  const unsigned char close = static_cast<unsigned char>(end_quote.text[0]);
  if (has(open, word_part) ||
      (begin_comment.length != 0 && static_cast<unsigned char>(begin_comment.text[0]) == open))
    return nullptr;
  int nested = 1;
  for (const unsigned char* q = p + 1; q < end; ++q) {
    const unsigned char c = *q;
    if (c == close) {
      if (--nested == 0) return q;
    } else if (c == open) {
      ++nested;
    } else if (c == 0) {
      return nullptr;
    }
  }
  return nullptr;
}

}  // namespace

int collect_plain_argument(arena* target, int* depth, bool leading, bool* called) {
  if (!fast_paths_enabled) return 0;
  span_source src;
  const unsigned char *p, *end;
  while (default_word_syntax && next_span(&src, &p, &end)) {
    // Each pass consumes once: nothing in between can look at the input.
    const unsigned char* from = p;
    if (leading) {
      // Blanks the tokenizer would read as tokens of their own.
      while (p < end && is_c_space(static_cast<char>(*p)) && !(top_level_class[*p] & tokenizer))
        ++p;
      if (p == end) {
        consume(src, p);
        continue;
      }
      leading = false;
    }
    bool handover = false;
    found_call call;
    const unsigned char* stop;
    for (;;) {
      stop = scan_argument(p, end, depth, &handover, &call);
      // The tokens would each be appended whole: the bytes as they are.
      arena_grow(target, p, static_cast<size_t>(stop - p));
      if (!handover || call.s || stop == end ||
          *stop != static_cast<unsigned char>(begin_quote.text[0]))
        break;
      // A quoted string adds the text between its delimiters, at any depth.
      const unsigned char* close = quoted_run_end(stop, end);
      if (!close) break;
      arena_grow(target, stop + 1, static_cast<size_t>(close - stop - 1));
      // Not plain text alone any more: the argument may hold anything now,
      // and blanks after the string are text.
      *called = true;
      p = close + 1;
    }
    if (!handover) {
      consume(src, stop);
      continue;
    }
    if (!call.s) {
      // A list's tail may be taken where an argument ends; the collector
      // looks for one before the tokenizer reads the comma.
      const unsigned char c = stop < end ? *stop : 0;
      if (*depth != 0 || list_blocks_in_stack || (c != ',' && c != ')') ||
          (top_level_class[c] & tokenizer)) {
        if (stop != from) consume(src, stop);
        return 0;
      }
      consume(src, stop + 1);
      return c;
    }
    if (call_needs_tokenizer(call.s, *call.end)) {
      if (stop != from) consume(src, stop);
      return 0;
    }
    consume(src, call.end);
    *called = true;
    expand_call(call.s);
  }
  return 0;
}

plain_byte take_plain_byte(unsigned char c) {
  if (!fast_paths_enabled || !default_word_syntax || (top_level_class[c] & (tokenizer | word_part)))
    return plain_byte::unknown;
  span_source src;
  const unsigned char *p, *end;
  // The location is left as it is: peek_token_type, asked when there is no
  // parenthesis, would not refresh it.
  if (!next_span(&src, &p, &end, false)) return plain_byte::unknown;
  if (*p != c) {
    // A byte that starts no delimiter and no word is a token of its own,
    // and not c.
    return (top_level_class[*p] & (tokenizer | word_part)) ? plain_byte::unknown
                                                           : plain_byte::other;
  }
  consume(src, p + 1);
  return plain_byte::taken;
}

bool ship_expansion_whole(symbol* s, int argc, token_data** argv) {
  if (!may_ship_whole(s)) return false;
  const uint32_t verdict = body_verdict(s);
  if (verdict != plan_plain && verdict != plan_plain_refs) return false;
  // The pieces: the body's runs between references and the arguments named.
  const char* body = s->value.text;
  size_t total = 0;
  size_t lengths[10] = {};  // of the arguments named (a reference is one digit)
  const char* p = body;
  for (; *p; ++p) {
    if (*p != '$') {
      ++total;
      continue;
    }
    const int n = *++p - '0';
    if (n < argc) total += lengths[n] = strlen(argv[n]->text);
  }
  // A last word could run on into the input after the call.
  if (p > body && has(static_cast<unsigned char>(p[-1]), word_part)) return false;
  if (total > output_room()) return false;
  const char* run = body;
  for (p = body; *p; ++p) {
    if (*p != '$') continue;
    write_within_room(run, static_cast<size_t>(p - run));
    const int n = *++p - '0';
    if (n < argc) write_within_room(argv[n]->text, lengths[n]);
    run = p + 1;
  }
  write_within_room(run, static_cast<size_t>(p - run));
  return true;
}
