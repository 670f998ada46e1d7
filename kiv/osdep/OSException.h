// Exceptions that carry an operating-system error number.
#pragma once

#include <cstdint>

#include "kiv/Exception.h"
#include "kiv/String.h"

namespace vh::kiv::osdep {

class OSException : public exception::Exception {
 public:
  // "Unknown error", number 0.
  OSException();
  OSException(const String& message, std::int32_t number);
  OSException(const OSException&) = default;

  const char* what() const noexcept override;
  std::int32_t getErrorCode() const noexcept override;
  virtual std::int32_t getOSError() const noexcept;

 protected:
  String message;
  std::int32_t number;
};

// A Win32 error: the system's own text for the number (its first line, less the
// character before the line break), and a portable code mapped from the number.
class WinError : public OSException {
 public:
  // The calling thread's last error. Construct it right after the failing call.
  WinError();
  explicit WinError(std::int32_t number);
  // Taken as given; no system text is fetched.
  WinError(const String& message, std::int32_t number);
  WinError(const WinError&) = default;

  std::int32_t getErrorCode() const noexcept override;

 private:
  struct FetchText {};
  WinError(FetchText, std::int32_t number);
};

// The portable code for a Win32 error number.
std::int32_t PortableCodeForWin32Error(std::int32_t number) noexcept;

}  // namespace vh::kiv::osdep
