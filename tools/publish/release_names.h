// Names that go into a release: converted from what the publisher typed or
// what the source folder holds (UTF-8, '/' separators) into the updater's
// form (code page 936, backslashes), and checked so that the updater can
// fetch and install them unchanged.
// Thread-safety: pure functions.
#pragma once

#include <string>

namespace kestrel::publish {

// A relative path of the release (a published file, a file to delete, a
// program to run, the version file). True with `path8` set; false with
// `why` saying what is wrong.
bool ToReleasePath(const std::string& utf8, std::string& path8, std::string& why);

// A bare file name (a program to close, the release name).
bool ToReleaseFileName(const std::string& utf8, std::string& name8, std::string& why);

// The native path of `path8` below the native folder `root`, using the raw
// code page 936 bytes as file-name bytes: the names the web server maps the
// updater's request bytes to.
std::string ServerPath(const std::string& root, const std::string& path8);

}  // namespace kestrel::publish
