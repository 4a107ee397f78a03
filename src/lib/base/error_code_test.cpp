#include <gtest/gtest.h>

#include <memory>
#include <string>

#include "base/error.h"

namespace px {
namespace {

TEST(Error, CodeDecidesOk) {
  struct Case {
    Error err;
    ErrorCode code;
    bool ok;
  } cases[] = {
      {Error(), ErrorCode::kOk, true},
      {Error::None(), ErrorCode::kOk, true},
      {Error("broken"), ErrorCode::kInternal, false},
      {Error(ErrorCode::kNotFound, "open x: no such file"), ErrorCode::kNotFound, false},
      {Error(ErrorCode::kPermissionDenied, "denied"), ErrorCode::kPermissionDenied, false},
      {Error(ErrorCode::kUnavailable, "refused"), ErrorCode::kUnavailable, false},
      {Error(ErrorCode::kInvalidArgument, "bad"), ErrorCode::kInvalidArgument, false},
      {Error(ErrorCode::kInternal, "oops"), ErrorCode::kInternal, false},
      {Error(ErrorCode::kDeadlineExceeded, "i/o timeout"), ErrorCode::kDeadlineExceeded, false},
      {Error(ErrorCode::kUnimplemented, "no"), ErrorCode::kUnimplemented, false},
  };
  for (const auto& c : cases) {
    EXPECT_EQ(c.err.code(), c.code) << c.err.Text();
    EXPECT_EQ(c.err.ok(), c.ok) << c.err.Text();
  }
}

TEST(Error, EqualityTakesCodeAndText) {
  EXPECT_EQ(Error(ErrorCode::kNotFound, "x"), Error(ErrorCode::kNotFound, "x"));
  EXPECT_NE(Error(ErrorCode::kNotFound, "x"), Error(ErrorCode::kUnavailable, "x"));
  EXPECT_NE(Error(ErrorCode::kNotFound, "x"), Error(ErrorCode::kNotFound, "y"));
  EXPECT_EQ(Error("x"), Error(ErrorCode::kInternal, "x"));
  EXPECT_NE(Error(), Error("x"));
}

TEST(Result, FromValueFailureAndNonFailure) {
  Result<std::string> value(std::string("v"));
  ASSERT_TRUE(value.ok());
  EXPECT_EQ(*value, "v");
  EXPECT_TRUE(value.error().ok());
  EXPECT_EQ(value.error().code(), ErrorCode::kOk);

  Result<std::string> failed(Error(ErrorCode::kNotFound, "no key"));
  ASSERT_FALSE(failed.ok());
  EXPECT_EQ(failed.error().code(), ErrorCode::kNotFound);
  EXPECT_EQ(failed.error().Text(), "no key");

  // A result holds a value or a failure: one made from a non-failure is a failure of its own.
  for (Error none : {Error(), Error::None()}) {
    Result<int> r(none);
    ASSERT_FALSE(r.ok());
    EXPECT_EQ(r.error().code(), ErrorCode::kInternal);
    EXPECT_EQ(r.error().Text(), kResultWithoutFailure);
  }
  Result<std::unique_ptr<int>> moveOnly = Error();
  EXPECT_FALSE(moveOnly.ok());
}

}  // namespace
}  // namespace px
