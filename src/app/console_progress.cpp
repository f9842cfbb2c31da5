/*
 * Holds the file count, current name and speed, and prints them as a redrawn line or as plain
 * lines. line_open_ tells whether an unfinished line is on the screen: Redraw sets it, Note erases
 * that line before printing, and EndFiles completes it with a newline.
 */
#include "app/console_progress.h"

#include <cstdio>

#include "app/console_text.h"

namespace kestrel::console {

Progress::Progress(std::ostream& out, bool terminal, bool quiet)
    : out_(out), terminal_(terminal), quiet_(quiet) {}

std::string Progress::FormatSpeed(double bytes_per_second) {
  char buffer[32];
  // 1536 bytes per second gives "1.5 KB/s", and 1048576 gives "1.0 MB/s".
  if (bytes_per_second >= 1024.0 * 1024.0) {
    std::snprintf(buffer, sizeof buffer, "%.1f MB/s", bytes_per_second / (1024.0 * 1024.0));
  } else {
    std::snprintf(buffer, sizeof buffer, "%.1f KB/s", bytes_per_second / 1024.0);
  }
  return buffer;
}

void Progress::ClearLine() {
  if (!line_open_) return;
  // Back to the first column, then erase to the end, so a shorter new line leaves no remains of
  // the old one.
  out_ << "\r\033[K";
  line_open_ = false;
}

void Progress::Redraw() {
  ClearLine();
  out_ << "[" << done_ << "/" << total_ << "] " << name_ << "  " << FormatSpeed(speed_)
       << std::flush;
  line_open_ = true;
}

void Progress::Note(const std::string& utf8) {
  if (quiet_) return;
  ClearLine();
  out_ << utf8 << "\n" << std::flush;
}

void Progress::StartFiles(int32_t total) {
  total_ = total;
  done_ = 0;
  Note("downloading " + std::to_string(total) + " file(s)");
}

void Progress::File(const std::string& name8) {
  ++done_;
  name_ = PrintedPath(name8);
  if (quiet_) return;
  if (terminal_) {
    Redraw();
  } else {
    // The speed is known only after the first second of the transfer.
    out_ << "[" << done_ << "/" << total_ << "] " << name_;
    if (speed_ > 0) out_ << "  " << FormatSpeed(speed_);
    out_ << "\n" << std::flush;
  }
}

void Progress::Speed(double bytes_per_second) {
  speed_ = bytes_per_second;
  // Without an open line there is no current file to show, so the value is just kept.
  if (!quiet_ && terminal_ && line_open_) Redraw();
}

void Progress::EndFiles() {
  if (line_open_) out_ << "\n" << std::flush;
  line_open_ = false;
}

}  // namespace kestrel::console
