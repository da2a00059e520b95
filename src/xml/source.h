// Byte sources the Decoder reads from.
#pragma once

#include <cstddef>
#include <memory>
#include <string>
#include <string_view>

#include "base/error.h"

namespace xml {

// A stream of bytes. Read fills up to n bytes of buf and returns how many it filled; 0 means the
// end of input (and only that, when n > 0). A failed read returns its error.
class Source {
 public:
  virtual ~Source() = default;
  virtual base::Result<size_t> Read(char* buf, size_t n) = 0;
};

// Reads an open file descriptor (retrying interrupted reads). Closes it on destruction only
// when it owns it. A failed read gives "read <name>: <reason>".
class FdSource : public Source {
 public:
  explicit FdSource(int fd, std::string name = "input", bool owns = false)
      : fd_(fd), name_(std::move(name)), owns_(owns) {}
  ~FdSource() override;
  FdSource(const FdSource&) = delete;
  FdSource& operator=(const FdSource&) = delete;

  // Opens path for reading; the source owns the descriptor. Failure gives
  // "open <path>: <reason>" (with base::kErrNotExist and friends as causes).
  static base::Result<std::unique_ptr<FdSource>> Open(const std::string& path);

  base::Result<size_t> Read(char* buf, size_t n) override;

 private:
  int fd_;
  std::string name_;
  bool owns_;
};

// Reads bytes held in memory. The bytes are not copied: they must outlive the source.
class StringSource : public Source {
 public:
  explicit StringSource(std::string_view data) : data_(data) {}
  base::Result<size_t> Read(char* buf, size_t n) override;

 private:
  std::string_view data_;
};

}  // namespace xml
