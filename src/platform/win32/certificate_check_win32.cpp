// The chain is built with the certificates the server sent and those of
// the CA file as candidates; the system's engine decides whether its root
// is trusted. A root that only the CA file holds leaves exactly the
// "untrusted root" finding, which is then forgiven (any other finding of
// the chain refuses it); expiry, usage and the host name are still checked
// by the SSL policy. A dotted
// host is matched against the certificate's IP addresses here: the SSL
// policy compares names as DNS names only (wine's does), so it is told to
// leave the name to us then.
#define CERT_CHAIN_PARA_HAS_EXTRA_FIELDS
#include "platform/win32/certificate_check_win32.h"

#include <winsock2.h>
#include <ws2tcpip.h>

#include <cstring>
#include <vector>

#include "platform/win32/wide_text.h"

namespace kestrel::platform::win32 {

namespace {

constexpr LONGLONG kMaxPemFileSize = 1 << 20;
// SECURITY_FLAG_IGNORE_UNKNOWN_CA and _CERT_CN_INVALID of the SSL policy
// (wininet.h's values).
constexpr DWORD kIgnoreUnknownCa = 0x00000100;
constexpr DWORD kIgnoreName = 0x00001000;

// The four bytes of a dotted IPv4 host.
bool ParseIpv4(const std::wstring& host, IN_ADDR& address) {
  return InetPtonW(AF_INET, host.c_str(), &address) == 1;
}

// The certificate's subjectAltName holds the IPv4 address `address`.
bool NamesAddress(PCCERT_CONTEXT certificate, const IN_ADDR& address) {
  const CERT_INFO* info = certificate->pCertInfo;
  PCERT_EXTENSION extension =
      CertFindExtension(szOID_SUBJECT_ALT_NAME2, info->cExtension, info->rgExtension);
  if (extension == nullptr) return false;
  CERT_ALT_NAME_INFO* names = nullptr;
  DWORD size = 0;
  if (!CryptDecodeObjectEx(X509_ASN_ENCODING, X509_ALTERNATE_NAME, extension->Value.pbData,
                           extension->Value.cbData, CRYPT_DECODE_ALLOC_FLAG, nullptr, &names,
                           &size))
    return false;
  bool found = false;
  for (DWORD i = 0; i < names->cAltEntry && !found; ++i) {
    const CERT_ALT_NAME_ENTRY& entry = names->rgAltEntry[i];
    found = entry.dwAltNameChoice == CERT_ALT_NAME_IP_ADDRESS && entry.IPAddress.cbData == 4 &&
            std::memcmp(entry.IPAddress.pbData, &address, 4) == 0;
  }
  LocalFree(names);
  return found;
}

bool ReadSmallFile(const std::wstring& path, std::string& content) {
  HANDLE file = CreateFileW(path.c_str(), GENERIC_READ, FILE_SHARE_READ, nullptr, OPEN_EXISTING,
                            FILE_ATTRIBUTE_NORMAL, nullptr);
  if (file == INVALID_HANDLE_VALUE) return false;
  LARGE_INTEGER size{};
  bool ok = GetFileSizeEx(file, &size) && size.QuadPart <= kMaxPemFileSize;
  if (ok) {
    content.resize(static_cast<size_t>(size.QuadPart));
    DWORD read = 0;
    ok = content.empty() ||
         (ReadFile(file, content.data(), static_cast<DWORD>(content.size()), &read, nullptr) &&
          read == content.size());
  }
  CloseHandle(file);
  return ok;
}

// One "-----BEGIN CERTIFICATE-----" block, armour included, into `store`.
bool AddPemBlock(HCERTSTORE store, const char* block, DWORD length) {
  DWORD size = 0;
  if (!CryptStringToBinaryA(block, length, CRYPT_STRING_BASE64HEADER, nullptr, &size, nullptr,
                            nullptr))
    return false;
  std::vector<BYTE> der(size);
  return CryptStringToBinaryA(block, length, CRYPT_STRING_BASE64HEADER, der.data(), &size, nullptr,
                              nullptr) &&
         CertAddEncodedCertificateToStore(store, X509_ASN_ENCODING, der.data(), size,
                                          CERT_STORE_ADD_USE_EXISTING, nullptr);
}

// The chain's root is self-signed and one of `roots`.
bool EndsIn(PCCERT_CHAIN_CONTEXT chain, HCERTSTORE roots) {
  if (roots == nullptr || chain->cChain == 0) return false;
  const CERT_SIMPLE_CHAIN* simple = chain->rgpChain[0];
  if (simple->cElement == 0) return false;
  const CERT_CHAIN_ELEMENT* last = simple->rgpElement[simple->cElement - 1];
  if (!(last->TrustStatus.dwInfoStatus & CERT_TRUST_IS_SELF_SIGNED)) return false;
  PCCERT_CONTEXT found = CertFindCertificateInStore(roots, X509_ASN_ENCODING, 0, CERT_FIND_EXISTING,
                                                    last->pCertContext, nullptr);
  if (found == nullptr) return false;
  CertFreeCertificateContext(found);
  return true;
}

// `host` empty: the name is checked elsewhere.
bool SslPolicyAccepts(PCCERT_CHAIN_CONTEXT chain, const std::wstring& host, bool unknown_root_ok) {
  std::wstring name = host;
  SSL_EXTRA_CERT_CHAIN_POLICY_PARA ssl{};
  ssl.cbSize = sizeof ssl;
  ssl.dwAuthType = AUTHTYPE_SERVER;
  ssl.fdwChecks = (unknown_root_ok ? kIgnoreUnknownCa : 0) | (host.empty() ? kIgnoreName : 0);
  ssl.pwszServerName = host.empty() ? nullptr : name.data();
  CERT_CHAIN_POLICY_PARA policy{};
  policy.cbSize = sizeof policy;
  policy.dwFlags = unknown_root_ok ? CERT_CHAIN_POLICY_ALLOW_UNKNOWN_CA_FLAG : 0;
  policy.pvExtraPolicyPara = &ssl;
  CERT_CHAIN_POLICY_STATUS status{};
  status.cbSize = sizeof status;
  return CertVerifyCertificateChainPolicy(CERT_CHAIN_POLICY_SSL, chain, &policy, &status) &&
         status.dwError == 0;
}

}  // namespace

HCERTSTORE LoadPemCertificates(const std::string& native_path) {
  std::wstring path;
  std::string pem;
  if (native_path.empty() || !MultiByteToWide(CP_UTF8, native_path, path) ||
      !ReadSmallFile(path, pem))
    return nullptr;
  HCERTSTORE store =
      CertOpenStore(CERT_STORE_PROV_MEMORY, 0, 0, CERT_STORE_CREATE_NEW_FLAG, nullptr);
  if (store == nullptr) return nullptr;
  static const std::string kBegin = "-----BEGIN CERTIFICATE-----";
  static const std::string kEnd = "-----END CERTIFICATE-----";
  int added = 0;
  for (size_t at = pem.find(kBegin); at != std::string::npos; at = pem.find(kBegin, at)) {
    size_t stop = pem.find(kEnd, at);
    if (stop == std::string::npos) break;
    stop += kEnd.size();
    if (AddPemBlock(store, pem.data() + at, static_cast<DWORD>(stop - at))) ++added;
    at = stop;
  }
  if (added > 0) return store;
  CertCloseStore(store, 0);
  return nullptr;
}

bool ServerCertificateAccepted(PCCERT_CONTEXT server, HCERTSTORE extra_roots,
                               const std::wstring& host, DWORD fetch_timeout_ms) {
  IN_ADDR address{};
  const bool dotted = ParseIpv4(host, address);
  if (dotted && !NamesAddress(server, address)) return false;
  HCERTSTORE candidates = CertOpenStore(CERT_STORE_PROV_COLLECTION, 0, 0, 0, nullptr);
  if (candidates == nullptr) return false;
  if (server->hCertStore != nullptr) CertAddStoreToCollection(candidates, server->hCertStore, 0, 0);
  if (extra_roots != nullptr) CertAddStoreToCollection(candidates, extra_roots, 0, 0);
  char server_auth[] = szOID_PKIX_KP_SERVER_AUTH;
  LPSTR usages[] = {server_auth};
  CERT_CHAIN_PARA para{};
  para.cbSize = sizeof para;
  para.RequestedUsage.dwType = USAGE_MATCH_TYPE_OR;
  para.RequestedUsage.Usage.cUsageIdentifier = 1;
  para.RequestedUsage.Usage.rgpszUsageIdentifier = usages;
  para.dwUrlRetrievalTimeout = fetch_timeout_ms == 0 ? 1 : fetch_timeout_ms;
  PCCERT_CHAIN_CONTEXT chain = nullptr;
  const bool built =
      CertGetCertificateChain(nullptr, server, nullptr, candidates, &para, 0, nullptr, &chain);
  CertCloseStore(candidates, 0);
  if (!built || chain == nullptr) return false;
  // The chain's own findings first: wine's policy lets a partial chain
  // pass. Only the CA file's root may be unknown to the system.
  const bool own_root = EndsIn(chain, extra_roots);
  const DWORD forgiven = own_root ? CERT_TRUST_IS_UNTRUSTED_ROOT : 0;
  const bool accepted = (chain->TrustStatus.dwErrorStatus & ~forgiven) == 0 &&
                        SslPolicyAccepts(chain, dotted ? std::wstring() : host, own_root);
  CertFreeCertificateChain(chain);
  return accepted;
}

}  // namespace kestrel::platform::win32
