/*
 * Checks both the map that the reader returns and the exact requests it sends, which a fake store
 * records. The requests matter as much as the values: they show the normalised paths, the
 * decryption flag, the paging tokens and when the reading stops.
 */
#include "config/parameter_store.h"

#include <gtest/gtest.h>

#include "testing/config/fake_parameter_store.h"

namespace px::config {
namespace {

using Values = std::map<std::string, std::string>;
using testing::FakeParameterStore;
using Req = FakeParameterStore::Request;

TEST(ReadParameterStore, EmptyPrefixAsksNothing) {
  FakeParameterStore store;
  auto got = ReadParameterStore(&store, "");
  ASSERT_TRUE(got.ok());
  EXPECT_TRUE(got->empty());
  EXPECT_TRUE(store.requests.empty());
}

// Three matching parameters at two per page need two requests, the second carrying the token "2"
// from the first page. Parameters deeper down or beside the path do not appear.
TEST(ReadParameterStore, PagesUntilNoTokenAndStripsThePath) {
  FakeParameterStore store;
  store.pageSize = 2;
  store.params = {{"/a/b/host-id", "12"},
                  {"/a/b/log-level", "6"},
                  {"/a/b/proxy-uri", "p"},
                  {"/a/b/deeper/x", "no"},
                  {"/a/other", "no"}};
  auto got = ReadParameterStore(&store, "/a/b");
  ASSERT_TRUE(got.ok());
  EXPECT_EQ(*got, (Values{{"host-id", "12"}, {"log-level", "6"}, {"proxy-uri", "p"}}));
  EXPECT_EQ(store.requests, (std::vector<Req>{{"/a/b/", true, ""}, {"/a/b/", true, "2"}}));
}

// The list splits into four pieces, the last one empty and so read as "/". "/a/b" is asked twice
// because paths are not deduplicated; "x" keeps "from-b" since that path came first.
TEST(ReadParameterStore, FirstPathWinsAndPathsAreNormalised) {
  FakeParameterStore store;
  store.params = {{"/a/b/x", "from-b"}, {"/c/x", "from-c"}, {"/c/y", "y"}, {"/z", "root"}};
  auto got = ReadParameterStore(&store, "/a/b,/c/,/a/b/,");
  ASSERT_TRUE(got.ok());
  EXPECT_EQ(*got, (Values{{"x", "from-b"}, {"y", "y"}, {"z", "root"}}));
  EXPECT_EQ(store.requests,
            (std::vector<Req>{
                {"/a/b/", true, ""}, {"/c/", true, ""}, {"/a/b/", true, ""}, {"/", true, ""}}));
}

TEST(ReadParameterStore, NamesOutsideThePathStayWhole) {
  // A store that answers with a name that does not begin with the path.
  struct Odd : ParameterStore {
    Result<ParametersPage> GetParametersByPath(const std::string&, bool,
                                               const std::string&) override {
      return ParametersPage{{{"other/name", "1"}}, ""};
    }
  } store;
  auto got = ReadParameterStore(&store, "/p");
  ASSERT_TRUE(got.ok());
  EXPECT_EQ(*got, (Values{{"other/name", "1"}}));
}

TEST(ReadParameterStore, StoreErrorEndsTheReading) {
  FakeParameterStore store;
  store.fail = Error("AccessDeniedException: not allowed");
  auto got = ReadParameterStore(&store, "/a,/b");
  EXPECT_EQ(got.error().Text(), "AccessDeniedException: not allowed");
  // A single request shows that "/b" was not asked after "/a" failed.
  EXPECT_EQ(store.requests.size(), 1u);
}

}  // namespace
}  // namespace px::config
