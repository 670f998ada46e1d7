// Registry values of arbitrary bytes and type read through RegKey::getStringValue.
// A string type (REG_SZ, REG_EXPAND_SZ) reads as the data taken as UTF-16 up to its
// first zero unit, an odd last byte dropped; every other type is InvalidOperation, or
// the default when the caller asks for no exception. Some inputs also change the
// value between the size query and the read: a value that grew fails the read, one
// that shrank reads as its new data.
#include <cstdint>
#include <string>

#include "fuzz/FuzzSupport.h"
#include "kiv/Exception.h"
#include "kiv/String.h"
#include "kiv/osdep/OSException.h"
#include "kiv/osdep/RegKey.h"

namespace {

using vh::kiv::WString;
using vh::kiv::osdep::RegKey;

constexpr const char16_t* kKeyPath = u"Software\\Varnholt\\Fuzz";
constexpr const char16_t* kValueName = u"Value";

const WCHAR* Win(const char16_t* text) { return reinterpret_cast<const WCHAR*>(text); }

std::u16string Text(const WString& s) { return std::u16string(s.data(), s.length()); }

struct Stored {
  DWORD type;
  std::string data;
};

Stored ReadStored(vhfuzz::Input& in) {
  // Mostly the string types; otherwise any type number at all.
  const std::uint8_t t = in.byte();
  DWORD type;
  if (t < 160) {
    type = (t & 1) ? REG_EXPAND_SZ : REG_SZ;
  } else {
    type = 0;
    for (int shift = 0; shift < 32; shift += 8) type |= static_cast<DWORD>(in.byte()) << shift;
  }
  return Stored{type, in.bytes()};
}

void Store(const Stored& value) {
  HKEY key = nullptr;
  VH_FUZZ_CHECK(::RegCreateKeyExW(HKEY_CURRENT_USER, Win(kKeyPath), 0, nullptr,
                                  REG_OPTION_NON_VOLATILE, KEY_SET_VALUE, nullptr, &key,
                                  nullptr) == ERROR_SUCCESS);
  const vhfuzz::ExactCopy<char> data(value.data);
  VH_FUZZ_CHECK(::RegSetValueExW(key, Win(kValueName), 0, value.type,
                                 reinterpret_cast<const BYTE*>(data.get()),
                                 static_cast<DWORD>(data.size())) == ERROR_SUCCESS);
  ::RegCloseKey(key);
}

bool IsStringType(DWORD type) { return type == REG_SZ || type == REG_EXPAND_SZ; }

// The data as UTF-16 units up to the first zero unit; an odd last byte is dropped.
std::u16string AsText(const std::string& data) {
  std::u16string units;
  for (std::size_t i = 0; i + 1 < data.size(); i += 2) {
    const char16_t unit = static_cast<char16_t>(static_cast<unsigned char>(data[i]) |
                                                static_cast<unsigned char>(data[i + 1]) << 8);
    if (unit == 0) break;
    units.push_back(unit);
  }
  return units;
}

void CheckReads(const RegKey& key, const Stored& value) {
  const WString name(kValueName);
  const WString fallback(u"default");
  if (IsStringType(value.type)) {
    const std::u16string expected = AsText(value.data);
    VH_FUZZ_CHECK(Text(key.getStringValue(name)) == expected);
    VH_FUZZ_CHECK(Text(key.getStringValue(name, &fallback, false)) == expected);
    VH_FUZZ_CHECK(Text(key.getStringValue(name, nullptr, true)) == expected);
    return;
  }
  bool refused = false;
  try {
    key.getStringValue(name);
  } catch (const vh::kiv::exception::InvalidOperation&) {
    refused = true;
  }
  VH_FUZZ_CHECK(refused);
  VH_FUZZ_CHECK(Text(key.getStringValue(name, &fallback, false)) == u"default");
  VH_FUZZ_CHECK(key.getStringValue(name, nullptr, false).empty());
}

// The value is replaced right after the size query of the next read.
void CheckChangedBeforeRead(const RegKey& key, const Stored& before, const Stored& after) {
  winapi::testing::OnNextSizeQuery([&after] { Store(after); });
  const WString name(kValueName);
  if (after.data.size() > before.data.size()) {
    // The room given is what the size query reported: too little now.
    bool failed = false;
    try {
      key.getStringValue(name);
    } catch (const vh::kiv::osdep::WinError& e) {
      failed = e.getOSError() == ERROR_MORE_DATA;
    }
    VH_FUZZ_CHECK(failed);
  } else if (IsStringType(after.type)) {
    VH_FUZZ_CHECK(Text(key.getStringValue(name)) == AsText(after.data));
  } else {
    const WString fallback(u"default");
    VH_FUZZ_CHECK(Text(key.getStringValue(name, &fallback, false)) == u"default");
  }
}

}  // namespace

extern "C" int LLVMFuzzerTestOneInput(const std::uint8_t* data, std::size_t size) {
  vhfuzz::LeakCheck leaks;
  vhfuzz::Input input(data, size);
  const Stored value = ReadStored(input);
  Store(value);
  {
    const RegKey key(vh::kiv::osdep::CurrentUser, WString(u"Fuzz"), true, false);
    CheckReads(key, value);

    // A value that is not there: the status of the size query, or the default.
    const WString missing(u"Missing");
    bool notFound = false;
    try {
      key.getStringValue(missing);
    } catch (const vh::kiv::osdep::WinError& e) {
      notFound = e.getOSError() == ERROR_FILE_NOT_FOUND;
    }
    VH_FUZZ_CHECK(notFound);
    const WString fallback(u"default");
    VH_FUZZ_CHECK(Text(key.getStringValue(missing, &fallback, false)) == u"default");

    if (!input.empty()) {
      const Stored after = ReadStored(input);
      CheckChangedBeforeRead(key, value, after);
    }
  }
  return 0;
}
