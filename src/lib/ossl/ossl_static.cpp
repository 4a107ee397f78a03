// The table of the statically linked library (the Windows program carries its own copy).

#include "ossl/ossl.h"

namespace px::ossl {

Result<const Functions*> Load() {
  static const Functions* table = [] {
    auto* f = new Functions;
#define PX_OPENSSL_TAKE(name) f->name = &::name;
    PX_OPENSSL_FUNCTIONS(PX_OPENSSL_TAKE)
#undef PX_OPENSSL_TAKE
    return f;
  }();
  return table;
}

}  // namespace px::ossl
