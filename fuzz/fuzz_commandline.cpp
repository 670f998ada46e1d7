// The check tool's command line on arbitrary arguments: one argument a line of the
// input, each byte a UTF-16 unit, except that 0xFF takes the next two bytes as one unit
// (little-endian), so that surrogates and controls of any kind can be had. Over a file
// system where a name exists, or is a folder, by a hash of it. Checked: no usage error
// carries a control character or text that is not UTF-8, every value read is an
// argument as given, and --conf as the server opens it differs only in its separators.
#include <cstdint>
#include <string>
#include <vector>

#include "fuzz/FuzzSupport.h"
#include "tools/vhsslcheck/cli/CommandLine.h"

namespace {

using vh::vhsslcheck::CheckNamedPlaces;
using vh::vhsslcheck::CommandLine;
using vh::vhsslcheck::ConfigAsServerOpensIt;
using vh::vhsslcheck::FileSystemView;
using vh::vhsslcheck::ReadCommandLine;
using vh::vhsslcheck::Shown;

std::uint32_t Hash(const std::wstring& text) {
  std::uint32_t h = 2166136261u;
  for (const wchar_t c : text) h = (h ^ static_cast<std::uint32_t>(c)) * 16777619u;
  return h;
}

const FileSystemView kView = {[](const std::wstring& p) { return Hash(p) % 3 != 0; },
                              [](const std::wstring& p) { return Hash(p) % 3 == 1; }};

// Well-formed UTF-8 with no C0, DEL or C1 control and no line or paragraph separator.
bool IsShownText(const std::string& text) {
  for (std::size_t i = 0; i < text.size();) {
    const auto b = [&](std::size_t k) { return static_cast<unsigned char>(text[i + k]); };
    const unsigned char lead = b(0);
    const std::size_t n = lead < 0x80                    ? 1
                          : lead >= 0xc2 && lead <= 0xdf ? 2
                          : lead >= 0xe0 && lead <= 0xef ? 3
                          : lead >= 0xf0 && lead <= 0xf4 ? 4
                                                         : 0;
    if (n == 0 || text.size() - i < n) return false;
    std::uint32_t code = n == 1 ? lead : lead & (0x7f >> n);
    for (std::size_t k = 1; k < n; ++k) {
      if ((b(k) & 0xc0) != 0x80) return false;
      code = (code << 6) | (b(k) & 0x3f);
    }
    const std::uint32_t lowest[] = {0, 0, 0x80, 0x800, 0x10000};
    if (code < lowest[n] || code > 0x10ffff || (code >= 0xd800 && code <= 0xdfff)) return false;
    if (code < 0x20 || (code >= 0x7f && code <= 0x9f) || code == 0x2028 || code == 0x2029) {
      return false;
    }
    i += n;
  }
  return true;
}

bool IsSeparator(wchar_t c) { return c == L'\\' || c == L'/'; }

std::wstring WithoutSeparators(const std::wstring& text) {
  std::wstring out;
  for (const wchar_t c : text) {
    if (!IsSeparator(c)) out += c;
  }
  return out;
}

bool IsOneOf(const std::wstring& value, const std::vector<std::wstring>& arguments) {
  for (const std::wstring& a : arguments) {
    if (a == value) return true;
  }
  return false;
}

}  // namespace

extern "C" int LLVMFuzzerTestOneInput(const std::uint8_t* data, std::size_t size) {
  const vhfuzz::LeakCheck leaks;
  vhfuzz::Input in(data, size);
  std::vector<std::wstring> arguments(1);
  while (!in.empty()) {
    const std::uint8_t byte = in.byte();
    if (byte == '\n') {
      arguments.emplace_back();
    } else if (byte == 0xff) {
      arguments.back() += static_cast<wchar_t>(in.unit());
    } else {
      arguments.back() += static_cast<wchar_t>(byte);
    }
  }

  for (const std::wstring& a : arguments) VH_FUZZ_CHECK(IsShownText(Shown(a)));

  CommandLine line = ReadCommandLine(arguments);
  VH_FUZZ_CHECK(IsShownText(line.error));
  const vh::vhsslcheck::Options read = line.options;
  for (const std::wstring* value : {&read.serverDir, &read.serverCwd, &read.conf}) {
    VH_FUZZ_CHECK(value->empty() || IsOneOf(*value, arguments));
  }
  const bool wasGood = line.error.empty();
  CheckNamedPlaces(line, read.serverDir.empty() ? L"C:\\tool" : read.serverDir, kView);
  VH_FUZZ_CHECK(IsShownText(line.error));
  VH_FUZZ_CHECK(wasGood || !line.error.empty());
  VH_FUZZ_CHECK(line.options.serverDir == read.serverDir);
  VH_FUZZ_CHECK(line.options.serverCwd == read.serverCwd);

  for (const std::wstring& a : arguments) {
    const std::wstring opened = ConfigAsServerOpensIt(a, kView);
    if (!kView.exists(a)) {
      VH_FUZZ_CHECK(opened == a);
      continue;
    }
    VH_FUZZ_CHECK(WithoutSeparators(opened) == WithoutSeparators(a));
    for (std::size_t i = 0; i < opened.size(); ++i) {
      VH_FUZZ_CHECK(opened[i] != L'/');
      VH_FUZZ_CHECK(i == 0 || !(opened[i] == L'\\' && opened[i - 1] == L'\\'));
    }
    VH_FUZZ_CHECK(ConfigAsServerOpensIt(opened, kView) == opened || !kView.exists(opened));
  }
  return 0;
}
