#include "ossl/ossl.h"

#include <gtest/gtest.h>

#include <fstream>
#include <sstream>

namespace px::ossl {
namespace {

std::string mappedFiles() {
  std::ifstream maps("/proc/self/maps");
  std::stringstream text;
  text << maps.rdbuf();
  return text.str();
}

// This test program does not link OpenSSL itself: the library is mapped by the first Load
// and not before, and every later Load hands out the same table.
TEST(Ossl, LibraryIsMappedAtTheFirstLoadOnly) {
#if defined(__linux__)
  EXPECT_EQ(mappedFiles().find("libssl.so"), std::string::npos);
  EXPECT_EQ(mappedFiles().find("libcrypto.so"), std::string::npos);
#endif
  auto table = Load();
  ASSERT_TRUE(table.ok()) << table.error().Text();
#if defined(__linux__)
  EXPECT_NE(mappedFiles().find("libssl.so"), std::string::npos);
  EXPECT_NE(mappedFiles().find("libcrypto.so"), std::string::npos);
#endif
  auto again = Load();
  ASSERT_TRUE(again.ok());
  EXPECT_EQ(*again, *table);

  // The table reaches working functions: SHA-256 of "abc" (FIPS 180-2, appendix B.1).
  const Functions& f = **table;
  unsigned char out[32];
  unsigned int len = 0;
  ASSERT_EQ(f.EVP_Digest("abc", 3, out, &len, f.EVP_sha256(), nullptr), 1);
  ASSERT_EQ(len, 32u);
  EXPECT_EQ(out[0], 0xba);
  EXPECT_EQ(out[31], 0xad);
}

}  // namespace
}  // namespace px::ossl
