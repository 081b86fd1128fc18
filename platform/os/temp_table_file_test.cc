/*
 * Tests the creation of temporary table files in the private folder of a fresh $TMPDIR. Each file
 * must have the upper-case hex name and be an empty regular file of mode 0600. A taken name must
 * move the file to the next number, including the wrap past 0xFFFFFFFF, and a link or existing
 * file at a name must be skipped, never opened.
 */
#include "platform/os/temp_table_file.h"

#include <gtest/gtest.h>
#include <sys/stat.h>
#include <unistd.h>

#include <filesystem>
#include <fstream>
#include <string>

#include "platform/os/temp_folder.h"
#include "platform/os/testing/scoped_tmpdir.h"

namespace velmora::os {
namespace {

namespace fs = std::filesystem;

class TempTableFileTest : public ::testing::Test {
 protected:
  void SetUp() override {
    ASSERT_FALSE(tmpdir_.path().empty());
    // The folder is made first so that PathOf can build the expected paths from it.
    std::optional<std::string> folder = PrivateTempFolder();
    ASSERT_TRUE(folder);
    folder_ = *folder;
  }

  std::string PathOf(const char* name) const { return folder_ + "/" + name; }

  testing::ScopedTmpdir tmpdir_;
  std::string folder_;
};

TEST_F(TempTableFileTest, NamesTheFileAfterTheNumberInUpperCaseHex) {
  struct Case {
    uint32_t number;
    const char* name;
  };
  const Case cases[] = {
      {1, "VLM1.tmp"},
      {0xAB, "VLMAB.tmp"},
      {0x1A2B, "VLM1A2B.tmp"},
      {0x10000, "VLM10000.tmp"},
      {0x7FFFFFFF, "VLM7FFFFFFF.tmp"},
  };
  // The numbers are far apart, so no case's file takes a name that another case expects.
  for (const Case& c : cases) {
    std::optional<std::string> path = CreateTempTableFile(c.number);
    ASSERT_TRUE(path) << c.name;
    EXPECT_EQ(*path, PathOf(c.name));
    struct stat st;
    ASSERT_EQ(lstat(path->c_str(), &st), 0) << c.name;
    EXPECT_TRUE(S_ISREG(st.st_mode));
    EXPECT_EQ(st.st_mode & 07777, 0600u);
    EXPECT_EQ(st.st_size, 0);
  }
}

TEST_F(TempTableFileTest, TakesTheNextNumberWhenTheNameIsTaken) {
  EXPECT_EQ(CreateTempTableFile(0xABC), PathOf("VLMABC.tmp"));
  // Each call leaves its file behind, so the same number gives ABD and then ABE.
  EXPECT_EQ(CreateTempTableFile(0xABC), PathOf("VLMABD.tmp"));
  EXPECT_EQ(CreateTempTableFile(0xABC), PathOf("VLMABE.tmp"));
  EXPECT_EQ(CreateTempTableFile(0xFFFFFFFF), PathOf("VLMFFFFFFFF.tmp"));
  EXPECT_EQ(CreateTempTableFile(0xFFFFFFFF), PathOf("VLM0.tmp"));  // the number wraps
}

TEST_F(TempTableFileTest, NeverOpensAnExistingFileOrFollowsALink) {
  const std::string target = tmpdir_.path() + "/target";
  // The link's target does not exist, and creating through the link would make it; target must
  // still be absent afterwards.
  fs::create_symlink(target, PathOf("VLM10.tmp"));
  {
    std::ofstream planted(PathOf("VLM11.tmp"));
    planted << "someone else's";
  }

  EXPECT_EQ(CreateTempTableFile(0x10), PathOf("VLM12.tmp"));
  EXPECT_FALSE(fs::exists(target));
  // 14 is the length of the planted text, so the file was neither truncated nor written to.
  EXPECT_EQ(fs::file_size(PathOf("VLM11.tmp")), 14u);
}

}  // namespace
}  // namespace velmora::os
