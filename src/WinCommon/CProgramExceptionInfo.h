#pragma once
// Exceptions that carry a message and a detail text. Nothing in this system
// throws them; the top-level catch conversion still knows them, because code
// shared with other programs may.

#include <string>
#include <utility>

class CProgramExceptionInfoShort {
 public:
  CProgramExceptionInfoShort(std::string message, std::string detail)
      : message_(std::move(message)), detail_(std::move(detail)) {}
  virtual ~CProgramExceptionInfoShort() = default;
  const std::string& Message() const { return message_; }
  const std::string& Detail() const { return detail_; }

 private:
  std::string message_;
  std::string detail_;
};

class CProgramExceptionInfoFull : public CProgramExceptionInfoShort {
 public:
  using CProgramExceptionInfoShort::CProgramExceptionInfoShort;
};
