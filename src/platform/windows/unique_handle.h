// The one owner of a kernel HANDLE: closed when the owner goes. INVALID_HANDLE_VALUE
// (what CreateFile and friends return on failure) is held as no handle.
#pragma once

#include <windows.h>

namespace ostrel::platform {

class UniqueHandle {
 public:
  explicit UniqueHandle(HANDLE h = nullptr) : h_(h == INVALID_HANDLE_VALUE ? nullptr : h) {}
  UniqueHandle(const UniqueHandle&) = delete;
  UniqueHandle& operator=(const UniqueHandle&) = delete;
  ~UniqueHandle() { Close(); }

  HANDLE get() const { return h_; }
  // For calls that hand a new handle back through a pointer.
  HANDLE* out() { return &h_; }
  HANDLE release() {
    HANDLE h = h_;
    h_ = nullptr;
    return h;
  }
  void Close() {
    if (h_ != nullptr) ::CloseHandle(h_);
    h_ = nullptr;
  }

 private:
  HANDLE h_;
};

}  // namespace ostrel::platform
