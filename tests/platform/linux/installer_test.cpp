#include "platform/linux/installer.h"

#include <archive.h>
#include <archive_entry.h>
#include <fcntl.h>
#include <gtest/gtest.h>
#include <sys/stat.h>
#include <sys/wait.h>
#include <unistd.h>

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

// The unpacked tree reaches the disk before the swap, the swap itself after it; the old tree stays
// beside the folder until the new program has started and tidies up.
TEST_F(InstallerTest, ThePackageTakesTheFolderSPlaceAndTheOldTreeGoesOnceTheNewOneHasStarted) {
  std::vector<std::string> steps;
  Installer installer(folder, kUnpackedMaxBytes, [&](std::string_view step, const fs::path& path) {
    std::string name = path.filename().string();
    steps.push_back(std::string(step) + " " + (name.starts_with(".Tolvenmarch.update-") ? "(staging)" : name));
  });
  auto installed = installer.install(tar_zst(kGood));
  ASSERT_TRUE(installed.has_value()) << installed.error();
  EXPECT_EQ(tree(folder), (std::map<std::string, std::string>{{".tolvenmarch-install", ""},
                                                               {"tolvenmarch", "#!/bin/sh\necho new\n"},
                                                               {"lib", "(folder)"},
                                                               {"lib/data.txt", "new data"},
                                                               {"current", "-> lib/data.txt"}}));
  EXPECT_EQ(::access((folder / "tolvenmarch").c_str(), X_OK), 0);
  EXPECT_EQ(steps, (std::vector<std::string>{"sync (staging)", "exchange Tolvenmarch", "sync " + temp.path().filename().string()}));
  auto names = siblings();
  std::sort(names.begin(), names.end());
  EXPECT_EQ(names, (std::vector<std::string>{".Tolvenmarch.previous", "Tolvenmarch"}));
  EXPECT_EQ(tree(installer.previous_folder()), before);
  installer.tidy();  // the same run: the kept tree is what a failed restart goes back to
  EXPECT_TRUE(fs::exists(installer.previous_folder()));
  Installer next_run(folder);
  next_run.tidy();
  EXPECT_EQ(siblings(), std::vector<std::string>{"Tolvenmarch"});
}

TEST_F(InstallerTest, TheFolderKeepsItsModeAndNothingIsWritableByOthers) {
  fs::permissions(folder, fs::perms(0755));
  std::vector<Entry> entries = kGood;
  entries.push_back({"./shared.txt", AE_IFREG, "x", 0666});
  entries.push_back({"./open/", AE_IFDIR, "", 0777});
  entries.push_back({"./open/tool", AE_IFREG, "y", 0775});
  Installer installer(folder);
  auto installed = installer.install(tar_zst(entries));
  ASSERT_TRUE(installed.has_value()) << installed.error();
  auto mode = [](const fs::path& path) {
    struct stat st {};
    EXPECT_EQ(::lstat(path.c_str(), &st), 0) << path;
    return st.st_mode & 07777;
  };
  EXPECT_EQ(mode(folder), 0755u);
  EXPECT_EQ(mode(folder / "shared.txt"), 0644u);
  EXPECT_EQ(mode(folder / "open"), 0755u);
  EXPECT_EQ(mode(folder / "open" / "tool"), 0755u);
  EXPECT_EQ(mode(folder / "tolvenmarch"), 0755u);
}

TEST_F(InstallerTest, AtStartWhatUnfinishedUpdatesLeftIsRemoved) {
  fs::create_directories(temp.path() / ".Tolvenmarch.update-a1B2c3" / "lib");
  write(temp.path() / ".Tolvenmarch.update-a1B2c3" / "lib" / "big.bin", std::string(100'000, 'x'));
  fs::create_directories(temp.path() / ".Tolvenmarch.previous");
  write(temp.path() / ".Tolvenmarch.previous" / "tolvenmarch", "old");
  fs::create_directories(temp.path() / ".Other.update-zzzzzz");
  write(temp.path() / ".Tolvenmarch.update-file", "not a folder");
  Installer(folder).tidy();
  auto names = siblings();
  std::sort(names.begin(), names.end());
  EXPECT_EQ(names, (std::vector<std::string>{".Other.update-zzzzzz", ".Tolvenmarch.update-file", "Tolvenmarch"}));
  EXPECT_EQ(tree(folder), before);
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
      {"link chain", {{"s2", AE_IFLNK, "."}, {"s4", AE_IFLNK, "s2/.."}}, "link leading out"},
      {"link led out by a later link", {{"a", AE_IFLNK, "b/c/../.."}, {"b", AE_IFLNK, "."}}, "link leading out"},
      {"link chain in a folder", {{"lib/up", AE_IFLNK, ".."}, {"far", AE_IFLNK, "lib/up/.."}}, "link leading out"},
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

TEST_F(InstallerTest, APackageThatUnpacksToTooMuchIsStopped) {
  struct Case {
    const char* what;
    std::vector<Entry> extra;
  };
  const std::vector<Case> cases = {
      {"one large file", {{"big.bin", AE_IFREG, std::string(5'000, 'z')}}},
      {"many files", {{"a.bin", AE_IFREG, std::string(1'500, 'a')}, {"b.bin", AE_IFREG, std::string(1'500, 'b')},
                      {"c.bin", AE_IFREG, std::string(1'500, 'c')}}},
  };
  for (const auto& c : cases) {
    std::vector<Entry> entries = kGood;
    entries.insert(entries.end(), c.extra.begin(), c.extra.end());
    Installer installer(folder, 4'000);
    auto installed = installer.install(tar_zst(entries));
    ASSERT_FALSE(installed.has_value()) << c.what;
    EXPECT_EQ(installed.error(), "the update package unpacks to more than 4000 bytes") << c.what;
    EXPECT_EQ(tree(folder), before) << c.what;
    EXPECT_EQ(siblings(), std::vector<std::string>{"Tolvenmarch"}) << c.what;
  }
  Installer roomy(folder, 4'000);
  EXPECT_TRUE(roomy.install(tar_zst(kGood)).has_value());
}

// Runs `start_again` in a child process (it replaces the process when it works) with one extra
// descriptor open without close-on-exec, and waits up to 20 s for it to end.
int start_again_in_child(Installer& installer, const std::vector<std::string>& args) {
  pid_t pid = ::fork();
  if (pid == 0) {
    int fd = ::open("/dev/null", O_RDONLY);
    ::dup2(fd, 57);
    auto started = installer.start_again(args);
    ::_exit(started ? 0 : 3);
  }
  int status = 0;
  for (int waited = 0; waited < 2000; ++waited) {
    if (::waitpid(pid, &status, WNOHANG) == pid) return WIFEXITED(status) ? WEXITSTATUS(status) : -1;
    ::usleep(10'000);
  }
  ::kill(pid, SIGKILL);
  ::waitpid(pid, &status, 0);
  ADD_FAILURE() << "the restarted program did not end within 20 s";
  return -1;
}

TEST_F(InstallerTest, TheRestartedProgramGetsOnlyTheStandardDescriptors) {
  // The new program notes its arguments and its open descriptors beside the install folder.
  std::vector<Entry> entries = kGood;
  entries[2].content = "#!/bin/sh\necho \"new $*\" > \"$(dirname \"$0\")/../started.txt\"\nls /proc/$$/fd > \"$(dirname \"$0\")/../fds.txt\"\n";
  Installer installer(folder);
  ASSERT_TRUE(installer.install(tar_zst(entries)).has_value());
  EXPECT_EQ(start_again_in_child(installer, {"/old/path/tolvenmarch", "--background"}), 0);
  EXPECT_EQ(test::read_file(temp.path() / "started.txt"), "new --background\n");
  std::string fds = "\n" + test::read_file(temp.path() / "fds.txt");
  EXPECT_EQ(fds.find("\n57\n"), std::string::npos) << fds;
  EXPECT_NE(fds.find("\n2\n"), std::string::npos) << fds;
}

TEST_F(InstallerTest, WhenTheNewProgramCannotStartThePreviousOneIsPutBackAndStarted) {
  write(folder / "tolvenmarch", "#!/bin/sh\necho \"old $*\" > \"$(dirname \"$0\")/../started.txt\"\n");
  fs::permissions(folder / "tolvenmarch", fs::perms(0755));
  before = tree(folder);
  std::vector<Entry> entries = kGood;
  entries[2].content = "no program at all";  // executable, but exec cannot run it
  Installer installer(folder);
  ASSERT_TRUE(installer.install(tar_zst(entries)).has_value());
  EXPECT_EQ(start_again_in_child(installer, {"/old/path/tolvenmarch", "--background"}), 0);
  EXPECT_EQ(test::read_file(temp.path() / "started.txt"), "old --background\n");
  EXPECT_EQ(tree(folder), before);
  EXPECT_EQ(test::read_file(installer.previous_folder() / "tolvenmarch"), "no program at all");
  Installer(folder).tidy();
  EXPECT_FALSE(fs::exists(installer.previous_folder()));
}

TEST_F(InstallerTest, OnlyAMarkedFolderInAWritableParentCanBeReplaced) {
  EXPECT_TRUE(Installer(folder).can_replace());
  fs::permissions(temp.path(), fs::perms(0555));
  bool as_root = ::geteuid() == 0;
  EXPECT_EQ(Installer(folder).can_replace(), as_root);
  fs::permissions(temp.path(), fs::perms(0755));
  fs::remove(folder / kInstallMarker);
  EXPECT_FALSE(Installer(folder).can_replace());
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
