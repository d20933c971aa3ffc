// The parameter file reader and the user instruction blocks.
// Fixture files under data/read: NAME.par is read, NAME.log is the whole run
// log it must give (fixed clock 09:07 UTC).
#include <unistd.h>

#include <cstdio>
#include <cstring>
#include <fstream>
#include <sstream>
#include <string>

#include "gen_test_util.h"
#include "wq_inst.h"
#include "wq_mass.h"
#include "wq_parm_read.h"
#include "wq_rand.h"

namespace {

const std::string kData = WQ_GEN_TEST_DATA;

// Two ways to check the run log: read_text gives back the lines without stamps, for short inputs
// written in the test, and fixture compares the log with its stamps against a stored file.
class ReadTest : public GenTest {
 protected:
  // parm_read of a text; the run log it wrote, stamps removed.
  std::string read_text(const std::string& text) {
    std::string path = file(text);
    EXPECT_EQ(parm_read(path.c_str()), 1);
    std::string out;
    // take_lines hands over what was written since the last call, so a test that reads several
    // texts gets the lines of each one separately. The parameters and blocks are not reset between
    // those calls.
    for (const std::string& l : take_lines()) out += l + "\n";
    return out;
  }
  // parm_read of a fixture; its log must equal NAME.log.
  void fixture(const std::string& name) {
    std::string par = kData + "/read/" + name + ".par";
    EXPECT_EQ(parm_read(par.c_str()), 1);
    EXPECT_EQ(log(), slurp(kData + "/read/" + name + ".log")) << name;
  }
};

std::string rows(int n, const char* row) {
  std::string s;
  for (int i = 0; i < n; ++i) s += std::string(row) + "\n";
  return s;
}

// ---- The fixtures ----------------------------------------------------------

TEST_F(ReadTest, ExampleFileIsReadWithoutError) {
  // Warnings of the derived settings go to stdout and not to the run log, so the log comparison
  // alone would not notice them.
  testing::internal::CaptureStdout();
  fixture("example");
  EXPECT_EQ(testing::internal::GetCapturedStdout(), "");
  EXPECT_EQ(log().find(" E"), std::string::npos);  // no error line at all
  EXPECT_EQ(Parameter.cnd_tm_val, 10);
  EXPECT_EQ(Parameter.cmb_no, 1000);
  EXPECT_EQ(exc_new_seed, 0x0badcafeu);
  EXPECT_EQ(Parameter.dat_sz, 0x10);
  EXPECT_EQ(user_inst_v, 1u);
  ASSERT_EQ(mass_num, 2u);
  // 3 from the first block and 1 from the second, which has no weight row and counts with the
  // default of 1.
  EXPECT_EQ(weight_total, 4u);
  EXPECT_EQ(mass_inst[0].weight, 3u);
  ASSERT_EQ(mass_inst[0].rows, 2u);
  // Each row counts for 8 bytes, so two rows give 16.
  EXPECT_EQ(mass_inst[0].total, 16u);
  EXPECT_STREQ(mass_inst[0].row[0].hex, "0100000000000000");
  EXPECT_STREQ(mass_inst[0].row[1].hex, "48000102000000ff");
  EXPECT_EQ(mass_inst[0].row[1].length, 8u);
  EXPECT_EQ(mass_inst[1].weight, 1u);  // no weight row
  ASSERT_EQ(mass_inst[1].rows, 1u);
  EXPECT_STREQ(mass_inst[1].row[0].hex, "1100000000000008");
  ASSERT_EQ(mass_bf_inst.rows, 1u);  // the text row is ignored
  EXPECT_STREQ(mass_bf_inst.row[0].hex, "8100000000000000");
  ASSERT_EQ(mass_af_inst.rows, 1u);
  EXPECT_STREQ(mass_af_inst.row[0].hex, "9100000000000000");
  // The weight total becomes the weight of group 12 in cores 0 to 7. Core 8 is outside that range
  // and keeps 0.
  for (int c = 0; c < 8; ++c) EXPECT_EQ(Ins_gp[c][12], 4) << c;
  EXPECT_EQ(Ins_gp[8][12], 0);
  EXPECT_EQ(test_inst_tbl[0xdf].weight[0], 4);  // the mass pseudo-opcode
  // The switch is back at 0 once the reader returns, so later lines are routed to the run log
  // alone again.
  EXPECT_EQ(printb_dma_SW, 0u);
}

TEST_F(ReadTest, NoFinalEnd) {
  fixture("no_end");
  EXPECT_EQ(Parameter.cmb_no, 300);
  EXPECT_EQ(Parameter.dat_sz, 0x0f);
}

TEST_F(ReadTest, EndFirst) {
  fixture("end_first");
  EXPECT_EQ(Parameter.cmb_no, 300);
}

TEST_F(ReadTest, BadRowThenANewBlock) {
  fixture("bad_row_then_block");
  EXPECT_EQ(mass_num, 0u);
  EXPECT_EQ(user_inst_v, 1u);
}

TEST_F(ReadTest, Record257IsRefusedAndReadingStops) {
  fixture("record_257");
  EXPECT_EQ(Parameter.cmb_no, 300);  // the line after it is not read
  for (int v = 0; v < 256; ++v) EXPECT_EQ(Parameter.dfopsp[v], 0) << v;
}

TEST_F(ReadTest, Record256IsAccepted) {
  fixture("record_256");
  EXPECT_EQ(Parameter.cmb_no, 400);
  // The values 01 to 53 hexadecimal all arrived, so a record of the full length is taken whole and
  // not cut.
  for (int v = 0; v < 256; ++v) EXPECT_EQ(Parameter.dfopsp[v], v >= 1 && v <= 0x53 ? 1 : 0) << v;
}

TEST_F(ReadTest, NoFinalNewlineKeepsTheLastCharacter) {
  fixture("no_final_newline");
  EXPECT_EQ(Parameter.cmb_no, 4567);
}

TEST_F(ReadTest, LastLineReadsTheSameWithOrWithoutNewline) {
  struct Case {
    const char* text;
    int cmb_no;
    const char* log;
  };
  const Case cases[] = {
      {"cmb_no=1000", 1000, "CMB_NO=1000\nE  PARAMETER END IS NOT SPECIFIED.\n"},
      {"cmb_no=1000\n", 1000, "CMB_NO=1000\nE  PARAMETER END IS NOT SPECIFIED.\n"},
      {"cmb_no=1000\nend", 1000, "CMB_NO=1000\n"},
      {"cmb_no=1000\nend\n", 1000, "CMB_NO=1000\n"},
      {"cmb_no=1000\n\n", 1000, "CMB_NO=1000\nE  PARAMETER END IS NOT SPECIFIED.\n"},
      {"inst1\n0100000000000000\nend", 500, ""},
      // A carriage return stays in its record: a CRLF file is refused line by line.
      {"cmb_no=1000\r\nend\r\n", 500,
       "CMB_NO=1000\r\nE ILLEGAL PARAMETER.\nE001 FORMAT ERROR. \n"
       "E  PARAMETER END IS NOT SPECIFIED.\n"},
  };
  for (const Case& c : cases) {
    SCOPED_TRACE(c.text);
    // Each case needs the defaults back. Otherwise the 1000 of an earlier case would hide that the
    // CRLF text leaves cmb_no at 500.
    gen_state_reset();
    EXPECT_EQ(read_text(c.text), c.log);
    EXPECT_EQ(Parameter.cmb_no, c.cmb_no);
  }
  gen_state_reset();
  read_text("inst1\n0100000000000000\nend");  // the block's "end" is its last line
  EXPECT_EQ(mass_num, 1u);
}

// A file with nothing in it is no error: unlike a text that merely lacks its last "end", it gives
// no line in the log. The derived settings still run.
TEST_F(ReadTest, EmptyFile) {
  fixture("empty");
  EXPECT_EQ(log(), "");
  EXPECT_EQ(Parameter.cmb_no, 500);
  EXPECT_EQ(mass_num, 0u);
  EXPECT_EQ(user_inst_v, 0u);
  EXPECT_EQ(test_inst_tbl[0x01].weight[0], 1);  // parm_test ran
  EXPECT_EQ(printb_dma_SW, 0u);
}

TEST_F(ReadTest, MissingFileEndsWithStatus1) {
  std::string path = kData + "/read/no_such_file.par";
  try {
    parm_read(path.c_str());
    FAIL() << "parm_read returned";
  } catch (const WqExit& e) {
    EXPECT_EQ(e.status, 1);
  }
  EXPECT_EQ(exit_PVQ_calls, 1);
  EXPECT_EQ(printb_dma_SW, 0u);
  // Straight into the run log: no stamp, not upper-cased.
  std::string want = "@@@ ERROR No such file or directory: " + path +
                     " parm_read:parm_read(159) @@@\n";
  // Compares the beginning alone, since the way out through exit_PVQ may add lines of its own.
  EXPECT_EQ(log().substr(0, want.size()), want);
}

// ---- Records ---------------------------------------------------------------

TEST(GetwdFd, RecordsBlanksAndComments) {
  // The string ends inside the array stand for the line ends of the file. A digit directly after
  // \0 would be read as part of the octal escape and change the text.
  char text[] = "\0  \t \0# comment\0\t  cmb_no=1 # cut\t \0   #x\0a#b\0last";
  char* cur = text;
  // Leaves out the string end that the language adds to the literal, so "last" ends with the count
  // and not with a zero byte.
  int rem = sizeof(text) - 1;
  char out[PARM_RECORD_MAX + 1];
  // Skips the empty record, the one of blanks and the comment, then trims the blanks around
  // cmb_no=1 and cuts its comment. The position and the remaining count move on, so the next call
  // continues behind this record.
  ASSERT_EQ(getwd_fd(out, &cur, &rem), 1);
  EXPECT_STREQ(out, "cmb_no=1");
  ASSERT_EQ(getwd_fd(out, &cur, &rem), 1);
  EXPECT_STREQ(out, "a");
  ASSERT_EQ(getwd_fd(out, &cur, &rem), 1);  // a last line without string end
  EXPECT_STREQ(out, "last");
  EXPECT_EQ(rem, 0);
  EXPECT_EQ(getwd_fd(out, &cur, &rem), 0);
}

TEST_F(ReadTest, UpperCaseIsLowered) {
  std::string l = read_text("CMB_NO=300\nEND\nINST1\nWEIGHT=2\n0A0B0C0D0E0F1011\nEND\n");
  EXPECT_EQ(Parameter.cmb_no, 300);
  ASSERT_EQ(mass_num, 1u);
  EXPECT_EQ(mass_inst[0].weight, 2u);
  EXPECT_STREQ(mass_inst[0].row[0].hex, "0a0b0c0d0e0f1011");
}

// Once a keyword has opened the section, a block header is just a bad line until the section ends.
// The first "end" does not stop the reader, so cmb_no=400 behind it still takes effect.
TEST_F(ReadTest, BlockHeaderInsideTheKeywordSection) {
  std::string l = read_text("cmb_no=300\ninst1\n0100000000000000\nend\ncmb_no=400\nend\n");
  EXPECT_EQ(l,
            "CMB_NO=300\n"
            "E001 FORMAT ERROR. \n"
            "E001 FORMAT ERROR. \n"
            "CMB_NO=400\n");
  EXPECT_EQ(mass_num, 0u);
  EXPECT_EQ(user_inst_v, 0u);
  EXPECT_EQ(Parameter.cmb_no, 400);
}

TEST_F(ReadTest, AnythingElseIsAFormatError) {
  EXPECT_EQ(read_text("hello\ncmb_no=3\ninst\n"),
            "E001 FORMAT ERROR. \nCMB_NO=3\nE ILLEGAL PARAMETER.\nE001 FORMAT ERROR. \n"
            "E  PARAMETER END IS NOT SPECIFIED.\n");
}

// ---- Blocks ----------------------------------------------------------------

TEST_F(ReadTest, WeightOnlyBlockIsAcceptedWithNoRows) {
  EXPECT_EQ(read_text("inst1\nweight=7\nend\n"), "");
  ASSERT_EQ(mass_num, 1u);
  EXPECT_EQ(mass_inst[0].rows, 0u);
  EXPECT_EQ(mass_inst[0].total, 0u);
  EXPECT_EQ(mass_inst[0].weight, 7u);
  EXPECT_EQ(weight_total, 7u);
}

// The refused block does not use up its number, so the next one may be inst1 again.
TEST_F(ReadTest, EmptyBlockIsNotCounted) {
  EXPECT_EQ(read_text("inst1\nend\ninst1\n0100000000000000\nend\n"),
            "     INSTRUCTION BLOCK IS EMPTY.\n");
  EXPECT_EQ(mass_num, 1u);
}

// Opcode 00 is refused in a numbered block and in an after block, whereas a9 is refused in the
// numbered one and accepted in a before block. None of the refused blocks is counted, which is why
// inst1 can be tried twice.
TEST_F(ReadTest, Opcode00AndA9) {
  EXPECT_EQ(read_text("inst1\n0000000000000000\nend\n"),
            "MASS INSTRUCTION ERROR.\n     INSTRUCTION RECORD ERROR.\n");
  EXPECT_EQ(read_text("inst1\na900000000000000\nend\n"),
            "MASS INSTRUCTION ERROR.\n     INSTRUCTION RECORD ERROR.\n");
  EXPECT_EQ(read_text("insts\na900000000000000\nend\n"), "");  // a9 only in numbered blocks
  EXPECT_EQ(mass_bf_inst.rows, 1u);
  EXPECT_EQ(read_text("inste\n00ff\nend\n"),
            "MASS INSTRUCTION ERROR.\n     INSTRUCTION RECORD ERROR.\n");
  EXPECT_EQ(mass_num, 0u);
}

TEST_F(ReadTest, WeightAboveTen) {
  EXPECT_EQ(read_text("inst1\nweight=11\n0100000000000000\nend\n"),
            "     INSTRUCTION BLOCK WEIGHT ERROR.\n");
  EXPECT_EQ(read_text("inst1\nweight=-1\nend\n"), "     INSTRUCTION BLOCK WEIGHT ERROR.\n");
  EXPECT_EQ(mass_num, 0u);
  // The separator is not checked and the x is passed over, which leaves the digits 1 and 0: weight
  // 10, the highest one accepted.
  EXPECT_EQ(read_text("inst1\nweight:1x0\nend\n"), "");  // any separator, bad characters skipped
  EXPECT_EQ(mass_inst[0].weight, 10u);
}

TEST_F(ReadTest, RowsAreCutAndPadded) {
  EXPECT_EQ(read_text("inst1\n01234\n" + std::string("1") + std::string(150, 'f') + "\nend\n"), "");
  ASSERT_EQ(mass_inst[0].rows, 2u);
  EXPECT_STREQ(mass_inst[0].row[0].hex, "01234");  // shorter: string ends
  // Built with an explicit length to look past the string end: the 15 bytes behind the five digits
  // must be zero, with nothing left from another row.
  EXPECT_EQ(std::string(mass_inst[0].row[0].hex, 20), std::string("01234") + std::string(15, '\0'));
  EXPECT_STREQ(mass_inst[0].row[1].hex, ("1" + std::string(15, 'f')).c_str());
  // The short row counts for 8 bytes just like the full one.
  EXPECT_EQ(mass_inst[0].total, 16u);
}

TEST_F(ReadTest, RecordCountOver) {
  // 256 rows are the most a block can hold, and 256 * 8 gives the total of 2048. One row more
  // refuses the whole block and does not shorten it.
  EXPECT_EQ(read_text("inst1\n" + rows(256, "0100000000000000") + "end\n"), "");
  EXPECT_EQ(mass_inst[0].rows, 256u);
  EXPECT_EQ(mass_inst[0].total, 2048u);
  EXPECT_EQ(read_text("inst2\n" + rows(257, "0200000000000000") + "end\n"),
            "     INSTRUCTION RECORD COUNT OVER.\n");
  EXPECT_EQ(mass_num, 1u);
  EXPECT_EQ(mass_inst[1].rows, 0u);  // mended: no count above 256 is stored
  EXPECT_EQ(read_text("insts\n" + rows(257, "8100000000000000") + "end\n"),
            "     INSTRUCTION RECORD COUNT OVER.\n");
  EXPECT_EQ(mass_bf_inst.rows, 0u);
}

TEST_F(ReadTest, MoreRowsThanTheStagingTable) {
  // 600 ignored rows in a before block overflow the 500 staging slots: refused.
  EXPECT_EQ(read_text("insts\n" + rows(600, "not an instruction") + "end\ncmb_no=300\nend\n"),
            "     INSTRUCTION RECORD COUNT OVER.\nCMB_NO=300\n");
  EXPECT_EQ(mass_bf_inst.rows, 0u);
  // Ignored rows take up staging slots too, so one good row behind 500 ignored ones is already too
  // many.
  EXPECT_EQ(read_text("inste\n" + rows(500, "zz") + "9100000000000000\nend\n"),
            "     INSTRUCTION RECORD COUNT OVER.\n");
  EXPECT_EQ(mass_af_inst.rows, 0u);  // 501 rows: the staging table holds 500
}

// insts may come once, and so may the after block, for which instex counts the same as inste. The
// second of each is refused and the first keeps its rows. Neither kind is counted in mass_num.
TEST_F(ReadTest, BeforeAndAfterBlocksOnce) {
  EXPECT_EQ(read_text("insts\n8100000000000000\nend\ninsts\n8200000000000000\nend\n"
                      "inste\n9100000000000000\nend\ninstex\n9200000000000000\nend\n"),
            "     INSTRUCTION BROCK COUNT OVER.\n     INSTRUCTION BROCK COUNT OVER.\n");
  EXPECT_STREQ(mass_bf_inst.row[0].hex, "8100000000000000");
  EXPECT_STREQ(mass_af_inst.row[0].hex, "9100000000000000");
  EXPECT_EQ(mass_num, 0u);
}

TEST_F(ReadTest, NumberedHeaders) {
  // Leading zero; a bad character is skipped ("inst2x" is block 2).
  EXPECT_EQ(read_text("inst01\n0100000000000000\nend\ninst2x\n0200000000000000\nend\n"
                      "inst3\n0300000000000000\nend\ninst5\n0500000000000000\nend\n"),
            "     INSTRUCTION NUMBER ERROR.\n");
  // A number is accepted only if it follows the blocks counted so far. After three blocks the next
  // must be 4, so inst5 is refused.
  EXPECT_EQ(mass_num, 3u);
  EXPECT_STREQ(mass_inst[1].row[0].hex, "0200000000000000");
}

TEST_F(ReadTest, OneHundredTwentyEightBlocks) {
  std::string text;
  // One block more than the table takes. The refused block 129 must not add its weight either, so
  // the total stays at 128.
  for (int n = 1; n <= 129; ++n)
    text += "inst" + std::to_string(n) + "\nweight=1\n0100000000000000\nend\n";
  EXPECT_EQ(read_text(text), "     INSTRUCTION BROCK COUNT OVER.\n");
  EXPECT_EQ(mass_num, 128u);
  EXPECT_EQ(weight_total, 128u);
  EXPECT_EQ(Ins_gp[0][12], 128);
}

TEST_F(ReadTest, WeightTotalLowByte) {
  std::string text;
  for (int n = 1; n <= 30; ++n)
    text += "inst" + std::to_string(n) + "\nweight=10\n0100000000000000\nend\n";
  EXPECT_EQ(read_text(text), "");
  EXPECT_EQ(weight_total, 300u);
  // A group weight is one byte, so of the total 300 the value 44 remains, while weight_total keeps
  // the full sum.
  EXPECT_EQ(Ins_gp[7][12], 300 & 0xff);
}

TEST_F(ReadTest, TextEndsInsideABlock) {
  EXPECT_EQ(read_text("inst1\nweight=2\n0100000000000000\n"),
            "E  PARAMETER END IS NOT SPECIFIED.\n");
  EXPECT_EQ(mass_num, 1u);  // handed to the parser as if "end" had followed
  EXPECT_EQ(mass_inst[0].weight, 2u);
  // Block 1 from the reading before still counts, so 2 is the right number here and the block
  // fails for being empty. The inst9 below fails for its number instead.
  EXPECT_EQ(read_text("inst2\n"), "     INSTRUCTION BLOCK IS EMPTY.\nE  PARAMETER END IS NOT SPECIFIED.\n");
  EXPECT_EQ(read_text("inst9\n0100000000000000\n"),
            "     INSTRUCTION NUMBER ERROR.\nE  PARAMETER END IS NOT SPECIFIED.\n");
}

TEST_F(ReadTest, RowsOfABlockAreNotKeywords) {
  EXPECT_EQ(read_text("insts\nreg_no=1/2\n8100000000000000\nend\n"), "");
  // The row begins with r, which is no hexadecimal digit, so the before block ignores it, and the
  // keyword in it must not reach its setter.
  EXPECT_EQ(Parameter.reg_no, 0x13);
  EXPECT_EQ(mass_bf_inst.rows, 1u);
  // A row that begins with a hexadecimal digit is an instruction row, whatever follows.
  EXPECT_EQ(read_text("inst1\ncmb_no=300\nend\n"), "");
  EXPECT_EQ(Parameter.cmb_no, 500);
  ASSERT_EQ(mass_inst[0].rows, 1u);
  EXPECT_STREQ(mass_inst[0].row[0].hex, "cmb_no=300");
}

// ---- Derived settings ------------------------------------------------------

TEST_F(ReadTest, VlRndGivesVlrInMax) {
  testing::internal::CaptureStdout();
  read_text("vl_rnd=yes\nvlr_in=l10\nend\n");
  EXPECT_EQ(testing::internal::GetCapturedStdout(), "!!!WARNING!!! VLR_IN=MAX (VL_RND=YES)\n");
  // The derived setting replaces the l10 of the file, and the mark changes with it to 'M'. The
  // warning depends on that mark, so a file that asks for max itself stays silent.
  EXPECT_EQ(Parameter.vlr_in, 256);
  EXPECT_EQ(Set_data[sd::vlr_in], 'M');
  testing::internal::CaptureStdout();
  read_text("vl_rnd=yes\nvlr_in=max\nend\n");  // already 'M': no line
  EXPECT_EQ(testing::internal::GetCapturedStdout(), "");
}

TEST_F(ReadTest, CacExClearsMscore) {
  testing::internal::CaptureStdout();
  read_text("mscore=3\ncac_ex=yes\nend\n");
  EXPECT_EQ(testing::internal::GetCapturedStdout(),
            "!!!WARNING!!! MSCORE changed NONE because of CAC_EX=YES \n");
  EXPECT_EQ(Parameter.mscore, 0x17);
}

TEST_F(ReadTest, Mrv3mdOverwritesEightCodes) {
  read_text("mrv3md=yes\nlvl_md=md2\npkv_md=no\nsmirmd=yes\ncvs_md=no\nend\n");
  const uint8_t want[8] = {0x64, 0x01, 0x01, 0x01, 0x64, 0x64, 0x01, 0x01};
  // Compares eight bytes starting at lvl_md, so it relies on these fields lying next to each other
  // in PARAMETER in this order. The values from the file, such as lvl_md=md2, must be gone.
  EXPECT_EQ(std::memcmp(&Parameter.lvl_md, want, 8), 0);
  EXPECT_EQ(Set_data[sd::lvl_md], 'I');  // marks unchanged
  EXPECT_EQ(Set_data[sd::vld2bm], 'D');
}

TEST_F(ReadTest, CoreWithoutTestInstruction) {
  FILE* dma = std::tmpfile();
  printb_dma_fp = dma;
  // Together with the file pointer above this turns on the second log, so the test can see which
  // lines reach both.
  WQ_mode = 1;
  std::string l = read_text(
      "ldsts3=0\nfixps3=0\nfltps3=0\nldstv3=0\nfixpv3=0\nfltpv3=0\nmiscv3=0\nbrnch3=0\ncntrl3=0\n"
      "gtscv3=0\nend\n");
  // Ten zero weights are enough to empty core 3, because its lscts, lshms and mass weights are 0
  // by default.
  EXPECT_NE(l.find("\nE  NO TEST INSTRUCTION OF CORE3\n"), std::string::npos);
  EXPECT_EQ(l.find("CORE2"), std::string::npos);
  // parm_test's lines come before the routing goes back to the run log only.
  EXPECT_NE(read_all(dma).find("09:07 E  NO TEST INSTRUCTION OF CORE3\n"), std::string::npos);
  // Cleared before the file is closed, so that later output does not go through a pointer to a
  // closed file.
  printb_dma_fp = nullptr;
  std::fclose(dma);
}

TEST_F(ReadTest, DerivedSettingsInOrder) {
  // vl_rnd (a) before cac_ex (f); the mass weight (c) before parm_test (d).
  testing::internal::CaptureStdout();
  // cac_ex comes first in the file, but the vl_rnd warning must come first on stdout: the order is
  // that of the reader, not of the lines. Weight 5 at 0xdf shows that the block weight was in
  // place before parm_test ran.
  read_text("cac_ex=yes\nvl_rnd=yes\nmscore=1\nend\ninst1\nweight=5\n0100000000000000\nend\n");
  EXPECT_EQ(testing::internal::GetCapturedStdout(),
            "!!!WARNING!!! VLR_IN=MAX (VL_RND=YES)\n"
            "!!!WARNING!!! MSCORE changed NONE because of CAC_EX=YES \n");
  EXPECT_EQ(test_inst_tbl[0xdf].weight[7], 5);
}

TEST_F(ReadTest, ReportLinesGoToBothLogsWhileReading) {
  FILE* dma = std::tmpfile();
  printb_dma_fp = dma;
  WQ_mode = 1;
  read_text("cmb_no=300\nend\n");
  EXPECT_EQ(read_all(dma), "09:07 CMB_NO=300\n");
  EXPECT_EQ(printb_dma_SW, 0u);
  printb_dma_fp = nullptr;
  std::fclose(dma);
}

TEST_F(ReadTest, ParApNoForgetsEarlierBlocks) {
  // The block comes before the keyword on purpose, since par_ap=no calls def_set while the file is
  // being read and drops what was counted up to then.
  read_text("inst1\n0100000000000000\nend\npar_ap=no\nend\n");
  EXPECT_EQ(mass_num, 0u);  // def_set clears the counters, not the records
  EXPECT_STREQ(mass_inst[0].row[0].hex, "0100000000000000");
}

// ---- The execution-condition banner ------------------------------------

TEST_F(ReadTest, TestStartChk) {
  testing::internal::CaptureStdout();
  test_start_chk();
  EXPECT_EQ(testing::internal::GetCapturedStdout(),
            "\n*****************  execution condition ***************\n"
            "     executin case count         :           1 \n"
            "     kx count                    :           1 \n"
            "     core count[core#]           :          18[all core]"
            "\n******************************************************\n");
  Parameter.cnd_tm = 5;
  // Seconds again, shown as minutes: 3600 / 60 gives 60.
  Parameter.cnd_tm_val = 3600;
  Test_ap_info[0].flags[3] = 0;
  Test_ap_info[0].flags[17] = 0;
  // The count is stored apart from the flags, so the test lowers it from 18 to 16 to match the two
  // cores it switched off. A count below 18 makes the banner list the cores, here without 3 and
  // 17.
  Test_ap_info[0].count = 16;
  testing::internal::CaptureStdout();
  test_start_chk();
  std::string out = testing::internal::GetCapturedStdout();
  EXPECT_NE(out.find("     executin time(minutes)      :          60 \n"), std::string::npos);
  EXPECT_NE(out.find(":          16[0/1/2/4/5/6/7/8/9/10/11/12/13/14/15/16]\n"), std::string::npos);
  Test_ap_info[0].count = 0;
  testing::internal::CaptureStdout();
  test_start_chk();
  out = testing::internal::GetCapturedStdout();
  // With a count of 0 the text on stdout stops after the bracket, and the closing NOTHING] is
  // looked for in the run log, with its stamp.
  EXPECT_NE(out.find(":           0[\n"), std::string::npos);
  EXPECT_EQ(log(), "09:07 NOTHING]\n");
}

}  // namespace
