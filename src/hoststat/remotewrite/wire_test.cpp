/*
 * Checks the hand-written wire encoder in three ways: against bytes worked out by hand, through
 * the decoder, and through Snappy compression and back. A test encodes the labels into one string,
 * then passes it with the samples to AppendTimeSeries, which adds a series to the end of the
 * request. EncodeLabels clears its output first while AppendTimeSeries does not, so a label string
 * can be reused between series but a request string grows. The last test feeds cut and malformed
 * input to the decoder and the decompressor, which must report an error.
 */
#include "hoststat/remotewrite/wire.h"

#include <gtest/gtest.h>

#include <cmath>
#include <limits>

#include "hoststat/remotewrite/compress.h"
#include "hoststat/remotewrite/decode.h"

namespace px::remotewrite {
namespace {

// Bytes are read as unsigned char: with a signed char, 0xe8 would be negative and the shift would
// give a negative index into the digits. As it is, 0xe8 gives d[14] and d[8], "e8".
std::string hex(std::string_view b) {
  static const char* d = "0123456789abcdef";
  std::string out;
  for (unsigned char c : b) {
    out.push_back(d[c >> 4]);
    out.push_back(d[c & 15]);
  }
  return out;
}

// One series, checked by hand against the protocol-buffer encoding:
//   0a 3f                                      WriteRequest.timeseries, 63 bytes
//     0a 0e  0a 08 "__name__" 12 02 "up"       Label, 14 bytes
//     0a 0d  0a 07 "host_id" 12 02 "42"        Label, 13 bytes
//     12 0c  09 <1.5, little-endian> 10 e8 07  Sample 1.5 at 1000 ms (1000 = 0x68 + 7 << 7)
//     12 10  09 <-2, little-endian> 10 80 80 b3 c1 9c 33
//                                              Sample -2 at 1760000000000 ms
TEST(WireTest, OneSeriesMatchesHandEncodedBytes) {
  // The caller passes no "__name__"; EncodeLabels adds it from the family, which is why two Label
  // fields come out.
  const prom::Label labels[] = {{"host_id", "42"}};
  std::string encodedLabels;
  EncodeLabels("up", labels, encodedLabels);
  // The struct holds the timestamp first, but the wire has the value first (field 1), then the
  // timestamp (field 2). The series length counts each field with its two bytes of tag and length:
  // 16 + 15 + 14 + 18 = 63 = 0x3f.
  const SampleValue samples[] = {{1000, 1.5}, {1760000000000, -2}};
  std::string out;
  AppendTimeSeries(out, encodedLabels, samples);
  EXPECT_EQ(hex(out),
            "0a3f"
            "0a0e"
            "0a08"
            "5f5f6e616d655f5f"
            "1202"
            "7570"
            "0a0d"
            "0a07"
            "686f73745f6964"
            "1202"
            "3432"
            "120c"
            "09"
            "000000000000f83f"
            "10"
            "e807"
            "1210"
            "09"
            "00000000000000c0"
            "10"
            "8080b3c19c33");
}

TEST(WireTest, NameLabelTakesItsPlaceInByteOrder) {
  struct Case {
    std::vector<prom::Label> labels;
    std::vector<std::string> names;  // as encoded
  };
  // The first case never enters the encoder's loop, so the name is written by the fallback after
  // it. In the third, 'Z' (0x5a) sorts before '_' (0x5f), and '_' before the small letters.
  const Case cases[] = {
      {{}, {"__name__"}},
      {{{"disk", "sda"}, {"host_id", "1"}}, {"__name__", "disk", "host_id"}},
      // Unsorted input is sorted; a capital letter sorts before '_'.
      {{{"host_id", "1"}, {"Zone", "a"}, {"disk", "sda"}}, {"Zone", "__name__", "disk", "host_id"}},
      // A label named like the family's own is replaced by the family; empty values are absent.
      {{{"__name__", "other"}, {"empty", ""}, {"x", "1"}}, {"__name__", "x"}},
  };
  for (const Case& c : cases) {
    // Declared inside the loop because AppendTimeSeries appends: a request kept from the case
    // before would decode to more than one series.
    std::string labels, request;
    EncodeLabels("fam", c.labels, labels);
    // A series without samples is still a complete TimeSeries field, so labels can be tested
    // alone.
    AppendTimeSeries(request, labels, {});
    auto decoded = DecodeWriteRequest(request);
    ASSERT_TRUE(decoded.ok()) << decoded.error().Text();
    ASSERT_EQ(decoded->size(), 1u);
    std::vector<std::string> names;
    for (const prom::Label& l : (*decoded)[0].labels) {
      names.push_back(l.name);
      // The names alone can't tell whose "__name__" was kept; the value shows that the family won
      // over the caller's "other".
      if (l.name == "__name__") {
        EXPECT_EQ(l.value, "fam");
      }
    }
    EXPECT_EQ(names, c.names);
  }
}

TEST(WireTest, RoundTripThroughSnappy) {
  std::string request;
  std::string labels;
  // These values need more than a plain comparison: -0.0 equals 0, and NaN does not equal itself.
  // The checks below therefore use signbit and isnan as well.
  const double values[] = {0, -0.0, 1e300, std::numeric_limits<double>::infinity(),
                           std::numeric_limits<double>::quiet_NaN()};
  for (int s = 0; s < 50; ++s) {
    const prom::Label l[] = {{"host_id", "4242"}, {"program", "p" + std::to_string(s)}};
    EncodeLabels("os_ps_resident_bytes", l, labels);
    std::vector<SampleValue> samples;
    for (int i = 0; i < 5; ++i) {
      // The index starts at s and wraps, so each series carries all five values in a different
      // rotation: series 3 has infinity, NaN, 0, -0.0, 1e300. A sample decoded out of order would
      // show up.
      samples.push_back({1767312000000 + 1000 * i, values[(s + i) % 5]});
    }
    AppendTimeSeries(request, labels, samples);
  }
  std::string compressed;
  CompressBlock(request, compressed);
  EXPECT_LT(compressed.size(), request.size() / 2);  // the repeated label names compress
  auto raw = UncompressBlock(compressed);
  ASSERT_TRUE(raw.ok());
  ASSERT_EQ(*raw, request);
  auto decoded = DecodeWriteRequest(*raw);
  ASSERT_TRUE(decoded.ok()) << decoded.error().Text();
  ASSERT_EQ(decoded->size(), 50u);
  for (int s = 0; s < 50; ++s) {
    const DecodedSeries& d = (*decoded)[s];
    // Three labels from two: the encoder adds "__name__", which sorts first, then "host_id" and
    // "program". Index 2 is therefore the program.
    ASSERT_EQ(d.labels.size(), 3u);
    EXPECT_EQ(d.labels[2].value, "p" + std::to_string(s));
    ASSERT_EQ(d.samples.size(), 5u);
    for (int i = 0; i < 5; ++i) {
      EXPECT_EQ(d.samples[i].timestampMs, 1767312000000 + 1000 * i);
      const double want = values[(s + i) % 5];
      if (std::isnan(want)) {
        EXPECT_TRUE(std::isnan(d.samples[i].value));
      } else {
        EXPECT_EQ(d.samples[i].value, want);
        EXPECT_EQ(std::signbit(d.samples[i].value), std::signbit(want));
      }
    }
  }
}

TEST(WireTest, DecoderRefusesMalformedRequests) {
  std::string labels, good;
  const prom::Label l[] = {{"host_id", "1"}};
  EncodeLabels("up", l, labels);
  const SampleValue s[] = {{1000, 1}};
  AppendTimeSeries(good, labels, s);
  ASSERT_TRUE(DecodeWriteRequest(good).ok());
  // The request is one length-delimited field, so each shorter prefix has either no complete
  // length or fewer bytes than the length announces. The cuts start at 1 because zero bytes are a
  // valid message with no series.
  for (std::size_t cut = 1; cut < good.size(); ++cut) {
    EXPECT_FALSE(DecodeWriteRequest(good.substr(0, cut)).ok()) << "cut at " << cut;
  }
  // Tag 0x0d is field 1 with wire type 5, where a series needs type 2. The explicit length 5 keeps
  // the zero bytes, at which a plain C string would end.
  EXPECT_FALSE(DecodeWriteRequest(std::string("\x0d\x00\x00\x00\x00", 5)).ok());  // fixed32 series
  // A Snappy block starts with its uncompressed length as a varint; these five bytes announce
  // 4294967295, far more than the few bytes after them can produce.
  EXPECT_FALSE(UncompressBlock("\xff\xff\xff\xff\x0f garbage").ok());
}

}  // namespace
}  // namespace px::remotewrite
