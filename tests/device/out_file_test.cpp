// The files the monitor writes: whatever is planted at the name is refused
// with its reason and left as it was, and a FIFO never blocks; a plain name
// gets a fresh file of this user.
#include <gtest/gtest.h>

#include <cstdlib>
#include <string>
#include <unistd.h>

#include "hostile_files.h"
#include "kx_out_file.h"
#include "scratch_dir.h"

namespace {

using hostile::Kind;

enum class Writer { Append, Replace, WriteReplace };

struct OutCase {
  Kind kind;
  Writer writer;
};
void PrintTo(const OutCase& c, std::ostream* os) { *os << hostile::kind_name(c.kind) << static_cast<int>(c.writer); }

class OutFile : public ::testing::TestWithParam<OutCase> {
 protected:
  void SetUp() override {
    std::string tmpl = zrtest::scratch_dir() + "/outfileXXXXXX";
    ASSERT_NE(mkdtemp(tmpl.data()), nullptr);
    dir = tmpl;
    ASSERT_NE(getcwd(old, sizeof old), nullptr);
    ASSERT_EQ(chdir(dir.c_str()), 0);
  }
  void TearDown() override {
    (void)!chdir(old);
    std::system(("rm -rf '" + dir + "'").c_str());
  }
  // Writes "new\n" to `path` the way `w` does; the reason when refused.
  static std::string write_with(Writer w, const std::string& path) {
    std::string why;
    if (w == Writer::WriteReplace) return kxout::write_replace(path, "new\n", &why) ? "" : why;
    std::FILE* f = w == Writer::Append ? kxout::open_append(path, &why) : kxout::open_replace(path, &why);
    if (!f) return why;
    std::fputs("new\n", f);
    std::fclose(f);
    return {};
  }
  std::string dir;
  char old[4096] = {};
};

TEST_P(OutFile, RefusesWhatIsPlantedAndLeavesItAlone) {
  const OutCase& p = GetParam();
  if (!hostile::Plant::possible(p.kind)) GTEST_SKIP() << "needs root";
  hostile::Plant plant(p.kind, "out.res");
  ASSERT_TRUE(plant.ok());
  EXPECT_EQ(write_with(p.writer, "out.res"), std::string("out.res ") + hostile::kind_reason(p.kind));
  EXPECT_EQ(plant.damage(), "");
}

INSTANTIATE_TEST_SUITE_P(Planted, OutFile, ::testing::ValuesIn([] {
                           std::vector<OutCase> v;
                           for (Kind k : {Kind::Symlink, Kind::HardLink, Kind::Fifo, Kind::OtherOwner})
                             for (Writer w : {Writer::Append, Writer::Replace, Writer::WriteReplace})
                               v.push_back({k, w});
                           return v;
                         }()));

TEST_F(OutFile, FifoWithoutAReaderIsRefusedAtOnce) {
  ASSERT_EQ(mkfifo("out.res", 0600), 0);
  alarm(10);  // a writer that blocks is ended here
  for (Writer w : {Writer::Append, Writer::Replace, Writer::WriteReplace})
    EXPECT_EQ(write_with(w, "out.res"), "out.res is not a regular file");
  alarm(0);
}

TEST_F(OutFile, AppendKeepsAndReplaceRewritesAPlainFile) {
  { std::ofstream("out.res") << "old\n"; }
  EXPECT_EQ(write_with(Writer::Append, "out.res"), "");
  EXPECT_EQ(hostile::slurp("out.res"), "old\nnew\n");
  EXPECT_EQ(write_with(Writer::Replace, "out.res"), "");
  EXPECT_EQ(hostile::slurp("out.res"), "new\n");
  EXPECT_EQ(write_with(Writer::WriteReplace, "fresh.res"), "");
  EXPECT_EQ(hostile::slurp("fresh.res"), "new\n");
  // No new file is left beside the names.
  EXPECT_EQ(std::system("test $(ls | wc -l) -eq 2"), 0);
}

}  // namespace
