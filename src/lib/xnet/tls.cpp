#include "xnet/tls.h"

#include <cstdlib>
#include <filesystem>
#include <mutex>

#include "base/format.h"
#include "log/log.h"
#include "ossl/ossl.h"
#include "w32/w32.h"
#include "xnet/conn/addr.h"
#include "xnet/conn/forwarding_conn.h"

namespace px::xnet {

namespace {

using ossl::Functions;

// The table, once TLS is in use: the callbacks below run only inside OpenSSL's own calls,
// which come after a successful load.
const Functions& loaded() { return **ossl::Load(); }

// The reason of the oldest queued OpenSSL error, or `fallback` when none is queued. The
// thread's queue is left empty.
std::string errorText(const Functions& f, const char* fallback) {
  const unsigned long code = f.ERR_get_error();
  const char* reason = code != 0 ? f.ERR_reason_error_string(code) : nullptr;
  f.ERR_clear_error();
  return reason != nullptr ? reason : fallback;
}

// Every certificate of a PEM text in a new store; null when none parses.
X509_STORE* storeFromPEM(const Functions& f, std::string_view pem) {
  BIO* bio = f.BIO_new_mem_buf(pem.data(), static_cast<int>(pem.size()));
  X509_STORE* store = f.X509_STORE_new();
  int count = 0;
  while (X509* cert = f.PEM_read_bio_X509(bio, nullptr, nullptr, nullptr)) {
    if (f.X509_STORE_add_cert(store, cert) == 1) ++count;
    f.X509_free(cert);
  }
  f.ERR_clear_error();
  f.BIO_free(bio);
  if (count == 0) {
    f.X509_STORE_free(store);
    return nullptr;
  }
  return store;
}

// The built-in roots, parsed at most once per process.
X509_STORE* builtinStore(const Functions& f) {
  static std::mutex mu;
  static X509_STORE* store = nullptr;  // guarded by mu; kept for the process
  std::lock_guard lock(mu);
  if (store == nullptr) {
    store = storeFromPEM(f, BuiltinRootsPEM());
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
    if (dot == 8 && name.size() > 9 && name.find_first_not_of("0123456789abcdef") == dot &&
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
void useSystemRoots(const Functions& f, SSL_CTX* ctx) {
  // Windows keeps its roots in the system store: they are copied into OpenSSL's store.
  if (auto ders = w32::SystemRootCertificates()) {
    X509_STORE* store = f.SSL_CTX_get_cert_store(ctx);
    std::size_t added = 0;
    for (const std::string& der : *ders) {
      const auto* p = reinterpret_cast<const unsigned char*>(der.data());
      X509* cert = f.d2i_X509(nullptr, &p, static_cast<long>(der.size()));
      if (cert == nullptr) continue;
      if (f.X509_STORE_add_cert(store, cert) == 1) ++added;
      f.X509_free(cert);
    }
    f.ERR_clear_error();  // duplicates and unreadable entries are skipped
    if (added == 0) log::Warnf("TLS: the system's root certificate store holds no usable root");
    return;
  }
  const char* dirEnv = std::getenv(f.X509_get_default_cert_dir_env());
  const std::string dir = dirEnv != nullptr ? dirEnv : f.X509_get_default_cert_dir();
  if (std::getenv(f.X509_get_default_cert_file_env()) == nullptr && isHashedCertDirectory(dir)) {
    X509_LOOKUP* lookup =
        f.X509_STORE_add_lookup(f.SSL_CTX_get_cert_store(ctx), f.X509_LOOKUP_hash_dir());
    if (lookup != nullptr &&
        f.X509_LOOKUP_ctrl(lookup, X509_L_ADD_DIR, dir.c_str(), X509_FILETYPE_PEM, nullptr) == 1) {
      return;
    }
    f.ERR_clear_error();
  }
  if (f.SSL_CTX_set_default_verify_paths(ctx) != 1) {
    log::Warnf("TLS: cannot load the system's root certificates: %s",
               errorText(f, "unknown error"));
  }
}

// The raw connection under a TLS session, as OpenSSL's I/O layer (a BIO). Reads and writes go
// straight to the connection; its own failure is kept, so that the caller sees it (a time-out,
// a cancelled exchange) rather than OpenSSL's summary of it.
struct RawLink {
  conn::Conn* raw;
  Error failure = {};  // of the last read or write, until the next TLS call
  bool ended = false;  // the peer closed the connection
};

RawLink& linkOf(BIO* b) {
  const Functions& f = loaded();
  f.BIO_clear_flags(b, BIO_FLAGS_RWS | BIO_FLAGS_SHOULD_RETRY);  // a blocking link never retries
  return *static_cast<RawLink*>(f.BIO_get_data(b));
}

int linkWrite(BIO* b, const char* data, std::size_t size, std::size_t* written) {
  RawLink& link = linkOf(b);
  auto n = link.raw->Write(std::span<const char>(data, size));
  if (!n.ok()) {
    link.failure = n.error();
    return 0;
  }
  *written = *n;
  return 1;
}

int linkRead(BIO* b, char* buf, std::size_t size, std::size_t* read) {
  RawLink& link = linkOf(b);
  auto n = link.raw->Read(std::span<char>(buf, size));
  if (!n.ok()) {
    link.failure = n.error();
    return 0;
  }
  if (*n == 0) {
    link.ended = true;
    return 0;
  }
  *read = *n;
  return 1;
}

long linkCtrl(BIO* b, int cmd, long /*num*/, void* /*ptr*/) {
  switch (cmd) {
    case BIO_CTRL_FLUSH:
      return 1;  // nothing is buffered here
    case BIO_CTRL_EOF:
      return linkOf(b).ended ? 1 : 0;
    default:
      return 0;
  }
}

// The I/O method of every link, made once and kept for the process.
BIO_METHOD* linkMethod(const Functions& f) {
  static BIO_METHOD* method = [&f] {
    BIO_METHOD* m = f.BIO_meth_new(f.BIO_get_new_index() | BIO_TYPE_SOURCE_SINK, "px connection");
    if (m == nullptr || f.BIO_meth_set_write_ex(m, linkWrite) != 1 ||
        f.BIO_meth_set_read_ex(m, linkRead) != 1 || f.BIO_meth_set_ctrl(m, linkCtrl) != 1) {
      log::Panicf("TLS: cannot set up the connection layer: %s", errorText(f, "out of memory"));
    }
    return m;
  }();
  return method;
}

// TLS over a raw connection: reads and writes go through the session, the rest to the raw
// connection.
class TLSConn final : public conn::ForwardingConn<> {
 public:
  TLSConn(const Functions& f, conn::ConnPtr raw)
      : ForwardingConn(std::move(raw)), f_(f), link_{inner_.get()} {}
  ~TLSConn() override {
    if (ssl_ != nullptr) f_.SSL_free(ssl_);  // and the link with it
  }

  // The session over the raw connection; fails only when OpenSSL cannot allocate.
  Error Open(SSL_CTX* ctx) {
    ssl_ = f_.SSL_new(ctx);
    BIO* bio = ssl_ != nullptr ? f_.BIO_new(linkMethod(f_)) : nullptr;
    if (bio == nullptr) return Error("tls: " + errorText(f_, "out of memory"));
    f_.BIO_set_data(bio, &link_);
    f_.BIO_set_init(bio, 1);
    f_.SSL_set_bio(ssl_, bio, bio);  // one reference serves both directions
    return Error();
  }

  SSL* Session() { return ssl_; }

  // The client side of the handshake; on failure, the SSL_get_error code through *code.
  bool Handshake(int* code) {
    link_.failure = Error();
    const int r = f_.SSL_connect(ssl_);
    if (r == 1) return true;
    *code = f_.SSL_get_error(ssl_, r);
    return false;
  }

  Result<std::size_t> Read(std::span<char> buf) override {
    if (buf.empty()) return std::size_t{0};
    link_.failure = Error();
    std::size_t n = 0;
    if (f_.SSL_read_ex(ssl_, buf.data(), buf.size(), &n) == 1) return n;
    const int code = f_.SSL_get_error(ssl_, 0);
    // A peer that closes, with or without a TLS close message, ends the stream: HTTP answers
    // carry their own length.
    if (code == SSL_ERROR_ZERO_RETURN || (link_.failure.ok() && link_.ended)) {
      f_.ERR_clear_error();
      return std::size_t{0};
    }
    return Failure(code, "read");
  }

  Result<std::size_t> Write(std::span<const char> data) override {
    link_.failure = Error();
    std::size_t done = 0;
    while (done < data.size()) {
      std::size_t n = 0;
      if (f_.SSL_write_ex(ssl_, data.data() + done, data.size() - done, &n) != 1) {
        return Failure(f_.SSL_get_error(ssl_, 0), "write");
      }
      done += n;
    }
    return done;
  }

  // The connection's own failure when it had one, otherwise OpenSSL's reason.
  Error Failure(int code, const char* op) {
    if (!link_.failure.ok()) {
      f_.ERR_clear_error();
      return link_.failure;
    }
    const char* fallback = code == SSL_ERROR_SYSCALL || link_.ended
                               ? "connection closed by the peer"
                               : "handshake failure";
    return Error(std::string("tls: ") + op + ": " + errorText(f_, fallback));
  }

 private:
  const Functions& f_;
  RawLink link_;
  SSL* ssl_ = nullptr;
};

// The OpenSSL context is built on the first handshake, and the library is loaded then: an
// agent whose API is plain HTTP never maps it, nor its algorithms or a root store.
class tlsConfig final : public TLSConfig {
 public:
  explicit tlsConfig(TLSSettings s) : settings_(std::move(s)) {}
  ~tlsConfig() override {
    if (ctx_ != nullptr) f_->SSL_CTX_free(ctx_);
  }

  // Loads the library and builds the context now; fails when the library cannot be loaded or
  // on roots given as PEM text that hold no certificate.
  Error Build() {
    std::lock_guard lock(mu_);
    return build();
  }

  Result<conn::ConnPtr> Client(conn::ConnPtr raw, const std::string& serverName) override {
    // Without a name there is nothing to hold the certificate to: OpenSSL would take an empty
    // expected host as no check at all.
    if (serverName.empty()) {
      (void)raw->Close();
      return Error("tls: no server name to verify the certificate against");
    }
    SSL_CTX* ctx = nullptr;
    {
      std::lock_guard lock(mu_);
      if (Error err = build(); !err.ok()) {
        (void)raw->Close();
        return Error("tls: " + err.Text());
      }
      ctx = ctx_;
    }
    const Functions& f = *f_;
    const bool skip = settings_.skip_verify;
    auto c = std::make_unique<TLSConn>(f, std::move(raw));
    if (Error err = c->Open(ctx); !err.ok()) {
      (void)c->Close();
      return err;
    }
    SSL* s = c->Session();
    const bool isIP = conn::IP::Parse(serverName).has_value();
    if (!isIP) {
      f.SSL_ctrl(s, SSL_CTRL_SET_TLSEXT_HOSTNAME, TLSEXT_NAMETYPE_host_name,
                 const_cast<char*>(serverName.c_str()));
    }
    if (!skip) {
      X509_VERIFY_PARAM* param = f.SSL_get0_param(s);
      f.X509_VERIFY_PARAM_set_hostflags(param, X509_CHECK_FLAG_NO_PARTIAL_WILDCARDS);
      // A name the verifier does not take would leave the check switched off.
      const int set =
          isIP ? f.X509_VERIFY_PARAM_set1_ip_asc(param, serverName.c_str())
               : f.X509_VERIFY_PARAM_set1_host(param, serverName.c_str(), serverName.size());
      if (set != 1) {
        f.ERR_clear_error();
        (void)c->Close();
        return Error("tls: cannot verify the certificate against " + Quote(serverName));
      }
    }
    int code = 0;
    if (c->Handshake(&code)) return conn::ConnPtr(std::move(c));
    Error err;
    const long verify = f.SSL_get_verify_result(s);
    if (!skip && verify != X509_V_OK) {
      f.ERR_clear_error();
      err = Error(std::string("tls: failed to verify certificate for ") + serverName + ": " +
                  f.X509_verify_cert_error_string(verify));
    } else {
      err = c->Failure(code, "handshake");
    }
    (void)c->Close();
    return err;
  }

 private:
  // Builds the context at most once; the caller holds mu_.
  Error build() {
    if (ctx_ != nullptr) return Error();
    auto table = ossl::Load();
    if (!table.ok()) return table.error();
    const Functions& f = **table;
    SSL_CTX* ctx = f.SSL_CTX_new(f.TLS_client_method());
    if (ctx == nullptr) return Error(errorText(f, "cannot make a TLS context"));
    // TLS 1.2 and later; a peer that closes without a close message ends the stream as EOF.
    f.SSL_CTX_set_options(ctx, SSL_OP_ALL | SSL_OP_NO_SSLv3 | SSL_OP_NO_TLSv1 | SSL_OP_NO_TLSv1_1 |
                                   SSL_OP_IGNORE_UNEXPECTED_EOF);
    // An idle connection (the API's between check-ins) gives its buffers back.
    f.SSL_CTX_ctrl(ctx, SSL_CTRL_MODE, SSL_MODE_RELEASE_BUFFERS, nullptr);
    f.SSL_CTX_set_verify(ctx, settings_.skip_verify ? SSL_VERIFY_NONE : SSL_VERIFY_PEER, nullptr);
    if (!settings_.roots_pem.empty()) {
      X509_STORE* store = storeFromPEM(f, settings_.roots_pem);
      if (store == nullptr) {
        f.SSL_CTX_free(ctx);
        return Error("invalid PEM");
      }
      f.SSL_CTX_set_cert_store(ctx, store);  // takes ownership
    } else if (settings_.builtin_roots) {
      f.SSL_CTX_set1_cert_store(ctx, builtinStore(f));  // shares the process-wide store
    } else {
      useSystemRoots(f, ctx);
    }
    f_ = &f;
    ctx_ = ctx;
    return Error();
  }

  const TLSSettings settings_;
  std::mutex mu_;
  const Functions* f_ = nullptr;  // set with ctx_
  SSL_CTX* ctx_ = nullptr;        // guarded by mu_ until built; never replaced
};

}  // namespace

Result<std::shared_ptr<TLSConfig>> NewTLSConfig(const TLSSettings& s) {
  auto cfg = std::make_shared<tlsConfig>(s);
  // Roots given as text are checked at once, so that a bad setting fails at start-up.
  if (!s.roots_pem.empty()) {
    if (Error err = cfg->Build(); !err.ok()) return err;
  }
  return std::shared_ptr<TLSConfig>(cfg);
}

}  // namespace px::xnet
