#include "ossl/ossl.h"

#include <gtest/gtest.h>

#include <cstring>
#include <fstream>
#include <sstream>

#include "testing/base/read_file.h"

namespace px::ossl {
namespace {

std::string mappedFiles() { return px::testing::ReadFile("/proc/self/maps"); }

// This test program does not link OpenSSL itself: the library is mapped by the first Load
// and not before, and every later Load hands out the same table, whose functions work.
TEST(Ossl, LibraryIsMappedAtTheFirstLoadOnly) {
  EXPECT_EQ(mappedFiles().find("libssl.so"), std::string::npos);
  EXPECT_EQ(mappedFiles().find("libcrypto.so"), std::string::npos);
  auto table = Load();
  ASSERT_TRUE(table.ok()) << table.error().Text();
  EXPECT_NE(mappedFiles().find("libssl.so"), std::string::npos);
  EXPECT_NE(mappedFiles().find("libcrypto.so"), std::string::npos);
  auto again = Load();
  ASSERT_TRUE(again.ok());
  EXPECT_EQ(*again, *table);

  // The table reaches working functions: SHA-256 of "abc" (FIPS 180-2, appendix B.1).
  const Functions& f = **table;
  unsigned char out[32];
  unsigned int len = 0;
  ASSERT_EQ(f.EVP_Digest("abc", 3, out, &len, f.EVP_sha256(), nullptr), 1);
  ASSERT_EQ(len, 32u);
  const unsigned char want[32] = {0xba, 0x78, 0x16, 0xbf, 0x8f, 0x01, 0xcf, 0xea, 0x41, 0x41, 0x40,
                                  0xde, 0x5d, 0xae, 0x22, 0x23, 0xb0, 0x03, 0x61, 0xa3, 0x96, 0x17,
                                  0x7a, 0x9c, 0xb4, 0x10, 0xff, 0x61, 0xf2, 0x00, 0x15, 0xad};
  EXPECT_EQ(std::memcmp(out, want, sizeof want), 0);
}

}  // namespace
}  // namespace px::ossl
