#pragma once
// Internal to xnet's .cpp files: a Conn seen as an Asio synchronous stream, so that
// asio::ssl and Beast run over connections opened by our own dialers.

#include <algorithm>
#include <boost/asio/buffer.hpp>
#include <boost/asio/error.hpp>
#include <boost/asio/io_context.hpp>
#include <boost/system/error_code.hpp>
#include <boost/system/system_error.hpp>
#include <limits>
#include <span>
#include <string>
#include <utility>  // before Asio with C++20 and Boost 1.74
#include <vector>

#include "xnet/conn/conn.h"

namespace px::xnet::detail {

// An io_context that is never run: asio::ssl::stream wants an executor even for
// synchronous use.
boost::asio::io_context& IdleContext();

class ConnStream {
 public:
  using executor_type = boost::asio::io_context::executor_type;
  using lowest_layer_type = ConnStream;

  explicit ConnStream(conn::Conn* c) : conn_(c) {}

  lowest_layer_type& lowest_layer() { return *this; }
  const lowest_layer_type& lowest_layer() const { return *this; }
  executor_type get_executor() { return IdleContext().get_executor(); }

  template <class MutableBuffers>
  std::size_t read_some(const MutableBuffers& buffers, boost::system::error_code& ec) {
    ec = {};
    for (auto it = boost::asio::buffer_sequence_begin(buffers);
         it != boost::asio::buffer_sequence_end(buffers); ++it) {
      boost::asio::mutable_buffer b = *it;
      if (b.size() == 0) continue;
      if (readBudget_ == 0) {
        overBudget_ = true;
        ec = boost::asio::error::message_size;
        return 0;
      }
      const std::size_t want = std::min(b.size(), readBudget_);
      auto r = conn_->Read(std::span<char>(static_cast<char*>(b.data()), want));
      if (!r.ok()) return fail(r.error(), ec);
      if (*r == 0) ec = boost::asio::error::eof;
      readBudget_ -= *r;
      return *r;
    }
    return 0;
  }

  // Writes the whole sequence as one piece, so that a header and its body leave together.
  template <class ConstBuffers>
  std::size_t write_some(const ConstBuffers& buffers, boost::system::error_code& ec) {
    ec = {};
    std::size_t total = boost::asio::buffer_size(buffers);
    if (total == 0) return 0;
    std::span<const char> data;
    auto first = *boost::asio::buffer_sequence_begin(buffers);
    if (boost::asio::const_buffer(first).size() == total) {
      boost::asio::const_buffer b = first;
      data = std::span<const char>(static_cast<const char*>(b.data()), b.size());
    } else {
      gather_.resize(total);
      boost::asio::buffer_copy(boost::asio::buffer(gather_), buffers);
      data = std::span<const char>(gather_.data(), gather_.size());
    }
    auto r = conn_->Write(data);
    if (!r.ok()) return fail(r.error(), ec);
    return *r;
  }

  template <class MutableBuffers>
  std::size_t read_some(const MutableBuffers& buffers) {
    boost::system::error_code ec;
    std::size_t n = read_some(buffers, ec);
    if (ec) throw boost::system::system_error(ec);
    return n;
  }

  template <class ConstBuffers>
  std::size_t write_some(const ConstBuffers& buffers) {
    boost::system::error_code ec;
    std::size_t n = write_some(buffers, ec);
    if (ec) throw boost::system::system_error(ec);
    return n;
  }

  // At most `n` more bytes are read through this stream; a read after they are spent fails
  // (OverBudget() then tells so), whatever the connection still holds.
  void LimitReads(std::size_t n) { readBudget_ = n; }
  bool OverBudget() const { return overBudget_; }

  // The connection's own text of the last failure, empty when the last call did not fail in
  // the connection (an end of stream, or a failure above it).
  const std::string& LastError() const { return lastError_; }

 private:
  std::size_t fail(const Error& e, boost::system::error_code& ec) {
    lastError_ = e.Text();
    ec = conn::IsTimeout(e) ? boost::asio::error::timed_out : boost::asio::error::broken_pipe;
    return 0;
  }

  conn::Conn* conn_;
  std::string lastError_;
  std::vector<char> gather_;
  std::size_t readBudget_ = std::numeric_limits<std::size_t>::max();
  bool overBudget_ = false;
};

}  // namespace px::xnet::detail
