/*
 * Carries a WebSocket client's bytes through TLS by placing a memory BIO pair between OpenSSL and
 * the socket. Incoming bytes go from the socket to m_pIn, through the pair into the session and
 * out of Read as plain text; Write sends them the opposite way through m_pOut. ConnectStep has to
 * be called until it returns 1 before data can flow, and its first call just builds the session.
 * The streams share one SSL_CTX, counted by g_SharedUses, whose verify callback checks both the
 * peer's chain and its host name.
 */
#include <openssl/err.h>
#include <openssl/ssl.h>
#include <openssl/x509v3.h>

#include <cstdlib>
#include <cstring>

#include "foundation/system/DebugConsole.h"
#include "foundation/system/Time.h"
#include "net/Network.h"
#include "net/WebSocketClient.h"
#include "net/qzSocket.h"

namespace {

SSL_CTX* g_SharedContext = nullptr;
// Rises and falls with the streams even when no context could be made, so constructor and
// destructor stay balanced.
int32_t g_SharedUses = 0;

// Popping until zero also empties the thread's error queue, which SSL_get_error consults after
// later calls.
void LogSSLErrors() {
  unsigned long code;
  char line[256];
  while ((code = ERR_get_error()) != 0) {
    ERR_error_string_n(code, line, sizeof line);
    KV_LOG("%s\n", line);
  }
}

// The host the session expects, as set on its verification parameters.
const char* ExpectedHost(X509_STORE_CTX* store) {
  // During a handshake OpenSSL stores the session in the verification context under this index,
  // which is how the callback gets back to the host set in Begin.
  SSL* ssl = static_cast<SSL*>(X509_STORE_CTX_get_ex_data(store, SSL_get_ex_data_X509_STORE_CTX_idx()));
  if (!ssl) return nullptr;
  const char* host = X509_VERIFY_PARAM_get0_host(SSL_get0_param(ssl), 0);
  return host ? host : SSL_get_servername(ssl, TLSEXT_NAMETYPE_host_name);
}

}  // namespace

ssl_ctx_st* (*g_pfnNewSSLContext)(const ssl_method_st* method) = SSL_CTX_new;

ssl_ctx_st* Network_CreateSSLContext() {
  SSL_CTX* context = g_pfnNewSSLContext(TLS_client_method());
  if (!context) {
    KV_LOG("Unable to create SSL_CTX.\n");
    LogSSLErrors();
    return nullptr;
  }
  // This callback replaces the library's whole verification, including the host comparison it
  // would do by itself, so the function must check chain and name.
  SSL_CTX_set_cert_verify_callback(context, verifySSLCertificateChainApple, nullptr);
  // The client's send buffer may move and be sent in parts between frames.
  SSL_CTX_set_mode(context, SSL_MODE_ENABLE_PARTIAL_WRITE | SSL_MODE_ACCEPT_MOVING_WRITE_BUFFER);
  return context;
}

ssl_ctx_st* (*g_pfnCreateSSLContext)() = Network_CreateSSLContext;

int32_t WebSocket_SSLContextUses() { return g_SharedUses; }

int verifySSLCertificateChainApple(x509_store_ctx_st* store, void*) {
  X509* leaf = X509_STORE_CTX_get0_cert(store);
  // These are the certificates the peer sent. They help to build a path but are not trust anchors;
  // those come from roots.
  STACK_OF(X509)* sent = X509_STORE_CTX_get0_untrusted(store);
  if (!leaf) {
    KV_LOG("verifySSLCertificateChainApple: Unable to verify certificate\n");
    return 0;
  }
  // The chain is checked against the system's roots (OpenSSL's default paths, which honour
  // SSL_CERT_FILE and SSL_CERT_DIR), for a TLS server, with nothing fetched from the network.
  X509_STORE* roots = X509_STORE_new();
  X509_STORE_CTX* check = X509_STORE_CTX_new();
  bool trusted = false;
  if (!roots || !check) {
    KV_LOG("verifySSLCertificateChainApple: Unable to create SecPolicy object\n");
  } else if (X509_STORE_set_default_paths(roots) != 1 || X509_STORE_CTX_init(check, roots, leaf, sent) != 1 ||
             X509_STORE_CTX_set_purpose(check, X509_PURPOSE_SSL_SERVER) != 1) {
    KV_LOG("verifySSLCertificateChainApple: Unable to verify certificate\n");
  } else {
    trusted = X509_verify_cert(check) == 1;
    if (!trusted) KV_LOG("verifySSLCertificateChainApple: Certificate not trusted\n");
  }
  X509_STORE_CTX_free(check);
  X509_STORE_free(roots);
  // A failed check leaves entries in the error queue, and this runs inside SSL_do_handshake, whose
  // result is then judged with that queue in view.
  ERR_clear_error();
  if (!trusted) {
    // The error goes on the session's context, since the temporary one that held the details is
    // already freed.
    X509_STORE_CTX_set_error(store, X509_V_ERR_CERT_UNTRUSTED);
    return 0;
  }
  const char* host = ExpectedHost(store);
  // Length 0 means the host is zero-terminated. The flag refuses patterns such as w*.host, while a
  // * standing for a whole label still matches.
  if (!host || X509_check_host(leaf, host, 0, X509_CHECK_FLAG_NO_PARTIAL_WILDCARDS, nullptr) != 1) {
    KV_LOG("verifySSLCertificateChainApple: Certificate trusted, but ID check failed\n");
    X509_STORE_CTX_set_error(store, X509_V_ERR_HOSTNAME_MISMATCH);
    return 0;
  }
  return 1;
}

RawWebSocketClientSSLStream::RawWebSocketClientSSLStream(qzSocket* socket, const char* host)
    : m_pSocket(socket), m_Host(host ? host : "") {
  if (!g_SharedContext) g_SharedContext = g_pfnCreateSSLContext ? g_pfnCreateSSLContext() : nullptr;
  ++g_SharedUses;
}

RawWebSocketClientSSLStream::~RawWebSocketClientSSLStream() {
  SSL_free(m_pSSL);  // frees the inner end of the pair
  BIO_free(m_pNetwork);
  free(m_pIn);
  free(m_pOut);
  // The last stream out frees the context, and the next stream constructed makes a new one.
  if (--g_SharedUses == 0 && g_SharedContext) {
    SSL_CTX_free(g_SharedContext);
    g_SharedContext = nullptr;
  }
}

WebSocketStream* WebSocket_CreateTLSStream(qzSocket* socket, const char* host) {
  return new RawWebSocketClientSSLStream(socket, host);
}

int RawWebSocketClientSSLStream::Begin() {
  const int32_t id = m_pSocket->m_SlotId;
  // Without the shared context no secure connection can be made.
  if (!g_SharedContext) return 2;
  m_pSSL = SSL_new(g_SharedContext);
  if (!m_pSSL) {
    KV_LOG("Socket(%d): Unable to create SSL instance.\n", id);
    return 2;
  }
  // Nulling both pointers keeps the destructor from freeing them again.
  auto fail = [&]() {
    SSL_free(m_pSSL);
    m_pSSL = nullptr;
    BIO_free(m_pNetwork);
    m_pNetwork = nullptr;
    return 2;
  };
  if (SSL_set_tlsext_host_name(m_pSSL, m_Host.c_str()) != 1) {
    KV_LOG("Socket(%d): Unable to set SSL connection hostname.\n", id);
    return fail();
  }
  SSL_set_verify(m_pSSL, SSL_VERIFY_PEER, nullptr);
  X509_VERIFY_PARAM* param = SSL_get0_param(m_pSSL);
  X509_VERIFY_PARAM_set_hostflags(param, X509_CHECK_FLAG_NO_PARTIAL_WILDCARDS);
  if (X509_VERIFY_PARAM_set1_host(param, m_Host.c_str(), 0) != 1) {
    KV_LOG("Socket(%d): Unable to set X509 host for cerificate verification.\n", id);
    return fail();
  }
  BIO* inner = nullptr;
  // What is written to m_pNetwork is read from inner and the reverse, with up to kBufferSize bytes
  // held in each direction.
  if (BIO_new_bio_pair(&inner, kBufferSize, &m_pNetwork, kBufferSize) != 1) {
    KV_LOG("Socket(%d): Unable to create BIO pair for SSL connection.\n", id);
    return fail();
  }
  // Passing one BIO for both directions hands over a single reference, so SSL_free releases inner
  // and m_pNetwork stays ours to free.
  SSL_set_bio(m_pSSL, inner, inner);
  SSL_set_connect_state(m_pSSL);
  m_pIn = static_cast<uint8_t*>(malloc(kBufferSize));
  m_pOut = static_cast<uint8_t*>(malloc(kBufferSize));
  if (!m_pIn || !m_pOut) return fail();
  return 0;
}

// Moves bytes until the socket has no more or m_pIn is full because the pair is full. If the pair
// takes 1000 of 1500 bytes, the other 500 move to the front and are offered first next time.
void RawWebSocketClientSSLStream::PumpIn() {
  for (;;) {
    if (m_InUsed > 0) {
      const int n = BIO_write(m_pNetwork, m_pIn, m_InUsed);
      if (n > 0) {
        memmove(m_pIn, m_pIn + n, size_t(m_InUsed - n));
        m_InUsed -= n;
      }
    }
    if (m_InUsed == kBufferSize || m_pSocket->Available() <= 0) return;
    const int64_t n = m_pSocket->Read(m_pIn + m_InUsed, kBufferSize - m_InUsed);
    if (n <= 0) return;
    m_InUsed += int32_t(n);
  }
}

// Bytes the socket does not take stay at the front of m_pOut, so records leave in order over later
// calls.
void RawWebSocketClientSSLStream::FlushOut() {
  for (;;) {
    if (m_OutUsed < kBufferSize && BIO_ctrl_pending(m_pNetwork) > 0) {
      const int n = BIO_read(m_pNetwork, m_pOut + m_OutUsed, kBufferSize - m_OutUsed);
      if (n > 0) m_OutUsed += n;
    }
    if (m_OutUsed == 0) return;
    const int64_t n = m_pSocket->Write(m_pOut, m_OutUsed);
    if (n <= 0) return;
    memmove(m_pOut, m_pOut + n, size_t(m_OutUsed - n));
    m_OutUsed -= int32_t(n);
  }
}

int RawWebSocketClientSSLStream::ConnectStep() {
  const int32_t id = m_pSocket->m_SlotId;
  if (!m_pSSL) {
    m_Start = Time_GetMicroseconds();
    return Begin();
  }
  const int64_t now = Time_GetMicroseconds();
  // The limit is in milliseconds and the clock in microseconds: 4000 becomes 4,000,000. The cast
  // keeps the product in 64 bits.
  if (now - m_Start > int64_t(g_network_connect_timeout) * 1000) {
    KV_LOG("Socket(%d): SSL handshake expired (start=%lld, now=%lld).\n", id, (long long)m_Start, (long long)now);
    return 2;
  }
  PumpIn();
  ERR_clear_error();
  const int r = SSL_do_handshake(m_pSSL);
  if (r == 1) {
    // The client's last handshake records may still lie in the pair, so they are sent before
    // success is reported.
    FlushOut();
    return 1;
  }
  const int error = SSL_get_error(m_pSSL, r);
  if (error == SSL_ERROR_WANT_READ || error == SSL_ERROR_WANT_WRITE) {
    FlushOut();
    return 0;
  }
  KV_LOG("Socket(%d): SSL handshake failed.\n", id);
  LogSSLErrors();
  return 2;
}

int64_t RawWebSocketClientSSLStream::Read(void* buffer, int64_t size) {
  if (!m_pSSL) {
    KV_LOG("RawWebSocketClientSSLStream::Read() called with null m_ssl - connection not ready?\n");
    return -1;
  }
  PumpIn();
  const int n = SSL_read(m_pSSL, buffer, int(size > INT32_MAX ? INT32_MAX : size));
  FlushOut();
  return n;
}

bool RawWebSocketClientSSLStream::Available() {
  if (!m_pSSL) return false;
  PumpIn();
  // SSL_pending counts bytes already decrypted. The peek makes OpenSSL decrypt the next record
  // without consuming it.
  if (SSL_pending(m_pSSL) > 0) return true;
  uint8_t peek[4];
  const bool some = SSL_peek(m_pSSL, peek, sizeof peek) > 0;
  ERR_clear_error();
  return some;
}

int64_t RawWebSocketClientSSLStream::Waiting() {
  if (!m_pSSL) return 0;
  // Plain text is never longer than the records it comes in.
  BIO* in = SSL_get_rbio(m_pSSL);
  // Adds the four places where input can wait: 100 bytes on the socket, 0 in m_pIn, 20 decrypted
  // and 50 in the pair give 170.
  return int64_t(m_pSocket->Available()) + m_InUsed + SSL_pending(m_pSSL) + (in ? int64_t(BIO_ctrl_pending(in)) : 0);
}

int64_t RawWebSocketClientSSLStream::Write(const void* bytes, int64_t length) {
  if (!m_pSSL) return -1;
  // Flushing first makes room in the pair, without which SSL_write could take nothing.
  FlushOut();
  const int n = SSL_write(m_pSSL, bytes, int(length > INT32_MAX ? INT32_MAX : length));
  if (n > 0) FlushOut();
  return n;
}
