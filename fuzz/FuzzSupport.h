// What every fuzz target shares: reading the input as a stream of choices, exact-size
// heap copies (so the address sanitizer sees any read past the text), and the leak
// check that each input must pass.
#pragma once

#include <cstddef>
#include <cstdint>
#include <cstdio>
#include <cstring>
#include <string>

#include "winapi/testing.h"

namespace vhfuzz {

// A finding: say what and stop the process so libFuzzer records the input.
[[noreturn]] inline void Fail(const char* what, int line) {
  std::fprintf(stderr, "fuzz check failed (line %d): %s\n", line, what);
  std::fflush(stderr);
  __builtin_trap();
}

#define VH_FUZZ_CHECK(condition) \
  ((condition) ? static_cast<void>(0) : ::vhfuzz::Fail(#condition, __LINE__))

// The input, consumed from the front. Reading past the end gives zeros.
class Input {
 public:
  Input(const std::uint8_t* data, std::size_t size) : data_(data), left_(size) {}
  bool empty() const { return left_ == 0; }
  std::size_t left() const { return left_; }
  std::uint8_t byte() {
    if (left_ == 0) return 0;
    --left_;
    return *data_++;
  }
  char16_t unit() {
    const unsigned low = byte();
    return static_cast<char16_t>(low | (unsigned{byte()} << 8));
  }
  // A length byte, then up to that many bytes.
  std::string bytes(std::size_t maxLength = 255) {
    std::size_t n = byte() % (maxLength + 1);
    if (n > left_) n = left_;
    std::string text(reinterpret_cast<const char*>(data_), n);
    data_ += n;
    left_ -= n;
    return text;
  }
  std::u16string units(std::size_t maxLength = 127) {
    std::size_t n = byte() % (maxLength + 1);
    if (n > left_ / 2) n = left_ / 2;
    std::u16string text;
    for (std::size_t i = 0; i < n; ++i) text.push_back(unit());
    return text;
  }

 private:
  const std::uint8_t* data_;
  std::size_t left_;
};

// The text in a heap block of exactly its length plus a terminating zero.
template <class Char>
class ExactCopy {
 public:
  explicit ExactCopy(const std::basic_string<Char>& text) : n_(text.size()), p_(new Char[n_ + 1]) {
    if (n_ != 0) std::memcpy(p_, text.data(), n_ * sizeof(Char));
    p_[n_] = 0;
  }
  ~ExactCopy() { delete[] p_; }
  ExactCopy(const ExactCopy&) = delete;
  ExactCopy& operator=(const ExactCopy&) = delete;
  const Char* get() const { return p_; }
  const Char* end() const { return p_ + n_; }
  std::size_t size() const { return n_; }

 private:
  std::size_t n_;
  Char* p_;
};

// Checks that the task blocks, open keys and loaded modules of the process are the
// same when one input has run as before it.
class LeakCheck {
 public:
  LeakCheck()
      : blocks_(winapi::testing::OutstandingTaskBlocks()),
        keys_(winapi::testing::OpenKeyCount()),
        modules_(winapi::testing::LoadedModuleReferences()) {}
  ~LeakCheck() {
    // The stand-in records every request; a long run must not keep them all.
    winapi::testing::ClearTaskRequests();
    VH_FUZZ_CHECK(winapi::testing::OutstandingTaskBlocks() == blocks_);
    VH_FUZZ_CHECK(winapi::testing::OpenKeyCount() == keys_);
    VH_FUZZ_CHECK(winapi::testing::LoadedModuleReferences() == modules_);
  }
  LeakCheck(const LeakCheck&) = delete;
  LeakCheck& operator=(const LeakCheck&) = delete;

 private:
  std::size_t blocks_;
  std::size_t keys_;
  std::size_t modules_;
};

// The text before its first zero unit (all of it when it has none).
template <class Char>
std::basic_string<Char> UpToZero(const std::basic_string<Char>& text) {
  const std::size_t zero = text.find(Char(0));
  return zero == std::basic_string<Char>::npos ? text : text.substr(0, zero);
}

}  // namespace vhfuzz
