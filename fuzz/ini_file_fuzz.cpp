// Fuzzes the INI reader and writer over arbitrary file bytes: every listed
// key has a value, letter case of ASCII names does not matter, integers
// parse without fault, and a write changes the written key and nothing
// else that the reader sees.
#include <fuzzer/FuzzedDataProvider.h>
#include <unistd.h>

#include <cstdint>
#include <cstdlib>
#include <string>
#include <vector>

#include "fuzz_checks.h"
#include "platform/codepage.h"
#include "platform/files.h"
#include "platform/ini_document.h"
#include "platform/ini_file.h"

using namespace kestrel::platform;

namespace {

using kestrel::fuzz::Check;

bool IsAscii(const std::string& s) {
  for (char c : s) {
    if (static_cast<unsigned char>(c) >= 0x80) return false;
  }
  return true;
}

std::string Upper(std::string s) {
  for (char& c : s) {
    if (c >= 'a' && c <= 'z') c = static_cast<char>(c - 'a' + 'A');
  }
  return s;
}

// Section names as a reader would see them: the text between '[' and ']'
// of each line, blanks around it dropped. A superset is fine: names that
// are not sections simply find nothing.
std::vector<std::string> CandidateSections(const std::string& content) {
  std::vector<std::string> names;
  size_t pos = 0;
  while ((pos = content.find('[', pos)) != std::string::npos && names.size() < 16) {
    size_t close = content.find(']', pos);
    if (close == std::string::npos) break;
    std::string name = content.substr(pos + 1, close - pos - 1);
    while (!name.empty() && (name.front() == ' ' || name.front() == '\t')) name.erase(0, 1);
    while (!name.empty() && (name.back() == ' ' || name.back() == '\t')) name.pop_back();
    names.push_back(name);
    pos = close;
  }
  return names;
}

bool Plain(const std::string& s) {
  if (s.empty() || s.front() == ' ' || s.front() == '\t' || s.back() == ' ' || s.back() == '\t')
    return false;
  return s.find_first_of("\r\n") == std::string::npos;
}

// What the writer promises to store (TIniFile::WriteString refuses the
// rest). Names are whole code page 936 text, as every name the updater
// writes is: a name ending in a lone lead byte would swallow the ']' or
// '=' after it.
bool Storable(const std::string& section, const std::string& key, const std::string& value) {
  if (!Plain(section) || !Plain(key) || (!value.empty() && !Plain(value))) return false;
  std::string utf8;
  if (!Cp936ToUtf8(section, utf8) || !Cp936ToUtf8(key, utf8)) return false;
  if (section.find(']') != std::string::npos) return false;
  return key.find('=') == std::string::npos && key[0] != ';' && key[0] != '[';
}

void CheckWrite(const IniDocument& doc, const std::vector<std::string>& sections,
                const std::string& section, const std::string& key, const std::string& value) {
  IniDocument written(doc.WithValue(section, key, value));
  const std::string* got = written.FindValue(section, key);
  Check(got && *got == value);
  for (const std::string& s : sections) {
    const std::vector<std::string>* keys = doc.FindKeys(s);
    if (!keys) continue;
    for (const std::string& k : *keys) {
      if (Upper(s) == Upper(section) && Upper(k) == Upper(key)) continue;
      const std::string* before = doc.FindValue(s, k);
      const std::string* after = written.FindValue(s, k);
      Check(before && after && *before == *after);
    }
  }
}

std::string ScratchFile() {
  static const std::string path = [] {
    char tmpl[] = "/tmp/kestrel-fuzz-ini-XXXXXX";
    Check(mkdtemp(tmpl) != nullptr);
    return std::string(tmpl) + "\\f.ini";
  }();
  return path;
}

}  // namespace

extern "C" int LLVMFuzzerTestOneInput(const uint8_t* data, size_t size) {
  if (size > 8192) return 0;
  FuzzedDataProvider in(data, size);
  const std::string section = in.ConsumeRandomLengthString(24);
  const std::string key = in.ConsumeRandomLengthString(24);
  const std::string value = in.ConsumeRandomLengthString(48);
  const std::string content = in.ConsumeRemainingBytesAsString();

  IniDocument doc(content);
  std::vector<std::string> sections = CandidateSections(content);
  sections.push_back(section);
  for (const std::string& s : sections) {
    const std::vector<std::string>* keys = doc.FindKeys(s);
    if (!keys) continue;
    if (IsAscii(s)) Check(doc.FindKeys(Upper(s)) == keys);
    for (const std::string& k : *keys) {
      const std::string* v = doc.FindValue(s, k);
      Check(v != nullptr);
      if (IsAscii(k)) Check(doc.FindValue(s, Upper(k)) == v);
    }
  }
  if (Storable(section, key, value)) CheckWrite(doc, sections, section, key, value);

  // The file-backed reader, integers included.
  std::string path = ScratchFile();
  Check(WriteWholeFile(path, content));
  TIniFile ini(path);
  for (const std::string& s : sections) {
    std::vector<std::string> keys;
    ini.ReadSection(s, keys);
    for (const std::string& k : keys) (void)ini.ReadInteger(s, k, 7);
  }
  return 0;
}
