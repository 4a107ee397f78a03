/*
 * Checks the hex encoder, the digests and the random source through the public header alone, so
 * the same cases apply to whichever back-end is built in. Digests are compared as hex text and so
 * rely on Hex, which has its own test. Random bytes have no expected value, so their test looks at
 * sizes and repeats instead.
 */
#include "crypto/crypto.h"

#include <gtest/gtest.h>

#include <set>

namespace px::crypto {
namespace {

TEST(Hex, LowerCaseTwoDigitsPerByte) {
  // 0x0f must keep its leading zero: a lone f would shorten the text and make byte boundaries
  // ambiguous.
  const std::uint8_t bytes[] = {0x00, 0x0f, 0xa0, 0xff};
  EXPECT_EQ(Hex(bytes), "000fa0ff");
  EXPECT_EQ(Hex({}), "");
}

// MD5 padding adds at least 9 bytes, a marker and an 8-byte length, to fill 64-byte blocks. So 55
// bytes still fit one block (55 + 9 = 64) and 56 need a second; likewise 119 fill two and 120 need
// a third.
TEST(Md5, KnownVectors) {
  struct Case {
    std::string in, want;
  } cases[] = {
      {"", "d41d8cd98f00b204e9800998ecf8427e"},
      {"abc", "900150983cd24fb0d6963f7d28e17f72"},
      {"message digest", "f96b697d7cb7938d525a2f31aaf161d0"},
      {"1234567890123456789012345678901234567890123456789012345678901234567890123456789"
       "0",
       "57edf4a22be3c955ac49da2e2107b67a"},
      // Bytes, not text: the big-endian second 120.
      {std::string("\x00\x00\x00\x78", 4), "f3964cb6bc35ab6cd0ab3554a468f996"},
      // Around the block size and the room the length needs in the last block.
      {std::string(55, 'a'), "ef1772b6dff9a122358552954ad0df65"},
      {std::string(56, 'a'), "3b0c8ac703f828b04c6c197006d17218"},
      {std::string(63, 'a'), "b06521f39153d618550606be297466d5"},
      {std::string(64, 'a'), "014842d480b571495a4a0363793f7367"},
      {std::string(65, 'a'), "c743a45e0d2e6a95cb859adae0248435"},
      {std::string(119, 'a'), "8a7bd0732ed6a28ce75f6dabc90e1613"},
      {std::string(120, 'a'), "5f61c0ccad4cac44c75ff505e1f1e537"},
  };
  // The input is printed as hex because one case holds zero bytes.
  for (const Case& c : cases) EXPECT_EQ(Hex(Md5(c.in)), c.want) << Hex(Bytes(c.in));
}

// The third message is 56 bytes long, so its padding spills into a second block.
TEST(Sha256, KnownVectors) {
  struct Case {
    std::string in, want;
  } cases[] = {
      {"", "e3b0c44298fc1c149afbf4c8996fb92427ae41e4649b934ca495991b7852b855"},
      {"abc", "ba7816bf8f01cfea414140de5dae2223b00361a396177a9cb410ff61f20015ad"},
      {"abcdbcdecdefdefgefghfghighijhijkijkljklmklmnlmnomnopnopq",
       "248d6a61d20638b8e5c026930c3e6039a33ce45964ff2167f6ecedd419db06c1"},
  };
  for (const Case& c : cases) EXPECT_EQ(Hex(Sha256(c.in)), c.want) << c.in;
}

TEST(HmacSha256, KnownVectors) {
  struct Case {
    std::string key, data, want;
  } cases[] = {
      {std::string(20, '\x0b'), "Hi There",
       "b0344c61d8db38535ca8afceaf0bf12b881dc200c9833da726e9376c2e32cff7"},
      {"Jefe", "what do ya want for nothing?",
       "5bdcc146bf60754e6a042426089575c75a003f089d2739839dec58b964ec3843"},
      // A key longer than the block is hashed first.
      {std::string(131, '\xaa'), "Test Using Larger Than Block-Size Key - Hash Key First",
       "60e431591ee0b67f0d8a26aacbf5b77f8e0bc6213728c5140546040f0ee37f54"},
      // An empty key is a valid key, not a missing one.
      {"", "", "b613679a0814d9ec772f95d778c35fc5ff1697c493715653c6c712144292c5ad"},
  };
  for (const Case& c : cases) EXPECT_EQ(Hex(HmacSha256(c.key, c.data)), c.want) << c.data;
}

TEST(RandomBytes, SizesAndVariety) {
  for (std::size_t n : {0u, 1u, 16u, 4096u}) {
    auto r = RandomBytes(n);
    // Stops the test here on failure, since the next line reads the value, which a failed result
    // does not have.
    ASSERT_TRUE(r.ok()) << r.error().Text();
    EXPECT_EQ(r->size(), n);
  }
  // Sixteen draws of 16 bytes from a working source never repeat.
  std::set<std::string> seen;
  for (int i = 0; i < 16; ++i) seen.insert(Hex(*RandomBytes(16)));
  EXPECT_EQ(seen.size(), 16u);
}

}  // namespace
}  // namespace px::crypto
