/*
 * Checks the decoders of both wire forms, mostly by encoding observations and reading them back.
 * Malformed frames are made by changing single header or record bytes of a good frame, so each
 * case reaches one particular check. The stream decoder is fed the same bytes in pieces of
 * different sizes and must find the same frames. A randomized test then damages valid frames and
 * verifies that whatever still decodes accounts for all its bytes.
 */
#include "core/aggregator/decoding.h"

#include <gtest/gtest.h>

#include <cstring>
#include <random>
#include <string>
#include <vector>

#include "core/aggregator/frame_encoding.h"
#include "core/aggregator/text_encoding.h"

namespace px::aggregator {
namespace {

using telemetry::Observation;

// Comparing bits instead of doubles is needed because NaN is unequal to itself and -0 equals 0.
std::uint64_t bitsOf(double v) {
  std::uint64_t b;
  std::memcpy(&b, &v, sizeof b);
  return b;
}

// Same observation, values compared bit for bit (NaN, -0).
void expectSame(const std::vector<Observation>& got, const std::vector<Observation>& want) {
  // Stops this helper before the loop could index past the shorter vector. It returns only from
  // the helper, so the calling test goes on.
  ASSERT_EQ(got.size(), want.size());
  for (std::size_t i = 0; i < got.size(); ++i) {
    SCOPED_TRACE(i);
    EXPECT_EQ(got[i].Host, want[i].Host);
    EXPECT_EQ(got[i].Name, want[i].Name);
    EXPECT_EQ(bitsOf(got[i].Value), bitsOf(want[i].Value));
    EXPECT_EQ(got[i].Type, want[i].Type);
    EXPECT_EQ(got[i].Timestamp, want[i].Timestamp);
  }
}

// The observations must share one host and one timestamp and fit the budget. Otherwise the encoder
// packs only the first of them and the count check fails.
std::string frameOf(const std::vector<Observation>& obs) {
  std::string buf;
  EXPECT_EQ(encodeObservationsBinbuf(obs, kStreamFrameBudget, buf), obs.size());
  return buf;
}

// Holds the awkward values: an empty name, -0 and NaN. Host and timestamp are the same throughout,
// so that one frame can carry them all.
const std::vector<Observation> kSample = {
    {42, "os.cpu.util_pml", 532.5, 'g', 1700000000},
    {42, "os.mem.bytes_free", 1024, 'g', 1700000000},
    {42, "", -0.0, 'c', 1700000000},
    {42, "x", std::numeric_limits<double>::quiet_NaN(), 't', 1700000000},
};

TEST(DecodeFrame, ReadsBackWhatWasEncoded) {
  auto got = DecodeFrame(frameOf(kSample));
  ASSERT_TRUE(got.ok()) << got.error().Text();
  expectSame(*got, kSample);
  auto probe = DecodeFrame("");
  ASSERT_TRUE(probe.ok());
  EXPECT_TRUE(probe->empty());
}

TEST(DecodeFrame, RejectsMalformedFrames) {
  // 16 bytes of header, 10 of fixed record fields and 3 of name. The length field is at bytes 0
  // and 1, the count at 2 and 3, and the name length at 25, the last of the fixed record bytes.
  const std::string good = frameOf({{1, "abc", 1, 'g', 2}});  // 29 bytes
  auto withLength = [&](int length) {
    std::string f = good;
    f[0] = static_cast<char>(length >> 8);
    f[1] = static_cast<char>(length);
    return f;
  };
  // Sets only the low byte of the count, which is enough for values below 256 because the high
  // byte is 0 already.
  auto withCount = [&](int count) {
    std::string f = good;
    f[3] = static_cast<char>(count);
    return f;
  };
  auto withNameLength = [&](int n) {
    std::string f = good;
    f[25] = static_cast<char>(n);
    return f;
  };
  struct Case {
    std::string frame, error;
  };
  // Where a frame is cut and its length field is adjusted to match, the length check passes and
  // the record checks are reached. Cut to 28 bytes, 2 are left for a 3-byte name; cut to 20, only
  // 4 follow the header, fewer than the 10 a record needs. With a count of 0 the whole record, 13
  // bytes, is left over.
  const Case cases[] = {
      {good.substr(0, 15), "short frame header: 15 bytes"},
      {withLength(30), "frame length field 30 does not match the 29 bytes received"},
      {good.substr(0, 28), "frame length field 29 does not match the 28 bytes received"},
      {withLength(28).substr(0, 28) + "", "name of record 1 (3 bytes) runs past the end"},
      {withCount(2), "record 2 of 2 runs past the end of the 29-byte frame"},
      {withCount(0), "13 bytes after the last of 0 records"},
      {withNameLength(4), "name of record 1 (4 bytes) runs past the end of the 29-byte frame"},
      {withNameLength(2), "1 bytes after the last of 1 records"},
      {withLength(20).substr(0, 20), "record 1 of 1 runs past the end of the 20-byte frame"},
  };
  for (const Case& c : cases) {
    auto got = DecodeFrame(c.frame);
    ASSERT_FALSE(got.ok()) << c.error;
    EXPECT_NE(got.error().Text().find(c.error), std::string::npos) << got.error().Text();
  }
}

TEST(FrameStreamDecoder, FindsFramesByTheirLengthAcrossAnySplit) {
  const std::vector<Observation> second = {{7, "b", 2, 'd', 3}};
  const std::string stream = frameOf(kSample) + frameOf(second) + frameOf(kSample);
  // Pieces of 1 and 5 bytes split the headers, 16 is exactly one header, and the full size
  // delivers all three frames in a single Feed, so the inner loop has to call Next several times.
  for (std::size_t piece : {std::size_t{1}, std::size_t{5}, std::size_t{16}, stream.size()}) {
    SCOPED_TRACE(piece);
    FrameStreamDecoder d;
    std::vector<std::vector<Observation>> frames;
    for (std::size_t at = 0; at < stream.size(); at += piece) {
      d.Feed(std::string_view(stream).substr(at, piece));
      for (;;) {
        auto next = d.Next();
        ASSERT_TRUE(next.ok()) << next.error().Text();
        if (!*next) break;
        frames.push_back(std::move(**next));
      }
    }
    // No bytes may remain once the last frame has been taken.
    EXPECT_EQ(d.Buffered(), 0u);
    ASSERT_EQ(frames.size(), 3u);
    expectSame(frames[0], kSample);
    expectSame(frames[1], second);
    expectSame(frames[2], kSample);
  }
}

TEST(FrameStreamDecoder, AMalformedFrameBreaksTheStreamForGood) {
  std::string bad = frameOf({{1, "abc", 1, 'g', 2}});
  bad[25] = 9;  // the name claims more bytes than the frame has
  FrameStreamDecoder d;
  // The good frame behind the bad one must not be reached: after the error the decoder no longer
  // trusts any position in the stream.
  d.Feed(bad + frameOf(kSample));
  auto first = d.Next();
  ASSERT_FALSE(first.ok());
  EXPECT_FALSE(d.Next().ok());

  FrameStreamDecoder tiny;
  // The size is passed explicitly because the literal begins with a zero byte and would otherwise
  // be an empty string. The 14 zeros complete a 16-byte header, so the length of 15 is examined at
  // once instead of waiting for more bytes.
  tiny.Feed(std::string("\x00\x0F", 2) + std::string(14, '\0'));
  auto t = tiny.Next();
  ASSERT_FALSE(t.ok());
  EXPECT_EQ(t.error().Text(), "frame length field 15 is shorter than the header");
}

TEST(DecodeTextDatagram, ReadsBackTheLines) {
  auto got = DecodeTextDatagram(
      "42 os.cpu.util_pml 532.5 g\nos.mem.bytes_free 1024 g\n"
      "x 1.5us t\nn NaN g\ni -Inf d\nj +Inf c\nz -0 g");
  ASSERT_TRUE(got.ok()) << got.error().Text();
  const double inf = std::numeric_limits<double>::infinity();
  // The 't' line shows the change of unit, 1.5us to 1500. Lines without a host give host 0, and
  // the last line has no newline.
  expectSame(*got, {{42, "os.cpu.util_pml", 532.5, 'g', 0},
                    {0, "os.mem.bytes_free", 1024, 'g', 0},
                    {0, "x", 1500, 't', 0},
                    {0, "n", std::numeric_limits<double>::quiet_NaN(), 'g', 0},
                    {0, "i", -inf, 'd', 0},
                    {0, "j", inf, 'c', 0},
                    {0, "z", -0.0, 'g', 0}});
  auto probe = DecodeTextDatagram("");
  ASSERT_TRUE(probe.ok());
  EXPECT_TRUE(probe->empty());
}

TEST(DecodeTextDatagram, RejectsMalformedLines) {
  struct Case {
    std::string datagram, error;
  };
  // A blank line in the middle counts as one empty field. The two blanks in "a  g" make three
  // fields with an empty value, so the value is reported and not the field count. The twenty nines
  // exceed the 64-bit range of a host.
  const Case cases[] = {
      {"a 1", "has 2 fields"},
      {"1 2 a 1 g", "has 5 fields"},
      {"a 1 g\n\nb 2 g", "has 1 fields"},
      {"a 1 x", "bad type \"x\""},
      {"a 1 gg", "bad type \"gg\""},
      {"a 1e5 g", "bad value \"1e5\""},
      {"a 1.5 t", "without \"us\""},
      {"a 1,5 g", "bad value \"1,5\""},
      {"a  g", "bad value \"\""},
      {"-1 a 1 g", "bad host \"-1\""},
      {"0 a 1 g", "bad host \"0\""},
      {"99999999999999999999 a 1 g", "bad host"},
  };
  for (const Case& c : cases) {
    auto got = DecodeTextDatagram(c.datagram);
    ASSERT_FALSE(got.ok()) << c.datagram;
    EXPECT_NE(got.error().Text().find(c.error), std::string::npos) << got.error().Text();
  }
}

// Randomized check of the binary decoder: random well-formed frames read back exactly, and
// every mutation of them (flipped bytes, cuts, extensions) either decodes or fails cleanly.
// Run under the address sanitizer, a read out of bounds fails the test.
TEST(DecodeFrame, RandomFramesAndMutations) {
  // The fixed seed makes a failing round repeatable.
  std::mt19937_64 rng(20240601);
  // Gives 0 to n - 1. n must be at least 1, since n - 1 would wrap around for 0.
  auto below = [&](std::uint64_t n) {
    return std::uniform_int_distribution<std::uint64_t>(0, n - 1)(rng);
  };
  int decodedMutants = 0;
  for (int round = 0; round < 1500; ++round) {
    // At most 20 records with names of up to 59 bytes, so a frame is no longer than 16 + 20 x 69 =
    // 1396 bytes and always fits the budget.
    std::vector<Observation> obs(1 + below(20));
    const std::uint64_t host = rng();
    const auto t = static_cast<ts::Ts>(rng());
    for (Observation& o : obs) {
      o.Host = host;
      o.Timestamp = t;
      o.Name.resize(below(60));
      // Names may hold any byte, zeros, blanks and newlines included, because the binary form
      // finds their end by length.
      for (char& c : o.Name) c = static_cast<char>(below(256));
      const std::uint64_t bits = rng();
      std::memcpy(&o.Value, &bits, sizeof bits);
      o.Type = static_cast<std::uint8_t>(below(256));
    }
    std::string frame;
    const std::size_t packed = encodeObservationsBinbuf(obs, kStreamFrameBudget, frame);
    ASSERT_EQ(packed, obs.size());
    auto back = DecodeFrame(frame);
    ASSERT_TRUE(back.ok()) << back.error().Text();
    expectSame(*back, obs);

    for (int m = 0; m < 20; ++m) {
      std::string mutant = frame;
      switch (below(3)) {
        case 0:
          for (std::uint64_t k = 1 + below(4); k > 0; --k) {
            mutant[below(mutant.size())] = static_cast<char>(rng());
          }
          break;
        case 1:
          mutant.resize(below(mutant.size()));
          break;
        default:
          // Adds 0 to 39 copies of one byte; adding none leaves the frame valid.
          mutant.append(below(40), static_cast<char>(rng()));
          break;
      }
      auto got = DecodeFrame(mutant);
      // A mutant cut to nothing decodes as an empty probe and has no header, so the size sum below
      // wouldn't hold for it.
      if (got.ok() && !mutant.empty()) {
        ++decodedMutants;
        std::size_t size = kFrameHeaderSize;
        for (const Observation& o : *got) size += kRecordFixedSize + o.Name.size();
        EXPECT_EQ(size, mutant.size());
      }
      FrameStreamDecoder d;
      d.Feed(mutant);
      d.Feed(frame);
      // No result is expected here, since a damaged length field can make the decoder cut the
      // stream anywhere. The calls only have to stay within the buffer.
      for (int k = 0; k < 4; ++k) {
        auto next = d.Next();
        if (!next.ok() || !*next) break;
      }
    }
  }
  // Byte flips in values, types and names leave valid frames: the mutations did reach decoding.
  EXPECT_GT(decodedMutants, 500);
}

}  // namespace
}  // namespace px::aggregator
