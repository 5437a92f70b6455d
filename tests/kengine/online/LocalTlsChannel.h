#pragma once
// The secure channel of the tests' storage server: a certificate for
// 127.0.0.1 made at test time by the openssl program (self-signed, a day
// long, trusted by the test alone through the client's settings), and
// OpenSSL's server side over each accepted socket.

#include <openssl/err.h>
#include <openssl/ssl.h>

#include <csignal>
#include <cstdlib>
#include <memory>
#include <string>

#include "LocalHttpServer.h"

namespace online_test {

// Writes "<folder>/server.pem" and "<folder>/server.key"; false when the
// openssl program failed.
inline bool MakeSelfSignedCertificate(const std::string& folder) {
  const std::string command =
      "openssl req -x509 -newkey ec -pkeyopt ec_paramgen_curve:prime256v1 -nodes -days 1 -subj /CN=127.0.0.1"
      " -addext subjectAltName=IP:127.0.0.1 -keyout '" + folder + "/server.key' -out '" + folder +
      "/server.pem' >/dev/null 2>&1";
  return std::system(command.c_str()) == 0;
}

class TlsConnection : public LocalConnection {
 public:
  TlsConnection(SSL_CTX* context, int socket) : ssl_(SSL_new(context)) {
    if (ssl_ && SSL_set_fd(ssl_, socket) == 1 && SSL_accept(ssl_) == 1) ready_ = true;
  }
  ~TlsConnection() override {
    if (ssl_) {
      if (ready_) SSL_shutdown(ssl_);
      SSL_free(ssl_);
    }
    ERR_clear_error();
  }
  bool IsReady() const { return ready_; }
  size_t Read(char* into, size_t size) override {
    const int got = SSL_read(ssl_, into, static_cast<int>(size));
    return got > 0 ? static_cast<size_t>(got) : 0;
  }
  bool Write(const char* bytes, size_t size) override {
    size_t sent = 0;
    while (sent < size) {
      const int put = SSL_write(ssl_, bytes + sent, static_cast<int>(size - sent));
      if (put <= 0) return false;
      sent += static_cast<size_t>(put);
    }
    return true;
  }

 private:
  SSL* ssl_;
  bool ready_ = false;
};

// The channel for LocalHttpServer; null when the certificate does not load.
inline LocalHttpServer::Channel MakeTlsChannel(const std::string& folder) {
  // OpenSSL writes to its socket without MSG_NOSIGNAL: a client that gave up
  // must not end the test program.
  std::signal(SIGPIPE, SIG_IGN);
  std::shared_ptr<SSL_CTX> context(SSL_CTX_new(TLS_server_method()), SSL_CTX_free);
  if (!context || SSL_CTX_use_certificate_file(context.get(), (folder + "/server.pem").c_str(), SSL_FILETYPE_PEM) != 1 ||
      SSL_CTX_use_PrivateKey_file(context.get(), (folder + "/server.key").c_str(), SSL_FILETYPE_PEM) != 1)
    return nullptr;
  return [context](int socket) -> std::unique_ptr<LocalConnection> {
    auto connection = std::make_unique<TlsConnection>(context.get(), socket);
    if (!connection->IsReady()) return nullptr;
    return connection;
  };
}

}  // namespace online_test
