// The single-instance guard: a named shared buffer that the first updater
// of a logon session creates and every later one finds already present.
//
// TFileMapping owns the named buffer, TMapView a view of it, TAppMake the
// guard built from both. The buffer's first 32-bit word is the place of a
// window handle; the first instance publishes none, so the word stays 0.
// Thread-safety: created, used and deleted on the main thread only.
#pragma once

#include <cstddef>
#include <cstdint>

#include "platform/instance_guard.h"

namespace kestrel {

class TFileMapping {
 public:
  TFileMapping(const char* name, uint64_t maximum_size, uint32_t protection);
  ~TFileMapping();
  TFileMapping(const TFileMapping&) = delete;
  TFileMapping& operator=(const TFileMapping&) = delete;

  bool Open();
  bool fOpened() const;
  bool Close();
  bool fGetExists() const;
  platform::MappingHandle Handle() const { return handle_; }

 private:
  platform::MappingHandle handle_ = nullptr;
  char* name_;  // 260 bytes, zero-terminated
  uint32_t protection_;
  uint64_t maximum_size_;
  uint32_t last_error_ = 0;
};

class TMapView {
 public:
  TMapView(platform::MappingHandle mapping, uint64_t offset, uint32_t count, uint32_t access);
  ~TMapView();
  TMapView(const TMapView&) = delete;
  TMapView& operator=(const TMapView&) = delete;

  bool Open();
  bool fOpened() const;
  bool Close();
  void* Address() const { return address_; }

 private:
  platform::MappingHandle mapping_;  // not owned
  uint64_t offset_;
  uint32_t count_;  // 0: to the end of the mapping
  uint32_t access_;
  void* address_ = nullptr;
  size_t length_ = 0;  // what was mapped, for unmapping
};

class TAppMake {
 public:
  TAppMake(const char* name, uint32_t size, uint32_t protection);
  virtual ~TAppMake();
  TAppMake(const TAppMake&) = delete;
  TAppMake& operator=(const TAppMake&) = delete;

  void* fGetAppInfo() const { return app_info_; }
  // The buffer was already present: another updater runs in this session.
  bool fGetExists() const { return exists_; }
  // Brings forward the window whose handle the buffer holds; false when
  // there is none.
  bool ActiveAppWnd();
  void ClearBuffer();
  // Raising another process's window has no counterpart here: false.
  bool SetForegroundWindow(uint32_t window);

 private:
  TFileMapping* mapping_ = nullptr;
  TMapView* view_ = nullptr;
  void* app_info_ = nullptr;
  bool exists_ = false;
  uint32_t size_;
};

}  // namespace kestrel
