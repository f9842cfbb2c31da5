// Certificate checks for the Schannel TLS layer. Schannel is told to leave
// validation to us, so that the system's trust store and the optional CA
// file go through one path: one chain, one SSL policy check with the host
// name, and only the unknown-root finding forgiven when the chain ends in
// a root of the CA file.
// Thread-safety: the functions may be called from any thread; a store is
// used by one thread at a time.
#pragma once

// wincrypt.h needs windows.h first.
// clang-format off
#include <windows.h>
#include <wincrypt.h>
// clang-format on

#include <string>

namespace kestrel::platform::win32 {

// A memory store of the certificates in a PEM file (`native_path` UTF-8);
// null when the path is empty, the file is missing or too large, or holds
// no certificate. The caller closes it with CertCloseStore.
HCERTSTORE LoadPemCertificates(const std::string& native_path);

// True when `server` (its store holding what else the server sent) chains
// to a root the system trusts, or to a self-signed certificate of
// `extra_roots` (may be null), is valid now for server authentication and
// names `host` (a DNS name, or an IPv4 address). A missing certificate
// fetched from its issuer's address waits at most `fetch_timeout_ms` per
// fetch.
bool ServerCertificateAccepted(PCCERT_CONTEXT server, HCERTSTORE extra_roots,
                               const std::wstring& host, DWORD fetch_timeout_ms);

}  // namespace kestrel::platform::win32
