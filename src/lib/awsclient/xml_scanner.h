#pragma once
// A forward-only reader of the XML that the AWS services answer with: elements (attributes
// are checked and passed over), text with its character and entity references decoded,
// CDATA, comments and processing instructions. Document type declarations are refused, and
// so is nesting deeper than any answer has. No tree is built: what it holds at any time is the
// path of open elements and the current piece of text.

#include <optional>
#include <string>
#include <string_view>
#include <vector>

namespace px::awsclient {

class XmlScanner {
 public:
  enum class Event { Start, End, Text, Done, Failed };

  explicit XmlScanner(std::string_view xml);

  // The next event; Done once the root element has closed and only blanks, comments and
  // processing instructions follow; Failed (for good) at the first fault.
  Event Next();
  // Names of the open elements, the root first. At Start it ends with the element just
  // opened, at End with the one closing.
  const std::vector<std::string>& Path() const { return path_; }
  // The decoded text of the last Text event (never only blanks outside CDATA).
  const std::string& Text() const { return text_; }
  const std::string& Failure() const { return failure_; }

 private:
  Event fail(std::string why);
  std::optional<Event> text();  // nullopt: only blanks
  Event startTag();
  Event endTag();
  std::string_view name();
  void skipBlanks();
  bool decodeInto(std::string_view raw);

  std::string_view xml_;
  std::size_t at_ = 0;
  std::vector<std::string> path_;
  std::string text_;
  std::string failure_;
  bool sawRoot_ = false;
  bool popBeforeNext_ = false;  // the last event was an End
  bool endNext_ = false;        // the last event was the Start of an empty element <a/>
};

}  // namespace px::awsclient
