// The server list file and entry text: how lines are split and kept, how a save replaces the
// file, and how entries are split into fields and cut to the fields' limits.
#include "client/app/server_list.h"

#include <gtest/gtest.h>
#include <sys/stat.h>
#include <unistd.h>

#include <filesystem>
#include <string>
#include <vector>

#include "client/app/testing/scoped_working_dir.h"

namespace velmora::client {
namespace {

using testing::ScopedWorkingDir;
using Entries = std::vector<std::string>;

// A fresh directory holds no list file, so the open inside ReadServerList fails and the result is
// the empty list.
TEST(ServerListTest, MissingFileIsAnEmptyList) {
  ScopedWorkingDir dir;
  EXPECT_TRUE(ReadServerList(kServerListFile).empty());
}

// Every LF or CR ends a line and empty lines are dropped, so "\r\n" breaks once and leaves an
// empty line that is not kept; the bytes of a line are never trimmed, checked or cut.
TEST(ServerListTest, ReadsEveryLineEndAndSkipsEmptyLines) {
  struct Case {
    const char* name;
    std::string bytes;
    Entries entries;
  };
  // At 300 bytes this is longer than any field limit, so it shows that reading does not cut lines.
  const std::string longLine(300, 'x');
  const Case cases[] = {
      {"empty file", "", {}},
      {"LF", "a:1\nb:2(Home)\n", {"a:1", "b:2(Home)"}},
      {"CR LF with an empty line", "a:1\r\n\r\nb:2(Home)\r\n", {"a:1", "b:2(Home)"}},
      {"CR alone", "a:1\rb:2\r", {"a:1", "b:2"}},
      {"no line end at the end", "a:1\nb:2", {"a:1", "b:2"}},
      {"only line ends", "\n\r\n\r\r\n", {}},
      {"blanks are kept", " a:1 \n\t\n", {" a:1 ", "\t"}},
      {"a long line is kept whole", longLine + "\n", {longLine}},
      {"bytes that are no UTF-8", "h\xff\xfe:1\n", {"h\xff\xfe:1"}},
      {"a NUL inside a line", std::string("a\0b:1\n", 6), {std::string("a\0b:1", 5)}},
  };
  for (const Case& c : cases) {
    // Each case gets its own directory, made and removed inside the loop body, so only one
    // ScopedWorkingDir is alive at a time and no case sees another's file.
    ScopedWorkingDir dir;
    dir.WriteFile(kServerListFile, c.bytes);
    EXPECT_EQ(ReadServerList(kServerListFile), c.entries) << c.name;
  }
}

// Opening either one read-only succeeds (the FIFO because of O_NONBLOCK), and then the
// regular-file check in ReadServerList turns both away.
TEST(ServerListTest, SomethingOtherThanAFileReadsAsEmpty) {
  ScopedWorkingDir dir;
  std::filesystem::create_directory(kServerListFile);
  EXPECT_TRUE(ReadServerList(kServerListFile).empty());
  ASSERT_EQ(mkfifo("fifo.txt", 0600), 0);
  EXPECT_TRUE(ReadServerList("fifo.txt").empty());  // must not wait for a writer
}

TEST(ServerListTest, WriteEndsEveryEntryWithANewlineAndReadsBack) {
  ScopedWorkingDir dir;
  // The repeated "a:1" shows that saving keeps duplicates and list order as given.
  const Entries entries = {"a:1", "b:2(Home)", std::string(300, 'y') + ":9", "a:1"};
  ASSERT_TRUE(WriteServerList(kServerListFile, entries));
  EXPECT_EQ(dir.ReadFile(kServerListFile),
            "a:1\nb:2(Home)\n" + std::string(300, 'y') + ":9\na:1\n");
  EXPECT_EQ(ReadServerList(kServerListFile), entries);
  // An empty list replaces the file with zero bytes; it is not deleted.
  ASSERT_TRUE(WriteServerList(kServerListFile, {}));
  EXPECT_TRUE(dir.Exists(kServerListFile));
  EXPECT_EQ(dir.ReadFile(kServerListFile), "");
}

// The save writes to a dot-named temporary in the same folder and renames it over the list; the
// old file's mode bits, here 0640, are copied onto it with fchmod first.
TEST(ServerListTest, WriteLeavesNoTemporaryFileAndKeepsPermissions) {
  ScopedWorkingDir dir;
  dir.WriteFile(kServerListFile, "old:1\n");
  ASSERT_EQ(chmod(kServerListFile, 0640), 0);
  ASSERT_TRUE(WriteServerList(kServerListFile, {"new:2"}));
  EXPECT_EQ(dir.ReadFile(kServerListFile), "new:2\n");
  struct stat info;
  ASSERT_EQ(stat(kServerListFile, &info), 0);
  EXPECT_EQ(info.st_mode & 07777, 0640u);
  std::vector<std::string> names;
  // The directory listing includes dot files, so a temporary left behind would show up here.
  for (const auto& entry : std::filesystem::directory_iterator(dir.path())) {
    names.push_back(entry.path().filename().string());
  }
  EXPECT_EQ(names, std::vector<std::string>{kServerListFile});
}

// The link's relative target is resolved against the link's own folder, so the temporary is made
// in "real" and renamed over "real/list.txt", while the link itself stays in place.
TEST(ServerListTest, WriteThroughALinkReplacesItsTarget) {
  ScopedWorkingDir dir;
  std::filesystem::create_directory("real");
  dir.WriteFile("real/list.txt", "old:1\n");
  std::filesystem::create_symlink("real/list.txt", kServerListFile);
  ASSERT_TRUE(WriteServerList(kServerListFile, {"new:2"}));
  EXPECT_TRUE(std::filesystem::is_symlink(kServerListFile));
  EXPECT_EQ(dir.ReadFile("real/list.txt"), "new:2\n");
  EXPECT_EQ(ReadServerList(kServerListFile), Entries{"new:2"});
}

// In the first case a directory fails the regular-file check before any temporary is made. In the
// second, opening the temporary fails with ENOENT rather than EEXIST, which ends the save at once.
TEST(ServerListTest, FailedWriteChangesNothing) {
  ScopedWorkingDir dir;
  // A folder in the file's place is not replaced.
  std::filesystem::create_directory(kServerListFile);
  EXPECT_FALSE(WriteServerList(kServerListFile, {"a:1"}));
  EXPECT_TRUE(std::filesystem::is_directory(kServerListFile));
  // A file in a folder that does not exist cannot be written.
  EXPECT_FALSE(WriteServerList("missing/servers.txt", {"a:1"}));
  EXPECT_FALSE(dir.Exists("missing"));
}

TEST(ServerListTest, FormatsEntriesWithAndWithoutLabel) {
  EXPECT_EQ(FormatServerEntry({"h", "1", ""}), "h:1");
  EXPECT_EQ(FormatServerEntry({"h", "1", "x"}), "h:1(x)");
  EXPECT_EQ(FormatServerEntry({"myhost", "8425", "Studio"}), "myhost:8425(Studio)");
}

TEST(ServerListTest, ParsesEntriesIntoFields) {
  struct Case {
    const char* entry;
    bool parsed;
    ServerFields fields;
  };
  const Case cases[] = {
      {"10.0.0.5:8425(Studio)", true, {"10.0.0.5", "8425", "Studio"}},
      {"myhost:9000", true, {"myhost", "9000", ""}},
      {"myhost:9000(", true, {"myhost", "9000", ""}},
      {"a:b(c)d", true, {"a", "b", "c)"}},
      {"nocolon", false, {}},
      {"", false, {}},
      {":", true, {"", "", ""}},
      {"h:1(x", true, {"h", "1", ""}},  // the last character goes, whatever it is
      {"h:1:2(x:y)", true, {"h", "1:2", "x:y"}},
      {"h(1):2", true, {"h(1)", "2", ""}},  // the '(' is looked for after the ':' only
  };
  for (const Case& c : cases) {
    const std::optional<ServerFields> fields = ParseServerEntry(c.entry);
    // An ASSERT here stops at the first wrong case, because the field checks below would mean
    // nothing without parsed fields.
    ASSERT_EQ(fields.has_value(), c.parsed) << c.entry;
    if (!fields) continue;
    EXPECT_EQ(fields->host, c.fields.host) << c.entry;
    EXPECT_EQ(fields->port, c.fields.port) << c.entry;
    EXPECT_EQ(fields->label, c.fields.label) << c.entry;
  }
}

// Host 120 is cut to 98, port 9 to 8, and label 99 to 98. Every byte is ASCII, so each cut falls
// exactly at its limit.
TEST(ServerListTest, FieldsAreCutToTheirLimitsNeverInsideACharacter) {
  const ServerFields cut =
      CutToFieldLimits({std::string(120, 'h'), "123456789", std::string(99, 'l')});
  EXPECT_EQ(cut.host, std::string(98, 'h'));
  EXPECT_EQ(cut.port, "12345678");
  EXPECT_EQ(cut.label, std::string(98, 'l'));

  // Text at or under the limit comes back unchanged. For twelve 0x80 bytes cut at 8, the back-off
  // stops after three steps at 5, which is still a continuation byte, so the cut falls back to 8.
  EXPECT_EQ(CutText("abc", 8), "abc");
  EXPECT_EQ(CutText("abcdefgh", 8), "abcdefgh");
  // "é" is two bytes: cut at 8 it would be split, so it goes whole.
  EXPECT_EQ(CutText("abcdefg\xc3\xa9", 8), "abcdefg");
  // A four-byte character straddling the limit.
  EXPECT_EQ(CutText("abcdef\xf0\x9f\x8e\xa5", 8), "abcdef");
  // Bytes that are no UTF-8 are cut where the limit falls.
  EXPECT_EQ(CutText(std::string(12, '\x80'), 8), std::string(8, '\x80'));
}

}  // namespace
}  // namespace velmora::client
