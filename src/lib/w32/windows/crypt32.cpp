// crypt32 wrappers: the trusted root certificates of the system store.
#include "w32/windows/platform.h"
#include "w32/windows/proc.h"

// wincrypt.h builds on windows.h, which platform.h brings in.
// clang-format off
#include <wincrypt.h>
// clang-format on

namespace px::w32 {
namespace {

using windows::Proc;

constexpr const wchar_t* kCrypt32 = L"crypt32.dll";

constinit const Proc<decltype(::CertOpenSystemStoreW)> certOpenSystemStore{kCrypt32,
                                                                           "CertOpenSystemStoreW"};
constinit const Proc<decltype(::CertEnumCertificatesInStore)> certEnumCertificatesInStore{
    kCrypt32, "CertEnumCertificatesInStore"};
constinit const Proc<decltype(::CertCloseStore)> certCloseStore{kCrypt32, "CertCloseStore"};

}  // namespace

std::optional<std::vector<std::string>> SystemRootCertificates() {
  auto* open = certOpenSystemStore.Get();
  auto* next = certEnumCertificatesInStore.Get();
  auto* close = certCloseStore.Get();
  if (open == nullptr || next == nullptr || close == nullptr) return std::nullopt;
  HCERTSTORE store = open(0, L"ROOT");
  if (store == nullptr) return std::nullopt;
  std::vector<std::string> ders;
  // The enumeration frees the previous context when it hands out the next.
  for (PCCERT_CONTEXT c = next(store, nullptr); c != nullptr; c = next(store, c)) {
    if (c->dwCertEncodingType & X509_ASN_ENCODING) {
      ders.emplace_back(reinterpret_cast<const char*>(c->pbCertEncoded), c->cbCertEncoded);
    }
  }
  close(store, 0);
  return ders;
}

}  // namespace px::w32
