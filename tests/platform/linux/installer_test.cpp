#include "platform/linux/installer.h"

#include <archive.h>
#include <archive_entry.h>
#include <fcntl.h>
#include <gtest/gtest.h>
#include <poll.h>
#include <sys/mount.h>
#include <sys/stat.h>
#include <sys/wait.h>
#include <unistd.h>

#include <algorithm>
#include <atomic>
#include <cstring>
#include <fstream>
#include <map>
#include <thread>

#include "platform/linux/folder_hold.h"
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

// Whether `name` is the name of an unpacked update of the install folder.
bool unpacked_name(const std::string& name) { return name.starts_with(".Tolvenmarch.update-"); }

// The unpacked tree reaches the disk; the install folder stays as it is until the new program has
// started. Then that program, on trial in the unpacked folder, takes the folder's place and reports;
// the old tree goes at its tidy.
TEST_F(InstallerTest, ThePackageWaitsBesideTheFolderAndTakesItsPlaceOnceTheNewProgramHasStarted) {
  std::vector<std::string> steps;
  auto observe = [&](std::string_view step, const fs::path& path) {
    std::string name = path.filename().string();
    steps.push_back(std::string(step) + " " + (unpacked_name(name) ? "(staging)" : name));
  };
  Installer installer(folder, {}, observe);
  auto installed = installer.install(tar_zst(kGood));
  ASSERT_TRUE(installed.has_value()) << installed.error();
  const std::map<std::string, std::string> fresh = {{".tolvenmarch-install", ""},
                                                    {"tolvenmarch", "#!/bin/sh\necho new\n"},
                                                    {"lib", "(folder)"},
                                                    {"lib/data.txt", "new data"},
                                                    {"current", "-> lib/data.txt"}};
  EXPECT_EQ(tree(folder), before);
  ASSERT_TRUE(installer.staged_folder().has_value());
  const fs::path staged = *installer.staged_folder();
  EXPECT_EQ(staged.parent_path(), temp.path());
  EXPECT_TRUE(unpacked_name(staged.filename().string())) << staged;
  EXPECT_EQ(tree(staged), fresh);
  EXPECT_EQ(::access((staged / "tolvenmarch").c_str(), X_OK), 0);
  EXPECT_EQ(steps, std::vector<std::string>{"sync (staging)"});
  installer.tidy();  // the same run: the unpacked update waits for the restart
  EXPECT_TRUE(fs::exists(staged));

  // The new program, started from the unpacked folder with a report pipe, sees itself on trial.
  int ends[2];
  ASSERT_EQ(::pipe(ends), 0);
  auto place = program_place(staged, true);
  ASSERT_EQ(place.home, folder);
  ASSERT_EQ(place.trial, std::optional<fs::path>(staged));
  steps.clear();
  Installer trial(place.home, {}, observe, ends[1], place.trial);
  trial.tidy();  // before it has taken its place, nothing of it goes
  EXPECT_EQ(tree(staged), fresh);
  EXPECT_EQ(trial.report_started(), Installer::StartReport::took_place);
  char got = 0;
  EXPECT_EQ(::read(ends[0], &got, 1), 1);
  ::close(ends[0]);
  EXPECT_EQ(steps, (std::vector<std::string>{"exchange Tolvenmarch", "sync " + temp.path().filename().string()}));
  EXPECT_EQ(tree(folder), fresh);
  EXPECT_EQ(tree(staged), before);
  trial.tidy();
  EXPECT_EQ(siblings(), std::vector<std::string>{"Tolvenmarch"});
}

// Only a program started to report, from a folder named as an unpacked update beside a marked
// install folder, is on trial.
TEST_F(InstallerTest, AProgramIsOnTrialOnlyInAnUnpackedUpdateBesideAMarkedFolder) {
  fs::create_directories(temp.path() / "Plain");
  struct Case {
    std::string folder;
    bool reporting;
    std::string home;
  };
  const Case cases[] = {
      {".Tolvenmarch.update-a1B2c3", true, "Tolvenmarch"},
      {".Tolvenmarch.update-a1B2c3", false, ".Tolvenmarch.update-a1B2c3"},
      {"Tolvenmarch", true, "Tolvenmarch"},
      {".Plain.update-a1B2c3", true, ".Plain.update-a1B2c3"},  // its install folder is not marked
      {".Missing.update-a1B2c3", true, ".Missing.update-a1B2c3"},
      {"..update-a1B2c3", true, "..update-a1B2c3"},
      {"Tolvenmarch.update-a1B2c3", true, "Tolvenmarch.update-a1B2c3"},
  };
  for (const auto& c : cases) {
    auto place = program_place(temp.path() / c.folder, c.reporting);
    EXPECT_EQ(place.home, temp.path() / c.home) << c.folder;
    EXPECT_EQ(place.trial.has_value(), c.home != c.folder) << c.folder;
  }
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
  const fs::path staged = installer.staged_folder().value();
  auto mode = [](const fs::path& path) {
    struct stat st {};
    EXPECT_EQ(::lstat(path.c_str(), &st), 0) << path;
    return st.st_mode & 07777;
  };
  EXPECT_EQ(mode(staged), 0755u);
  EXPECT_EQ(mode(staged / "shared.txt"), 0644u);
  EXPECT_EQ(mode(staged / "open"), 0755u);
  EXPECT_EQ(mode(staged / "open" / "tool"), 0755u);
  EXPECT_EQ(mode(staged / "tolvenmarch"), 0755u);
}

TEST_F(InstallerTest, AtStartWhatUnfinishedUpdatesLeftIsRemoved) {
  fs::create_directories(temp.path() / ".Tolvenmarch.update-a1B2c3" / "lib");
  write(temp.path() / ".Tolvenmarch.update-a1B2c3" / "lib" / "big.bin", std::string(100'000, 'x'));
  fs::create_directories(temp.path() / ".Tolvenmarch.previous");  // where earlier builds kept the old tree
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
    Installer installer(folder, InstallLimits{4'000});
    auto installed = installer.install(tar_zst(entries));
    ASSERT_FALSE(installed.has_value()) << c.what;
    EXPECT_EQ(installed.error(), "the update package unpacks to more than 4000 bytes") << c.what;
    EXPECT_EQ(tree(folder), before) << c.what;
    EXPECT_EQ(siblings(), std::vector<std::string>{"Tolvenmarch"}) << c.what;
  }
  Installer roomy(folder, InstallLimits{4'000});
  EXPECT_TRUE(roomy.install(tar_zst(kGood)).has_value());
}

// A small package may hold a great many empty files: the entries are counted beside the bytes.
TEST_F(InstallerTest, APackageWithTooManyEntriesIsStopped) {
  std::vector<Entry> entries = kGood;  // 6 entries
  for (int i = 0; i < 4; ++i) entries.push_back({"./empty-" + std::to_string(i), AE_IFREG, "", 0644});
  Installer tight(folder, InstallLimits{kUnpackedMaxBytes, 9});
  auto installed = tight.install(tar_zst(entries));
  ASSERT_FALSE(installed.has_value());
  EXPECT_EQ(installed.error(), "the update package holds more than 9 entries");
  EXPECT_EQ(tree(folder), before);
  EXPECT_EQ(siblings(), std::vector<std::string>{"Tolvenmarch"});
  Installer enough(folder, InstallLimits{kUnpackedMaxBytes, 10});
  EXPECT_TRUE(enough.install(tar_zst(entries)).has_value());
}

// One install per run: the restart starts the one that was unpacked.
TEST_F(InstallerTest, ASecondInstallInOneRunIsRefused) {
  Installer installer(folder);
  ASSERT_TRUE(installer.install(tar_zst(kGood)).has_value());
  auto staged = installer.staged_folder();
  auto second = installer.install(tar_zst(kGood));
  ASSERT_FALSE(second.has_value());
  EXPECT_EQ(second.error(), "the update is installed already and waits for the restart");
  EXPECT_EQ(installer.staged_folder(), staged);
  EXPECT_EQ(tree(folder), before);
  EXPECT_EQ(siblings().size(), 2u);
}

// The folder keeps the group it was given (a group the user may set: root may set any, others one
// of their own groups).
TEST_F(InstallerTest, TheFolderKeepsItsGroup) {
  gid_t group = 0;
  if (::geteuid() == 0) {
    group = 4242;
  } else {
    std::vector<gid_t> groups(static_cast<std::size_t>(std::max(::getgroups(0, nullptr), 0)));
    groups.resize(static_cast<std::size_t>(std::max(::getgroups(static_cast<int>(groups.size()), groups.data()), 0)));
    auto other = std::find_if(groups.begin(), groups.end(), [](gid_t g) { return g != ::getegid(); });
    if (other == groups.end()) GTEST_SKIP() << "needs root or a second group of the user's";
    group = *other;
  }
  ASSERT_EQ(::chown(folder.c_str(), static_cast<uid_t>(-1), group), 0);
  fs::permissions(folder, fs::perms(0775));
  Installer installer(folder);
  ASSERT_TRUE(installer.install(tar_zst(kGood)).has_value());
  struct stat st {};
  ASSERT_EQ(::stat(installer.staged_folder().value().c_str(), &st), 0);
  EXPECT_EQ(st.st_gid, group);
  EXPECT_EQ(st.st_mode & 0777, 0775u);
}

// Runs `start_again` in a child process (it replaces the process when the new program does not
// run) with one extra descriptor open without close-on-exec, and waits up to 30 s for it to end.
// Why the new program did not run goes to "why.txt" beside the install folder, as "KIND WHY".
int start_again_in_child(Installer& installer, const std::vector<std::string>& args, const fs::path& why) {
  pid_t pid = ::fork();
  if (pid == 0) {
    int fd = ::open("/dev/null", O_RDONLY);
    ::dup2(fd, 57);
    auto started = installer.start_again(args, [&why](const Installer::StartFailure& failure) {
      const char* kinds[] = {"broken", "stopped", "slow", "refused"};
      std::ofstream(why) << kinds[static_cast<int>(failure.kind)] << " " << failure.why;
    });
    ::_exit(started ? 0 : 3);
  }
  int status = 0;
  for (int waited = 0; waited < 3000; ++waited) {
    if (::waitpid(pid, &status, WNOHANG) == pid) return WIFEXITED(status) ? WEXITSTATUS(status) : -1;
    ::usleep(10'000);
  }
  ::kill(pid, SIGKILL);
  ::waitpid(pid, &status, 0);
  ADD_FAILURE() << "the restart did not end within 30 s";
  return -1;
}

// Polls for `path` to exist, up to 20 s (a program this test started writes it).
bool appears(const fs::path& path) {
  for (int waited = 0; waited < 2000; ++waited) {
    if (fs::exists(path)) return true;
    ::usleep(10'000);
  }
  return false;
}

TEST_F(InstallerTest, TheRestartedProgramGetsOnlyTheStandardDescriptorsAndItsStartReport) {
  // The new program notes its arguments and its open descriptors beside the install folder, then
  // reports that it has started.
  std::vector<Entry> entries = kGood;
  entries[2].content =
      "#!/bin/sh\nls /proc/$$/fd > \"$(dirname \"$0\")/../fds.txt\"\n"
      "echo \"new $* $TOLVENMARCH_UPDATE_STARTED_FD\" > \"$(dirname \"$0\")/../started.tmp\"\n"
      "mv \"$(dirname \"$0\")/../started.tmp\" \"$(dirname \"$0\")/../started.txt\"\nprintf x >&3\n";
  Installer installer(folder);
  ASSERT_TRUE(installer.install(tar_zst(entries)).has_value());
  EXPECT_EQ(start_again_in_child(installer, {"/old/path/tolvenmarch", "--background"}, temp.path() / "why.txt"), 0);
  ASSERT_TRUE(appears(temp.path() / "started.txt"));
  EXPECT_EQ(test::read_file(temp.path() / "started.txt"), "new --background 3\n");
  std::string fds = "\n" + test::read_file(temp.path() / "fds.txt");
  EXPECT_EQ(fds.find("\n57\n"), std::string::npos) << fds;
  EXPECT_NE(fds.find("\n2\n"), std::string::npos) << fds;
  EXPECT_FALSE(fs::exists(temp.path() / "why.txt"));
  EXPECT_EQ(tree(folder), before);  // the new program takes the folder's place itself
}

// A new program that does not run, or does not finish starting in time: the installation is as it
// was (also when the new program had taken the folder's place before it ended), the previous program
// is told why and how it failed, and started in the same process.
TEST_F(InstallerTest, WhenTheNewProgramDoesNotRunThePreviousOneRunsFromTheFolderAsItWas) {
  // Takes the install folder's place as the real program does once started (here with three renames).
  const std::string take_place =
      "#!/bin/sh\nhere=\"$(cd \"$(dirname \"$0\")\" && pwd)\"\nparent=\"$(dirname \"$here\")\"\n"
      "mv \"$parent/Tolvenmarch\" \"$parent/swap\" && mv \"$here\" \"$parent/Tolvenmarch\" && mv \"$parent/swap\" \"$here\"\n";
  struct Case {
    const char* what;
    std::string program;
    std::string why;
  };
  const Case cases[] = {
      {"no program exec can run", "no program at all", "broken the new version ended at start with exit status 127"},
      {"exits 1", "#!/bin/sh\nexit 1\n", "broken the new version ended at start with exit status 1"},
      {"crashes", "#!/bin/sh\nkill -SEGV $$\n", "broken the new version ended at start on signal 11 (Segmentation fault)"},
      {"takes the folder's place, then crashes", take_place + "kill -SEGV $$\n",
       "broken the new version ended at start on signal 11 (Segmentation fault)"},
      {"killed from outside", "#!/bin/sh\nkill -KILL $$\n", "stopped the new version ended at start on signal 9 (Killed)"},
      {"ended by a logout", take_place + "kill -TERM $$\n", "stopped the new version ended at start on signal 15 (Terminated)"},
      {"ends well without reporting", "#!/bin/sh\nexit 0\n", "stopped the new version ended at start with exit status 0"},
      {"never reports", "#!/bin/sh\nexec sleep 30\n", "slow the new version did not finish starting within 1 s"},
      // Ended by the waiting program, which says so: no signal from outside.
      {"closes its report and runs on", "#!/bin/sh\nexec 3>&-\nexec sleep 30\n",
       "broken the new version closed its start report without starting and did not end within 1 s"},
  };
  for (const auto& c : cases) {
    for (const auto& item : fs::directory_iterator(temp.path())) fs::remove_all(item.path());
    fs::create_directories(folder / "old");
    write(folder / kInstallMarker, "");
    write(folder / "tolvenmarch", "#!/bin/sh\necho \"old $* ${TOLVENMARCH_UPDATE_STARTED_FD:-none}\" > \"$(dirname \"$0\")/../started.txt\"\n");
    fs::permissions(folder / "tolvenmarch", fs::perms(0755));
    before = tree(folder);
    std::vector<Entry> entries = kGood;
    entries[2].content = c.program;
    std::optional<Installer> installer(std::in_place, folder,
                                       InstallLimits{kUnpackedMaxBytes, kUnpackedMaxEntries, std::chrono::milliseconds(1'000),
                                                     std::chrono::milliseconds(1'000)});
    ASSERT_TRUE(installer->install(tar_zst(entries)).has_value()) << c.what;
    EXPECT_EQ(start_again_in_child(*installer, {"/old/path/tolvenmarch", "--background"}, temp.path() / "why.txt"), 0) << c.what;
    EXPECT_EQ(test::read_file(temp.path() / "started.txt"), "old --background none\n") << c.what;
    EXPECT_EQ(test::read_file(temp.path() / "why.txt"), c.why) << c.what;
    EXPECT_EQ(tree(folder), before) << c.what;
    const fs::path staged = installer->staged_folder().value();
    EXPECT_EQ(test::read_file(staged / "tolvenmarch"), c.program) << c.what;
    installer.reset();  // the process that waited is the previous program now, and holds nothing
    Installer(folder).tidy();
    EXPECT_FALSE(fs::exists(staged)) << c.what;
  }
}

TEST_F(InstallerTest, AStartReportGoesOnceToThePipeItNames) {
  int ends[2];
  ASSERT_EQ(::pipe(ends), 0);
  auto fd = started_report_fd(std::to_string(ends[1]));
  ASSERT_EQ(fd, std::optional<int>(ends[1]));
  EXPECT_EQ(::fcntl(ends[1], F_GETFD) & FD_CLOEXEC, FD_CLOEXEC);
  Installer installer(folder, {}, {}, fd);
  EXPECT_EQ(installer.report_started(), Installer::StartReport::took_place);
  EXPECT_EQ(installer.report_started(), Installer::StartReport::none);
  char got[4] = {};
  EXPECT_EQ(::read(ends[0], got, sizeof got), 1);  // one byte, then the end: the write end is closed
  EXPECT_EQ(::read(ends[0], got, sizeof got), 0);
  ::close(ends[0]);
  int file = ::open("/dev/null", O_WRONLY | O_CLOEXEC);
  for (std::optional<std::string> value : {std::optional<std::string>(), std::optional<std::string>("x"),
                                           std::optional<std::string>("-1"), std::optional<std::string>(std::to_string(file))})
    EXPECT_EQ(started_report_fd(value), std::nullopt) << value.value_or("(unset)");
  ::close(file);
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

// A file system that swaps: the probe finds nothing to refuse and leaves nothing beside the folder,
// also while the start of another copy of the program (another user's session on the same install
// folder) tidies what updates left there: it never takes the probe's folders from under it, which
// would look like a refusal.
TEST_F(InstallerTest, AProbeOfAFileSystemThatSwapsFindsNothingAndLeavesNothing) {
  Installer installer(folder);
  EXPECT_EQ(installer.known_refusal(), std::nullopt);
  EXPECT_EQ(installer.probe_refusal(), std::nullopt);
  EXPECT_EQ(installer.known_refusal(), std::nullopt);
  EXPECT_EQ(siblings(), std::vector<std::string>{"Tolvenmarch"});

  constexpr int kRounds = 300;
  std::atomic<bool> probing{true};
  std::thread tidying([&] {
    while (probing.load()) Installer(folder).tidy();
  });
  int refused = 0;
  for (int round = 0; round < kRounds; ++round)
    if (installer.probe_refusal()) ++refused;
  probing.store(false);
  tidying.join();
  EXPECT_EQ(refused, 0);
  EXPECT_EQ(siblings(), std::vector<std::string>{"Tolvenmarch"});
  EXPECT_EQ(tree(folder), before);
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

namespace tolvenmarch::platform::linux {
namespace {

// A tmpfs mounted at `at` for the test's time; unmounted also when the test fails.
class TmpfsMount {
 public:
  TmpfsMount(fs::path at, const std::string& options) : at_(std::move(at)) {
    fs::create_directories(at_);
    mounted_ = ::geteuid() == 0 && ::mount("tmpfs", at_.c_str(), "tmpfs", 0, options.c_str()) == 0;
    if (!mounted_) why_ = ::geteuid() != 0 ? "not root" : std::strerror(errno);
  }
  ~TmpfsMount() {
    if (mounted_) ::umount2(at_.c_str(), MNT_DETACH);
  }
  bool mounted() const { return mounted_; }
  const std::string& why() const { return why_; }

 private:
  fs::path at_;
  bool mounted_ = false;
  std::string why_;
};

// What keeps the install folder itself in place is told before anything is made beside it.
TEST_F(InstallerTest, AFolderTheSystemKeepsInPlaceIsToldByItsFacts) {
  const std::string tail = "), which installing an update needs; updates cannot be installed in this folder";
  struct Case {
    FolderFacts facts;
    std::optional<std::string> refusal;
  };
  const Case cases[] = {
      {{}, std::nullopt},
      {{true, false, false}, "the install folder /opt/T cannot be exchanged for another folder (it is a mount point" + tail},
      {{false, true, false}, "the install folder /opt/T cannot be exchanged for another folder (it is immutable" + tail},
      {{false, false, true}, "the install folder /opt/T cannot be exchanged for another folder (it is append-only" + tail},
  };
  for (const auto& c : cases) EXPECT_EQ(folder_refusal("/opt/T", c.facts), c.refusal);
  // The system's own mount points (no root needed to look at them), and a plain folder.
  EXPECT_TRUE(folder_facts("/proc").mount_point);
  EXPECT_FALSE(folder_facts(folder).mount_point);
  EXPECT_FALSE(folder_facts(folder).immutable);
  EXPECT_EQ(Installer(folder).probe_refusal(), std::nullopt);
}

// An install folder that is a mount point: fresh folders beside it swap, but it cannot be moved.
// The probe says so before anything is downloaded; a new program that tries anyway is refused, keeps
// the refusal, and leaves its report open without a word until it ends.
TEST_F(InstallerTest, AMountPointIsRefusedByTheProbeAndToTheNewProgram) {
  const fs::path mounted = temp.path() / "Mounted";
  TmpfsMount mount(mounted, "size=4m");
  if (!mount.mounted()) GTEST_SKIP() << "a tmpfs cannot be mounted here (" << mount.why() << "): the mount point is not tried";
  write(mounted / kInstallMarker, "");
  write(mounted / "tolvenmarch", "#!/bin/sh\necho old\n");
  const std::string refusal = folder_refusal_text(mounted, "it is a mount point");
  Installer installer(mounted);
  EXPECT_TRUE(folder_facts(mounted).mount_point);
  EXPECT_EQ(installer.probe_refusal(), refusal);
  EXPECT_EQ(installer.known_refusal(), refusal);
  auto installed = installer.install(tar_zst(kGood));
  ASSERT_FALSE(installed.has_value());
  EXPECT_EQ(installed.error(), refusal);
  std::vector<std::string> names = siblings();
  std::sort(names.begin(), names.end());
  EXPECT_EQ(names, (std::vector<std::string>{"Mounted", "Tolvenmarch"}));

  // A new program on trial beside it (as an install before the mount would have left it).
  const fs::path trial = temp.path() / ".Mounted.update-abcdef";
  fs::create_directories(trial);
  int ends[2];
  ASSERT_EQ(::pipe(ends), 0);
  Installer on_trial(mounted, {}, {}, ends[1], trial);
  EXPECT_EQ(on_trial.report_started(), Installer::StartReport::refused);
  const std::string busy = folder_refusal_text(mounted, std::strerror(EBUSY));
  EXPECT_EQ(on_trial.known_refusal(), busy);
  pollfd nothing{ends[0], POLLIN, 0};
  EXPECT_EQ(::poll(&nothing, 1, 0), 0) << "no byte, and the report stays open";
  ::close(ends[1]);  // as this run's end closes it
  ::close(ends[0]);
  EXPECT_TRUE(fs::exists(trial));
  EXPECT_TRUE(fs::exists(mounted / "tolvenmarch"));
}

// An unpack that fills the disk says that it is full, and leaves nothing beside the folder.
TEST_F(InstallerTest, AFullDiskIsToldAsSuch) {
  const fs::path disk = temp.path() / "disk";
  TmpfsMount mount(disk, "size=1m");
  if (!mount.mounted()) GTEST_SKIP() << "a tmpfs cannot be mounted here (" << mount.why() << "): no full disk is tried";
  const fs::path small = disk / "Tolvenmarch";
  fs::create_directories(small);
  write(small / kInstallMarker, "");
  write(small / "tolvenmarch", "#!/bin/sh\necho old\n");
  std::vector<Entry> entries = kGood;
  entries.push_back({"big.bin", AE_IFREG, std::string(3 << 20, 'x')});
  auto installed = Installer(small).install(tar_zst(entries));
  ASSERT_FALSE(installed.has_value());
  EXPECT_NE(installed.error().find("No space left on device"), std::string::npos) << installed.error();
  std::vector<std::string> names;
  for (const auto& item : fs::directory_iterator(disk)) names.push_back(item.path().filename().string());
  EXPECT_EQ(names, std::vector<std::string>{"Tolvenmarch"});
}

// Holds `folder` in a child process, as another copy of the program does, until the child is killed.
class HolderProcess {
 public:
  explicit HolderProcess(const fs::path& folder) {
    int ends[2];
    if (::pipe(ends) != 0) return;
    pid_ = ::fork();
    if (pid_ == 0) {
      ::close(ends[0]);
      auto hold = hold_folder(folder);
      char byte = hold ? 1 : 0;
      if (::write(ends[1], &byte, 1) != 1) ::_exit(1);
      for (;;) ::pause();
    }
    ::close(ends[1]);
    char byte = 0;
    held_ = ::read(ends[0], &byte, 1) == 1 && byte == 1;
    ::close(ends[0]);
  }
  ~HolderProcess() { kill(); }
  bool held() const { return held_; }
  // Ends it as a crash or a kill would: nothing of it runs after the signal.
  void kill() {
    if (pid_ <= 0) return;
    ::kill(pid_, SIGKILL);
    ::waitpid(pid_, nullptr, 0);
    pid_ = -1;
  }

 private:
  pid_t pid_ = -1;
  bool held_ = false;
};

// Another copy's start leaves every folder a live process holds, and removes one whose holder died
// (a crash or a kill, as a power cut, leaves no lock behind).
TEST_F(InstallerTest, AFolderALiveProcessHoldsStaysAndOneWhoseHolderDiedGoes) {
  const fs::path unpacking = temp.path() / ".Tolvenmarch.update-Hd1234";
  fs::create_directories(unpacking / "lib");
  write(unpacking / "lib" / "part.bin", "half");
  HolderProcess holder(unpacking);
  ASSERT_TRUE(holder.held());
  Installer(folder).tidy();
  EXPECT_EQ(test::read_file(unpacking / "lib" / "part.bin"), "half");
  holder.kill();
  Installer(folder).tidy();
  EXPECT_FALSE(fs::exists(unpacking));
  EXPECT_EQ(siblings(), std::vector<std::string>{"Tolvenmarch"});
  EXPECT_EQ(tree(folder), before);
}

// The unpacked update is held from the moment it exists until the program that waits for the new
// one ends; the new program holds it from its first moment, so at the hand-over neither lets go
// before the other holds it. Once it has taken the folder's place, the tree it replaced (which the
// waiting program holds for the way back) goes as soon as the waiting program lets go.
TEST_F(InstallerTest, NoOtherCopyTakesAnUpdateWhileAProgramUsesIt) {
  std::optional<Installer> waiting(std::in_place, folder);
  ASSERT_TRUE(waiting->install(tar_zst(kGood)).has_value());
  const fs::path staged = waiting->staged_folder().value();
  Installer(folder).tidy();  // another copy starts while the update waits for the restart
  ASSERT_TRUE(fs::exists(staged / "tolvenmarch"));

  int ends[2];
  ASSERT_EQ(::pipe(ends), 0);
  auto place = program_place(staged, true);
  std::optional<Installer> trial(std::in_place, place.home, InstallLimits{}, Installer::Observer{}, ends[1], place.trial);
  auto install_hold = hold_folder(folder);  // as the waiting program's restart holds it
  ASSERT_TRUE(install_hold.has_value());
  waiting.reset();  // the new program alone holds its folder now
  Installer(folder).tidy();
  ASSERT_TRUE(fs::exists(staged / "tolvenmarch"));

  ASSERT_EQ(trial->report_started(), Installer::StartReport::took_place);
  char got = 0;
  EXPECT_EQ(::read(ends[0], &got, 1), 1);
  ::close(ends[0]);
  Installer(folder).tidy();  // the old tree, now under the unpacked folder's name, is held for the way back
  EXPECT_EQ(tree(staged), before);
  // The waiting program lets go once it has read the report; the new program's tidy waits for that.
  std::thread lets_go([&] {
    std::this_thread::sleep_for(std::chrono::milliseconds(300));
    install_hold.reset();
  });
  trial->tidy();
  lets_go.join();
  EXPECT_EQ(siblings(), std::vector<std::string>{"Tolvenmarch"});
}

// A waiting program that never lets go of the replaced tree: the new program's tidy waits out its
// bound, leaves the tree, and a later start removes it.
TEST_F(InstallerTest, AReplacedTreeStillHeldAfterTheBoundStaysForALaterStart) {
  Installer waiting(folder);
  ASSERT_TRUE(waiting.install(tar_zst(kGood)).has_value());
  const fs::path staged = waiting.staged_folder().value();
  int ends[2];
  ASSERT_EQ(::pipe(ends), 0);
  InstallLimits limits;
  limits.let_go = std::chrono::milliseconds(1'000);
  Installer trial(folder, limits, {}, ends[1], staged);
  HolderProcess stuck(folder);
  ASSERT_TRUE(stuck.held());
  ASSERT_EQ(trial.report_started(), Installer::StartReport::took_place);
  ::close(ends[0]);
  const auto started = std::chrono::steady_clock::now();
  trial.tidy();
  EXPECT_GE(std::chrono::steady_clock::now() - started, limits.let_go);
  EXPECT_EQ(tree(staged), before);
  stuck.kill();
  Installer(folder).tidy();
  EXPECT_FALSE(fs::exists(staged));
}

// Only an error that shows the folder or its file system refusing a swap is a refusal; a folder gone
// or a passing fault is not, and leaves nothing kept.
TEST_F(InstallerTest, OnlyTheErrorsOfARefusedSwapAreRefusals) {
  for (int error : {EINVAL, ENOSYS, EOPNOTSUPP, EBUSY, EPERM, EACCES, EROFS, EXDEV})
    EXPECT_TRUE(refuses_exchange(error)) << std::strerror(error);
  for (int error : {ENOENT, ENOTDIR, ELOOP, ENAMETOOLONG, EIO, ENOMEM, ENOSPC, EDQUOT, ESTALE, EINTR, EAGAIN, EFAULT})
    EXPECT_FALSE(refuses_exchange(error)) << std::strerror(error);

  // A new program whose folder is gone when it comes to take the install folder's place: it fails
  // to, says nothing on its report, and keeps no refusal.
  int ends[2];
  ASSERT_EQ(::pipe(ends), 0);
  Installer gone(folder, {}, {}, ends[1], temp.path() / ".Tolvenmarch.update-gone00");
  EXPECT_EQ(gone.report_started(), Installer::StartReport::failed);
  EXPECT_EQ(gone.known_refusal(), std::nullopt);
  EXPECT_EQ(gone.probe_refusal(), std::nullopt);
  pollfd nothing{ends[0], POLLIN, 0};
  EXPECT_EQ(::poll(&nothing, 1, 0), 0) << "no byte, and the report stays open";
  ::close(ends[1]);
  ::close(ends[0]);
  EXPECT_EQ(tree(folder), before);
}

}  // namespace
}  // namespace tolvenmarch::platform::linux
