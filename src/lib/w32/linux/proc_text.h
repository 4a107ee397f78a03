#pragma once
// Strict readers of the kernel's text files: numbers must be whole and in range, lines and
// fields are bounded by the text they came from. Unknown lines and fields are skipped by the
// callers; a missing or malformed field makes the caller's whole read fail.

#include <array>
#include <cstddef>
#include <cstdint>
#include <optional>
#include <string>
#include <string_view>
#include <vector>

namespace px::w32::proc {

// An unsigned decimal number made of digits only; nothing on overflow or any other character.
std::optional<std::uint64_t> ParseU64(std::string_view s);
// A decimal number with an optional leading '-'.
std::optional<std::int64_t> ParseI64(std::string_view s);
// A hexadecimal number made of hex digits only (no prefix), at most 16 of them.
std::optional<std::uint64_t> ParseHex(std::string_view s);

// Splits a line at runs of blanks (spaces and tabs); no empty fields.
void SplitFields(std::string_view line, std::vector<std::string_view>& out);

// The next field of text from *pos, fields being separated by blanks (spaces, tabs and line
// breaks); advances *pos past it. False at the end of the text.
bool NextField(std::string_view text, std::size_t* pos, std::string_view* field);

// The next line of text starting at *pos (without its '\n'); advances *pos past it. False at
// the end of the text. A last line without '\n' still counts.
bool NextLine(std::string_view text, std::size_t* pos, std::string_view* line);

// The number in the rest of a "key: value [unit]" line (what follows the key): the value and,
// when unit is not empty, that unit, with nothing after them. Nothing otherwise.
std::optional<std::uint64_t> NumberAndUnit(std::string_view rest, std::string_view unit);

// One wanted line of a file of "key value" lines (/proc/meminfo, /proc/<pid>/io) and the
// member of Record its number goes to.
template <class Record>
struct KeyedNumber {
  std::string_view key;
  std::uint64_t Record::*member;
};

// The record filled from the lines of text whose first field is one of the wanted keys:
// value(rest), given the rest of the line after the key, answers its number, or nothing when
// the line is malformed, which fails the whole read. Other lines are skipped; of a key's lines
// the last one counts. Nothing unless every wanted key was found. Allocates nothing.
template <class Record, std::size_t N, class Value>
std::optional<Record> ReadKeyedNumbers(std::string_view text,
                                       const std::array<KeyedNumber<Record>, N>& want,
                                       Value value) {
  Record out;
  std::array<bool, N> seen{};
  std::size_t pos = 0;
  std::string_view line;
  while (NextLine(text, &pos, &line)) {
    std::size_t lpos = 0;
    std::string_view key;
    if (!NextField(line, &lpos, &key)) continue;
    for (std::size_t i = 0; i < N; ++i) {
      if (key != want[i].key) continue;
      const std::optional<std::uint64_t> n = value(line.substr(lpos));
      if (!n) return std::nullopt;
      out.*(want[i].member) = *n;
      seen[i] = true;
    }
  }
  for (bool s : seen) {
    if (!s) return std::nullopt;
  }
  return out;
}

// The lines of a text one at a time, each with its fields as SplitFields gives them:
//   for (FieldLines lines(text); lines.Next();) { const auto& f = lines.Fields(); ... }
// The fields' storage is reused from line to line.
class FieldLines {
 public:
  explicit FieldLines(std::string_view text) : text_(text) {}
  // Moves to the next line; false at the end of the text.
  bool Next() {
    if (!NextLine(text_, &pos_, &line_)) return false;
    SplitFields(line_, fields_);
    return true;
  }
  std::string_view Line() const { return line_; }
  const std::vector<std::string_view>& Fields() const { return fields_; }

 private:
  std::string_view text_;
  std::size_t pos_ = 0;
  std::string_view line_;
  std::vector<std::string_view> fields_;
};

// Reads a whole file into out: from a descriptor kept open between reads (pread from offset
// 0), or by opening a path relative to a directory descriptor. False on any error.
// singleRecord: the file is produced as one record (as /proc/<pid>/stat or /proc/meminfo are),
// so a short read is its end and saves the final empty read; multi-record kernel files may
// answer short reads before their end.
bool PreadAll(int fd, std::string& out, bool singleRecord);
// The same for a file of records (lines) never longer than maxRecord bytes, as the kernel's
// per-device tables are: the kernel fills a read with whole records, so a short read that
// leaves room for more than one more record is the end. Saves the final read, which for these
// files makes the kernel walk every device again to find where the offset falls.
bool PreadRecords(int fd, std::string& out, std::size_t maxRecord);
bool ReadFileAt(int dirfd, const char* path, std::string& out, bool singleRecord);

}  // namespace px::w32::proc
