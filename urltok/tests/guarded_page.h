// A page of memory followed by an inaccessible guard page, so that any read or
// write one byte past the end of a text placed at the page's end faults.
#pragma once

#include <sys/mman.h>
#include <unistd.h>

#include <cstring>
#include <string>

#include <gtest/gtest.h>

class GuardedPage {
 public:
  GuardedPage() {
    page_ = static_cast<std::size_t>(::sysconf(_SC_PAGESIZE));
    void* map = ::mmap(nullptr, 2 * page_, PROT_READ | PROT_WRITE, MAP_PRIVATE | MAP_ANONYMOUS, -1, 0);
    if (map == MAP_FAILED) {
      ADD_FAILURE() << "mmap failed";
      return;
    }
    base_ = static_cast<char*>(map);
    if (::mprotect(base_ + page_, page_, PROT_NONE) != 0) ADD_FAILURE() << "mprotect failed";
  }
  ~GuardedPage() {
    if (base_ != nullptr) ::munmap(base_, 2 * page_);
  }
  GuardedPage(const GuardedPage&) = delete;
  GuardedPage& operator=(const GuardedPage&) = delete;

  std::size_t size() const { return page_; }
  // Copies `text` with its terminator so that the terminator is the page's last byte.
  const char* place_text(const std::string& text) {
    char* at = tail(text.size() + 1);
    std::memcpy(at, text.c_str(), text.size() + 1);
    return at;
  }
  // The last `bytes` bytes of the page, filled with 'X'.
  char* tail(std::size_t bytes) {
    char* at = base_ + page_ - bytes;
    std::memset(at, 'X', bytes);
    return at;
  }

 private:
  std::size_t page_ = 0;
  char* base_ = nullptr;
};
