#include "xnet/tls.h"

#include <utility>  // before Asio with C++20 and Boost 1.74

#include <boost/asio/ssl.hpp>
#include <boost/asio/write.hpp>

#include <openssl/err.h>
#include <openssl/pem.h>
#include <openssl/x509v3.h>

#include <cstdlib>
#include <filesystem>
#include <mutex>

#include "base/gofmt.h"
#include "log/log.h"
#include "w32/w32.h"
#include "xnet/conn/addr.h"
#include "xnet/conn_stream.h"

namespace px::xnet {

namespace ssl = boost::asio::ssl;
using boost::system::error_code;

namespace detail {
boost::asio::io_context& IdleContext() {
  static auto* ctx = new boost::asio::io_context();
  return *ctx;
}
}  // namespace detail

namespace {

// Every certificate of a PEM text in a new store; null when none parses.
X509_STORE* storeFromPEM(std::string_view pem) {
  BIO* bio = BIO_new_mem_buf(pem.data(), static_cast<int>(pem.size()));
  X509_STORE* store = X509_STORE_new();
  int count = 0;
  while (X509* cert = PEM_read_bio_X509(bio, nullptr, nullptr, nullptr)) {
    if (X509_STORE_add_cert(store, cert) == 1) ++count;
    X509_free(cert);
  }
  ERR_clear_error();
  BIO_free(bio);
  if (count == 0) {
    X509_STORE_free(store);
    return nullptr;
  }
  return store;
}

// The built-in roots, parsed at most once per process.
X509_STORE* builtinStore() {
  static std::mutex mu;
  static X509_STORE* store = nullptr;  // guarded by mu; kept for the process
  std::lock_guard lock(mu);
  if (store == nullptr) {
    store = storeFromPEM(BuiltinRootsPEM());
    if (store == nullptr) log::Panicf("invalid PEM");
  }
  return store;
}

// True when the first directory of an OpenSSL certificate path holds certificates under
// their subject-hash names (as ca-certificates keeps /etc/ssl/certs).
bool isHashedCertDirectory(std::string_view path) {
  std::string first(path.substr(0, path.find(':')));
  std::error_code ec;
  for (const auto& entry : std::filesystem::directory_iterator(first, ec)) {
    const std::string name = entry.path().filename().string();
    const std::size_t dot = name.find('.');
    if (dot == 8 && name.size() > 9 &&
        name.find_first_not_of("0123456789abcdef") == dot &&
        name.find_first_not_of("0123456789", dot + 1) == std::string::npos) {
      return true;
    }
  }
  return false;
}

// The operating system's roots. A hashed directory is searched per issuer while a chain is
// verified, so only the roots a server actually chains to are ever parsed and held; the
// bundle file would parse and keep every root (about a megabyte) for the life of the
// process. The bundle is used when SSL_CERT_FILE names one or no hashed directory exists.
void useSystemRoots(ssl::context& ctx) {
  // Windows keeps its roots in the system store: they are copied into OpenSSL's store.
  if (auto ders = w32::SystemRootCertificates()) {
    X509_STORE* store = SSL_CTX_get_cert_store(ctx.native_handle());
    std::size_t added = 0;
    for (const std::string& der : *ders) {
      const auto* p = reinterpret_cast<const unsigned char*>(der.data());
      X509* cert = d2i_X509(nullptr, &p, static_cast<long>(der.size()));
      if (cert == nullptr) continue;
      if (X509_STORE_add_cert(store, cert) == 1) ++added;
      X509_free(cert);
    }
    ERR_clear_error();  // duplicates and unreadable entries are skipped
    if (added == 0) log::Warnf("TLS: the system's root certificate store holds no usable root");
    return;
  }
  const char* dirEnv = std::getenv(X509_get_default_cert_dir_env());
  const std::string dir = dirEnv != nullptr ? dirEnv : X509_get_default_cert_dir();
  if (std::getenv(X509_get_default_cert_file_env()) == nullptr && isHashedCertDirectory(dir)) {
    X509_LOOKUP* lookup =
        X509_STORE_add_lookup(SSL_CTX_get_cert_store(ctx.native_handle()), X509_LOOKUP_hash_dir());
    if (lookup != nullptr && X509_LOOKUP_add_dir(lookup, dir.c_str(), X509_FILETYPE_PEM) == 1) {
      return;
    }
    ERR_clear_error();
  }
  error_code ec;
  ctx.set_default_verify_paths(ec);
  if (ec) log::Warnf("TLS: cannot load the system's root certificates: %s", ec.message());
}

std::string opensslText(const error_code& ec) {
  std::string s = ec.message();
  return s.empty() ? "handshake failure" : s;
}

class TLSConn final : public conn::Conn {
 public:
  TLSConn(conn::ConnPtr raw, ssl::context& ctx)
      : raw_(std::move(raw)), stream_(detail::ConnStream(raw_.get()), ctx) {}

  ssl::stream<detail::ConnStream>& Stream() { return stream_; }

  Result<std::size_t> Read(std::span<char> buf) override {
    error_code ec;
    std::size_t n = stream_.read_some(boost::asio::buffer(buf.data(), buf.size()), ec);
    if (!ec) return n;
    // A peer that closes without a TLS close message ends the stream all the same: HTTP
    // answers carry their own length.
    if (ec == boost::asio::error::eof || ec == ssl::error::stream_truncated) return n;
    return failure(ec, "read");
  }

  Result<std::size_t> Write(std::span<const char> data) override {
    error_code ec;
    std::size_t n = boost::asio::write(stream_, boost::asio::buffer(data.data(), data.size()), ec);
    if (ec) return failure(ec, "write");
    return n;
  }

  Error Close() override { return raw_->Close(); }
  std::string LocalAddr() const override { return raw_->LocalAddr(); }
  std::string RemoteAddr() const override { return raw_->RemoteAddr(); }
  Error SetDeadline(conn::Clock::time_point t) override { return raw_->SetDeadline(t); }
  Error SetReadDeadline(conn::Clock::time_point t) override { return raw_->SetReadDeadline(t); }
  Error SetWriteDeadline(conn::Clock::time_point t) override { return raw_->SetWriteDeadline(t); }

  Error failure(const error_code& ec, const char* op) {
    const std::string& low = stream_.next_layer().LastError();
    if (!low.empty()) return Error(low);
    return Error(std::string("tls: ") + op + ": " + opensslText(ec));
  }

 private:
  conn::ConnPtr raw_;
  ssl::stream<detail::ConnStream> stream_;
};

// The OpenSSL context is built on the first handshake: an agent whose API is plain HTTP never
// loads the library's algorithms or a root store, which keeps their pages out of memory.
class tlsConfig final : public TLSConfig {
 public:
  explicit tlsConfig(TLSSettings s) : settings_(std::move(s)) {}

  // Builds the context now; fails only on roots given as PEM text that hold no certificate.
  Error Build() {
    auto ctx = std::make_unique<ssl::context>(ssl::context::tls_client);
    ctx->set_options(ssl::context::default_workarounds | ssl::context::no_sslv2 |
                     ssl::context::no_sslv3 | ssl::context::no_tlsv1 | ssl::context::no_tlsv1_1);
    ctx->set_verify_mode(settings_.skip_verify ? ssl::verify_none : ssl::verify_peer);
    SSL_CTX* native = ctx->native_handle();
    if (!settings_.roots_pem.empty()) {
      X509_STORE* store = storeFromPEM(settings_.roots_pem);
      if (store == nullptr) return Error("invalid PEM");
      SSL_CTX_set_cert_store(native, store);  // takes ownership
    } else if (settings_.builtin_roots) {
      SSL_CTX_set1_cert_store(native, builtinStore());  // shares the process-wide store
    } else {
      useSystemRoots(*ctx);
    }
    ctx_ = std::move(ctx);
    return Error();
  }

  Result<conn::ConnPtr> Client(conn::ConnPtr raw, const std::string& serverName) override {
    // Without a name there is nothing to hold the certificate to: OpenSSL would take an empty
    // expected host as no check at all.
    if (serverName.empty()) {
      (void)raw->Close();
      return Error("tls: no server name to verify the certificate against");
    }
    ssl::context& ctx = context();
    const bool skip = settings_.skip_verify;
    auto c = std::make_unique<TLSConn>(std::move(raw), ctx);
    SSL* s = c->Stream().native_handle();
    bool isIP = conn::IP::Parse(serverName).has_value();
    if (!isIP) SSL_set_tlsext_host_name(s, serverName.c_str());
    if (!skip) {
      X509_VERIFY_PARAM* param = SSL_get0_param(s);
      X509_VERIFY_PARAM_set_hostflags(param, X509_CHECK_FLAG_NO_PARTIAL_WILDCARDS);
      // A name the verifier does not take would leave the check switched off.
      const int set = isIP ? X509_VERIFY_PARAM_set1_ip_asc(param, serverName.c_str())
                           : X509_VERIFY_PARAM_set1_host(param, serverName.c_str(),
                                                         serverName.size());
      if (set != 1) {
        ERR_clear_error();
        (void)c->Close();
        return Error("tls: cannot verify the certificate against " + Quote(serverName));
      }
    }
    error_code ec;
    c->Stream().handshake(ssl::stream_base::client, ec);
    if (!ec) return conn::ConnPtr(std::move(c));
    Error err;
    long verify = SSL_get_verify_result(s);
    if (!skip && verify != X509_V_OK) {
      err = Error(std::string("tls: failed to verify certificate for ") + serverName + ": " +
                  X509_verify_cert_error_string(verify));
    } else {
      err = c->failure(ec, "handshake");
    }
    (void)c->Close();
    return err;
  }

 private:
  // The context, built at most once; connections of several tasks may ask at the same time.
  ssl::context& context() {
    std::lock_guard lock(mu_);
    if (ctx_ == nullptr) {
      Error err = Build();  // cannot fail: given roots were checked when the config was made
      if (err) log::Panicf("TLS: %s", err.Text());
    }
    return *ctx_;
  }

  const TLSSettings settings_;
  std::mutex mu_;
  std::unique_ptr<ssl::context> ctx_;  // guarded by mu_ until built; never replaced
};

}  // namespace

Result<std::shared_ptr<TLSConfig>> NewTLSConfig(const TLSSettings& s) {
  auto cfg = std::make_shared<tlsConfig>(s);
  // Roots given as text are checked at once, so that a bad setting fails at start-up.
  if (!s.roots_pem.empty()) {
    if (Error err = cfg->Build()) return err;
  }
  return std::shared_ptr<TLSConfig>(cfg);
}

}  // namespace px::xnet
