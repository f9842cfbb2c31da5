/*
 * Turns KEY=NAME arguments into the text of a release selector and prints it only once all of it
 * has been built. ListCommand separates options from pairs, BuildListFile writes the two sections,
 * and ParsePair splits, converts and checks each pair for it. The first bad pair ends the build,
 * and its reason travels back up in `error`.
 */
#include "publish/list_command.h"

#include <algorithm>
#include <set>

#include "platform/codepage.h"
#include "publish/commands.h"
#include "publish/release_names.h"
#include "support/Md5.h"

namespace kestrel::publish {

const char kListHelp[] =
    "Writes the release selector to standard output: the updater run with list\n"
    "key KEY fetches release NAME. With --disabled, updating is switched off.\n"
    "Keys and names are stored in code page 936; a key matches regardless of\n"
    "letter case, so two keys may not differ only in case. Typical use:\n"
    "  kestrel-publish list app=v2 > HOST/UpdateTemp/list.dat\n";

namespace {

// A key is an INI key of section LIST: it cannot hold '=' (the first one
// ends the key), blanks at its ends (trimmed by the reader) or control
// bytes, nor open like a section or a comment.
bool IsListKey(const std::string& key8) {
  // The empty test comes first because front() and back() need at least one character; "=v2" gives
  // such a key.
  if (key8.empty() || key8[0] == '[' || key8[0] == ';') return false;
  if (key8.front() == ' ' || key8.back() == ' ') return false;
  // Without the cast, a signed char would make code page 936 bytes from 0x80 up negative, and so
  // refused as control bytes.
  return std::none_of(key8.begin(), key8.end(),
                      [](char c) { return static_cast<unsigned char>(c) < 0x20 || c == 0x7F; });
}

bool ParsePair(const std::string& pair, std::string& key8, std::string& name8, std::string& error) {
  // Only the first '=' splits: "a=b=c" gives key "a" and passes "b=c" on as the name.
  size_t eq = pair.find('=');
  std::string why;
  if (eq == std::string::npos) {
    error = pair + ": expected KEY=NAME";
  } else if (!platform::Utf8ToCp936(pair.substr(0, eq), key8) || !IsListKey(key8)) {
    error = pair +
            ": the key must be code page 936 text without '=', control "
            "characters, blanks at its ends or a leading '[' or ';'";
  } else if (!ToReleaseFileName(pair.substr(eq + 1), name8, why)) {
    error = pair + ": release name " + why;
  } else {
    return true;
  }
  return false;
}

}  // namespace

bool BuildListFile(const std::vector<std::string>& pairs, bool disabled, std::string& content,
                   std::string& error) {
  // With `disabled` and no pairs the result is still complete: Enabled=0 and an empty LIST
  // section.
  if (pairs.empty() && !disabled) {
    error = "at least one KEY=NAME expected";
    return false;
  }
  content = std::string("[USE]\r\nEnabled=") + (disabled ? "0" : "1") + "\r\n[LIST]\r\n";
  std::set<std::string> seen;
  for (const std::string& pair : pairs) {
    std::string key8, name8;
    if (!ParsePair(pair, key8, name8, error)) return false;
    // Folded only for the comparison, so "app=v1 APP=v2" fails at the second pair; the line
    // written keeps the key's case as typed. On failure `content` holds the lines built so far.
    if (!seen.insert(UpperCaseText(key8)).second) {
      error = pair + ": the key is given twice (letter case does not count)";
      return false;
    }
    content += key8 + "=" + name8 + "\r\n";
  }
  return true;
}

int ListCommand(const std::vector<std::string>& args, std::ostream& out, std::ostream& err) {
  std::vector<std::string> pairs;
  bool disabled = false;
  for (const std::string& a : args) {
    if (a == "--help") {
      out << kListHelp;
      return 0;
    }
    // Must precede the "--" prefix test, which would report it as unknown.
    if (a == "--disabled") {
      disabled = true;
    } else if (a.rfind("--", 0) == 0) {
      err << "kestrel-publish list: unknown option " << a
          << "\nusage: kestrel-publish list KEY=NAME... [--disabled]\n";
      return 2;
    } else {
      pairs.push_back(a);
    }
  }
  std::string content, error;
  if (!BuildListFile(pairs, disabled, content, error)) {
    err << "kestrel-publish list: " << error << "\n";
    // Without pairs the arguments themselves are wrong (2); otherwise a pair was refused (1).
    return pairs.empty() ? 2 : 1;
  }
  out << content;
  // Buffered output may fail only when flushed, so the stream's state is read afterwards.
  out.flush();
  return out ? 0 : 1;
}

const Command kListCommand = {"list", "KEY=NAME... [--disabled]",
                              "write a release selector (list.dat) to standard output", kListHelp,
                              ListCommand};

}  // namespace kestrel::publish
