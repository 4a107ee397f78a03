/*
 * Pins down the exact output of the text and binary encoders. Text lines are compared as strings
 * and binary frames as hex, so a change of either wire form shows up here. The frame tests also
 * cover how many observations are packed: the encoder takes a run from the front, returns its
 * length and stops at the first one that can't join the frame. A caller continues from that count,
 * which the tests imitate with subspan.
 */
#include <gtest/gtest.h>

#include <charconv>
#include <cmath>
#include <limits>
#include <string>
#include <vector>

#include "base/panic.h"
#include "core/aggregator/frame_encoding.h"
#include "core/aggregator/text_encoding.h"

namespace px::aggregator {
namespace {

using telemetry::Observation;

// The casts matter where char is signed: a byte such as 0xF0 would otherwise give a negative index
// into digits.
std::string hex(std::string_view bytes) {
  static const char digits[] = "0123456789ABCDEF";
  std::string out;
  for (const char c : bytes) {
    if (!out.empty()) out.push_back(' ');
    out.push_back(digits[static_cast<std::uint8_t>(c) >> 4]);
    out.push_back(digits[static_cast<std::uint8_t>(c) & 15]);
  }
  return out;
}

std::string line(const Observation& o) {
  std::string buf;
  return encodeObservation(o, buf);
}

TEST(TextEncoding, Lines) {
  struct Case {
    Observation o;
    std::string want;
  };
  // A host of 0 is left out of the line, and a timestamp never appears, as the case with timestamp
  // 9 shows. A 't' value is divided by 1000 and marked "us", so 1500 is written as 1.5us.
  const Case cases[] = {
      {{42, "os.cpu.util_pml", 532.5, 'g', 0}, "42 os.cpu.util_pml 532.5 g"},
      {{0, "os.mem.bytes_free", 1024, 'g', 0}, "os.mem.bytes_free 1024 g"},
      {{0, "x", 1500, 't', 0}, "x 1.5us t"},
      {{0, "x", 0, 't', 0}, "x 0us t"},
      {{18446744073709551615u, "os.netstat.tcp.activeopens", 7, 'd', 9},
       "18446744073709551615 os.netstat.tcp.activeopens 7 d"},
      {{1, "agents.px_hoststat.metrics_sent.count", 3, 'c', 0},
       "1 agents.px_hoststat.metrics_sent.count 3 c"},
  };
  for (const Case& c : cases) EXPECT_EQ(line(c.o), c.want);
}

TEST(TextEncoding, ValuesAreShortestDecimalsWithoutExponent) {
  const double inf = std::numeric_limits<double>::infinity();
  struct Case {
    double v;
    std::string want;
  };
  // The digits are the fewest that read back as the same double, and zeros fill the remaining
  // places. 123456789012345678 therefore ends in 680.
  const Case cases[] = {
      {1, "1"},
      {0.25, "0.25"},
      {0.1, "0.1"},
      {-3.75, "-3.75"},
      {1e21, "1000000000000000000000"},
      {1.5e-7, "0.00000015"},
      {123456789012345678.0, "123456789012345680"},
      {0, "0"},
      {-0.0, "-0"},
      {std::nan(""), "NaN"},
      {inf, "+Inf"},
      {-inf, "-Inf"},
  };
  for (const Case& c : cases) {
    std::string buf;
    appendDecimal(buf, c.v);
    EXPECT_EQ(buf, c.want);
  }
  // The extremes still read back exactly.
  for (const double v :
       {std::numeric_limits<double>::max(), std::numeric_limits<double>::denorm_min(), -0.1 / 3}) {
    // The largest double needs 309 digits and the smallest 324 decimal places, so the output can
    // be far longer than an ordinary number.
    std::string buf;
    appendDecimal(buf, v);
    EXPECT_EQ(buf.find('e'), std::string::npos);
    double back = 0;
    std::from_chars(buf.data(), buf.data() + buf.size(), back);
    EXPECT_EQ(back, v) << buf;
  }
}

TEST(TextEncoding, AppendsToTheBuffer) {
  std::string buf = "earlier\n";
  encodeObservation({0, "a", 1, 'g', 0}, buf);
  // Earlier text stays in the buffer, and no newline follows the line; separating lines is up to
  // the caller.
  EXPECT_EQ(buf, "earlier\na 1 g");
}

TEST(TextEncoding, OtherTypeLettersAreProgrammingErrors) {
  // The letters are case-sensitive: 'G' and 'C' are refused although 'g' and 'c' are valid.
  for (const char type : {'x', 'G', 'C'}) {
    try {
      (void)line({0, "a", 1, static_cast<std::uint8_t>(type), 0});
      FAIL() << "no panic for " << int(type);
    } catch (const Panic& p) {
      EXPECT_EQ(std::string(p.what()), std::string("unimplemented type") + type);
    }
  }
}

TEST(FrameEncoding, OneRecordFrame) {
  const std::vector<Observation> obs = {{1, "a", 1.0, 'g', 2}};
  std::string buf;
  ASSERT_EQ(encodeObservationsBinbuf(obs, kPacketFrameBudget, buf), 1u);
  // The length 00 1B is 27, that is 16 + 10 + 1. Then come the count, the 8-byte host, the 4-byte
  // timestamp, 1.0 as its eight bytes, the type 'g', the name length and the name.
  EXPECT_EQ(hex(buf),
            "00 1B 00 01 00 00 00 00 00 00 00 01 00 00 00 02 "
            "3F F0 00 00 00 00 00 00 67 01 61");
}

TEST(FrameEncoding, PacksWhatFitsTheBudget) {
  const std::string name40(40, 'n');
  struct Case {
    std::size_t names;
    std::size_t nameLength;
    std::size_t budget;
    std::size_t packed;
  };
  // A record here takes 10 bytes and its name. The last case needs 16 + 50 = 66 bytes and has 65,
  // so nothing is packed.
  const Case cases[] = {
      {12, 40, kPacketFrameBudget, 9},     // 16 + 9 x 50 = 466; a tenth would make 516
      {3, 40, 116, 2},                     // exactly full: 16 + 2 x 50
      {3, 40, 115, 1},                     // one byte short of two
      {200, 20, kStreamFrameBudget, 200},  // everything fits
      {1, 40, 65, 0},                      // not even one
  };
  for (const Case& c : cases) {
    SCOPED_TRACE(c.budget);
    std::vector<Observation> obs(c.names,
                                 Observation{7, std::string(c.nameLength, 'n'), 1, 'g', 9});
    std::string buf = "untouched";
    const std::size_t n = encodeObservationsBinbuf(obs, c.budget, buf);
    EXPECT_EQ(n, c.packed);
    if (n == 0) {
      EXPECT_EQ(buf, "untouched");
      continue;
    }
    // The exact size shows that a packed frame replaces the old content of the buffer, unlike the
    // text encoder, which appends.
    EXPECT_EQ(buf.size(), kFrameHeaderSize + n * (kRecordFixedSize + c.nameLength));
    EXPECT_LE(buf.size(), c.budget);
    EXPECT_EQ(static_cast<std::uint8_t>(buf[0]) * 256 + static_cast<std::uint8_t>(buf[1]),
              static_cast<int>(buf.size()));
    // The low byte of the count is enough, since no case packs more than 200.
    EXPECT_EQ(static_cast<std::uint8_t>(buf[3]), n);
  }
}

TEST(FrameEncoding, StopsBeforeANameTooLongForItsLengthByte) {
  std::vector<Observation> obs = {{1, std::string(255, 'a'), 1, 'g', 2},
                                  {1, std::string(256, 'b'), 2, 'g', 2},
                                  {1, "c", 3, 'g', 2}};
  std::string buf;
  // The short "c" behind the 256-byte name isn't packed either. Skipping the long name would make
  // the returned count useless as the position to continue from.
  EXPECT_EQ(encodeObservationsBinbuf(obs, kStreamFrameBudget, buf), 1u);
  EXPECT_EQ(buf.size(), 16u + 10 + 255);
  EXPECT_EQ(static_cast<std::uint8_t>(buf[16 + 9]), 255);
  buf = "untouched";
  // With the long name in front nothing can be packed, and the buffer must stay as it was.
  EXPECT_EQ(encodeObservationsBinbuf(std::span(obs).subspan(1), kStreamFrameBudget, buf), 0u);
  EXPECT_EQ(buf, "untouched");
}

TEST(FrameEncoding, StopsWhereHostOrSecondChanges) {
  const std::vector<Observation> obs = {
      {1, "a", 1, 'g', 2}, {1, "b", 1, 'g', 2}, {1, "c", 1, 'g', 3}, {2, "d", 1, 'g', 3}};
  std::string buf;
  // The header has room for one host and one timestamp. "c" has another timestamp than "b", and
  // "d" another host than "c", so these four need three frames.
  EXPECT_EQ(encodeObservationsBinbuf(obs, kStreamFrameBudget, buf), 2u);
  EXPECT_EQ(encodeObservationsBinbuf(std::span(obs).subspan(2), kStreamFrameBudget, buf), 1u);
  EXPECT_EQ(encodeObservationsBinbuf({}, kStreamFrameBudget, buf), 0u);
}

TEST(FrameEncoding, BigEndianAppenders) {
  std::string buf;
  appendUint32be(buf, 0x01020304);
  appendUint64be(buf, 0x0A0B0C0D0E0F1011);
  appendUint16be(buf, 0xFEDC);
  // The appenders add to the buffer in the order of the calls, with the highest byte of each
  // number first.
  EXPECT_EQ(hex(buf), "01 02 03 04 0A 0B 0C 0D 0E 0F 10 11 FE DC");
}

}  // namespace
}  // namespace px::aggregator
