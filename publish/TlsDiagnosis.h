#pragma once
// Why a TLS connection to a broker fails, in words an operator can act on. The MQTT client
// library only says that "a TLS error occurred"; this makes one handshake of its own, with the
// same certificate authorities and host name check, and names the cause: the certificate (not
// signed by a trusted authority, expired, issued for another host) or the protocol (the port
// does not answer in TLS, as a plain MQTT port does not).

#include <string>

// CaFile empty: the system's certificate authorities. Returns the cause, or an empty text when
// the handshake succeeds or the broker cannot be reached at all (then the cause lies elsewhere).
std::string DiagnoseTls(const std::string& Host, int Port, const std::string& CaFile, int TimeoutMs = 5000);
