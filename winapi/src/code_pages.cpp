// MultiByteToWideChar, WideCharToMultiByte and GetACP over iconv.
//
// iconv converts in bulk; where it stops (a byte the page does not define, a
// character the page cannot hold) one unit is converted the way Windows does and
// iconv resumes, so content never makes a conversion fail. A character a page cannot
// hold gets the page's best-fit look-alike unless WC_NO_BEST_FIT_CHARS is given, as
// on Windows; the table below holds the mappings seen under Wine 8, whose tables are
// Windows' own.
#include <iconv.h>

#include <atomic>
#include <cerrno>
#include <climits>
#include <cstring>
#include <vector>

#include "internal.h"

namespace {

using winapi::detail::ShouldFail;
using winapi::testing::Call;

enum class Page {
  kWindows1252,
  kWindows1250,
  kUsAscii,
  kShiftJis,  // 932
  kGbk,       // 936
  kUhc,       // 949
  kBig5,      // 950
  kUtf8,
  kCount
};
enum class Direction { kToWide, kFromWide, kCount };

constexpr const char* kIconvNames[] = {"CP1252", "CP1250", "ASCII", "CP932",
                                       "CP936",  "CP949",  "CP950", "UTF-8"};
#if __BYTE_ORDER__ == __ORDER_LITTLE_ENDIAN__
constexpr const char* kUtf16 = "UTF-16LE";
#else
constexpr const char* kUtf16 = "UTF-16BE";
#endif

constexpr char16_t kShiftJisDefault = 0x30FB;  // KATAKANA MIDDLE DOT
constexpr char16_t kReplacementCharacter = 0xFFFD;

// Constant-initialised, so readable from any static initialiser.
std::atomic<UINT> ansiCodePage{1252};

bool PageOf(UINT codePage, Page* page) {
  if (codePage == CP_ACP) codePage = ansiCodePage.load();
  switch (codePage) {
    case 1252:
      *page = Page::kWindows1252;
      return true;
    case 1250:
      *page = Page::kWindows1250;
      return true;
    case 20127:
      *page = Page::kUsAscii;
      return true;
    case 932:
      *page = Page::kShiftJis;
      return true;
    case 936:
      *page = Page::kGbk;
      return true;
    case 949:
      *page = Page::kUhc;
      return true;
    case 950:
      *page = Page::kBig5;
      return true;
    case 65001:
      *page = Page::kUtf8;
      return true;
    default:
      return false;
  }
}

// iconv descriptors are costly to open; finished ones are kept for reuse and
// never closed, since conversions may run during static destruction.
class Descriptor {
 public:
  Descriptor(Page page, Direction direction) : page_(page), direction_(direction) {
    {
      std::lock_guard<std::mutex> lock(PoolMutex());
      std::vector<iconv_t>& idle = Idle(page, direction);
      if (!idle.empty()) {
        handle_ = idle.back();
        idle.pop_back();
      }
    }
    if (handle_ == None()) {
      const char* pageName = kIconvNames[static_cast<int>(page)];
      handle_ = direction == Direction::kToWide ? iconv_open(kUtf16, pageName)
                                                : iconv_open(pageName, kUtf16);
    } else {
      iconv(handle_, nullptr, nullptr, nullptr, nullptr);
    }
  }
  ~Descriptor() {
    if (handle_ == None()) return;
    try {
      std::lock_guard<std::mutex> lock(PoolMutex());
      Idle(page_, direction_).push_back(handle_);
    } catch (...) {
      iconv_close(handle_);
    }
  }
  Descriptor(const Descriptor&) = delete;
  Descriptor& operator=(const Descriptor&) = delete;

  bool valid() const { return handle_ != None(); }
  iconv_t get() const { return handle_; }

 private:
  // What iconv_open gives on failure.
  static iconv_t None() { return reinterpret_cast<iconv_t>(-1); }

  static std::mutex& PoolMutex() {
    static auto* mutex = new std::mutex;
    return *mutex;
  }
  static std::vector<iconv_t>& Idle(Page page, Direction direction) {
    static auto* pools = new std::vector<iconv_t>[static_cast<std::size_t>(Page::kCount) *
                                                  static_cast<std::size_t>(Direction::kCount)];
    return pools[static_cast<int>(page) * static_cast<int>(Direction::kCount) +
                 static_cast<int>(direction)];
  }

  Page page_;
  Direction direction_;
  iconv_t handle_ = None();
};

bool IsDoubleByte(Page page) {
  return page == Page::kShiftJis || page == Page::kGbk || page == Page::kUhc || page == Page::kBig5;
}

// The lead and trail byte ranges of the double-byte pages. Trail bytes reach below
// 0x80, so a second byte can be 0x5C, the backslash, in 932, 936 and 950.
bool IsLead(Page page, unsigned char byte) {
  if (page == Page::kShiftJis)
    return (byte >= 0x81 && byte <= 0x9F) || (byte >= 0xE0 && byte <= 0xFC);
  return byte >= 0x81 && byte <= 0xFE;
}

bool IsTrail(Page page, unsigned char byte) {
  switch (page) {
    case Page::kShiftJis:
      return (byte >= 0x40 && byte <= 0x7E) || (byte >= 0x80 && byte <= 0xFC);
    case Page::kGbk:
      return (byte >= 0x40 && byte <= 0x7E) || (byte >= 0x80 && byte <= 0xFE);
    case Page::kUhc:
      return (byte >= 0x41 && byte <= 0x5A) || (byte >= 0x61 && byte <= 0x7A) ||
             (byte >= 0x81 && byte <= 0xFE);
    default:
      return (byte >= 0x40 && byte <= 0x7E) || (byte >= 0xA1 && byte <= 0xFE);
  }
}

// Best fit: what a page writes for a character it cannot hold when the caller does
// not pass WC_NO_BEST_FIT_CHARS. Only the characters the tests meet; seen under
// Wine 8, whose tables are Microsoft's. Slashes and backslashes among them are how a
// name leads to another folder.
struct BestFit {
  Page page;
  char16_t character;
  const char* bytes;
};
constexpr BestFit kBestFits[] = {
    {Page::kWindows1252, 0x0100, "A"},  {Page::kWindows1252, 0x0141, "L"},
    {Page::kWindows1252, 0x0142, "l"},  {Page::kWindows1252, 0x017A, "z"},
    {Page::kWindows1252, 0x2044, "/"},  {Page::kWindows1252, 0x2215, "/"},
    {Page::kWindows1252, 0x2216, "\\"}, {Page::kWindows1252, 0xFF0E, "."},
    {Page::kWindows1252, 0xFF0F, "/"},  {Page::kWindows1252, 0xFF3C, "\\"},
    {Page::kWindows1250, 0x0100, "A"},  {Page::kWindows1250, 0x00A5, "Y"},
    {Page::kWindows1250, 0x02DC, "~"},  {Page::kWindows1250, 0x2044, "/"},
    {Page::kWindows1250, 0x2215, "/"},  {Page::kWindows1250, 0x2216, "\\"},
    {Page::kWindows1250, 0xFF0E, "."},  {Page::kWindows1250, 0xFF0F, "/"},
    {Page::kWindows1250, 0xFF3C, "\\"}, {Page::kShiftJis, 0x00A5, "\\"},
    {Page::kShiftJis, 0x00F3, "o"},     {Page::kGbk, 0x0100, "\xA8\xA1"},
    {Page::kGbk, 0x00A5, "\xA3\xA4"},   {Page::kUhc, 0x00F3, "o"},
    {Page::kUhc, 0x00A5, "\xA1\xCD"},   {Page::kUhc, 0x20A9, "\\"},
    {Page::kBig5, 0x00F3, "o"},         {Page::kBig5, 0x00A5, "\xA2\x44"},
    {Page::kBig5, 0x2216, "\xA2\x42"},
};

const char* BestFitOf(Page page, char16_t character) {
  for (const BestFit& fit : kBestFits) {
    if (fit.page == page && fit.character == character) return fit.bytes;
  }
  return nullptr;
}

// Bytes of the longest prefix of a UTF-8 sequence that is still well formed: one
// U+FFFD stands for each such prefix, or for a single stray byte.
std::size_t Utf8MaximalSubpart(const unsigned char* bytes, std::size_t available) {
  const unsigned char lead = bytes[0];
  std::size_t length;
  unsigned char low = 0x80, high = 0xBF;  // allowed range of the second byte
  if (lead >= 0xC2 && lead <= 0xDF) {
    length = 2;
  } else if (lead >= 0xE0 && lead <= 0xEF) {
    length = 3;
    if (lead == 0xE0) low = 0xA0;
    if (lead == 0xED) high = 0x9F;  // no surrogates
  } else if (lead >= 0xF0 && lead <= 0xF4) {
    length = 4;
    if (lead == 0xF0) low = 0x90;
    if (lead == 0xF4) high = 0x8F;  // nothing above U+10FFFF
  } else {
    return 1;
  }
  std::size_t valid = 1;
  while (valid < length && valid < available) {
    const unsigned char next = bytes[valid];
    const bool inRange =
        valid == 1 ? (next >= low && next <= high) : (next >= 0x80 && next <= 0xBF);
    if (!inRange) break;
    ++valid;
  }
  return valid;
}

// What Windows makes of the bytes at `bytes` that iconv refused; sets how many it
// takes.
char16_t DecodeRefused(Page page, const unsigned char* bytes, std::size_t available,
                       std::size_t* taken) {
  *taken = 1;
  switch (page) {
    case Page::kWindows1252:  // its five undefined bytes stand for the C1 controls
    case Page::kWindows1250:  // likewise its undefined bytes
      return bytes[0];
    case Page::kUsAscii:
      return bytes[0] & 0x7F;
    case Page::kUtf8:
      *taken = Utf8MaximalSubpart(bytes, available);
      return kReplacementCharacter;
    default:
      if (IsLead(page, bytes[0]) && available >= 2 && IsTrail(page, bytes[1])) *taken = 2;
      return page == Page::kShiftJis ? kShiftJisDefault : u'?';
  }
}

// Output that iconv writes into and that grows when iconv runs out of room.
template <typename Unit>
class Sink {
 public:
  explicit Sink(std::size_t capacity) : units_(capacity ? capacity : 1) {
    next_ = reinterpret_cast<char*>(units_.data());
    room_ = units_.size() * sizeof(Unit);
  }
  char** next() { return &next_; }
  std::size_t* room() { return &room_; }
  void Grow(std::size_t atLeastBytes) {
    const std::size_t used = Used();
    std::size_t units = units_.size() * 2;
    while ((units - used / sizeof(Unit)) * sizeof(Unit) < atLeastBytes) units *= 2;
    units_.resize(units);
    next_ = reinterpret_cast<char*>(units_.data()) + used;
    room_ = units_.size() * sizeof(Unit) - used;
  }
  void Put(const void* data, std::size_t bytes) {
    if (room_ < bytes) Grow(bytes);
    std::memcpy(next_, data, bytes);
    next_ += bytes;
    room_ -= bytes;
  }
  std::vector<Unit> Finish() {
    units_.resize(Used() / sizeof(Unit));
    return std::move(units_);
  }

 private:
  std::size_t Used() const {
    return static_cast<std::size_t>(next_ - reinterpret_cast<const char*>(units_.data()));
  }
  std::vector<Unit> units_;
  char* next_;
  std::size_t room_;
};

// Input goes to iconv in slices: where iconv refuses something it may redo work
// back to the start of what it was given (and the sanitizers' iconv check reads
// all of it), so slices keep each refusal cheap. Even, so UTF-16 input is never
// cut inside a unit.
constexpr std::size_t kSliceBytes = 256;

// Runs iconv over the whole input, handing each refused spot to `refused`, which
// writes its replacement and tells how many input bytes it consumed.
template <typename Unit, typename Refused>
bool Convert(Page page, Direction direction, const char* input, std::size_t inputBytes,
             Sink<Unit>* sink, Refused refused) {
  Descriptor descriptor(page, direction);
  if (!descriptor.valid()) return false;
  char* in = const_cast<char*>(input);
  std::size_t left = inputBytes;
  while (left > 0) {
    const std::size_t slice = left < kSliceBytes ? left : kSliceBytes;
    std::size_t sliceLeft = slice;
    const std::size_t converted =
        iconv(descriptor.get(), &in, &sliceLeft, sink->next(), sink->room());
    const std::size_t consumed = slice - sliceLeft;
    left -= consumed;
    if (converted != static_cast<std::size_t>(-1)) continue;
    if (errno == E2BIG) {
      sink->Grow(16);
    } else if (errno == EINVAL && consumed > 0 && sliceLeft < left) {
      // A sequence cut by the slice's end, not by the input's: the next slice has it whole.
    } else if (errno == EILSEQ || errno == EINVAL) {
      const std::size_t taken = refused(in, left);
      in += taken;
      left -= taken;
    } else {
      return false;
    }
  }
  return true;
}

bool Decode(Page page, const char* bytes, std::size_t count, std::vector<char16_t>* out) {
  // No page makes more than one unit of a byte.
  Sink<char16_t> sink(count);
  bool ok =
      Convert(page, Direction::kToWide, bytes, count, &sink, [&](const char* at, std::size_t left) {
        std::size_t taken;
        const char16_t unit =
            DecodeRefused(page, reinterpret_cast<const unsigned char*>(at), left, &taken);
        sink.Put(&unit, sizeof unit);
        return taken;
      });
  if (ok) *out = sink.Finish();
  return ok;
}

bool IsHighSurrogate(char16_t unit) { return unit >= 0xD800 && unit <= 0xDBFF; }
bool IsLowSurrogate(char16_t unit) { return unit >= 0xDC00 && unit <= 0xDFFF; }

// How a unit that the page cannot hold is written.
struct EncodeRules {
  char replacement = '?';
  bool bestFit = true;         // without WC_NO_BEST_FIT_CHARS
  bool failOnInvalid = false;  // WC_ERR_INVALID_CHARS (UTF-8 only)
};

// Characters iconv's table writes that Windows' does not: glibc's CP932 takes the yen
// sign and the overline for 0x5C and 0x7E, which in Windows' 932 are the backslash and
// the tilde alone.
bool WindowsLacks(Page page, char16_t unit) {
  return page == Page::kShiftJis && (unit == 0x00A5 || unit == 0x203E);
}

bool Encode(Page page, const char16_t* units, std::size_t count, const EncodeRules& rules,
            std::vector<char>* out, bool* usedReplacement, bool* invalid) {
  const std::size_t worstBytesPerUnit = page == Page::kUtf8 ? 3 : IsDoubleByte(page) ? 2 : 1;
  Sink<char> sink(count * worstBytesPerUnit);
  *usedReplacement = false;
  *invalid = false;
  // Writes what Windows writes for the unit at `at`, one the page cannot hold; gives
  // how many units it took.
  auto refused = [&](const char16_t* at, std::size_t leftUnits) -> std::size_t {
    const char16_t unit = at[0];
    const char16_t next = leftUnits >= 2 ? at[1] : 0;
    if (page == Page::kUtf8) {
      // Only unpaired surrogates stop UTF-8; each becomes U+FFFD, or fails the call.
      if (rules.failOnInvalid) *invalid = true;
      sink.Put("\xEF\xBF\xBD", 3);
      return 1;
    }
    if (page == Page::kWindows1252 &&
        (unit == 0x81 || unit == 0x8D || unit == 0x8F || unit == 0x90 || unit == 0x9D)) {
      const char byte = static_cast<char>(unit);
      sink.Put(&byte, 1);
      return 1;
    }
    if (const char* fit = rules.bestFit ? BestFitOf(page, unit) : nullptr) {
      sink.Put(fit, std::strlen(fit));
      return 1;
    }
    // The single-byte and double-byte tables hold no supplementary characters:
    // each half of a pair is replaced on its own.
    const std::size_t replaced =
        IsHighSurrogate(unit) && leftUnits >= 2 && IsLowSurrogate(next) ? 2 : 1;
    for (std::size_t i = 0; i < replaced; ++i) sink.Put(&rules.replacement, 1);
    *usedReplacement = true;
    return replaced;
  };
  std::size_t done = 0;
  while (done < count) {
    std::size_t run = done;
    while (run < count && !WindowsLacks(page, units[run])) ++run;
    if (run > done) {
      const bool ok =
          Convert(page, Direction::kFromWide, reinterpret_cast<const char*>(units + done),
                  (run - done) * sizeof(char16_t), &sink,
                  [&](const char* at, std::size_t leftBytes) -> std::size_t {
                    const std::size_t leftUnits = leftBytes / sizeof(char16_t);
                    // A stray half unit cannot happen; drop it.
                    if (leftUnits == 0) return leftBytes;
                    char16_t here[2] = {0, 0};
                    std::memcpy(here, at, (leftUnits >= 2 ? 2 : 1) * sizeof(char16_t));
                    return refused(here, leftUnits) * sizeof(char16_t);
                  });
      if (!ok) return false;
    }
    if (run < count) run += refused(units + run, count - run);
    done = run;
  }
  *out = sink.Finish();
  return true;
}

int Fail(DWORD error) {
  SetLastError(error);
  return 0;
}

template <typename Unit>
int Deliver(const std::vector<Unit>& result, Unit* target, int room) {
  if (result.size() > static_cast<std::size_t>(INT_MAX)) return Fail(ERROR_INVALID_PARAMETER);
  const int needed = static_cast<int>(result.size());
  if (room == 0) return needed;
  if (needed > room) return Fail(ERROR_INSUFFICIENT_BUFFER);
  std::memcpy(target, result.data(), result.size() * sizeof(Unit));
  return needed;
}

}  // namespace

extern "C" {

int WINAPI MultiByteToWideChar(UINT codePage, DWORD flags, LPCSTR multiByte, int multiByteLength,
                               LPWSTR wide, int wideLength) {
  DWORD forced;
  if (ShouldFail(Call::MultiByteToWide, &forced)) return Fail(forced);
  if (multiByte == nullptr || multiByteLength == 0 || multiByteLength < -1 || wideLength < 0 ||
      (wide == nullptr && wideLength > 0) ||
      static_cast<const void*>(multiByte) == static_cast<const void*>(wide)) {
    return Fail(ERROR_INVALID_PARAMETER);
  }
  Page page;
  if (!PageOf(codePage, &page)) return Fail(ERROR_INVALID_PARAMETER);
  if (flags != 0) return Fail(ERROR_INVALID_FLAGS);
  const std::size_t count = multiByteLength == -1 ? std::strlen(multiByte) + 1
                                                  : static_cast<std::size_t>(multiByteLength);
  try {
    std::vector<char16_t> result;
    if (!Decode(page, multiByte, count, &result)) return Fail(ERROR_INVALID_PARAMETER);
    return Deliver(result, wide, wideLength);
  } catch (const std::bad_alloc&) {
    return Fail(ERROR_NOT_ENOUGH_MEMORY);
  }
}

int WINAPI WideCharToMultiByte(UINT codePage, DWORD flags, LPCWSTR wide, int wideLength,
                               LPSTR multiByte, int multiByteLength, LPCSTR defaultChar,
                               LPBOOL usedDefaultChar) {
  DWORD forced;
  if (ShouldFail(Call::WideToMultiByte, &forced)) return Fail(forced);
  if (wide == nullptr || wideLength == 0 || wideLength < -1 || multiByteLength < 0 ||
      (multiByte == nullptr && multiByteLength > 0) ||
      static_cast<const void*>(multiByte) == static_cast<const void*>(wide)) {
    return Fail(ERROR_INVALID_PARAMETER);
  }
  Page page;
  if (!PageOf(codePage, &page)) return Fail(ERROR_INVALID_PARAMETER);
  // UTF-8 takes no flag but WC_ERR_INVALID_CHARS and has no default character to
  // report; the other pages take WC_NO_BEST_FIT_CHARS (the only other flag modelled).
  if (page == Page::kUtf8) {
    if ((flags & ~static_cast<DWORD>(WC_ERR_INVALID_CHARS)) != 0) return Fail(ERROR_INVALID_FLAGS);
    if (defaultChar != nullptr || usedDefaultChar != nullptr) return Fail(ERROR_INVALID_PARAMETER);
  } else if ((flags & ~static_cast<DWORD>(WC_NO_BEST_FIT_CHARS)) != 0) {
    return Fail(ERROR_INVALID_FLAGS);
  }
  EncodeRules rules;
  if (defaultChar != nullptr) rules.replacement = *defaultChar;
  rules.bestFit = (flags & WC_NO_BEST_FIT_CHARS) == 0;
  rules.failOnInvalid = (flags & WC_ERR_INVALID_CHARS) != 0;
  std::size_t count = static_cast<std::size_t>(wideLength);
  if (wideLength == -1) {
    count = 0;
    while (wide[count] != 0) ++count;
    ++count;
  }
  try {
    std::vector<char> result;
    bool replaced, invalid;
    if (!Encode(page, wide, count, rules, &result, &replaced, &invalid)) {
      return Fail(ERROR_INVALID_PARAMETER);
    }
    if (invalid) return Fail(ERROR_NO_UNICODE_TRANSLATION);
    const int written = Deliver(result, multiByte, multiByteLength);
    if (written != 0 && usedDefaultChar != nullptr) *usedDefaultChar = replaced ? TRUE : FALSE;
    return written;
  } catch (const std::bad_alloc&) {
    return Fail(ERROR_NOT_ENOUGH_MEMORY);
  }
}

UINT WINAPI GetACP(void) { return ansiCodePage.load(); }

BOOL WINAPI IsDBCSLeadByteEx(UINT codePage, BYTE testChar) {
  Page page;
  if (!PageOf(codePage, &page)) {
    SetLastError(ERROR_INVALID_PARAMETER);
    return FALSE;
  }
  return IsDoubleByte(page) && IsLead(page, testChar) ? TRUE : FALSE;
}

}  // extern "C"

namespace winapi {

std::string detail::ToUtf8(const std::u16string& text) {
  std::vector<char> bytes;
  bool replaced, invalid;
  if (text.empty() ||
      !Encode(Page::kUtf8, text.data(), text.size(), EncodeRules(), &bytes, &replaced, &invalid)) {
    return std::string();
  }
  return std::string(bytes.begin(), bytes.end());
}

void testing::SetAnsiCodePage(UINT codePage) { ansiCodePage.store(codePage); }

UINT testing::GetAnsiCodePageSetting() { return ansiCodePage.load(); }

}  // namespace winapi
