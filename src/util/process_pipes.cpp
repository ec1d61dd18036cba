// The child's standard streams on Asio descriptors: whole writes to its input, lines and chunks from
// its outputs.
#include <algorithm>
#include <array>

#include <boost/asio/associated_cancellation_slot.hpp>
#include <boost/asio/bind_cancellation_slot.hpp>
#include <boost/asio/buffer.hpp>
#include <boost/asio/error.hpp>
#include <boost/asio/posix/stream_descriptor.hpp>
#include <boost/asio/write.hpp>

#include "util/process.h"
#include "util/process_detail.h"

namespace tolvenmarch::process {

namespace asio = boost::asio;

struct InputPipe::Impl {
  Impl(int fd, const asio::any_io_executor& executor) : stream(executor, fd) {}
  asio::posix::stream_descriptor stream;
};

InputPipe::InputPipe(int fd, const asio::any_io_executor& executor) : impl_(std::make_shared<Impl>(fd, executor)) {}
InputPipe::InputPipe(InputPipe&&) noexcept = default;
InputPipe& InputPipe::operator=(InputPipe&& other) noexcept {
  if (this != &other) {
    close();
    impl_ = std::move(other.impl_);
  }
  return *this;
}
InputPipe::~InputPipe() { close(); }

void InputPipe::close() {
  if (!impl_) return;
  boost::system::error_code ignored;
  impl_->stream.close(ignored);
}

void InputPipe::start_write(std::string bytes, WriteHandler handler) {
  if (!impl_) {
    detail::complete(std::move(handler), asio::system_executor(), Result<void>(fail("the pipe is closed")));
    return;
  }
  auto impl = impl_;
  auto data = std::make_shared<std::string>(std::move(bytes));
  auto slot = asio::get_associated_cancellation_slot(handler);
  asio::async_write(impl->stream, asio::buffer(*data),
                    asio::bind_cancellation_slot(
                        slot, [impl, data, handler = std::move(handler)](boost::system::error_code ec, std::size_t) mutable {
                          Result<void> result;
                          if (ec) result = fail(detail::error_text(ec));
                          detail::complete(std::move(handler), impl->stream.get_executor(), std::move(result));
                        }));
}

struct OutputPipe::Impl {
  Impl(int fd, const asio::any_io_executor& executor) : stream(executor, fd) {}

  asio::posix::stream_descriptor stream;
  std::string buffer;         // bytes read and not yet handed out start at `begin`
  std::size_t begin = 0;
  std::size_t scanned = 0;    // no line feed in [begin, scanned)
  bool ended = false;
  std::array<char, 65536> scratch{};

  // A line or chunk that can be handed out without reading, if any.
  std::optional<ReadResult> take_ready(std::size_t max_bytes);
  std::string take(std::size_t count, std::size_t skip);
  void compact();
};

std::string OutputPipe::Impl::take(std::size_t count, std::size_t skip) {
  std::string part = buffer.substr(begin, count);
  begin += count + skip;
  scanned = begin;
  return part;
}

std::optional<ReadResult> OutputPipe::Impl::take_ready(std::size_t max_bytes) {
  std::size_t available = buffer.size() - begin;
  if (max_bytes > 0) {
    if (available > 0) return ReadResult(take(std::min(available, max_bytes), 0));
  } else {
    auto feed = buffer.find('\n', std::max(scanned, begin));
    if (feed != std::string::npos) {
      std::string line = take(feed - begin, 1);
      if (!line.empty() && line.back() == '\r') line.pop_back();
      return ReadResult(std::move(line));
    }
    scanned = buffer.size();
    if (ended && available > 0) return ReadResult(take(available, 0));
  }
  if (ended) return ReadResult(std::nullopt);
  return std::nullopt;
}

void OutputPipe::Impl::compact() {
  buffer.erase(0, begin);
  scanned -= begin;
  begin = 0;
}

OutputPipe::OutputPipe(int fd, const asio::any_io_executor& executor) : impl_(std::make_shared<Impl>(fd, executor)) {}
OutputPipe::OutputPipe(OutputPipe&&) noexcept = default;
OutputPipe& OutputPipe::operator=(OutputPipe&& other) noexcept {
  if (this != &other) {
    close();
    impl_ = std::move(other.impl_);
  }
  return *this;
}
OutputPipe::~OutputPipe() { close(); }

void OutputPipe::close() {
  if (!impl_) return;
  boost::system::error_code ignored;
  impl_->stream.close(ignored);
}

namespace {

void read_more(std::shared_ptr<OutputPipe::Impl> impl, std::size_t max_bytes, ReadHandler handler) {
  impl->compact();
  std::size_t size = max_bytes > 0 ? std::min(max_bytes, impl->scratch.size()) : impl->scratch.size();
  auto slot = asio::get_associated_cancellation_slot(handler);
  auto& stream = impl->stream;
  auto buffer = asio::buffer(impl->scratch.data(), size);
  stream.async_read_some(
      buffer, asio::bind_cancellation_slot(slot, [impl = std::move(impl), max_bytes, handler = std::move(handler)](
                                                     boost::system::error_code ec, std::size_t count) mutable {
        if (ec == asio::error::eof) {
          impl->ended = true;
        } else if (ec) {
          detail::complete(std::move(handler), impl->stream.get_executor(), ReadResult(fail(detail::error_text(ec))));
          return;
        } else {
          impl->buffer.append(impl->scratch.data(), count);
        }
        if (auto ready = impl->take_ready(max_bytes)) {
          detail::complete(std::move(handler), impl->stream.get_executor(), std::move(*ready));
        } else {
          read_more(std::move(impl), max_bytes, std::move(handler));
        }
      }));
}

}  // namespace

void OutputPipe::start_read(std::size_t max_bytes, ReadHandler handler) {
  if (!impl_) {
    detail::complete(std::move(handler), asio::system_executor(), ReadResult(fail("the pipe is closed")));
    return;
  }
  if (auto ready = impl_->take_ready(max_bytes)) {
    detail::complete(std::move(handler), impl_->stream.get_executor(), std::move(*ready));
    return;
  }
  read_more(impl_, max_bytes, std::move(handler));
}

}  // namespace tolvenmarch::process
