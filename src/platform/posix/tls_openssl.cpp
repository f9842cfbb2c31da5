// OpenSSL implementation of the TLS service.
//
// The socket is reached through a BIO of our own that sends with
// MSG_NOSIGNAL (OpenSSL's socket BIO uses write(), which raises SIGPIPE on
// a closed peer). The handshake runs with the socket non-blocking and
// poll() against one deadline, so a server that drips or withholds its
// handshake bytes cannot stretch it; afterwards the socket is blocking
// again and its receive time-out bounds each receive as a whole: a record
// arrives in many socket reads, so the BIO waits in poll() for what is
// left of the time-out counted from the start of the receive, and a record
// dripped a byte at a time ends the receive in its time like silence does.
//
// For throughput, OpenSSL reads ahead into a buffer of kReadAhead bytes
// (several records per socket read), the BIO polls only when the socket
// has nothing, and a receive goes on through the records that are already
// in without waiting, up to the size asked for.
#include <dirent.h>
#include <errno.h>
#include <fcntl.h>
#include <openssl/err.h>
#include <openssl/ssl.h>
#include <openssl/x509v3.h>
#include <poll.h>
#include <sys/socket.h>
#include <sys/stat.h>
#include <unistd.h>

#include <cctype>
#include <chrono>
#include <cstdlib>
#include <map>

#include "platform/tls.h"

namespace kestrel::platform {

namespace {

using Clock = std::chrono::steady_clock;

// What the BIO of a stream reads and writes: the socket, and while a
// TlsStream::Receive runs, the deadline of that receive.
struct SocketIo {
  int socket = -1;
  bool bounded = false;
  bool no_wait = false;  // take only what the socket holds now
  Clock::time_point deadline;
};

constexpr size_t kReadAhead = 64 * 1024;

SocketIo& IoOf(BIO* bio) { return *static_cast<SocketIo*>(BIO_get_data(bio)); }
int SocketOf(BIO* bio) { return IoOf(bio).socket; }

// False when the receive's deadline passes before the socket has bytes.
bool WaitUntilReadable(const SocketIo& io) {
  for (;;) {
    auto left = std::chrono::duration_cast<std::chrono::milliseconds>(io.deadline - Clock::now());
    if (left.count() <= 0) return false;
    pollfd pfd{io.socket, POLLIN, 0};
    int ready = ::poll(&pfd, 1, static_cast<int>(left.count()));
    if (ready > 0) return true;
    if (ready < 0 && errno != EINTR) return true;  // the recv reports the error
  }
}

// EAGAIN: a non-blocking socket has nothing now, or a blocking one's
// receive time-out passed. Either way OpenSSL is told to try again later.
bool WouldBlock(int error) { return error == EAGAIN || error == EWOULDBLOCK; }

int BioWrite(BIO* bio, const char* data, int count) {
  BIO_clear_retry_flags(bio);
  ssize_t n;
  do {
    n = ::send(SocketOf(bio), data, static_cast<size_t>(count), MSG_NOSIGNAL);
  } while (n < 0 && errno == EINTR);
  if (n < 0 && WouldBlock(errno)) BIO_set_retry_write(bio);
  return static_cast<int>(n);
}

ssize_t ReceiveNow(int socket, char* buffer, int count, int flags) {
  ssize_t n;
  do {
    n = ::recv(socket, buffer, static_cast<size_t>(count), flags);
  } while (n < 0 && errno == EINTR);
  return n;
}

// What the socket holds is taken without a poll; only an empty socket is
// waited for, and only until the receive's deadline.
int BioRead(BIO* bio, char* buffer, int count) {
  BIO_clear_retry_flags(bio);
  const SocketIo& io = IoOf(bio);
  ssize_t n = ReceiveNow(io.socket, buffer, count, io.bounded || io.no_wait ? MSG_DONTWAIT : 0);
  if (n < 0 && WouldBlock(errno) && io.bounded && !io.no_wait) {
    if (!WaitUntilReadable(io)) {
      BIO_set_retry_read(bio);
      return -1;
    }
    n = ReceiveNow(io.socket, buffer, count, 0);
  }
  if (n < 0 && WouldBlock(errno)) BIO_set_retry_read(bio);
  return static_cast<int>(n);
}

long BioControl(BIO*, int command, long, void*) { return command == BIO_CTRL_FLUSH ? 1 : 0; }

int BioCreate(BIO* bio) {
  BIO_set_init(bio, 1);
  return 1;
}

// One method table for the process, made on first use (thread-safe static).
BIO_METHOD* SocketMethod() {
  static BIO_METHOD* method = [] {
    BIO_METHOD* m = BIO_meth_new(BIO_get_new_index() | BIO_TYPE_SOURCE_SINK, "kestrel socket");
    BIO_meth_set_write(m, BioWrite);
    BIO_meth_set_read(m, BioRead);
    BIO_meth_set_ctrl(m, BioControl);
    BIO_meth_set_create(m, BioCreate);
    return m;
  }();
  return method;
}

bool SetNonBlocking(int socket, bool on) {
  int flags = fcntl(socket, F_GETFL);
  if (flags < 0) return false;
  flags = on ? (flags | O_NONBLOCK) : (flags & ~O_NONBLOCK);
  return fcntl(socket, F_SETFL, flags) == 0;
}

bool IsRegularFile(const std::string& path) {
  struct stat info;
  return !path.empty() && ::stat(path.c_str(), &info) == 0 && S_ISREG(info.st_mode);
}

// True for the names c_rehash and update-ca-certificates give their links:
// eight hex digits of the subject's hash, a dot and a number ("02265526.0").
bool IsHashName(const char* name) {
  for (int i = 0; i < 8; ++i)
    if (!std::isxdigit(static_cast<unsigned char>(name[i]))) return false;
  if (name[8] != '.' || name[9] == '\0') return false;
  for (const char* p = name + 9; *p != '\0'; ++p)
    if (!std::isdigit(static_cast<unsigned char>(*p))) return false;
  return true;
}

bool IsHashedFolder(const char* path) {
  DIR* dir = ::opendir(path);
  if (dir == nullptr) return false;
  bool found = false;
  while (!found) {
    const dirent* entry = ::readdir(dir);
    if (entry == nullptr) break;
    found = IsHashName(entry->d_name);
  }
  ::closedir(dir);
  return found;
}

bool IsSameFile(const char* a, const char* b) {
  struct stat first, second;
  return ::stat(a, &first) == 0 && ::stat(b, &second) == 0 && first.st_dev == second.st_dev &&
         first.st_ino == second.st_ino;
}

// The system's roots. OpenSSL parses a bundle file whole as it loads it,
// about a tenth of a second for Debian's 140-odd roots, paid by every
// context, while a hashed folder is read only for the issuer that a chain
// names. So the system's folder is used alone when it is hashed (as
// update-ca-certificates keeps /etc/ssl/certs, in step with its bundle);
// otherwise, or when SSL_CERT_FILE names a bundle other than the system's,
// OpenSSL's default file and folder are loaded as they are.
void TrustSystemRoots(SSL_CTX* ctx) {
  const char* file = std::getenv(X509_get_default_cert_file_env());
  const char* dir = std::getenv(X509_get_default_cert_dir_env());
  if (dir == nullptr) dir = X509_get_default_cert_dir();
  const bool system_bundle = file == nullptr || IsSameFile(file, X509_get_default_cert_file());
  if (system_bundle && IsHashedFolder(dir) && SSL_CTX_load_verify_dir(ctx, dir) == 1) return;
  SSL_CTX_set_default_verify_paths(ctx);
}

bool IsIpAddress(const std::string& host) {
  ASN1_OCTET_STRING* ip = a2i_IPADDRESS(host.c_str());
  if (ip == nullptr) return false;
  ASN1_OCTET_STRING_free(ip);
  return true;
}

}  // namespace

struct TlsContext::Impl {
  SSL_CTX* ctx = nullptr;
  // The last session per "host:port", owned here (one reference each).
  std::map<std::string, SSL_SESSION*> sessions;
  static int ex_index;  // SSL ex-data slot: the session key of a stream

  ~Impl() {
    for (auto& entry : sessions) SSL_SESSION_free(entry.second);
    SSL_CTX_free(ctx);
  }

  // OpenSSL hands over each new session (for TLS 1.3 after the handshake,
  // with the first reads); keeping it lets the next stream resume.
  static int OnNewSession(SSL* ssl, SSL_SESSION* session) {
    auto* self = static_cast<Impl*>(SSL_CTX_get_app_data(SSL_get_SSL_CTX(ssl)));
    auto* key = static_cast<const std::string*>(SSL_get_ex_data(ssl, ex_index));
    if (self == nullptr || key == nullptr) return 0;
    SSL_SESSION*& slot = self->sessions[*key];
    if (slot != nullptr) SSL_SESSION_free(slot);
    slot = session;
    return 1;  // the reference is ours now
  }
};

int TlsContext::Impl::ex_index = SSL_get_ex_new_index(0, nullptr, nullptr, nullptr, nullptr);

struct TlsStream::Impl {
  SSL* ssl = nullptr;
  int socket = -1;
  SocketIo io;      // the BIO's data; the Impl stays where it was made
  std::string key;  // read by OnNewSession for the stream's lifetime
  ~Impl() { SSL_free(ssl); }
};

TlsContext::TlsContext(const std::string& extra_ca_file) : impl_(std::make_unique<Impl>()) {
  SSL_CTX* ctx = SSL_CTX_new(TLS_client_method());
  impl_->ctx = ctx;
  if (ctx == nullptr) return;
  SSL_CTX_set_app_data(ctx, impl_.get());
  SSL_CTX_set_min_proto_version(ctx, TLS1_2_VERSION);
  SSL_CTX_set_verify(ctx, SSL_VERIFY_PEER, nullptr);
  TrustSystemRoots(ctx);
  if (IsRegularFile(extra_ca_file))
    SSL_CTX_load_verify_locations(ctx, extra_ca_file.c_str(), nullptr);
  ERR_clear_error();  // a file without certificates leaves only the system's
  SSL_CTX_set_session_cache_mode(ctx, SSL_SESS_CACHE_CLIENT | SSL_SESS_CACHE_NO_INTERNAL_STORE);
  SSL_CTX_set_read_ahead(ctx, 1);
  SSL_CTX_set_default_read_buffer_len(ctx, kReadAhead);
  SSL_CTX_sess_set_new_cb(ctx, &Impl::OnNewSession);
}

TlsContext::~TlsContext() = default;

namespace {

// The certificate must name `host`: an IP address for a dotted host, a DNS
// name otherwise (sent as the server name too).
bool ExpectHost(SSL* ssl, const std::string& host) {
  X509_VERIFY_PARAM* param = SSL_get0_param(ssl);
  if (IsIpAddress(host)) return X509_VERIFY_PARAM_set1_ip_asc(param, host.c_str()) == 1;
  X509_VERIFY_PARAM_set_hostflags(param, X509_CHECK_FLAG_NO_PARTIAL_WILDCARDS);
  return SSL_set1_host(ssl, host.c_str()) == 1 && SSL_set_tlsext_host_name(ssl, host.c_str()) == 1;
}

// SSL_connect until it ends or the deadline passes, waiting in poll().
TlsOutcome Handshake(SSL* ssl, int socket, uint32_t timeout_ms) {
  const Clock::time_point deadline = Clock::now() + std::chrono::milliseconds(timeout_ms);
  for (;;) {
    int result = SSL_connect(ssl);
    if (result == 1) return TlsOutcome::kOk;
    int error = SSL_get_error(ssl, result);
    if (error != SSL_ERROR_WANT_READ && error != SSL_ERROR_WANT_WRITE) {
      return SSL_get_verify_result(ssl) != X509_V_OK ? TlsOutcome::kCertificateRefused
                                                     : TlsOutcome::kFailed;
    }
    auto left = std::chrono::duration_cast<std::chrono::milliseconds>(deadline - Clock::now());
    if (left.count() <= 0) return TlsOutcome::kTimedOut;
    pollfd pfd{socket, static_cast<short>(error == SSL_ERROR_WANT_READ ? POLLIN : POLLOUT), 0};
    int ready = ::poll(&pfd, 1, static_cast<int>(left.count()));
    if (ready < 0 && errno != EINTR) return TlsOutcome::kFailed;
  }
}

}  // namespace

std::unique_ptr<TlsStream> TlsContext::Connect(SocketHandle socket, const std::string& host,
                                               uint16_t port, uint32_t timeout_ms,
                                               TlsOutcome& outcome) {
  outcome = TlsOutcome::kFailed;
  if (impl_->ctx == nullptr || socket == kNoSocket || host.empty()) return nullptr;
  auto stream = std::make_unique<TlsStream::Impl>();
  stream->socket = socket;
  stream->key = host + ":" + std::to_string(port);
  stream->ssl = SSL_new(impl_->ctx);
  BIO* bio = stream->ssl ? BIO_new(SocketMethod()) : nullptr;
  if (bio == nullptr || !ExpectHost(stream->ssl, host)) {
    BIO_free(bio);
    ERR_clear_error();
    return nullptr;
  }
  stream->io.socket = socket;
  BIO_set_data(bio, &stream->io);
  SSL_set_bio(stream->ssl, bio, bio);
  SSL_set_ex_data(stream->ssl, Impl::ex_index, &stream->key);
  auto cached = impl_->sessions.find(stream->key);
  if (cached != impl_->sessions.end()) SSL_set_session(stream->ssl, cached->second);
  if (!SetNonBlocking(socket, true)) return nullptr;
  outcome = Handshake(stream->ssl, socket, timeout_ms);
  SetNonBlocking(socket, false);
  ERR_clear_error();
  if (outcome != TlsOutcome::kOk) return nullptr;
  return std::make_unique<TlsStream>(std::move(stream));
}

TlsStream::TlsStream(std::unique_ptr<Impl> impl) : impl_(std::move(impl)) {}

// The closing alert goes out only if the socket takes it at once: a server
// that stopped reading must not hold the client here.
TlsStream::~TlsStream() {
  if (SetNonBlocking(impl_->socket, true)) {
    SSL_shutdown(impl_->ssl);
    SetNonBlocking(impl_->socket, false);
  }
  ERR_clear_error();
}

int64_t TlsStream::Send(const void* data, size_t count) {
  size_t written = 0;
  if (count == 0) return 0;
  if (SSL_write_ex(impl_->ssl, data, count, &written) != 1) {
    ERR_clear_error();
    return -1;
  }
  return static_cast<int64_t>(written);
}

// The socket's receive time-out (SO_RCVTIMEO); 0 when there is none.
int64_t ReceiveTimeoutMs(int socket) {
  timeval value{};
  socklen_t size = sizeof value;
  if (::getsockopt(socket, SOL_SOCKET, SO_RCVTIMEO, &value, &size) != 0) return 0;
  return static_cast<int64_t>(value.tv_sec) * 1000 + value.tv_usec / 1000;
}

// Once the first record is in, the records that have arrived already are
// taken too, up to `count`, without waiting for more; what ends that (no
// data yet, the server's close, an error) is left for the next receive.
int64_t TlsStream::Receive(void* buffer, size_t count) {
  size_t received = 0;
  // What the current record still holds is handed out with no socket call
  // (the header comes a byte at a time): no deadline to set up.
  const int pending = SSL_pending(impl_->ssl);
  if (pending > 0 && static_cast<size_t>(pending) >= count &&
      SSL_read_ex(impl_->ssl, buffer, count, &received) == 1) {
    return static_cast<int64_t>(received);
  }
  const int64_t timeout_ms = ReceiveTimeoutMs(impl_->socket);
  impl_->io.bounded = timeout_ms > 0;
  impl_->io.deadline = Clock::now() + std::chrono::milliseconds(timeout_ms);
  const int result = SSL_read_ex(impl_->ssl, buffer, count, &received);
  impl_->io.bounded = false;
  if (result == 1) {
    impl_->io.no_wait = true;
    size_t more = 0;
    while (received < count && SSL_read_ex(impl_->ssl, static_cast<char*>(buffer) + received,
                                           count - received, &more) == 1) {
      received += more;
    }
    impl_->io.no_wait = false;
    ERR_clear_error();
    return static_cast<int64_t>(received);
  }
  int error = SSL_get_error(impl_->ssl, 0);
  ERR_clear_error();
  if (error == SSL_ERROR_ZERO_RETURN) return 0;
  // A blocking socket asks to read again only when its time-out passed.
  if (error == SSL_ERROR_WANT_READ) return kTlsTimedOut;
  return -1;
}

TlsPending TlsStream::Pending() {
  if (SSL_pending(impl_->ssl) > 0) return TlsPending::kData;
  if (!SetNonBlocking(impl_->socket, true)) return TlsPending::kClosed;
  char byte;
  size_t peeked = 0;
  int result = SSL_peek_ex(impl_->ssl, &byte, 1, &peeked);
  int error = result == 1 ? SSL_ERROR_NONE : SSL_get_error(impl_->ssl, result);
  SetNonBlocking(impl_->socket, false);
  ERR_clear_error();
  if (error == SSL_ERROR_NONE) return TlsPending::kData;
  return error == SSL_ERROR_WANT_READ ? TlsPending::kNone : TlsPending::kClosed;
}

bool TlsStream::Resumed() const { return SSL_session_reused(impl_->ssl) == 1; }

}  // namespace kestrel::platform
