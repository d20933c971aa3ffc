// the seed cells, the fan-out and the time-derived first seed.
#include <sys/time.h>

#include "gen_test_util.h"
#include "wq_rand.h"

namespace {

// Independent model of the step: 64-bit product, reduced modulo 2^32.
uint32_t model_step(uint32_t x) {
  return static_cast<uint32_t>((static_cast<uint64_t>(x) * 0x80000005ull + 0x7fffffffull) &
                               0xffffffffull);
}

TEST(SeedStep, KnownSequences) {
  uint32_t x = 0;
  const uint32_t want[4] = {0x7fffffffu, 0x7ffffffau, 0xffffffe1u, 0xffffff64u};
  for (uint32_t w : want) {
    x = wq_rand_step(x);
    EXPECT_EQ(x, w);
  }
  EXPECT_EQ(wq_rand_step(1), 4u);
  EXPECT_EQ(rand_2nd(1), 4u);
  for (uint32_t s : {0u, 1u, 0x12345678u, 0xdeadbeefu, 0xffffffffu})
    EXPECT_EQ(wq_rand_step(s), model_step(s)) << s;
}

TEST_F(GenTest, FanOutOfSeedZero) {
  exc_new_seed = 0;
  wq_rand_seed();
  EXPECT_EQ(exc_cur_seed, 0u);
  EXPECT_EQ(exc_new_seed, 0x7fffffffu);
  for (uint32_t i = 0; i < 18; ++i) EXPECT_EQ(exc_new_cp_seed[i], 0x80000000u + 1000u * i) << i;
  EXPECT_EQ(exc_new_mst_seed, 0x80007d00u);
  for (int i = 18; i < 32; ++i) EXPECT_EQ(exc_new_cp_seed[i], 0u);
}

TEST_F(GenTest, FanOutAgainstIndependentModel) {
  for (uint32_t s : {0x12345678u, 0xfffffffeu, 0x0badf00du}) {
    exc_new_seed = s;
    wq_rand_seed();
    uint32_t next = model_step(s);
    uint32_t base = next + 1u;
    EXPECT_EQ(exc_cur_seed, s);
    EXPECT_EQ(exc_new_seed, next);
    for (uint32_t i = 0; i < 18; ++i) EXPECT_EQ(exc_new_cp_seed[i], base + 1000u * i);
    EXPECT_EQ(exc_new_mst_seed, base + 32000u);
  }
  // Many cases: slots 18-31 stay 0.
  for (int k = 0; k < 100; ++k) wq_rand_seed();
  for (int i = 18; i < 32; ++i) EXPECT_EQ(exc_new_cp_seed[i], 0u);
}

TEST_F(GenTest, CellPointers) {
  EXPECT_EQ(get_rand_cp_ptr(5), &exc_new_cp_seed[5]);
  EXPECT_EQ(get_rand_mst_ptr(), &exc_new_mst_seed);
}

TEST_F(GenTest, HalMdMakesEveryCellTheCaseSeed) {
  set("hal_md=yes");
  EXPECT_EQ(get_rand_cp_ptr(5), &exc_new_seed);
  EXPECT_EQ(get_rand_cp_ptr(17), &exc_new_seed);
  EXPECT_EQ(get_rand_cp_ptr(0), &exc_new_seed);
  EXPECT_EQ(get_rand_mst_ptr(), &exc_new_seed);
  // The next case's seed is the state after the case's last draw.
  exc_new_seed = 7;
  wq_rand_seed();
  uint32_t* cell = get_rand_cp_ptr(3);
  *cell = wq_rand_step(*cell);
  *cell = wq_rand_step(*cell);
  EXPECT_EQ(exc_new_seed, model_step(model_step(model_step(7))));
}

TEST_F(GenTest, SmInsMasterExchange) {
  set("rcm_md=no");
  set("sm_ins=yes");
  exc_new_seed = 0;
  wq_rand_seed();
  EXPECT_EQ(exc_new_cp_seed[0], 0x80000000u);  // master 0: no exchange
  Ap_info[0].master = 3;
  exc_new_seed = 0;
  wq_rand_seed();
  EXPECT_EQ(exc_new_cp_seed[0], 0x80000000u + 3000u);
  EXPECT_EQ(exc_new_cp_seed[3], 0x80000000u);
}

TEST(GetRand, SecondCallIsTheStep) {
  wq_rand_reset();
  uint32_t v = getrand();
  uint32_t w = getrand();
  EXPECT_EQ(w, model_step(v));
  EXPECT_EQ(getrand(), model_step(w));
}

TEST(Bcd, Decimal) {
  EXPECT_EQ(bcd2dec(0x1234), 1234);
  EXPECT_EQ(bcd2dec(0x0909), 909);
}

// The byte is the low 8 bits of the microseconds. Read the clock before and
// after; when both readings lie in one 256-microsecond window of one second,
// the byte lies between their low bytes.
TEST(Rand1B, ByteOfTheClock) {
  int checked = 0;
  for (int tries = 0; tries < 2000 && checked < 20; ++tries) {
    struct timeval before, after;
    char b = 0x55;
    ASSERT_EQ(gettimeofday(&before, nullptr), 0);
    rand1B(&b);
    ASSERT_EQ(gettimeofday(&after, nullptr), 0);
    if (before.tv_sec != after.tv_sec || (before.tv_usec >> 8) != (after.tv_usec >> 8)) continue;
    const unsigned got = static_cast<unsigned char>(b);
    EXPECT_GE(got, static_cast<unsigned>(before.tv_usec & 0xff)) << before.tv_usec;
    EXPECT_LE(got, static_cast<unsigned>(after.tv_usec & 0xff)) << after.tv_usec;
    ++checked;
  }
  EXPECT_EQ(checked, 20) << "the clock never stayed inside one window";
}

}  // namespace
