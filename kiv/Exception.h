// The foundation's exception tree. Every raise has one form:
//   throw WithLocation(SomeException(...), __FILE__, __LINE__);
// so each thrown object records where it was raised. No class puts the location
// into what(): handlers log what() and nothing else.
#pragma once

#include <cstdint>
#include <exception>
#include <type_traits>

#include "kiv/String.h"

namespace vh::kiv {

namespace exception {
class Exception;
}

template <class E>
E WithLocation(E e, const char* file, std::int32_t line);

namespace exception {

class Exception : public std::exception {
 public:
  Exception() noexcept = default;
  Exception(const Exception&) = default;
  Exception& operator=(const Exception&) = default;
  ~Exception() override = default;

  const char* what() const noexcept override;
  virtual std::int32_t getErrorCode() const noexcept;

  std::int32_t getLine() const noexcept { return line; }
  // Static text owned by nobody; null until the exception went through WithLocation.
  const char* getFile() const noexcept { return file; }

 private:
  template <class E>
  friend E vh::kiv::WithLocation(E e, const char* file, std::int32_t line);

  std::int32_t line = 0;
  const char* file = nullptr;
};

class InvalidOperation : public Exception {
 public:
  const char* what() const noexcept override;
  std::int32_t getErrorCode() const noexcept override;
};

class NotFound : public Exception {
 public:
  const char* what() const noexcept override;
  std::int32_t getErrorCode() const noexcept override;
};

class NotFound2 : public NotFound {
 public:
  // The message is "Not found: " followed by the whole name.
  explicit NotFound2(const String& name);
  NotFound2(const NotFound2&) = default;

  const char* what() const noexcept override;

 private:
  String message;
};

class OutOfRange : public Exception {
 public:
  const char* what() const noexcept override;
  std::int32_t getErrorCode() const noexcept override;
};

class InvalidLocale : public Exception {
 public:
  const char* what() const noexcept override;
  std::int32_t getErrorCode() const noexcept override;
};

}  // namespace exception

// Stamps the raise site onto the exception; the caller throws what it returns.
template <class E>
E WithLocation(E e, const char* file, std::int32_t line) {
  static_assert(std::is_base_of_v<exception::Exception, E>, "only the foundation's exceptions");
  exception::Exception& base = e;
  base.file = file;
  base.line = line;
  return e;
}

}  // namespace vh::kiv
