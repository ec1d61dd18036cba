#include "platform/linux/installer.h"

#include <archive.h>
#include <archive_entry.h>
#include <gtest/gtest.h>
#include <sys/stat.h>

#include <fstream>
#include <map>

#include "support/read_file.h"
#include "support/temp_dir.h"

namespace tolvenmarch::platform::linux {
namespace {

namespace fs = std::filesystem;

struct Entry {
  std::string name;
  mode_t type = AE_IFREG;
  std::string content;  // a file's bytes, or a link's target
  mode_t perm = 0644;
  bool hardlink = false;
};

// A zstd-compressed tar holding `entries`, as the release script makes one.
std::string tar_zst(const std::vector<Entry>& entries) {
  archive* writer = archive_write_new();
  archive_write_add_filter_zstd(writer);
  archive_write_set_format_pax_restricted(writer);
  std::string out(4 << 20, '\0');
  size_t used = 0;
  EXPECT_EQ(archive_write_open_memory(writer, out.data(), out.size(), &used), ARCHIVE_OK);
  for (const auto& e : entries) {
    archive_entry* entry = archive_entry_new();
    archive_entry_set_pathname(entry, e.name.c_str());
    archive_entry_set_filetype(entry, e.type);
    archive_entry_set_perm(entry, e.perm);
    if (e.hardlink) {
      archive_entry_set_hardlink(entry, e.content.c_str());
    } else if (e.type == AE_IFLNK) {
      archive_entry_set_symlink(entry, e.content.c_str());
    } else if (e.type == AE_IFREG) {
      archive_entry_set_size(entry, static_cast<la_int64_t>(e.content.size()));
    }
    EXPECT_EQ(archive_write_header(writer, entry), ARCHIVE_OK) << e.name << ": " << archive_error_string(writer);
    if (e.type == AE_IFREG && !e.hardlink) archive_write_data(writer, e.content.data(), e.content.size());
    archive_entry_free(entry);
  }
  archive_write_close(writer);
  archive_write_free(writer);
  out.resize(used);
  return out;
}

const std::vector<Entry> kGood = {
    {"./", AE_IFDIR, "", 0755},
    {"./.tolvenmarch-install", AE_IFREG, "", 0644},
    {"./tolvenmarch", AE_IFREG, "#!/bin/sh\necho new\n", 0755},
    {"./lib/", AE_IFDIR, "", 0755},
    {"./lib/data.txt", AE_IFREG, "new data", 0644},
    {"./current", AE_IFLNK, "lib/data.txt", 0777},
};

// The files under `folder` with their contents (a link as "-> target").
std::map<std::string, std::string> tree(const fs::path& folder) {
  std::map<std::string, std::string> out;
  for (const auto& item : fs::recursive_directory_iterator(folder)) {
    std::string name = item.path().lexically_relative(folder).string();
    if (item.is_symlink())
      out[name] = "-> " + fs::read_symlink(item.path()).string();
    else if (item.is_regular_file())
      out[name] = test::read_file(item.path());
    else
      out[name] = "(folder)";
  }
  return out;
}

class InstallerTest : public ::testing::Test {
 protected:
  void SetUp() override {
    folder = temp.path() / "Tolvenmarch";
    fs::create_directories(folder / "old");
    write(folder / kInstallMarker, "");
    write(folder / "tolvenmarch", "#!/bin/sh\necho old\n");
    write(folder / "old" / "keep.txt", "old data");
    before = tree(folder);
  }
  static void write(const fs::path& path, const std::string& text) { std::ofstream(path, std::ios::binary) << text; }
  // The names beside the install folder.
  std::vector<std::string> siblings() const {
    std::vector<std::string> names;
    for (const auto& item : fs::directory_iterator(temp.path())) names.push_back(item.path().filename().string());
    return names;
  }

  test::TempDir temp;
  fs::path folder;
  std::map<std::string, std::string> before;
};

TEST_F(InstallerTest, ThePackageTakesTheFolderSPlaceAndTheOldTreeGoes) {
  Installer installer(folder);
  auto installed = installer.install(tar_zst(kGood));
  ASSERT_TRUE(installed.has_value()) << installed.error();
  EXPECT_EQ(tree(folder), (std::map<std::string, std::string>{{".tolvenmarch-install", ""},
                                                               {"tolvenmarch", "#!/bin/sh\necho new\n"},
                                                               {"lib", "(folder)"},
                                                               {"lib/data.txt", "new data"},
                                                               {"current", "-> lib/data.txt"}}));
  EXPECT_EQ(::access((folder / "tolvenmarch").c_str(), X_OK), 0);
  EXPECT_EQ(siblings(), std::vector<std::string>{"Tolvenmarch"});
}

TEST_F(InstallerTest, UnsafeOrIncompletePackagesLeaveTheFolderAsItWas) {
  struct Case {
    const char* what;
    std::vector<Entry> extra;
    std::string error_part;
    bool without_program = false;
  };
  const std::vector<Case> cases = {
      {"traversal", {{"../escaped.txt", AE_IFREG, "x"}}, "outside its folder"},
      {"traversal inside a name", {{"lib/../../escaped.txt", AE_IFREG, "x"}}, "outside its folder"},
      {"absolute name", {{(fs::temp_directory_path() / "tolvenmarch-absolute.txt").string(), AE_IFREG, "x"}}, "outside its folder"},
      {"link leading out", {{"out", AE_IFLNK, "../../etc"}}, "link leading out"},
      {"absolute link", {{"out", AE_IFLNK, "/etc/passwd"}}, "link leading out"},
      {"file through an escaping link", {{"out", AE_IFLNK, ".."}, {"out/escaped.txt", AE_IFREG, "x"}}, "link leading out"},
      {"hard link out", {{"hard", AE_IFREG, "../outside.txt", 0644, true}}, "link leading out"},
      {"character device", {{"tty", AE_IFCHR, ""}}, "special file"},
      {"fifo", {{"pipe", AE_IFIFO, ""}}, "special file"},
      {"set-uid program", {{"helper", AE_IFREG, "x", 04755}}, "set-id"},
      {"no program", {}, "no program", true},
  };
  for (const auto& c : cases) {
    std::vector<Entry> entries;
    for (const auto& e : kGood)
      if (!(c.without_program && e.name == "./tolvenmarch")) entries.push_back(e);
    entries.insert(entries.end(), c.extra.begin(), c.extra.end());
    Installer installer(folder);
    auto installed = installer.install(tar_zst(entries));
    ASSERT_FALSE(installed.has_value()) << c.what;
    EXPECT_NE(installed.error().find(c.error_part), std::string::npos) << c.what << ": " << installed.error();
    EXPECT_EQ(tree(folder), before) << c.what;
    EXPECT_EQ(siblings(), std::vector<std::string>{"Tolvenmarch"}) << c.what;
    EXPECT_FALSE(fs::exists(fs::temp_directory_path() / "tolvenmarch-absolute.txt")) << c.what;
  }
}

TEST_F(InstallerTest, AFolderWithoutTheMarkerIsNotReplaced) {
  fs::remove(folder / kInstallMarker);
  before = tree(folder);
  Installer installer(folder);
  auto installed = installer.install(tar_zst(kGood));
  ASSERT_FALSE(installed.has_value());
  EXPECT_EQ(installed.error(), "this copy of Tolvenmarch cannot replace itself");
  EXPECT_EQ(tree(folder), before);
  EXPECT_EQ(siblings(), std::vector<std::string>{"Tolvenmarch"});
}

TEST_F(InstallerTest, BytesThatAreNoArchiveAreRefused) {
  Installer installer(folder);
  auto installed = installer.install("not an archive at all");
  ASSERT_FALSE(installed.has_value());
  EXPECT_EQ(tree(folder), before);
  EXPECT_EQ(siblings(), std::vector<std::string>{"Tolvenmarch"});
}

}  // namespace
}  // namespace tolvenmarch::platform::linux
