/*
 * Tests the private temporary folder under a fresh $TMPDIR for each test. The folder must be
 * created with mode 0700 and found again on a later call. Its name must ignore slashes at the end
 * of $TMPDIR, and it must work under a strict umask. Anything else standing at its path must make
 * the folder, table-file and unique-number functions all fail without changing what is there.
 */
#include "platform/os/temp_folder.h"

#include <gtest/gtest.h>
#include <sys/stat.h>
#include <unistd.h>

#include <filesystem>
#include <fstream>
#include <functional>
#include <string>

#include "platform/os/temp_table_file.h"
#include "platform/os/testing/scoped_tmpdir.h"
#include "platform/os/unique_number.h"

namespace velmora::os {
namespace {

namespace fs = std::filesystem;

class TempFolderTest : public ::testing::Test {
 protected:
  // An empty path means ScopedTmpdir set $TMPDIR to empty, and the code under test would then fall
  // back to /tmp, so the test stops here.
  void SetUp() override { ASSERT_FALSE(tmpdir_.path().empty()); }

  std::string ExpectedFolder() const {
    // The expected path follows the same rule as the code under test: $TMPDIR, then "/velmora-",
    // then the effective uid.
    return tmpdir_.path() + "/velmora-" + std::to_string(geteuid());
  }

  testing::ScopedTmpdir tmpdir_;
};

mode_t ModeOf(const std::string& path) {
  struct stat st;
  // lstat reports a link's own mode rather than its target's; 0 stands for nothing at the path.
  if (lstat(path.c_str(), &st) != 0) return 0;
  return st.st_mode;
}

TEST_F(TempFolderTest, CreatesTheFolderPrivate) {
  std::optional<std::string> folder = PrivateTempFolder();
  ASSERT_TRUE(folder);
  EXPECT_EQ(*folder, ExpectedFolder());
  EXPECT_TRUE(S_ISDIR(ModeOf(*folder)));
  EXPECT_EQ(ModeOf(*folder) & 07777, 0700u);

  // A second call takes the folder it finds.
  EXPECT_EQ(PrivateTempFolder(), folder);
}

TEST_F(TempFolderTest, TrailingSlashesOfTmpdirAreIgnored) {
  // "dir//" must still give "dir/velmora-<uid>", because trailing slashes are trimmed before the
  // name is added.
  setenv("TMPDIR", (tmpdir_.path() + "//").c_str(), 1);
  EXPECT_EQ(PrivateTempFolder(), ExpectedFolder());
}

TEST_F(TempFolderTest, CreatedFolderIsUsableUnderAStrictUmask) {
  // Under umask 0777 mkdir leaves the new folder with no permissions, yet it must end at 0700 and
  // accept a table file.
  mode_t old = umask(0777);
  std::optional<std::string> folder = PrivateTempFolder();
  umask(old);
  ASSERT_TRUE(folder);
  EXPECT_EQ(ModeOf(*folder) & 07777, 0700u);
  EXPECT_TRUE(CreateTempTableFile(1));
}

TEST_F(TempFolderTest, RefusesWhatIsNotAPrivateDirectoryOfOurs) {
  struct Case {
    const char* what;
    std::function<void(const std::string& folder, const std::string& elsewhere)> plant;
  };
  const Case cases[] = {
      {"link to a private directory",
       [](const std::string& folder, const std::string& elsewhere) {
         fs::create_directory(elsewhere);
         // The target alone would pass every check, so only the link itself can cause the refusal.
         fs::permissions(elsewhere, fs::perms::owner_all, fs::perm_options::replace);
         fs::create_directory_symlink(elsewhere, folder);
       }},
      {"dangling link",
       [](const std::string& folder, const std::string& elsewhere) {
         // elsewhere is never made in this case, so the link points nowhere.
         fs::create_directory_symlink(elsewhere, folder);
       }},
      {"directory readable by all",
       [](const std::string& folder, const std::string&) {
         fs::create_directory(folder);
         chmod(folder.c_str(), 0755);
       }},
      {"directory open to the group",
       [](const std::string& folder, const std::string&) {
         fs::create_directory(folder);
         chmod(folder.c_str(), 0710);
       }},
      {"directory writable by others, sticky",
       [](const std::string& folder, const std::string&) {
         fs::create_directory(folder);
         // The owner has full access and others may write and search, with the sticky bit set; the
         // sticky bit does not make the folder private.
         chmod(folder.c_str(), 01703);
       }},
      {"regular file",
       [](const std::string& folder, const std::string&) { std::ofstream(folder) << "x"; }},
  };
  for (const Case& c : cases) {
    SCOPED_TRACE(c.what);
    const std::string folder = ExpectedFolder();
    const std::string elsewhere = tmpdir_.path() + "/elsewhere";
    c.plant(folder, elsewhere);
    // The mode is taken before the three calls, so the comparison below catches any change of mode
    // they make at the path.
    const mode_t planted = ModeOf(folder);

    EXPECT_FALSE(PrivateTempFolder());
    EXPECT_FALSE(CreateTempTableFile(1));
    EXPECT_FALSE(TakeUniqueNumber());

    // Refusing changes nothing there, and nothing is written through a link.
    EXPECT_EQ(ModeOf(folder), planted);
    // In the link cases this shows that nothing was created in the target through the link.
    if (fs::is_directory(elsewhere)) {
      EXPECT_TRUE(fs::is_empty(elsewhere));
    }
    // A link is skipped here because is_directory follows it; its target was already checked
    // above.
    if (fs::is_directory(folder) && !fs::is_symlink(folder)) {
      EXPECT_TRUE(fs::is_empty(folder));
    }

    // Each case removes what it planted, so the next case starts with nothing at the folder's
    // path.
    fs::remove_all(folder);
    fs::remove_all(elsewhere);
  }
}

}  // namespace
}  // namespace velmora::os
