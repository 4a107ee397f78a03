/*
 * Turns XML text into a series of events, one for each call of Next, by moving a single position
 * forward through the input. Next looks at what follows and hands over to text, startTag or
 * endTag, which leave the position just after what they read. The path of open elements grows at a
 * Start and shrinks only in the call after an End, so a caller can still see the closing element.
 * The first failure is kept and ends the scan for good.
 */
#include "awsclient/xml_scanner.h"

#include <cstdint>

#include "base/utf8.h"

namespace px::awsclient {

namespace {

// Deeper than any answer of the services (a ListMetrics page nests six levels).
constexpr std::size_t kMaxDepth = 32;

bool blank(char c) { return c == ' ' || c == '\t' || c == '\r' || c == '\n'; }

// Whatever is not listed here counts as part of a name, bytes above 0x7f included.
bool nameEnd(char c) {
  return blank(c) || c == '/' || c == '>' || c == '=' || c == '<' || c == '"' || c == '\'';
}

}  // namespace

// Only a view is kept, so the caller's bytes must outlive the scanner.
XmlScanner::XmlScanner(std::string_view xml) : xml_(xml) {
  if (xml_.substr(0, 3) == "\xEF\xBB\xBF") at_ = 3;  // a UTF-8 byte order mark
}

// A non-empty failure_ is what makes Next keep returning Failed, so `why` must never be empty. The
// first reason wins.
XmlScanner::Event XmlScanner::fail(std::string why) {
  if (failure_.empty()) failure_ = std::move(why);
  at_ = xml_.size();
  return Event::Failed;
}

XmlScanner::Event XmlScanner::Next() {
  if (!failure_.empty()) return Event::Failed;
  // The closed element is removed only now, so that Path() still ended with it while the caller
  // handled the End.
  if (popBeforeNext_) {
    path_.pop_back();
    popBeforeNext_ = false;
  }
  // The second half of an empty element: "<a/>" gives Start, then End here without reading any
  // input, and the name leaves the path one call later.
  if (endNext_) {
    endNext_ = false;
    popBeforeNext_ = true;
    return Event::End;
  }
  for (;;) {
    if (at_ >= xml_.size()) {
      if (!path_.empty()) return fail("unexpected end inside <" + path_.back() + ">");
      if (!sawRoot_) return fail("no root element");
      return Event::Done;
    }
    std::string_view rest = xml_.substr(at_);
    if (rest[0] != '<') {
      if (auto e = text()) return *e;
      continue;  // blanks between elements
    }
    if (rest.starts_with("<?")) {
      std::size_t end = rest.find("?>");
      if (end == std::string_view::npos) return fail("unterminated processing instruction");
      at_ += end + 2;
      continue;
    }
    if (rest.starts_with("<!--")) {
      // The search starts after the opening "<!--", so its own dashes cannot serve as the end:
      // "<!-->" is still open.
      std::size_t end = rest.find("-->", 4);
      if (end == std::string_view::npos) return fail("unterminated comment");
      at_ += end + 3;
      continue;
    }
    if (rest.starts_with("<![CDATA[")) {
      if (path_.empty()) return fail("CDATA outside the root element");
      std::size_t end = rest.find("]]>", 9);
      if (end == std::string_view::npos) return fail("unterminated CDATA section");
      // Taken as it stands, without decoding: "&amp;" in CDATA stays five characters. The text may
      // be empty or all blanks.
      text_.assign(rest.substr(9, end - 9));
      at_ += end + 3;
      return Event::Text;
    }
    // Must come after the comment and CDATA tests, which also begin with "<!".
    if (rest.starts_with("<!")) return fail("document type declarations are not accepted");
    if (rest.starts_with("</")) return endTag();
    return startTag();
  }
}

// Reads up to the next '<'. A comment or CDATA section inside an element splits its text into
// several Text events, so a caller has to join the pieces.
std::optional<XmlScanner::Event> XmlScanner::text() {
  std::size_t end = xml_.find('<', at_);
  if (end == std::string_view::npos) end = xml_.size();
  std::string_view raw = xml_.substr(at_, end - at_);
  at_ = end;
  bool onlyBlanks = true;
  for (char c : raw) onlyBlanks &= blank(c);
  if (onlyBlanks) return std::nullopt;
  if (path_.empty()) return fail("text outside the root element");
  text_.clear();
  if (!decodeInto(raw)) return Event::Failed;
  return Event::Text;
}

bool XmlScanner::decodeInto(std::string_view raw) {
  for (std::size_t i = 0; i < raw.size();) {
    std::size_t amp = raw.find('&', i);
    if (amp == std::string_view::npos) amp = raw.size();
    text_.append(raw.substr(i, amp - i));
    if (amp == raw.size()) break;
    std::size_t semi = raw.find(';', amp);
    // The longest valid references, "&#x10FFFF;" and "&#1114111;", have their semicolon 9 places
    // after the '&', so the limit leaves room for them.
    if (semi == std::string_view::npos || semi - amp > 10) {
      fail("malformed entity reference");
      return false;
    }
    std::string_view ref = raw.substr(amp + 1, semi - amp - 1);
    i = semi + 1;
    if (ref == "amp") {
      text_ += '&';
    } else if (ref == "lt") {
      text_ += '<';
    } else if (ref == "gt") {
      text_ += '>';
    } else if (ref == "quot") {
      text_ += '"';
    } else if (ref == "apos") {
      text_ += '\'';
    } else if (ref.size() >= 2 && ref[0] == '#') {
      const bool hex = ref[1] == 'x';
      std::string_view digits = ref.substr(hex ? 2 : 1);
      std::uint32_t cp = 0;
      bool ok = !digits.empty();
      for (char c : digits) {
        int d = c >= '0' && c <= '9'          ? c - '0'
                : hex && c >= 'a' && c <= 'f' ? c - 'a' + 10
                : hex && c >= 'A' && c <= 'F' ? c - 'A' + 10
                                              : -1;
        // Checking cp before it is multiplied keeps it from overflowing 32 bits, however many
        // digits follow. For "&#x41;" the steps are 4, then 4 * 16 + 1 = 65, an 'A'.
        if (d < 0 || cp > 0x10FFFF) {
          ok = false;
          break;
        }
        cp = cp * (hex ? 16 : 10) + static_cast<std::uint32_t>(d);
      }
      // The last digit can still push cp past the limit, so it is checked again. Zero and the
      // surrogate range are no characters XML allows.
      if (!ok || cp == 0 || cp > 0x10FFFF || (cp >= 0xD800 && cp <= 0xDFFF)) {
        fail("malformed character reference");
        return false;
      }
      AppendUtf8(text_, cp);
    } else {
      fail("unknown entity &" + std::string(ref) + ";");
      return false;
    }
  }
  return true;
}

// The result is a view into the input and stays valid as at_ moves on. It is empty when no name
// starts here, which callers treat as a fault.
std::string_view XmlScanner::name() {
  std::size_t b = at_;
  while (at_ < xml_.size() && !nameEnd(xml_[at_])) at_++;
  return xml_.substr(b, at_ - b);
}

void XmlScanner::skipBlanks() {
  while (at_ < xml_.size() && blank(xml_[at_])) at_++;
}

XmlScanner::Event XmlScanner::startTag() {
  at_++;  // '<'
  std::string_view n = name();
  if (n.empty()) return fail("malformed start tag");
  if (path_.empty() && sawRoot_) return fail("more than one root element");
  bool empty = false;
  for (;;) {
    skipBlanks();
    if (at_ >= xml_.size()) return fail("unexpected end inside a start tag");
    if (xml_[at_] == '>') {
      at_++;
      break;
    }
    // A '/' without '>' falls through to the attribute code, where name() returns nothing and the
    // tag is refused.
    if (xml_.substr(at_, 2) == "/>") {
      at_ += 2;
      empty = true;
      break;
    }
    // An attribute: name="value" or name='value'; its value is not needed.
    if (name().empty()) return fail("malformed attribute in <" + std::string(n) + ">");
    skipBlanks();
    if (at_ >= xml_.size() || xml_[at_] != '=') return fail("attribute without value");
    at_++;
    skipBlanks();
    if (at_ >= xml_.size() || (xml_[at_] != '"' && xml_[at_] != '\'')) {
      return fail("attribute value without quotes");
    }
    // Looks for the same quote that opened the value, so the other kind may appear inside it.
    std::size_t close = xml_.find(xml_[at_], at_ + 1);
    if (close == std::string_view::npos) return fail("unterminated attribute value");
    if (xml_.substr(at_, close - at_).find('<') != std::string_view::npos) {
      return fail("'<' in an attribute value");
    }
    at_ = close + 1;
  }
  // Checked before the push, so the path never holds more than kMaxDepth names.
  if (path_.size() >= kMaxDepth) return fail("XML nested too deeply");
  path_.emplace_back(n);
  sawRoot_ = true;
  endNext_ = empty;
  return Event::Start;
}

XmlScanner::Event XmlScanner::endTag() {
  at_ += 2;  // "</"
  std::string_view n = name();
  skipBlanks();
  if (at_ >= xml_.size() || xml_[at_] != '>') return fail("malformed end tag");
  at_++;
  // The empty test comes first, as back() on an empty path is undefined; it catches an end tag
  // with nothing open.
  if (path_.empty() || n != path_.back()) {
    return fail("mismatched end tag </" + std::string(n) + ">");
  }
  popBeforeNext_ = true;
  return Event::End;
}

}  // namespace px::awsclient
