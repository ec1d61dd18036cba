/*
 * Starts a small helper program through a Spawner and checks what its Child handles, pipes and
 * exit statuses report. The fixture runs one io_context on a thread of its own; tests start
 * operations from their own thread with use_future and wait for the answer through within, so a
 * hang becomes a failure. Results are therefore nested: the outer optional tells whether the
 * answer came in time, the Result inside whether the operation worked, and for reads a further
 * optional whether the stream has ended. Children and pipes are locals of each test, so they go
 * before the fixture stops the context they use.
 */
#include "util/process.h"

#include <signal.h>
#include <unistd.h>

#include <gtest/gtest.h>

#include <boost/asio/bind_cancellation_slot.hpp>
#include <boost/asio/cancellation_signal.hpp>
#include <boost/asio/executor_work_guard.hpp>
#include <boost/asio/io_context.hpp>
#include <boost/asio/post.hpp>
#include <boost/asio/use_future.hpp>
#include <cerrno>
#include <chrono>
#include <cstdlib>
#include <fstream>
#include <future>
#include <sstream>
#include <thread>

#include <fmt/format.h>

#include "support/temp_dir.h"

namespace tolvenmarch::process {
namespace {

namespace asio = boost::asio;
using namespace std::chrono_literals;

}  // namespace

// GoogleTest finds this by argument-dependent lookup in the namespace of ExitStatus, which does
// not look into unnamed namespaces; that is why the unnamed one is closed before it and opened
// again after.
void PrintTo(const ExitStatus& status, std::ostream* os) { *os << describe(status); }

namespace {

// The helper reads its arguments as a script from left to right: {"ignore-term", "raise", "15",
// "exit", "4"} ignores SIGTERM, sends it to itself, survives and exits with 4.
const std::filesystem::path kChild = std::filesystem::path(TEST_HELPERS_DIR) / "tolvenmarch_test_child";

// Whether the process has ended: no longer listed, or a zombie nobody reaped yet.
bool ended(pid_t pid) {
  // An unlisted process leaves the stream unopened and the text empty, which the npos test below
  // turns into true.
  std::ifstream stat("/proc/" + std::to_string(pid) + "/stat");
  std::string text((std::istreambuf_iterator<char>(stat)), std::istreambuf_iterator<char>());
  // The line reads "pid (name) state ...", and the name may itself hold spaces and brackets, so
  // only the last ')' ends it. In "42 (a) b) Z 1" the state is the character two past that
  // bracket, Z.
  auto close = text.rfind(')');
  if (close == std::string::npos || close + 2 >= text.size()) return true;
  char state = text[close + 2];
  return state == 'Z' || state == 'X';
}

// For processes the test cannot wait for because they are not its own children. It polls every 10
// ms and looks at the process before the clock, so one that has already ended passes even with a
// limit of zero.
bool ends_within(pid_t pid, std::chrono::milliseconds limit) {
  auto deadline = std::chrono::steady_clock::now() + limit;
  while (!ended(pid)) {
    if (std::chrono::steady_clock::now() > deadline) return false;
    std::this_thread::sleep_for(10ms);
  }
  return true;
}

// Every wait in these tests is bounded: a result that is not there in time fails the test.
template <class T>
std::optional<T> within(std::future<T> future, std::chrono::milliseconds limit = 10s) {
  // Giving up does not cancel the operation, which may still finish later. ADD_FAILURE is used
  // because ASSERT macros cannot leave a function that returns a value.
  if (future.wait_for(limit) != std::future_status::ready) {
    ADD_FAILURE() << "no result within " << limit.count() << " ms";
    return std::nullopt;
  }
  return future.get();
}

Command child_command(std::vector<std::string> args) { return Command{.program = kChild, .args = std::move(args)}; }

class ProcessTest : public ::testing::Test {
 protected:
  // Writing to a pipe nobody reads raises SIGPIPE, which by default ends the whole test program.
  // With it ignored the write returns EPIPE, the error WritingToAChildThatEndedFails expects.
  static void SetUpTestSuite() { ignore_sigpipe(); }

  // The work guard keeps run() from returning while no operation is pending; without it the thread
  // could end before the first test step.
  ProcessTest() : work_(asio::make_work_guard(io_)), thread_([this] { io_.run(); }) {}
  ~ProcessTest() override {
    // The thread has to be joined before its std::thread is destroyed, or the program terminates;
    // stop() makes run() return even if operations are still pending.
    work_.reset();
    io_.stop();
    thread_.join();
  }

  Child start(std::vector<std::string> args, Spawner* spawner = nullptr) {
    // A failed start throws, since there is no Child to return; GoogleTest reports that as a
    // failure on the test's own thread, but on a thread the test made it would end the program.
    auto child = (spawner ? *spawner : spawner_).spawn(child_command(std::move(args)), io_.get_executor());
    if (!child) throw std::runtime_error("could not start the test child: " + child.error().text);
    return std::move(*child);
  }

  // Gives nullopt only when time runs out. A wait that ends in an error fails the test and yields
  // a default ExitStatus.
  std::optional<ExitStatus> wait(Child& child) {
    auto status = within(child.async_wait(asio::use_future));
    if (!status) return std::nullopt;
    EXPECT_TRUE(*status) << status->error();
    return status->value_or(ExitStatus{});
  }

  // A timeout, a read error and the end of the stream all come back as nullopt here; all_lines
  // tells them apart.
  std::optional<std::string> line(OutputPipe& pipe) {
    auto read = within(pipe.async_read_line(asio::use_future));
    if (!read || !*read) return std::nullopt;
    return **read;
  }

  std::vector<std::string> all_lines(OutputPipe& pipe) {
    std::vector<std::string> lines;
    while (auto next = within(pipe.async_read_line(asio::use_future))) {
      EXPECT_TRUE(*next) << next->error();
      // Of the three levels, *next is the read's Result, **next the line or the end of the stream,
      // ***next the text.
      if (!*next || !**next) break;
      lines.push_back(***next);
    }
    return lines;
  }

  // The limit is the child's, while within keeps its own 10 s around the whole run; a test that
  // expects timed_out needs a limit well below that, such as 300 ms.
  Result<Output, Failure> run(Command command, std::chrono::milliseconds limit = 10s) {
    auto result = within(run_with_limit(spawner_, io_.get_executor(), std::move(command), limit, asio::use_future));
    if (!result) return tl::unexpected(Failure{FailureKind::failed, "no result"});
    return *result;
  }

  // The order matters: thread_ comes last so that io_ and work_ exist before run() is called on
  // them.
  Spawner spawner_;
  asio::io_context io_;
  asio::executor_work_guard<asio::io_context::executor_type> work_;
  std::thread thread_;
};

TEST_F(ProcessTest, StartFailuresTellNotFoundFromOtherErrors) {
  test::TempDir dir;
  // Created by a plain ofstream, so it has no execute permission and starting it gives error 13
  // instead of 2.
  auto plain_file = dir.path() / "not-executable";
  std::ofstream(plain_file) << "#!/bin/sh\n";
  struct Case {
    Command command;
    FailureKind kind;
    std::string text;
  };
  // The kind does not follow from the error number alone: a missing program and a missing working
  // folder both give error 2, but only the first is not_found. The NUL argument needs its length
  // of 3, or the string would end after "a".
  std::vector<Case> cases = {
      {Command{.program = "tolvenmarch-no-such-program"}, FailureKind::not_found, "No such file or directory (os error 2)"},
      {Command{.program = "/no/such/folder/program"}, FailureKind::not_found, "No such file or directory (os error 2)"},
      {Command{.program = ""}, FailureKind::not_found, "No such file or directory (os error 2)"},
      {Command{.program = plain_file}, FailureKind::failed, "Permission denied (os error 13)"},
      {Command{.program = dir.path()}, FailureKind::failed, "Permission denied (os error 13)"},
      {Command{.program = kChild, .working_folder = dir.path() / "missing"}, FailureKind::failed,
       "could not enter the working folder " + (dir.path() / "missing").string() +
           ": No such file or directory (os error 2)"},
      {Command{.program = kChild, .args = {std::string("a\0b", 3)}}, FailureKind::failed,
       "argument \"a\\x00b\" holds a NUL byte"},
  };
  for (auto& c : cases) {
    SCOPED_TRACE(c.command.program.string());
    auto child = spawner_.spawn(c.command, io_.get_executor());
    ASSERT_FALSE(child);
    EXPECT_EQ(child.error().kind, c.kind);
    EXPECT_EQ(child.error().text, c.text);
  }
}

TEST_F(ProcessTest, ProgramNameIsLookedUpInTheChildsPath) {
  Command command{.program = "tolvenmarch_test_child", .args = {"out", "found"}};
  // The name is found only through the PATH given to the child, and the search has to go on past a
  // folder that does not exist.
  command.env.set = {{"PATH", std::string("/no/such/folder:") + TEST_HELPERS_DIR}};
  auto output = run(command);
  ASSERT_TRUE(output) << output.error().text;
  EXPECT_EQ(output->out, "found");

  command.env.set = {{"PATH", "/no/such/folder"}};
  auto missing = spawner_.spawn(command, io_.get_executor());
  ASSERT_FALSE(missing);
  EXPECT_EQ(missing.error().kind, FailureKind::not_found);
}

class ExitWatchTest : public ProcessTest, public ::testing::WithParamInterface<ExitWatch> {
 protected:
  // Belongs to the derived class, so it is destroyed before the fixture's destructor stops the
  // io_context.
  Spawner watched_{GetParam()};
};

TEST_P(ExitWatchTest, ExitCodesAndSignalsAreReported) {
  struct Case {
    std::vector<std::string> args;
    ExitStatus status;
    std::string text;
  };
  std::vector<Case> cases = {
      {{"exit", "0"}, {.code = 0}, "exit status: 0"},
      {{"exit", "3"}, {.code = 3}, "exit status: 3"},
      {{"exit", "255"}, {.code = 255}, "exit status: 255"},
      {{"raise", "9"}, {.signal = 9}, "signal: 9 (SIGKILL)"},
      {{"raise", "15"}, {.signal = 15}, "signal: 15 (SIGTERM)"},
      {{"ignore-term", "raise", "15", "exit", "4"}, {.code = 4}, "exit status: 4"},
  };
  for (auto& c : cases) {
    SCOPED_TRACE(c.text);
    auto child = start(c.args, &watched_);
    auto status = wait(child);
    ASSERT_TRUE(status);
    EXPECT_EQ(*status, c.status);
    EXPECT_EQ(describe(*status), c.text);
    EXPECT_EQ(status->success(), c.status.code == 0);
    // The status stays: a second wait and try_wait see the same.
    EXPECT_EQ(wait(child), c.status);
    EXPECT_EQ(child.try_wait(), c.status);
  }
}

TEST_P(ExitWatchTest, DroppingTheHandleKillsAndReapsTheChild) {
  pid_t pid;
  {
    // SIGTERM is ignored, so only a signal that cannot be ignored ends this child when the handle
    // goes.
    auto child = start({"ignore-term", "sleep", "30000"}, &watched_);
    pid = child.pid();
    EXPECT_EQ(child.try_wait(), std::nullopt);
  }
  // Reaped, not a zombie: the id is gone from the process table at once.
  EXPECT_EQ(::kill(pid, 0), -1);
  // Signal 0 only asks whether the process exists, and a zombie would still answer with success.
  // ESRCH also rules out a process that exists but may not be signalled.
  EXPECT_EQ(errno, ESRCH);
}

TEST_P(ExitWatchTest, CancellingAWaitLeavesTheChildRunning) {
  auto child = start({"sleep", "30000"}, &watched_);
  asio::cancellation_signal cancel;
  auto waited = child.async_wait(asio::bind_cancellation_slot(cancel.slot(), asio::use_future));
  // A cancellation signal is not thread-safe, so it is emitted on the thread that runs the wait's
  // handlers. The reference to cancel stays valid because within returns only after the wait has
  // ended or timed out.
  asio::post(io_, [&] { cancel.emit(asio::cancellation_type::terminal); });
  auto result = within(std::move(waited));
  ASSERT_TRUE(result);
  ASSERT_FALSE(*result);
  EXPECT_EQ(result->error(), "cancelled");
  EXPECT_EQ(child.try_wait(), std::nullopt);

  ASSERT_TRUE(child.kill());
  EXPECT_EQ(wait(child), (ExitStatus{.signal = SIGKILL}));
  EXPECT_TRUE(child.kill()) << "killing a reaped child is no error";
}

// The names show up in the test's full name, as in
// Watches/ExitWatchTest.ExitCodesAndSignalsAreReported/pidfd, and may hold only letters, digits
// and underscores.
INSTANTIATE_TEST_SUITE_P(Watches, ExitWatchTest, ::testing::Values(ExitWatch::automatic, ExitWatch::waiter_thread),
                         [](const auto& watch) { return watch.param == ExitWatch::automatic ? "pidfd" : "waiter_thread"; });

TEST_F(ProcessTest, KillReachesTheWholeProcessGroup) {
  auto child = start({"fork", "30000", "sleep", "30000"});
  auto out = child.take_stdout();
  // The helper prints the forked process's id; it must be read before the kill, as nothing else
  // tells the test which process to look for.
  auto forked = line(*out);
  ASSERT_TRUE(forked);
  ASSERT_TRUE(child.kill());
  EXPECT_EQ(wait(child), (ExitStatus{.signal = SIGKILL}));
  EXPECT_TRUE(ends_within(std::stoi(*forked), 1s));
}

TEST_F(ProcessTest, LinesSplitOnLineFeedsAndDropOneCarriageReturnBeforeThem) {
  struct Case {
    std::string written;
    std::vector<std::string> lines;
  };
  // The doubled backslashes reach the helper as two characters, which it turns into the control
  // character. Of "\r\r\n" just one carriage return goes with the line feed, and two bare line
  // feeds make two empty lines while no output makes none.
  std::vector<Case> cases = {
      {"a\\nb\\r\\n", {"a", "b"}},
      {"first\\nlast without line feed", {"first", "last without line feed"}},
      {"\\n\\n", {"", ""}},
      {"c\\rd\\r\\r\\n", {"c\rd\r"}},
      {"ends with cr\\r", {"ends with cr\r"}},
      {"", {}},
  };
  for (auto& c : cases) {
    SCOPED_TRACE(c.written);
    auto child = start({"out", c.written});
    auto out = child.take_stdout();
    EXPECT_EQ(all_lines(*out), c.lines);
    auto after_end = within(out->async_read_line(asio::use_future));
    ASSERT_TRUE(after_end && *after_end);
    EXPECT_EQ(**after_end, std::nullopt) << "the end of the stream stays the end";
  }
}

TEST_F(ProcessTest, LinesAcrossWritesAndLongLinesArriveWhole) {
  // The first line arrives in two writes, the 3,000,000 bytes are far more than a pipe holds by
  // default and need many reads, and "tail" ends without a line feed.
  auto child = start({"out", "par", "sleep", "100", "out", "tial\\nnext\\n", "long", "3000000", "out", "tail"});
  auto out = child.take_stdout();
  auto lines = all_lines(*out);
  ASSERT_EQ(lines.size(), 4u);
  EXPECT_EQ(lines[0], "partial");
  EXPECT_EQ(lines[1], "next");
  EXPECT_EQ(lines[2], std::string(3000000, 'x'));
  EXPECT_EQ(lines[3], "tail");
}

TEST_F(ProcessTest, ReadSomeHandsOutAtMostTheAskedBytes) {
  auto child = start({"out", "abcdef"});
  // Waiting first puts all six bytes in the pipe, so the chunks do not depend on timing: 4, then
  // the remaining 2. This works only for output that fits the pipe, else the child would block and
  // never end.
  ASSERT_TRUE(wait(child));
  auto out = child.take_stdout();
  std::vector<std::string> chunks;
  while (auto chunk = within(out->async_read_some(4, asio::use_future))) {
    ASSERT_TRUE(*chunk);
    if (!**chunk) break;
    chunks.push_back(***chunk);
  }
  EXPECT_EQ(chunks, (std::vector<std::string>{"abcd", "ef"}));
}

TEST_F(ProcessTest, StderrIsReadApartFromStdout) {
  auto child = start({"err", "problem\\n", "out", "answer\\n"});
  auto out = child.take_stdout();
  auto err = child.take_stderr();
  // Reading one stream to its end before the other is possible because the few bytes on stdout fit
  // its pipe.
  EXPECT_EQ(all_lines(*err), std::vector<std::string>{"problem"});
  EXPECT_EQ(all_lines(*out), std::vector<std::string>{"answer"});
}

TEST_F(ProcessTest, CancelledLineReadKeepsTheBytesForTheNextRead) {
  auto child = start({"out", "early ", "sleep", "300", "out", "late\\n"});
  auto out = child.take_stdout();
  asio::cancellation_signal cancel;
  auto first = out->async_read_line(asio::bind_cancellation_slot(cancel.slot(), asio::use_future));
  // Long enough for "early " to be read, short enough that the line feed has not come, so the
  // cancelled read is holding a partial line.
  std::this_thread::sleep_for(100ms);
  asio::post(io_, [&] { cancel.emit(asio::cancellation_type::terminal); });
  auto cancelled = within(std::move(first));
  ASSERT_TRUE(cancelled);
  ASSERT_FALSE(*cancelled);
  EXPECT_EQ(cancelled->error(), "cancelled");
  EXPECT_EQ(line(*out), "early late");
}

TEST_F(ProcessTest, StdinWritesReachTheChildAndClosingGivesItEndOfInput) {
  auto child = start({"echo"});
  auto in = child.take_stdin();
  auto out = child.take_stdout();
  // The ASSERT inside leaves only this lambda, so after a timeout the test goes on with its next
  // step.
  auto write = [&](std::string text) {
    auto written = within(in->async_write(std::move(text), asio::use_future));
    ASSERT_TRUE(written);
    EXPECT_TRUE(*written) << written->error();
  };
  write("one\n");
  EXPECT_EQ(line(*out), "one");
  // The write boundary falls inside a line: "thr" must wait for "ee" to become "three".
  write("two\nthr");
  write("ee\n");
  EXPECT_EQ(line(*out), "two");
  EXPECT_EQ(line(*out), "three");
  in->close();
  EXPECT_EQ(all_lines(*out), std::vector<std::string>{});
  EXPECT_EQ(wait(child), (ExitStatus{.code = 0}));
}

TEST_F(ProcessTest, LargeWritesGoThroughWhole) {
  auto child = start({"count-stdin"});
  auto in = child.take_stdin();
  auto out = child.take_stdout();
  // 1 << 20 is 1,048,576 bytes, more than a pipe holds by default, so a single async_write has to
  // continue as the child reads.
  auto written = within(in->async_write(std::string(1 << 20, 'z'), asio::use_future));
  ASSERT_TRUE(written);
  EXPECT_TRUE(*written);
  // Dropping the pipe closes it, which gives the child its end of input just as close() does.
  in.reset();
  EXPECT_EQ(line(*out), "1048576");
}

TEST_F(ProcessTest, WritingToAChildThatEndedFails) {
  auto child = start({"exit", "0"});
  auto in = child.take_stdin();
  // Once the child has ended, nobody holds the reading end, so the write fails for certain and not
  // just sometimes.
  ASSERT_TRUE(wait(child));
  auto written = within(in->async_write("too late\n", asio::use_future));
  ASSERT_TRUE(written);
  ASSERT_FALSE(*written);
  EXPECT_EQ(written->error(), "Broken pipe (os error 32)");
}

TEST_F(ProcessTest, NullAndInheritedStreamsAreNotPiped) {
  auto command = child_command({"count-stdin"});
  command.stdin_mode = Stdio::null;
  command.stderr_mode = Stdio::inherit;
  auto child = spawner_.spawn(command, io_.get_executor());
  ASSERT_TRUE(child);
  EXPECT_FALSE(child->take_stdin());
  EXPECT_FALSE(child->take_stderr());
  auto out = child->take_stdout();
  // A null stdin is at its end at once, so the child counts 0 bytes instead of waiting.
  EXPECT_EQ(line(*out), "0");
  EXPECT_FALSE(child->take_stdout()) << "a stream is taken once";

  command.stdout_mode = Stdio::null;
  auto quiet = spawner_.spawn(command, io_.get_executor());
  ASSERT_TRUE(quiet);
  EXPECT_FALSE(quiet->take_stdout());
  EXPECT_EQ(wait(*quiet), (ExitStatus{.code = 0}));
}

TEST_F(ProcessTest, EnvironmentIsInheritedTrimmedAndExtended) {
  ::setenv("CLAUDE", "gone", 1);
  ::setenv("CLAUDE_CODE_X", "gone", 1);
  ::setenv("claude_lower", "kept", 1);
  ::setenv("TOLVENMARCH_TEST_REPLACED", "old", 1);
  ::setenv("TOLVENMARCH_TEST_REMOVED", "gone", 1);
  // Each "env NAME" prints one line, "<unset>" for a missing variable. The setenv calls change the
  // test program itself, so children of later tests in the same run inherit those values too.
  auto command = child_command({"env", "CLAUDE", "env", "CLAUDE_CODE_X", "env", "claude_lower", "env",
                                "TOLVENMARCH_TEST_REPLACED", "env", "TOLVENMARCH_TEST_REMOVED", "env",
                                "TOLVENMARCH_TEST_ADDED", "env", "HOME"});
  // The prefix takes both CLAUDE and CLAUDE_CODE_X but is case-sensitive, so claude_lower stays.
  command.env.remove_prefixed = {"CLAUDE"};
  command.env.remove = {"TOLVENMARCH_TEST_REMOVED"};
  command.env.set = {{"TOLVENMARCH_TEST_REPLACED", "new"}, {"TOLVENMARCH_TEST_ADDED", "a=b"}};
  auto output = run(command);
  ASSERT_TRUE(output) << output.error().text;
  const char* home = std::getenv("HOME");
  EXPECT_EQ(output->out, fmt::format("<unset>\n<unset>\nkept\nnew\n<unset>\na=b\n{}\n", home ? home : "<unset>"));

  // Assigning a whole new env also drops the earlier removals, so claude_lower, still set in the
  // test program, is unset here only because nothing is inherited.
  command.env = {.inherit = false, .set = {{"ONLY", "this"}}};
  command.args = {"env", "ONLY", "env", "claude_lower"};
  output = run(command);
  ASSERT_TRUE(output) << output.error().text;
  EXPECT_EQ(output->out, "this\n<unset>\n");

  // An equals sign would move the border between name and value, so such a name fails the start;
  // in a value, as in "a=b" above, it is fine.
  command.env = {.set = {{"BAD=NAME", "x"}}};
  auto bad = spawner_.spawn(command, io_.get_executor());
  ASSERT_FALSE(bad);
  EXPECT_EQ(bad.error().kind, FailureKind::failed);
}

TEST_F(ProcessTest, ChildRunsInItsWorkingFolderWithDefaultSigpipe) {
  test::TempDir dir;
  // Ignored signals stay ignored across exec, and this test program ignores SIGPIPE, so "default"
  // shows the child had it put back.
  auto command = child_command({"cwd", "sigpipe"});
  command.working_folder = dir.path();
  auto output = run(command);
  ASSERT_TRUE(output) << output.error().text;
  // The temporary folder may be reached through a symbolic link, while the child reports the
  // resolved path.
  EXPECT_EQ(output->out, std::filesystem::canonical(dir.path()).string() + "\ndefault\n");
}

TEST_F(ProcessTest, ChildHasItsOwnProcessGroup) {
  auto child = start({"sleep", "30000"});
  // Being the leader of its own group is what lets a kill reach the child's descendants without
  // hitting the test program. It must hold as soon as spawn returns.
  EXPECT_EQ(::getpgid(child.pid()), child.pid());
}

TEST_F(ProcessTest, RunWithLimitCollectsBothOutputsWhateverTheExitCode) {
  // 200,000 bytes overfill a default pipe, so the output has to be drained while the child runs;
  // collecting it after the exit would block until the limit.
  auto output = run(child_command({"out", "o\\n", "err", "e\\n", "long", "200000", "exit", "3"}));
  ASSERT_TRUE(output) << output.error().text;
  EXPECT_EQ(output->status, (ExitStatus{.code = 3}));
  EXPECT_EQ(output->out, "o\n" + std::string(200000, 'x') + "\n");
  EXPECT_EQ(output->err, "e\n");
}

TEST_F(ProcessTest, RunWithLimitKillsAChildThatOverstays) {
  test::TempDir dir;
  auto pid_file = dir.path() / "pid";
  // The id goes to a file first because a timed-out run returns no output to read it from.
  auto result = run(child_command({"pid-to", pid_file.string(), "ignore-term", "sleep", "30000"}), 300ms);
  ASSERT_FALSE(result);
  EXPECT_EQ(result.error().kind, FailureKind::timed_out);
  EXPECT_EQ(result.error().text, "timed out");
  pid_t pid = 0;
  std::ifstream(pid_file) >> pid;
  // An unreadable file leaves 0, and kill(0, 0) would ask about the test's own process group and
  // succeed.
  ASSERT_GT(pid, 0);
  EXPECT_EQ(::kill(pid, 0), -1) << "killed and reaped before the answer";
}

TEST_F(ProcessTest, RunWithLimitReportsAStartFailure) {
  auto result = run(Command{.program = "tolvenmarch-no-such-program"});
  ASSERT_FALSE(result);
  EXPECT_EQ(result.error().kind, FailureKind::not_found);
}

TEST_F(ProcessTest, ChildrenOutliveTheThreadThatAskedForThem) {
  std::optional<Child> child;
  // Linux ties a parent-death signal to the thread that forked, not to its process, so a child
  // forked on this short-lived thread with such a signal would die at the join.
  std::thread([&] { child.emplace(start({"sleep", "30000"})); }).join();
  ASSERT_TRUE(child);
  // Leaves time for such a signal to arrive and take effect before the child is checked.
  std::this_thread::sleep_for(200ms);
  EXPECT_FALSE(ended(child->pid()));
  EXPECT_EQ(child->try_wait(), std::nullopt);
}

TEST_F(ProcessTest, ChildrenDieWithTheirSpawner) {
  // Held in an optional so that the spawner can be destroyed while the child's handle lives on;
  // the wait below must still get the status.
  std::optional<Spawner> own(std::in_place);
  auto child = start({"ignore-term", "sleep", "30000"}, &*own);
  own.reset();
  EXPECT_EQ(wait(child), (ExitStatus{.signal = SIGKILL}));
}

TEST_F(ProcessTest, GrandchildDiesWhenItsParentIsKilled) {
  auto middle = start({"grandchild", "30000"});
  auto out = middle.take_stdout();
  auto grandchild = line(*out);
  ASSERT_TRUE(grandchild);
  pid_t pid = std::stoi(*grandchild);
  EXPECT_FALSE(ended(pid));
  ASSERT_EQ(::kill(middle.pid(), SIGKILL), 0);  // the middle process only, not its group
  // SIGKILL gives the middle process no chance to clean up, so the grandchild has to end without
  // its help, long before its own sleep is over.
  EXPECT_TRUE(ends_within(pid, 1s));
  EXPECT_EQ(wait(middle), (ExitStatus{.signal = SIGKILL}));
}

TEST_F(ProcessTest, SpawnsFromManyThreadsAtOnce) {
  std::vector<std::thread> threads;
  std::vector<std::optional<ExitStatus>> statuses(40);
  for (int t = 0; t < 4; ++t) {
    threads.emplace_back([&, t] {
      // Thread t takes the slots t, t + 4, t + 8 and so on, so no two threads touch the same
      // element and the vector, sized beforehand, needs no lock.
      for (int i = t; i < 40; i += 4) {
        auto child = start({"exit", std::to_string(i)});
        statuses[i] = wait(child);
      }
    });
  }
  for (auto& thread : threads) thread.join();
  // Every child exits with its own index, so a status handed to the wrong handle would show up
  // here.
  for (int i = 0; i < 40; ++i) EXPECT_EQ(statuses[i], (ExitStatus{.code = i})) << i;
}

}  // namespace
}  // namespace tolvenmarch::process
