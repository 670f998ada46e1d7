// The package's one custom action: before anything is written, is SERVERBIN the bin
// folder of a server this package's module can load into? The answer goes into the
// property VH_SERVERBIN_PROBLEM (empty when it is), which a launch condition turns
// into the refusal, 1603, with the reason in the log. Windows Installer cannot tell a
// 32-bit appweb.exe from a 64-bit one by itself: its file search sees names, sizes,
// versions and dates only.
#include <windows.h>
// After windows.h, whose types they use.
#include <msi.h>
#include <msiquery.h>

#include <string>
#include <vector>

#include "tools/vhsslcheck/module/PeImage.h"

namespace {

#ifdef _WIN64
constexpr std::uint16_t kOwnMachine = vh::vhsslcheck::kMachineAmd64;
constexpr const wchar_t* kOwnSize = L"64-bit";
constexpr const wchar_t* kOtherPackage = L"win32";
#else
constexpr std::uint16_t kOwnMachine = vh::vhsslcheck::kMachineI386;
constexpr const wchar_t* kOwnSize = L"32-bit";
constexpr const wchar_t* kOtherPackage = L"win64";
#endif

std::wstring Property(MSIHANDLE install, const wchar_t* name) {
  DWORD size = 0;
  wchar_t none[1] = {L'\0'};
  if (MsiGetPropertyW(install, name, none, &size) != ERROR_MORE_DATA) return std::wstring();
  std::wstring value(size + 1, L'\0');
  size = static_cast<DWORD>(value.size());
  if (MsiGetPropertyW(install, name, value.data(), &size) != ERROR_SUCCESS) return std::wstring();
  value.resize(size);
  return value;
}

void Log(MSIHANDLE install, const std::wstring& text) {
  const MSIHANDLE record = MsiCreateRecord(1);
  if (record == 0) return;
  // Field 0 is the template: [1] is the text, unformatted.
  MsiRecordSetStringW(record, 0, L"mod_vhssl: [1]");
  MsiRecordSetStringW(record, 1, text.c_str());
  MsiProcessMessage(install, INSTALLMESSAGE_INFO, record);
  MsiCloseHandle(record);
}

std::wstring Widen(const std::string& ascii) { return std::wstring(ascii.begin(), ascii.end()); }

// Why FOLDER is not a server bin folder of this package's size; empty when it is.
std::wstring Problem(std::wstring folder) {
  if (folder.empty())
    return L"SERVERBIN is not given: name the server's bin folder, the one that holds "
           L"appweb.exe (msiexec /i ... SERVERBIN=\"C:\\...\\bin\")";
  const DWORD attributes = GetFileAttributesW(folder.c_str());
  if (attributes == INVALID_FILE_ATTRIBUTES || !(attributes & FILE_ATTRIBUTE_DIRECTORY))
    return L"SERVERBIN names no folder: " + folder;
  if (folder.back() != L'\\' && folder.back() != L'/') folder += L'\\';
  const std::wstring server = folder + L"appweb.exe";
  const HANDLE file = CreateFileW(server.c_str(), GENERIC_READ, FILE_SHARE_READ | FILE_SHARE_WRITE,
                                  nullptr, OPEN_EXISTING, FILE_ATTRIBUTE_NORMAL, nullptr);
  if (file == INVALID_HANDLE_VALUE)
    return L"SERVERBIN holds no appweb.exe (error " + std::to_wstring(GetLastError()) + L"): " +
           server;
  // The headers and the tables they point to lie in the first few megabytes of any
  // appweb.exe; a larger file is read that far.
  std::vector<unsigned char> bytes(4u << 20);
  DWORD read = 0;
  const BOOL ok = ReadFile(file, bytes.data(), static_cast<DWORD>(bytes.size()), &read, nullptr);
  CloseHandle(file);
  if (!ok) return L"cannot read " + server + L" (error " + std::to_wstring(GetLastError()) + L")";
  const vh::vhsslcheck::PeImage image = vh::vhsslcheck::ReadPeImage(bytes.data(), read);
  if (!image.valid()) return server + L" is no Windows program: " + Widen(image.problem);
  if (image.machine != kOwnMachine)
    return server + L" is an " + Widen(vh::vhsslcheck::MachineName(image.machine)) +
           L" server; this package holds the module for " + kOwnSize + L" servers: install the " +
           kOtherPackage + L" package into it";
  return std::wstring();
}

}  // namespace

extern "C" UINT __stdcall CheckServerBin(MSIHANDLE install) {
  try {
    const std::wstring folder = Property(install, L"SERVERBIN");
    const std::wstring problem = Problem(folder);
    if (problem.empty()) {
      Log(install, L"SERVERBIN holds a " + std::wstring(kOwnSize) + L" appweb.exe: " + folder);
      return ERROR_SUCCESS;
    }
    Log(install, L"refused: " + problem);
    MsiSetPropertyW(install, L"VH_SERVERBIN_PROBLEM", problem.c_str());
    return ERROR_SUCCESS;
  } catch (...) {
    // Out of memory: the install stops here rather than go on unchecked.
    return ERROR_INSTALL_FAILURE;
  }
}
