#include "api-client/json_writer.h"

#include <charconv>
#include <cmath>

#include "base/format.h"
#include "base/utf8.h"

namespace px::api_client {
namespace {

constexpr char kHex[] = "0123456789abcdef";

void appendUnicodeEscape(std::string& out, unsigned code) {
  out += "\\u";
  out += kHex[(code >> 12) & 0xF];
  out += kHex[(code >> 8) & 0xF];
  out += kHex[(code >> 4) & 0xF];
  out += kHex[code & 0xF];
}

void appendQuoted(std::string& out, std::string_view s) {
  out += '"';
  std::size_t i = 0;
  while (i < s.size()) {
    unsigned char c = static_cast<unsigned char>(s[i]);
    if (c < 0x80) {
      switch (c) {
        case '"':
          out += "\\\"";
          break;
        case '\\':
          out += "\\\\";
          break;
        case '\n':
          out += "\\n";
          break;
        case '\r':
          out += "\\r";
          break;
        case '\t':
          out += "\\t";
          break;
        case '<':
        case '>':
        case '&':
          appendUnicodeEscape(out, c);
          break;
        default:
          if (c < 0x20) {
            appendUnicodeEscape(out, c);
          } else {
            out += static_cast<char>(c);
          }
      }
      ++i;
      continue;
    }
    const Utf8Sequence seq = DecodeUtf8(s.substr(i));
    if (seq.length == 0) {
      out += "\\ufffd";
      ++i;
      continue;
    }
    // U+2028 and U+2029 end lines in JavaScript, so they are escaped like the HTML characters.
    if (seq.codePoint == 0x2028 || seq.codePoint == 0x2029) {
      appendUnicodeEscape(out, seq.codePoint);
    } else {
      out += s.substr(i, seq.length);
    }
    i += seq.length;
  }
  out += '"';
}

template <class Integer>
void appendInteger(std::string& out, Integer v) {
  char buf[24];
  auto r = std::to_chars(buf, buf + sizeof buf, v);
  out.append(buf, r.ptr);
}

// Shortest text that reads back as v: plain decimals between 1e-6 and 1e21, exponent form
// ("1e-7", "1e+21") outside.
void appendFloat(std::string& out, double v) {
  char buf[400];
  double a = std::fabs(v);
  // Zero is below 1e-6 but must stay "0", not "0e+00".
  bool exponent = a != 0 && (a < 1e-6 || a >= 1e21);
  auto r = std::to_chars(buf, buf + sizeof buf, v,
                         exponent ? std::chars_format::scientific : std::chars_format::fixed);
  std::string_view text(buf, static_cast<std::size_t>(r.ptr - buf));
  if (exponent) {
    // Two-digit negative exponents lose their leading zero: 1e-07 becomes 1e-7.
    std::size_t e = text.find("e-0");
    if (e != std::string_view::npos) {
      out.append(text.substr(0, e + 2));
      out.append(text.substr(e + 3));
      return;
    }
  }
  out.append(text);
}

}  // namespace

// Directly after a key or an opening bracket the flag is false, so the value follows without a
// comma.
void JsonWriter::beforeValue() {
  if (needComma_) out_ += ',';
  needComma_ = true;
}

void JsonWriter::open(char bracket) {
  beforeValue();
  out_ += bracket;
  needComma_ = false;
}

void JsonWriter::close(char bracket) {
  out_ += bracket;
  needComma_ = true;
}

void JsonWriter::BeginObject() { open('{'); }
void JsonWriter::EndObject() { close('}'); }
void JsonWriter::BeginArray() { open('['); }
void JsonWriter::EndArray() { close(']'); }

void JsonWriter::Key(std::string_view name) {
  if (needComma_) out_ += ',';
  appendQuoted(out_, name);
  out_ += ':';
  // The colon already separates the value from its name.
  needComma_ = false;
}

void JsonWriter::String(std::string_view s) {
  beforeValue();
  appendQuoted(out_, s);
}

void JsonWriter::Int(std::int64_t v) {
  beforeValue();
  appendInteger(out_, v);
}

void JsonWriter::Uint(std::uint64_t v) {
  beforeValue();
  appendInteger(out_, v);
}

void JsonWriter::Float(double v) {
  beforeValue();
  if (!std::isfinite(v)) {
    if (err_.ok()) err_ = Errorf("json: unsupported value: %s", FormatFloat(v));
    out_ += "null";
    return;
  }
  appendFloat(out_, v);
}

void JsonWriter::Bool(bool v) {
  beforeValue();
  out_ += v ? "true" : "false";
}

void JsonWriter::Null() {
  beforeValue();
  out_ += "null";
}

Result<std::string> JsonWriter::Finish() && {
  if (!err_.ok()) return err_;
  return std::move(out_);
}

Result<std::string> WriteJson(const JsonBody& body) {
  JsonWriter w;
  body(w);
  return std::move(w).Finish();
}

}  // namespace px::api_client
