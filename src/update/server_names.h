// How a release names its files on the update server.
//
// By default the server holds every file under its code page 936 name and
// the request carries those bytes raw (only spaces become "%20"), byte for
// byte as ever. A release published for servers that keep UTF-8 names
// (object stores, CDNs, servers that decode request paths as UTF-8) says
// so in update.dat, in a section that other readers pass over:
//
//   [server]
//   names=utf8
//
// and every published file is then requested by its UTF-8 name,
// percent-encoded. update.dat itself is fetched before it is read, so such
// a release has an ASCII name (the publisher sees to it).
// Thread-safety: pure functions.
#pragma once

#include <string>

namespace kestrel {

namespace platform {
class TIniFile;
}

enum class ServerNames { kCodePage936, kUtf8 };

inline constexpr char kServerSection[] = "server";
inline constexpr char kServerNamesKey[] = "names";
inline constexpr char kServerNamesUtf8[] = "utf8";

// The form update.dat declares; kCodePage936 without the section, and for
// any value other than "utf8" (letter case ignored).
ServerNames ServerNamesOf(const platform::TIniFile& description);

// The URL path below ".../update/" of the published file `name8` (code
// page 936, backslashes between folders): slashes between folders and, for
// kUtf8, the UTF-8 bytes with everything but unreserved characters and '/'
// percent-encoded. False when the name does not convert.
bool ServerFilePath(const std::string& name8, ServerNames form, std::string& path);

}  // namespace kestrel
