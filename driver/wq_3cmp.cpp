// The three-way compare of result words and its mismatch listing.
#include <cerrno>
#include <cstdio>
#include <cstring>
#include <utility>

#include "wq_check.h"
#include "wq_driver.h"
#include "wq_print.h"
#include "zr_mem.h"
#include "zr_node.h"

// Compares three copies of the result words (ref, imp, adf) under a repeating mask. A start of -1
// asks for a verdict only, 'O' for equal and 'N' for different; another start lists the words in
// rows of four through wq_3cmp_pr. The memory variants fetch the words from the nodes in
// cmp_ref_n, cmp_imp_n and cmp_adf_n, which must be set first, and compare whole page segments
// when nothing is masked or listed. Row numbering and the state of a mode 'C' listing are kept in
// globals between calls, so a listing has to be closed or reset before the next one.
Node* cmp_ref_n;
Node* cmp_imp_n;
Node* cmp_adf_n;
Core* ref_c;
Core* imp_c;
Core* adf_c;
// Word i is compared under msk_K[i & 3], so the pattern repeats every 32 bytes; a 0 bit hides a
// difference.
uint64_t msk_K[4] = {~0ULL, ~0ULL, ~0ULL, ~0ULL};
// Nonzero makes a listing show the words with their bytes reversed.
int byswp;
// Added to the row number after each row of four words: 4 counts in words, 0x20 in bytes. The
// value 0x20 also forces the position column.
int no_sw = 4;
// Work area of the word walk, 1024 words or 8 KiB for each side.
uint64_t ref_K[1024], imp_K[1024], adf_K[1024];
// Label of the second listing line: seven characters and the terminator.
char lo_other_msg[8] = "SWSIM  ";

namespace {

uint32_t pr_sts;    // start number of an open run of error-free groups (0 = none)
uint32_t pr_limit;  // mismatch bytes listed in mode 'C'; 0xffffffff = limit reached

uint64_t swap8(uint64_t v) { return __builtin_bswap64(v); }

// Appends " %08llx %08llx" of a word to a 128-byte line, digits from a table
// (upper case: every listing line is upper-cased on output anyway).
void append_word(char* line, size_t& len, uint64_t w) {
  static const char hex[] = "0123456789ABCDEF";
  // A word takes 18 characters and the terminator one more; a word that does not fit is left out
  // whole.
  if (len + 19 > 128) return;
  char* p = line + len;
  p[0] = ' ';
  for (int i = 0; i < 8; ++i) p[1 + i] = hex[(w >> (60 - 4 * i)) & 0xf];
  p[9] = ' ';
  for (int i = 0; i < 8; ++i) p[10 + i] = hex[(w >> (28 - 4 * i)) & 0xf];
  p[18] = '\0';
  len += 18;
}

// A page nobody made: every byte 0x01.
struct OnesPage {
  uint8_t data[Page::SIZE];
  OnesPage() { std::memset(data, 0x01, sizeof data); }
};
// One shared object, so two nodes that both lack a page give the same pointer and compare_pages
// can skip the memcmp.
const OnesPage kOnes;

// A missing page is only read as ones, not created in the node.
const uint8_t* page_data(Node* node, uint64_t page_no) {
  const Page* p = node->memory->find_page(page_no);
  return p ? p->data : kOnes.data;
}

uint64_t load_word(Node* node, uint64_t address) {
  uint64_t v = 0;
  // Runs from the highest byte down, so the byte at the address ends up lowest (little endian).
  // Each byte's address is masked and looked up by itself, so a word may cross a page or wrap at
  // the end of the address range.
  for (int b = 7; b >= 0; --b) {
    const uint64_t a = (address + static_cast<uint64_t>(b)) & Memory::ADDRESS_MASK;
    v = (v << 8) | page_data(node, a >> Memory::PAGE_SHIFT)[a & 0xffff];
  }
  return v;
}

bool masks_all_ones() { return (msk_K[0] & msk_K[1] & msk_K[2] & msk_K[3]) == ~0ULL; }

// Verdict over whole pages: the bytes of [address, address + bytes) of the
// three memories, a page segment at a time.
char compare_pages(uint64_t address, uint64_t bytes) {
  while (bytes > 0) {
    const uint64_t a = address & Memory::ADDRESS_MASK;
    const uint64_t page_no = a >> Memory::PAGE_SHIFT, off = a & 0xffff;
    // Stops at the page end: 0x20 bytes from offset 0xFFF8 are compared as 8 bytes and then 0x18
    // in the next page.
    const uint64_t n = bytes < Page::SIZE - off ? bytes : Page::SIZE - off;
    const uint8_t* r = page_data(cmp_ref_n, page_no) + off;
    const uint8_t* i = page_data(cmp_imp_n, page_no) + off;
    const uint8_t* d = page_data(cmp_adf_n, page_no) + off;
    // ref equal to imp and imp equal to adf covers the third pair too.
    if ((r != i && std::memcmp(r, i, n) != 0) || (i != d && std::memcmp(i, d, n) != 0)) return 'N';
    address += n;
    bytes -= n;
  }
  return 'O';
}

}  // namespace

// Drops the listing state silently, unlike the closing call with err 99, which may still print the
// last error-free run.
void wq_3cmp_pr_reset() {
  pr_sts = 0;
  pr_limit = 0;
}

char wq_3cmp(uint64_t* ref, uint64_t* imp, uint64_t* adf, int start, int size, char flag) {
  if (size % 8 != 0) {
    printb("@@@ ERROR %s: size=%d %s:%s(%d) @@@\n", std::strerror(EINVAL), size, __func__, __FILE__, __LINE__);
    exit_PVQ();
    wq_exit(1);
  }
  const bool verdict = start == -1;
  const char* tag = "ERROR";
  if (flag == 'E') {
    // With flag 'E' a verdict call answers 'E' without looking at the data; a listing call goes on
    // with the tag WRONG.
    if (verdict) return 'E';
    tag = "WRONG";
  }
  if (size <= 0) return 'O';
  const int words = size / 8;
  if (verdict) {
    if (masks_all_ones()) {
      const size_t n = static_cast<size_t>(words) * 8;
      return std::memcmp(ref, imp, n) != 0 || (imp != adf && std::memcmp(imp, adf, n) != 0) ? 'N' : 'O';
    }
    for (int i = 0; i < words; ++i) {
      const uint64_t m = msk_K[i & 3];
      if (((ref[i] ^ imp[i]) & m) != 0 || ((imp[i] ^ adf[i]) & m) != 0) return 'N';
    }
    return 'O';
  }
  char la[128], lb[128], lc[128];
  size_t na = 0, nb = 0, nc = 0;
  la[0] = lb[0] = lc[0] = '\0';
  int err = 0;
  for (int i = 0; i < words; ++i) {
    const uint64_t m = msk_K[i & 3];
    // Stays set for the whole row, so one differing word tags all four. The test comes before the
    // swap, so masks apply to the words as stored.
    if (((ref[i] ^ imp[i]) & m) != 0 || ((imp[i] ^ adf[i]) & m) != 0) err = 1;
    if (byswp != 0) {
      // Swaps in the caller's arrays, which stay swapped after the listing.
      imp[i] = swap8(imp[i]);
      adf[i] = swap8(adf[i]);
      ref[i] = swap8(ref[i]);
    }
    append_word(la, na, imp[i]);
    append_word(lb, nb, adf[i]);
    append_word(lc, nc, ref[i]);
    if ((i & 3) == 3) {
      wq_3cmp_pr(start, size, flag, err, tag, la, lb, lc);
      la[0] = lb[0] = lc[0] = '\0';
      na = nb = nc = 0;
      err = 0;
      start += no_sw;
    }
  }
  if (words % 4 != 0) {
    // Fills a short last row with blanks: 6 words give a second row of 2 words and 2 blank fields
    // of 18, which keeps the tag in its column.
    for (int k = words % 4; k < 4; ++k) {
      for (auto [l, n] : {std::pair<char*, size_t*>{la, &na}, {lb, &nb}, {lc, &nc}}) {
        if (*n + 18 < 128) {
          std::memset(l + *n, ' ', 18);
          *n += 18;
          l[*n] = '\0';
        }
      }
    }
    wq_3cmp_pr(start, size, flag, err, tag, la, lb, lc);
  }
  // A listing returns 'O' even when rows differ; the verdict needs a call with start -1.
  return 'O';
}

void wq_3cmp_pr(int no, int size, char mode, int err, const char* tag, const char* l1, const char* l2,
                const char* l3) {
  (void)l2;  // the third column equals the second and is not listed
  // The closing call: no is one past the end, and the last error-free run is printed only if a
  // differing row was listed before it.
  if (err == 99) {
    if (pr_sts != 0 && pr_limit != 0) lprintb("        (NO ERROR %08x - %08x)\n", pr_sts, no - 1);
    pr_sts = 0;
    pr_limit = 0;
    return;
  }
  // pr_limit grows by 32 for each differing row, so the limit is reached at 64 MiB, or 2097152
  // rows. The notice appears once; the value 0xffffffff then keeps the listing quiet until a reset
  // or the closing call.
  if (mode == 'C' && pr_limit > 0x3ffffff) {
    if (pr_limit != 0xffffffffu)
      lprintb("        *** OUTPUT LIMIT %11LfMB ***\n", static_cast<long double>(pr_limit) / 1048576);
    pr_limit = 0xffffffffu;
    return;
  }
  // Both lines built by copies and table hex digits: the listing is the bulk
  // of a large report.
  static const char hex[] = "0123456789ABCDEF";
  char a[256], c[256];
  auto put = [](char* d, size_t& n, const char* t, size_t cap) {
    // Cuts the text at the space left and always terminates it.
    const size_t k = std::strlen(t);
    const size_t m = k < cap - 1 - n ? k : cap - 1 - n;
    std::memcpy(d + n, t, m);
    n += m;
    d[n] = '\0';
  };
  size_t na = 0, nc = 0;
  put(a, na, "        ADVON  ", sizeof a);
  put(c, nc, "        ", sizeof c);
  put(c, nc, lo_other_msg, sizeof c);
  if (size > 32 || no_sw == 0x20) {
    const uint32_t v = static_cast<uint32_t>(no);
    a[na++] = '(';
    for (int i = 0; i < 8; ++i) a[na++] = hex[(v >> (28 - 4 * i)) & 0xf];
    a[na++] = ')';
    a[na++] = ' ';
    a[na] = '\0';
  } else {
    // Eleven blanks, as wide as the position in brackets and its space, so both layouts line up.
    put(a, na, "           ", sizeof a);
  }
  put(c, nc, "           ", sizeof c);
  put(a, na, l1, sizeof a);
  put(c, nc, l3, sizeof c);
  if (mode != ' ' && err != 0) {
    put(a, na, "     ", sizeof a);
    put(a, na, tag, sizeof a);
    put(c, nc, "     ", sizeof c);
    put(c, nc, tag, sizeof c);
    if (mode == 'C') {
      // A differing row ends an open run: with equal rows at 0x20 and 0x40 and a difference at
      // 0x60, the line reads 00000020 - 0000005f.
      if (pr_sts != 0) {
        lprintb("        (NO ERROR %08x - %08x)\n", pr_sts, no - 1);
        pr_sts = 0;
      }
      pr_limit += 32;
    }
  } else if (mode == 'C') {
    // In mode 'C' an equal row is not printed; only the start of the run is remembered.
    if (pr_sts == 0) pr_sts = static_cast<uint32_t>(no);
    return;
  }
  lprintb("%s\n", a);
  lprintb("%s\n", c);
}

char wq_3cmp_mem_words(uint64_t address, int start, int size, char flag) {
  const int given = start;
  // start counts bytes here, so rows advance by 0x20; both ways out put back 4.
  no_sw = 0x20;
  char v = 'O';
  if (size > 0) {
    // Rounds up to whole words: a size of 9 reads 2 words.
    const uint64_t words = (static_cast<uint64_t>(size) - 1) / 8 + 1;
    for (uint64_t k = 0; k < words; ++k) {
      const uint64_t a = address + 8 * k;
      ref_K[k % 1024] = load_word(cmp_ref_n, a);
      imp_K[k % 1024] = load_word(cmp_imp_n, a);
      adf_K[k % 1024] = load_word(cmp_adf_n, a);
      if (k % 1024 == 1023) {
        v = wq_3cmp(ref_K, imp_K, adf_K, start, 0x2000, flag);
        // A verdict ends at the first block that differs; a listing goes through to the end.
        if (start == -1 && v != 'O') {
          no_sw = 4;
          return v;
        }
        if (start != -1) start += 0x2000;
      }
    }
    if (words % 1024 != 0) v = wq_3cmp(ref_K, imp_K, adf_K, start, static_cast<int>(8 * (words % 1024)), flag);
  }
  // Closes the listing at the end of the area, so a trailing error-free run is shown up to its
  // last byte.
  if (flag == 'C') wq_3cmp_pr(given + size, size, 'C', 99, "", "", "", "");
  no_sw = 4;
  return v;
}

char wq_3cmp_mem(uint64_t address, int start, int size, char flag) {
  // Whole-page compare where nothing is masked or listed; the same verdict as
  // the word walk.
  if (start == -1 && flag != 'E' && masks_all_ones()) {
    if (size <= 0) return 'O';
    // The same rounding up to 8 bytes as in the word walk, or the two ways could disagree on the
    // last bytes.
    return compare_pages(address, 8 * ((static_cast<uint64_t>(size) - 1) / 8 + 1));
  }
  return wq_3cmp_mem_words(address, start, size, flag);
}

// Runs the memory compare on another card's nodes by swapping the three globals for their peers
// and putting them back before returning. If one of the three has no peer for that card, nothing
// is compared and the answer is 'O'.
char wq_3cmp_mem_node(uint64_t address, int start, int size, char flag, int card) {
  Node* const saved[3] = {cmp_ref_n, cmp_imp_n, cmp_adf_n};
  cmp_ref_n = saved[0]->peers[card];
  cmp_imp_n = saved[1]->peers[card];
  cmp_adf_n = saved[2]->peers[card];
  char v = 'O';
  if (cmp_ref_n != nullptr && cmp_imp_n != nullptr && cmp_adf_n != nullptr)
    v = wq_3cmp_mem(address, start, size, flag);
  cmp_ref_n = saved[0];
  cmp_imp_n = saved[1];
  cmp_adf_n = saved[2];
  return v;
}
