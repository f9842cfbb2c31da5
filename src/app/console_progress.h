// What kestrel-update shows while it runs. On a terminal the download is
// one line, redrawn in place (files started of total, current file, speed);
// elsewhere (a log, a pipe) every file gets a plain line of its own.
// Text given here is UTF-8; file names come in code page 936 and are shown
// in the OS's form.
// Thread-safety: one thread (the message loop's).
#pragma once

#include <cstdint>
#include <ostream>
#include <string>

namespace kestrel::console {

class Progress {
 public:
  Progress(std::ostream& out, bool terminal, bool quiet);

  void Note(const std::string& utf8);  // a line of its own
  void StartFiles(int32_t total);
  void File(const std::string& name8);
  void Speed(double bytes_per_second);
  void EndFiles();  // finishes the progress line

  static std::string FormatSpeed(double bytes_per_second);

 private:
  void Redraw();
  void ClearLine();

  std::ostream& out_;
  bool terminal_;
  bool quiet_;
  bool line_open_ = false;
  int32_t total_ = 0;
  int32_t done_ = 0;
  std::string name_;
  double speed_ = 0;
};

}  // namespace kestrel::console
