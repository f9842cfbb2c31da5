/*
 * Opens a named shared mapping and a view of it, and builds the instance guard from the two.
 * TAppMake's constructor opens the mapping, then the view, then notes whether the name was already
 * present; a failed step returns early and leaves app_info_ null, which the buffer calls test.
 * Both Open methods first close what they hold, and the destructors go through Close.
 */
#include "app/Appmake.h"

#include <cstring>

namespace kestrel {

TFileMapping::TFileMapping(const char* name, uint64_t maximum_size, uint32_t protection)
    : name_(new char[260]), protection_(protection), maximum_size_(maximum_size) {
  std::memset(name_, 0, 260);
  // The buffer was zeroed above, so copying at most 259 characters leaves the last byte zero: a
  // name of 300 characters is cut to 259. A null name stays empty.
  if (name != nullptr) std::strncpy(name_, name, 259);
}

TFileMapping::~TFileMapping() {
  Close();
  delete[] name_;
}

bool TFileMapping::Open() {
  Close();
  handle_ = platform::CreateNamedMapping(name_, maximum_size_, protection_, last_error_);
  return fOpened();
}

bool TFileMapping::fOpened() const { return handle_ != nullptr; }

bool TFileMapping::Close() {
  if (handle_ == nullptr) return false;
  bool closed = platform::CloseNamedMapping(handle_);
  handle_ = nullptr;
  last_error_ = 0;
  return closed;
}

bool TFileMapping::fGetExists() const { return last_error_ == platform::kErrorAlreadyExists; }

TMapView::TMapView(platform::MappingHandle mapping, uint64_t offset, uint32_t count,
                   uint32_t access)
    : mapping_(mapping), offset_(offset), count_(count), access_(access) {}

TMapView::~TMapView() { Close(); }

bool TMapView::Open() {
  Close();
  address_ = platform::MapNamedMapping(mapping_, offset_, count_, access_, length_);
  return fOpened();
}

bool TMapView::fOpened() const { return address_ != nullptr; }

bool TMapView::Close() {
  if (address_ == nullptr) return false;
  bool unmapped = platform::UnmapNamedMapping(address_, length_);
  address_ = nullptr;
  length_ = 0;
  return unmapped;
}

TAppMake::TAppMake(const char* name, uint32_t size, uint32_t protection) : size_(size) {
  mapping_ = new TFileMapping(name, size, protection);
  if (!mapping_->Open()) return;
  view_ = new TMapView(mapping_->Handle(), 0, 0, platform::kFileMapWrite);
  if (!view_->Open()) return;
  // Must be read while the mapping is open: Close sets last_error_ back to 0, and the answer with
  // it.
  exists_ = mapping_->fGetExists();
  app_info_ = view_->Address();
}

TAppMake::~TAppMake() {
  app_info_ = nullptr;
  // The view goes first because it borrows the mapping's handle. It is still null when the mapping
  // failed to open, which delete accepts.
  delete view_;
  delete mapping_;
}

bool TAppMake::ActiveAppWnd() {
  if (app_info_ == nullptr || size_ < sizeof(uint32_t)) return false;
  uint32_t window;
  std::memcpy(&window, app_info_, sizeof window);
  if (window == 0) return false;
  SetForegroundWindow(window);
  return true;
}

void TAppMake::ClearBuffer() {
  if (app_info_ != nullptr) std::memset(app_info_, 0, size_);
}

bool TAppMake::SetForegroundWindow(uint32_t window) {
  (void)window;
  return false;
}

}  // namespace kestrel
