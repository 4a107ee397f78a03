#pragma once
// HTTP/1.1 messages over a connection: one request written, one answer read.

#include <functional>
#include <string>
#include <string_view>
#include <vector>

#include "base/error.h"
#include "xnet/conn/conn.h"
#include "xnet/http.h"

namespace px::xnet {

// Writes the request line and the headers in their order, then the body. Content-Length is
// set from the body (for an empty body only with POST, PUT and PATCH); a Content-Length among
// `headers` is dropped.
Error WriteRequest(conn::Conn& c, std::string_view method, std::string_view target,
                   const std::vector<Header>& headers, std::string_view body);

// Largest answer body read unless the request asks for less.
inline constexpr std::size_t kMaxBodyBytes = 64 << 20;

// Informational answers (1xx but 101) passed over before the real one.
inline constexpr int kMaxInformationalAnswers = 5;

// Largest header (status line and fields) of one answer.
inline constexpr std::size_t kMaxHeaderBytes = 64 * 1024;

// Reads one answer, passing over informational ones (100 Continue, 103 Early Hints...).
// `noBody`: the answer has no body whatever its headers say (to HEAD and to CONNECT).
// `onHeader` runs once the final header has arrived. At most `maxAnswerBytes` are read from the
// connection for the whole answer, informational ones included; trailers are read (within that
// bound) and dropped: nothing uses them. A body longer than `maxBody` is refused while it
// arrives. Errors: the connection's own, "EOF" when it ended before the answer, "unexpected
// EOF" when it ended inside it, "malformed HTTP response: ...", "too many 1xx informational
// responses", "answer body larger than N bytes" (an announced body, or chunks, beyond maxBody
// or maxAnswerBytes) and "answer larger than N bytes".
Result<Response> ReadResponse(conn::Conn& c, bool noBody, const std::function<void()>& onHeader,
                              std::size_t maxAnswerBytes = kMaxAnswerBytes,
                              std::size_t maxBody = kMaxBodyBytes);

}  // namespace px::xnet
