#pragma once
// AWS Signature Version 4: the canonical request, the string to sign and the Authorization
// header of a request, computed from the request as it will be sent.

#include <string>
#include <string_view>
#include <vector>

#include "awsclient/credentials.h"

namespace px::awsclient {

struct SignHeader {
  std::string name;
  std::string value;
};

// A request as the signer sees it. `target` is the path with its query as written on the
// request line ("/a/b?x=1"); every header given is signed.
struct SignInput {
  std::string method;
  std::string target;
  std::vector<SignHeader> headers;
  std::string_view body;
  std::string region;
  std::string service;
  std::string amzDate;  // YYYYMMDDTHHMMSSZ
};

struct Signature {
  std::string canonicalRequest;
  std::string stringToSign;
  std::string authorization;  // the value of the Authorization header
};

Signature SignV4(const SignInput& in, const Credentials& creds);

// RFC 3986 encoding: only A-Z a-z 0-9 - _ . ~ stay as they are; with `keepSlash`, '/' too.
std::string UriEncode(std::string_view s, bool keepSlash = false);

// "YYYYMMDDTHHMMSSZ" of a Unix time in seconds.
std::string AmzDate(long long unixSeconds);

}  // namespace px::awsclient
