# Writes OUT, a C++ source that defines px::xnet::BuiltinRootsPEM() as the concatenation of
# the PEM files of CERT_DIR (sorted by name), one raw string literal per file.
file(GLOB certs "${CERT_DIR}/*.crt")
list(SORT certs)
set(body "")
set(count 0)
foreach(c IN LISTS certs)
  file(READ "${c}" pem)
  if(NOT pem MATCHES "-----BEGIN CERTIFICATE-----")
    continue()
  endif()
  if(NOT pem MATCHES "\n$")
    string(APPEND pem "\n")
  endif()
  string(APPEND body "    R\"PEM(${pem})PEM\"\n")
  math(EXPR count "${count} + 1")
endforeach()
if(count EQUAL 0)
  message(FATAL_ERROR "no PEM certificates in ${CERT_DIR}")
endif()
file(WRITE "${OUT}.tmp"
"// Generated at build time from the system's collection of public root certificates.
#include <string_view>

#include \"xnet/tls.h\"

namespace px::xnet {

namespace {
// ${count} certificates.
constexpr char kRoots[] =
${body};
}  // namespace

std::string_view BuiltinRootsPEM() { return {kRoots, sizeof kRoots - 1}; }

}  // namespace px::xnet
")
file(COPY_FILE "${OUT}.tmp" "${OUT}" ONLY_IF_DIFFERENT)
