// String and WString driven by the input through a sequence of operations, each one
// mirrored on std::string / std::u16string. Any difference in text, length, capacity
// rule or result is a finding, and so is a task block more or less than the live
// strings own. Some operations run with the k-th task allocation or reallocation
// failing: they must then either succeed or leave the string as it was.
#include <cstdint>
#include <memory>
#include <new>
#include <string>

#include "fuzz/FuzzSupport.h"
#include "kiv/String.h"

namespace {

using vh::kiv::npos;
using vh::kiv::String;
using vh::kiv::WString;
using vhfuzz::ExactCopy;
using vhfuzz::UpToZero;
using winapi::testing::Call;

constexpr std::size_t kSlots = 4;
// Keeps self-appends (which double) from running the process out of memory.
constexpr std::size_t kMaxLength = 1 << 14;

struct Narrow {
  std::unique_ptr<String> s;
  std::string model;
};
struct Wide {
  std::unique_ptr<WString> s;
  std::u16string model;
};

template <class S, class Model>
void CheckSame(const S& s, const Model& model) {
  VH_FUZZ_CHECK(s.data() != nullptr);
  VH_FUZZ_CHECK(s.length() == model.size());
  VH_FUZZ_CHECK(std::memcmp(s.data(), model.data(), model.size() * sizeof(model[0])) == 0);
  VH_FUZZ_CHECK(s.data()[s.length()] == 0);
  VH_FUZZ_CHECK(s.capacity() >= s.length());
}

// Failures armed for the next operation only (one pending failure per call).
struct Armed {
  bool alloc = false;
  bool realloc = false;
  bool any() const { return alloc || realloc; }
};

// Capacity after appending n units to a string of the given length and capacity:
// unchanged when they fit, else twice the needed length, or exactly the needed
// length when the doubled reallocation was made to fail.
bool CapacityAfterAppendOk(std::size_t oldLength, std::size_t oldCapacity, std::size_t n,
                           std::size_t capacity, const Armed& armed) {
  if (oldCapacity - oldLength >= n) return capacity == oldCapacity;
  const std::size_t needed = oldLength + n;
  if (capacity == 2 * needed) return true;
  return armed.realloc && capacity == needed;
}

// Capacity after assigning n bytes: the block is kept while it is large enough and
// at most twice the needed size, otherwise resized to exactly n.
std::size_t CapacityAfterAssign(std::size_t oldCapacity, std::size_t n) {
  return (n > oldCapacity || 2 * n < oldCapacity) ? n : oldCapacity;
}

class Run {
 public:
  explicit Run(vhfuzz::Input& input) : in(input) {
    for (auto& slot : narrow) slot.s = std::make_unique<String>("");
    for (auto& slot : wide) slot.s = std::make_unique<WString>();
  }

  void step() {
    const std::uint8_t op = in.byte() % 14;
    if (op == 13) {
      // The k-th allocation (or reallocation) of the next operation fails.
      const std::uint8_t choice = in.byte();
      const Call call = (choice & 1) ? Call::TaskRealloc : Call::TaskAlloc;
      winapi::testing::FailNth(call, 1 + (choice >> 1) % 3);
      (call == Call::TaskRealloc ? armed.realloc : armed.alloc) = true;
      return;
    }
    try {
      if (op < 6) {
        narrowOp(op);
      } else {
        wideOp(op);
      }
    } catch (const std::bad_alloc&) {
      // Only an injected failure may end an operation, and the operation has then
      // left its string as it was (checked below against the unchanged model).
      VH_FUZZ_CHECK(armed.any());
      VH_FUZZ_CHECK(!appending);
    }
    appending = false;
    winapi::testing::ClearFailures();
    armed = Armed();
    checkAll();
  }

  void checkAll() const {
    for (const auto& slot : narrow) CheckSame(*slot.s, slot.model);
    for (const auto& slot : wide) CheckSame(*slot.s, slot.model);
  }

 private:
  std::size_t slot() { return in.byte() % kSlots; }

  void narrowOp(std::uint8_t op) {
    Narrow& target = narrow[slot()];
    switch (op) {
      case 0: {  // construct from zero-terminated text, or from null
        const std::string bytes = in.bytes();
        if (bytes.empty() && (in.byte() & 1)) {
          auto made = std::make_unique<String>(static_cast<const char*>(nullptr));
          VH_FUZZ_CHECK(made->capacity() == 0);
          target.s = std::move(made);
          target.model.clear();
          return;
        }
        const ExactCopy<char> text(bytes);
        auto made = std::make_unique<String>(text.get());
        const std::string expected = UpToZero(bytes);
        VH_FUZZ_CHECK(made->capacity() == expected.size());
        target.s = std::move(made);
        target.model = expected;
        return;
      }
      case 1: {  // copy construction
        const Narrow& source = narrow[slot()];
        auto made = std::make_unique<String>(*source.s);
        VH_FUZZ_CHECK(made->capacity() == source.model.size());
        target.model = source.model;
        target.s = std::move(made);
        return;
      }
      case 2: {  // append(source, start, count); the source may be the string itself
        const Narrow& source = narrow[slot()];
        const std::size_t start = in.byte() % (source.model.size() + 1);
        const std::uint8_t c = in.byte();
        const std::size_t count = c >= 240 ? npos : c;
        const std::string added = source.model.substr(start, count);
        if (target.model.size() + added.size() > kMaxLength) return;
        const std::size_t oldLength = target.s->length();
        const std::size_t oldCapacity = target.s->capacity();
        appending = true;
        String& result = target.s->append(*source.s, start, count);
        VH_FUZZ_CHECK(&result == target.s.get());
        target.model += added;
        VH_FUZZ_CHECK(CapacityAfterAppendOk(oldLength, oldCapacity, added.size(),
                                            target.s->capacity(), armed));
        return;
      }
      case 3: {  // assign
        const std::uint8_t how = in.byte() % 4;
        const std::size_t oldCapacity = target.s->capacity();
        if (how == 0) {  // its own whole text: nothing changes
          const char* before = target.s->data();
          target.s->assign(target.s->data(), target.s->length());
          VH_FUZZ_CHECK(target.s->data() == before);
          VH_FUZZ_CHECK(target.s->capacity() == oldCapacity);
        } else if (how == 1) {  // null and no length: the empty text
          target.s->assign(nullptr, 0);
          target.model.clear();
          VH_FUZZ_CHECK(target.s->capacity() == CapacityAfterAssign(oldCapacity, 0));
        } else if (how == 2) {  // any part of its own text: a front part, a tail, ...
          const std::size_t offset = in.byte() % (target.model.size() + 1);
          const std::size_t rest = target.model.size() - offset;
          const std::size_t n = rest - in.byte() % (rest + 1);
          const char* before = target.s->data();
          target.s->assign(target.s->data() + offset, n);
          const bool whole = offset == 0 && n == target.model.size();
          target.model = target.model.substr(offset, n);
          const std::size_t capacity = target.s->capacity();
          if (whole) {  // only its whole text leaves the string as it was
            VH_FUZZ_CHECK(target.s->data() == before);
            VH_FUZZ_CHECK(capacity == oldCapacity);
          } else {
            // Shrinking its own block may be refused; the text has then still moved.
            VH_FUZZ_CHECK(capacity == CapacityAfterAssign(oldCapacity, n) ||
                          (armed.realloc && capacity == oldCapacity));
          }
        } else {  // bytes from elsewhere, zeros included
          const std::string bytes = in.bytes();
          const ExactCopy<char> text(bytes);
          target.s->assign(text.get(), text.size());
          target.model = bytes;
          VH_FUZZ_CHECK(target.s->capacity() == CapacityAfterAssign(oldCapacity, bytes.size()));
        }
        return;
      }
      case 4: {  // swap
        Narrow& other = narrow[slot()];
        const char* targetData = target.s->data();
        const char* otherData = other.s->data();
        target.s->swap(*other.s);
        std::swap(target.model, other.model);
        // Swapping exchanges the blocks; it never copies.
        VH_FUZZ_CHECK(target.s->data() == otherData && other.s->data() == targetData);
        return;
      }
      default: {  // copy assignment
        const Narrow& source = narrow[slot()];
        *target.s = *source.s;
        target.model = source.model;
        return;
      }
    }
  }

  void wideOp(std::uint8_t op) {
    Wide& target = wide[slot()];
    switch (op) {
      case 6: {  // the constructors
        const std::uint8_t how = in.byte() % 5;
        std::unique_ptr<WString> made;
        std::u16string expected;
        if (how == 0) {
          made = std::make_unique<WString>();
        } else if (how == 1) {
          made = std::make_unique<WString>(static_cast<const char16_t*>(nullptr));
        } else if (how == 2) {  // zero-terminated: stops at the first zero
          const std::u16string units = in.units();
          const ExactCopy<char16_t> text(units);
          made = std::make_unique<WString>(text.get());
          expected = UpToZero(units);
        } else if (how == 3) {  // a range: zeros inside are kept
          const std::u16string units = in.units();
          const ExactCopy<char16_t> text(units);
          made = std::make_unique<WString>(text.get(), text.end());
          expected = units;
        } else {  // fill
          const std::size_t count = in.byte();
          const char16_t unit = in.unit();
          made = std::make_unique<WString>(count, unit);
          expected.assign(count, unit);
        }
        VH_FUZZ_CHECK(made->capacity() == expected.size());
        VH_FUZZ_CHECK(made->empty() == expected.empty());
        target.s = std::move(made);
        target.model = expected;
        return;
      }
      case 7: {  // copy construction
        const Wide& source = wide[slot()];
        auto made = std::make_unique<WString>(*source.s);
        VH_FUZZ_CHECK(made->capacity() == source.model.size());
        target.model = source.model;
        target.s = std::move(made);
        return;
      }
      case 8: {  // append of zero-terminated text: from elsewhere, null, or its own
        const std::uint8_t how = in.byte() % 4;
        const std::size_t oldLength = target.s->length();
        const std::size_t oldCapacity = target.s->capacity();
        std::u16string added;
        appending = true;
        if (how == 0) {
          const std::u16string units = in.units();
          added = UpToZero(units);
          if (target.model.size() + added.size() > kMaxLength) return;
          const ExactCopy<char16_t> text(units);
          VH_FUZZ_CHECK(&target.s->append(text.get()) == target.s.get());
        } else if (how == 1) {
          const char16_t* before = target.s->data();
          target.s->append(nullptr);
          VH_FUZZ_CHECK(target.s->data() == before);
        } else if (how == 2) {  // its own text (self-append doubles it up to a zero)
          const std::size_t offset = in.byte() % (target.model.size() + 1);
          added = UpToZero(target.model.substr(offset));
          if (target.model.size() + added.size() > kMaxLength) return;
          target.s->append(target.s->data() + offset);
        } else {  // another string's text
          const Wide& source = wide[slot()];
          added = UpToZero(source.model);
          if (target.model.size() + added.size() > kMaxLength) return;
          target.s->append(source.s->data());
        }
        target.model += added;
        VH_FUZZ_CHECK(CapacityAfterAppendOk(oldLength, oldCapacity, added.size(),
                                            target.s->capacity(), armed));
        return;
      }
      case 9: {  // rfind
        std::u16string needleText;
        std::unique_ptr<WString> own;
        const WString* needle;
        if (in.byte() & 1) {
          const Wide& source = wide[slot()];
          needle = source.s.get();
          needleText = source.model;
        } else {
          needleText = in.units(8);
          const ExactCopy<char16_t> text(needleText);
          own = std::make_unique<WString>(text.get(), text.end());
          needle = own.get();
        }
        const std::uint8_t p = in.byte();
        const std::size_t position = p >= 200 ? npos : p;
        VH_FUZZ_CHECK(target.s->rfind(*needle, position) ==
                      target.model.rfind(needleText, position));
        return;
      }
      case 10: {  // swap
        Wide& other = wide[slot()];
        const char16_t* targetData = target.s->data();
        const char16_t* otherData = other.s->data();
        target.s->swap(*other.s);
        std::swap(target.model, other.model);
        VH_FUZZ_CHECK(target.s->data() == otherData && other.s->data() == targetData);
        return;
      }
      case 11: {  // concatenation: of two strings, or of a string and wide text
        const Wide& a = wide[slot()];
        std::unique_ptr<WString> made;
        std::u16string expected;
        if (in.byte() & 1) {
          const Wide& b = wide[slot()];
          if (a.model.size() + b.model.size() > kMaxLength) return;
          made = std::make_unique<WString>(*a.s + *b.s);
          expected = a.model + b.model;
          VH_FUZZ_CHECK(made->capacity() == expected.size());
        } else if (in.byte() & 1) {
          made = std::make_unique<WString>(*a.s + static_cast<const char16_t*>(nullptr));
          expected = a.model;
        } else {
          const std::u16string units = in.units();
          const ExactCopy<char16_t> text(units);
          made = std::make_unique<WString>(*a.s + text.get());
          expected = a.model + UpToZero(units);
        }
        target.s = std::move(made);
        target.model = expected;
        return;
      }
      default: {  // copy assignment
        const Wide& source = wide[slot()];
        *target.s = *source.s;
        target.model = source.model;
        return;
      }
    }
  }

  vhfuzz::Input& in;
  Narrow narrow[kSlots];
  Wide wide[kSlots];
  Armed armed;
  // Appends fall back to the exact size: one failed reallocation never fails them.
  bool appending = false;
};

}  // namespace

extern "C" int LLVMFuzzerTestOneInput(const std::uint8_t* data, std::size_t size) {
  vhfuzz::LeakCheck leaks;
  vhfuzz::Input input(data, size);
  {
    const std::size_t before = winapi::testing::OutstandingTaskBlocks();
    Run run(input);
    // Every live string owns exactly one block.
    VH_FUZZ_CHECK(winapi::testing::OutstandingTaskBlocks() == before + 2 * kSlots);
    for (int steps = 0; !input.empty() && steps < 256; ++steps) {
      run.step();
      VH_FUZZ_CHECK(winapi::testing::OutstandingTaskBlocks() == before + 2 * kSlots);
    }
  }
  winapi::testing::ClearFailures();
  return 0;
}
