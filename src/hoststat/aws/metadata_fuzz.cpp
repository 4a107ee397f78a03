// libFuzzer target for the readers of the metadata service's answers (the identity document,
// the instance profile, role credentials) and of shared credentials files. The first byte
// picks the reader, the rest is the answer or the file.

#include <cstdint>
#include <string_view>

#include "awsclient/credentials.h"
#include "hoststat/aws/identity.h"

extern "C" int LLVMFuzzerTestOneInput(const std::uint8_t* bytes, std::size_t size) {
  if (size == 0) return 0;
  const std::string_view text(reinterpret_cast<const char*>(bytes) + 1, size - 1);
  switch (bytes[0] % 4) {
    case 0:
      if (auto d = px::aws::ParseIdentityDocument(text); d.ok()) (void)px::aws::FormatIdentity(*d);
      break;
    case 1:
      if (auto i = px::aws::ParseIAMInfo(text); i.ok()) (void)px::aws::FormatIAMInfo(*i);
      break;
    case 2:
      (void)px::awsclient::ParseRoleCredentials(text);
      break;
    default:
      (void)px::awsclient::ParseIni(text);
      break;
  }
  return 0;
}
