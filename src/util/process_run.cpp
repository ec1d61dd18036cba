// run_with_limit: one child run to the end under a time limit, both outputs collected whole.
#include <boost/asio/steady_timer.hpp>
#include <boost/asio/strand.hpp>

#include "util/process.h"
#include "util/process_detail.h"

namespace tolvenmarch::process {

namespace asio = boost::asio;

namespace {

constexpr std::size_t kChunkBytes = 65536;

// One run; every step runs on the run's strand.
class Run : public std::enable_shared_from_this<Run> {
 public:
  Run(Child child, const asio::any_io_executor& strand, RunHandler handler, const asio::any_io_executor& caller)
      : child_(std::move(child)), out_(child_.take_stdout()), err_(child_.take_stderr()), timer_(strand),
        handler_(std::move(handler)), caller_(caller) {
    child_.take_stdin();  // closed at once: the child reads end of input
  }

  void start(std::chrono::milliseconds limit) {
    timer_.expires_after(limit);
    timer_.async_wait([self = shared_from_this()](boost::system::error_code ec) {
      if (!ec) self->finish(tl::unexpected(Failure{FailureKind::timed_out, "timed out"}));
    });
    collect(*out_, output_.out);
    collect(*err_, output_.err);
    child_.async_wait([self = shared_from_this()](Result<ExitStatus> status) {
      if (status) {
        self->output_.status = *status;
      } else {
        self->wait_failure_ = Failure{FailureKind::failed, status.error()};
      }
      self->step_done();
    });
  }

 private:
  void collect(OutputPipe& pipe, std::string& into) {
    pipe.async_read_some(kChunkBytes, [self = shared_from_this(), &pipe, &into](ReadResult chunk) {
      if (self->finished_) return;
      if (chunk && *chunk) {
        into += **chunk;
        self->collect(pipe, into);
      } else {
        self->step_done();  // end of the stream; a read error ends the collection the same way
      }
    });
  }

  void step_done() {
    if (finished_ || --steps_left_ > 0) return;
    if (wait_failure_) {
      finish(tl::unexpected(*wait_failure_));
    } else {
      finish(std::move(output_));
    }
  }

  void finish(Result<Output, Failure> result) {
    if (finished_) return;
    finished_ = true;
    timer_.cancel();
    { Child done = std::move(child_); }  // kills a child still running and reaps it
    out_.reset();
    err_.reset();
    detail::complete(std::move(handler_), caller_, std::move(result));
  }

  Child child_;
  std::optional<OutputPipe> out_;
  std::optional<OutputPipe> err_;
  asio::steady_timer timer_;
  RunHandler handler_;
  asio::any_io_executor caller_;
  Output output_;
  std::optional<Failure> wait_failure_;
  int steps_left_ = 3;  // both outputs ended, the child ended
  bool finished_ = false;
};

}  // namespace

void start_run_with_limit(Spawner& spawner, const asio::any_io_executor& executor, Command command,
                          std::chrono::milliseconds limit, RunHandler handler) {
  asio::any_io_executor strand = asio::make_strand(executor);
  command.stdout_mode = Stdio::piped;
  command.stderr_mode = Stdio::piped;
  auto child = spawner.spawn(command, strand);
  if (!child) {
    detail::complete(std::move(handler), executor, Result<Output, Failure>(tl::unexpected(child.error())));
    return;
  }
  auto run = std::make_shared<Run>(std::move(*child), strand, std::move(handler), executor);
  asio::post(strand, [run, limit] { run->start(limit); });
}

}  // namespace tolvenmarch::process
