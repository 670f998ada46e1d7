#include "kiv/Exception.h"

namespace vh::kiv::exception {

const char* Exception::what() const noexcept { return "unspecified exception"; }
std::int32_t Exception::getErrorCode() const noexcept { return -1; }

const char* InvalidOperation::what() const noexcept { return "Invalid operation"; }
std::int32_t InvalidOperation::getErrorCode() const noexcept {
  return static_cast<std::int32_t>(0x8ABC700Eu);
}

const char* NotFound::what() const noexcept { return "Not found"; }
std::int32_t NotFound::getErrorCode() const noexcept {
  return static_cast<std::int32_t>(0x8ABC700Au);
}

NotFound2::NotFound2(const String& name) : message("Not found: ") { message.append(name, 0, npos); }

const char* NotFound2::what() const noexcept { return message.data(); }

const char* OutOfRange::what() const noexcept { return "Out of range"; }
std::int32_t OutOfRange::getErrorCode() const noexcept {
  return static_cast<std::int32_t>(0x8ABC7007u);
}

const char* InvalidLocale::what() const noexcept { return "Invalid locale"; }
std::int32_t InvalidLocale::getErrorCode() const noexcept {
  return static_cast<std::int32_t>(0x8ABC7024u);
}

}  // namespace vh::kiv::exception
