/*
 * Makes one TLS handshake with a broker just to learn why it fails, and puts the cause into words.
 * It loads the certificate authorities, connects over TCP, sets the name or address to be checked
 * and shakes hands; a failure is then put down to the certificate if verification left an error,
 * else to the protocol. No MQTT is spoken, and the connection is closed at the end. The calls
 * block, so the calling thread waits for the network.
 */
#include "publish/TlsDiagnosis.h"

#include <openssl/err.h>
#include <openssl/ssl.h>
#include <openssl/x509v3.h>

#include <arpa/inet.h>
#include <memory>
#include <netdb.h>
#include <sys/socket.h>
#include <sys/time.h>
#include <unistd.h>

namespace {

// A TCP connection to Host:Port, with TimeoutMs for connecting and for each read and write; -1
// when none can be made.
int ConnectTcp(const std::string& Host, int Port, int TimeoutMs) {
    // AF_UNSPEC asks for IPv4 and IPv6 addresses alike; the loop below takes the first that
    // accepts.
    addrinfo hints{};
    hints.ai_family = AF_UNSPEC;
    hints.ai_socktype = SOCK_STREAM;
    addrinfo* found = nullptr;
    if (::getaddrinfo(Host.c_str(), std::to_string(Port).c_str(), &hints, &found) != 0) return -1;
    int fd = -1;
    for (addrinfo* a = found; a && fd < 0; a = a->ai_next) {
        fd = ::socket(a->ai_family, a->ai_socktype | SOCK_CLOEXEC, a->ai_protocol);
        if (fd < 0) continue;
        // Seconds and microseconds: 1500 ms gives 1 and 500000. Set before connect, because on
        // Linux the send timeout limits connecting as well. It applies to each address anew, so
        // three silent ones take up to 15 s at 5000 ms.
        timeval timeout{TimeoutMs / 1000, (TimeoutMs % 1000) * 1000};
        ::setsockopt(fd, SOL_SOCKET, SO_RCVTIMEO, &timeout, sizeof(timeout));
        ::setsockopt(fd, SOL_SOCKET, SO_SNDTIMEO, &timeout, sizeof(timeout));
        if (::connect(fd, a->ai_addr, a->ai_addrlen) != 0) {
            ::close(fd);
            // Back to -1, which lets the loop go on to the next address and is the result if none
            // is left.
            fd = -1;
        }
    }
    ::freeaddrinfo(found);
    return fd;
}

bool IsAddress(const std::string& Host) {
    // An in6_addr is large enough for the IPv4 form too; only the return value matters, 1 for a
    // valid address.
    in6_addr address{};
    return ::inet_pton(AF_INET, Host.c_str(), &address) == 1 || ::inet_pton(AF_INET6, Host.c_str(), &address) == 1;
}

// Expects a real error, not X509_V_OK. OpenSSL's own wording is appended, as several codes share
// one sentence here.
std::string CertificateCause(long Verify, const std::string& Host) {
    const std::string detail = std::string(" (") + X509_verify_cert_error_string(Verify) + ")";
    switch (Verify) {
    case X509_V_ERR_HOSTNAME_MISMATCH:
    case X509_V_ERR_IP_ADDRESS_MISMATCH:
        return "host name: the broker's certificate is not issued for " + Host + detail;
    case X509_V_ERR_CERT_HAS_EXPIRED:
        return "certificate: the broker's certificate has expired" + detail;
    case X509_V_ERR_CERT_NOT_YET_VALID:
        return "certificate: the broker's certificate is not valid yet (is the clock right?)" + detail;
    case X509_V_ERR_DEPTH_ZERO_SELF_SIGNED_CERT:
    case X509_V_ERR_SELF_SIGNED_CERT_IN_CHAIN:
    case X509_V_ERR_UNABLE_TO_GET_ISSUER_CERT:
    case X509_V_ERR_UNABLE_TO_GET_ISSUER_CERT_LOCALLY:
    case X509_V_ERR_UNABLE_TO_VERIFY_LEAF_SIGNATURE:
    case X509_V_ERR_CERT_UNTRUSTED:
        return "certificate: the broker's certificate is not signed by a trusted certificate authority "
               "(--publish-ca names the authority to trust)" + detail;
    default:
        return "certificate: the broker's certificate is not accepted" + detail;
    }
}

// One deleter for both pointer types; the overload is chosen by what the unique_ptr holds.
struct TSslFree {
    void operator()(SSL_CTX* Context) const { SSL_CTX_free(Context); }
    void operator()(SSL* Ssl) const { SSL_free(Ssl); }
};

} // namespace

std::string DiagnoseTls(const std::string& Host, int Port, const std::string& CaFile, int TimeoutMs) {
    std::unique_ptr<SSL_CTX, TSslFree> context(SSL_CTX_new(TLS_client_method()));
    if (!context) return {};
    const bool trusted = CaFile.empty() ? SSL_CTX_set_default_verify_paths(context.get()) == 1
                                        : SSL_CTX_load_verify_locations(context.get(), CaFile.c_str(), nullptr) == 1;
    // Checked before connecting, so an unreadable CA file is reported even when the broker is
    // away.
    if (!trusted) {
        ERR_clear_error();
        return "certificate: cannot load the certificate authorities" + (CaFile.empty() ? std::string() : " of " + CaFile);
    }
    // Without this a client completes the handshake despite a bad certificate, and there would be
    // nothing to report.
    SSL_CTX_set_verify(context.get(), SSL_VERIFY_PEER, nullptr);
    const int fd = ConnectTcp(Host, Port, TimeoutMs);
    if (fd < 0) return {};
    std::unique_ptr<SSL, TSslFree> ssl(SSL_new(context.get()));
    std::string cause;
    if (ssl) {
        // Belongs to ssl and must not be freed here.
        X509_VERIFY_PARAM* check = SSL_get0_param(ssl.get());
        // An address is compared with the IP entries of the certificate. A name is also sent to
        // the server (SNI, which is for names only), so that one with several certificates can
        // present the right one.
        if (IsAddress(Host)) {
            X509_VERIFY_PARAM_set1_ip_asc(check, Host.c_str());
        } else {
            SSL_set_tlsext_host_name(ssl.get(), Host.c_str());
            X509_VERIFY_PARAM_set1_host(check, Host.c_str(), 0);
        }
        // The descriptor stays ours: SSL_free does not close it, so it is closed below on each
        // path.
        SSL_set_fd(ssl.get(), fd);
        if (SSL_connect(ssl.get()) != 1) {
            const long verify = SSL_get_verify_result(ssl.get());
            // The result stays X509_V_OK if the handshake broke off before any certificate was
            // judged, as with a port that speaks plain MQTT.
            if (verify != X509_V_OK) {
                cause = CertificateCause(verify, Host);
            } else {
                // The queue may be empty, for instance after a timeout; the message then goes
                // without a reason.
                const unsigned long error = ERR_peek_last_error();
                const char* reason = error ? ERR_reason_error_string(error) : nullptr;
                cause = "protocol: " + Host + ":" + std::to_string(Port) +
                        " does not answer in TLS (a plain MQTT port? mqtt:// is for those)" +
                        (reason ? std::string(": ") + reason : std::string());
            }
        } else {
            SSL_shutdown(ssl.get());
        }
    }
    // The error queue belongs to the thread, so what is left in it could mislead the next OpenSSL
    // user there.
    ERR_clear_error();
    ::close(fd);
    return cause;
}
