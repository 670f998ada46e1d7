#include "tools/vhsslcheck/system/Files.h"

#include <algorithm>
#include <cwctype>

#include "kiv/osdep/UniqueHandle.h"
#include "tools/vhsslcheck/system/Conversions.h"

namespace vh::vhsslcheck {

namespace {

// Files above this size are not read: no start-up library comes near it.
constexpr std::uint64_t kMaxImageSize = 256u << 20;

}  // namespace

std::wstring Lower(std::wstring text) {
  for (wchar_t& c : text) c = static_cast<wchar_t>(std::towlower(static_cast<wint_t>(c)));
  return text;
}

std::wstring DirectoryOf(const std::wstring& path) {
  const std::size_t at = path.find_last_of(L"\\/");
  return at == std::wstring::npos ? std::wstring() : path.substr(0, at);
}

std::wstring FileNameOf(const std::wstring& path) {
  const std::size_t at = path.find_last_of(L"\\/");
  return at == std::wstring::npos ? path : path.substr(at + 1);
}

std::wstring Join(const std::wstring& dir, const std::wstring& name) {
  if (dir.empty()) return name;
  const wchar_t last = dir.back();
  return last == L'\\' || last == L'/' ? dir + name : dir + L"\\" + name;
}

kiv::osdep::PathKind KindAt(const std::wstring& path) {
  return kiv::osdep::KindOfPath(path.c_str());
}
bool Exists(const std::wstring& path) { return kiv::osdep::Exists(path.c_str()); }
bool IsFile(const std::wstring& path) { return kiv::osdep::IsFile(path.c_str()); }
bool IsFolder(const std::wstring& path) { return kiv::osdep::IsFolder(path.c_str()); }

// Reads a whole file of at most kMaxImageSize bytes; gives the size the system gives
// for it, or none with `error` set.
std::optional<std::uint64_t> ReadWholeFile(const std::wstring& path,
                                           std::vector<unsigned char>& bytes, std::string& error) {
  const kiv::osdep::UniqueFile file(::CreateFileW(path.c_str(), GENERIC_READ,
                                                  FILE_SHARE_READ | FILE_SHARE_DELETE, nullptr,
                                                  OPEN_EXISTING, FILE_ATTRIBUTE_NORMAL, nullptr));
  if (!file) {
    error = SystemText(::GetLastError());
    return std::nullopt;
  }
  // A pipe or a device gives no size that means anything, and may never end.
  if (::GetFileType(file.get()) != FILE_TYPE_DISK) {
    error = "it is not a file on disk (a device or a pipe)";
    return std::nullopt;
  }
  LARGE_INTEGER length = {};
  if (!::GetFileSizeEx(file.get(), &length)) {
    error = SystemText(::GetLastError());
    return std::nullopt;
  }
  if (static_cast<std::uint64_t>(length.QuadPart) > kMaxImageSize) {
    error = std::string(kTooLargeText) + " to examine (" + std::to_string(length.QuadPart) +
            " bytes; this tool reads up to " + std::to_string(kMaxImageSize >> 20) + " MB)";
    return std::nullopt;
  }
  const std::uint64_t size = static_cast<std::uint64_t>(length.QuadPart);
  bytes.assign(static_cast<std::size_t>(size), 0);
  std::size_t done = 0;
  while (done < bytes.size()) {
    DWORD got = 0;
    const DWORD want = static_cast<DWORD>(std::min<std::size_t>(bytes.size() - done, 1u << 20));
    if (!::ReadFile(file.get(), bytes.data() + done, want, &got, nullptr)) {
      error = SystemText(::GetLastError());
      return std::nullopt;
    }
    if (got == 0) break;  // shorter than it said: what there is, is the file
    done += got;
  }
  bytes.resize(done);
  return size;
}

// The headers of the file at `path`, and its size; none with `error` set when it cannot
// be read.
std::optional<PeImage> ReadImage(const std::wstring& path, std::string& error,
                                 std::uint64_t* size) {
  std::vector<unsigned char> bytes;
  const std::optional<std::uint64_t> length = ReadWholeFile(path, bytes, error);
  if (!length) return std::nullopt;
  if (size != nullptr) *size = *length;
  return ReadPeImage(bytes.data(), bytes.size());
}

std::wstring OwnDirectory() {
  std::wstring path(32768, L'\0');  // room for the longest path there is
  path.resize(::GetModuleFileNameW(nullptr, &path[0], static_cast<DWORD>(path.size())));
  return DirectoryOf(path);
}

std::wstring CurrentDirectory() {
  std::wstring path(MAX_PATH, L'\0');
  const DWORD length = ::GetCurrentDirectoryW(static_cast<DWORD>(path.size()), &path[0]);
  path.resize(length < path.size() ? length : 0);
  return path;
}

std::wstring FullPath(const std::wstring& path) {
  std::wstring full(32768, L'\0');
  const DWORD length =
      ::GetFullPathNameW(path.c_str(), static_cast<DWORD>(full.size()), &full[0], nullptr);
  if (length == 0 || length >= full.size()) return path;
  full.resize(length);
  return full;
}

std::string FileBytes(const std::wstring& path) {
  std::vector<unsigned char> bytes;
  std::string error;
  if (!ReadWholeFile(path, bytes, error)) return "";
  return std::string(bytes.begin(), bytes.end());
}

std::wstring SystemFolder(UINT(WINAPI* get)(LPWSTR, UINT)) {
  wchar_t folder[MAX_PATH] = {};
  const UINT length = get(folder, MAX_PATH);
  return length > 0 && length < MAX_PATH ? folder : L"";
}

}  // namespace vh::vhsslcheck
