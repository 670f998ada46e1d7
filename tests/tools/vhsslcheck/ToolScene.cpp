#include "ToolScene.h"

#include <gtest/gtest.h>
#include <shlobj.h>
#include <windows.h>
// after windows.h, whose types they use
#include <aclapi.h>

#include <filesystem>
#include <fstream>
#include <utility>
#include <vector>

#include "JsonContract.h"
#include "ReportRecord.h"
#include "support/InstallerRegistry.h"
#include "support/ProgramFiles.h"
#include "support/SystemText.h"
#include "support/TestPaths.h"

namespace vhtest {

namespace fs = std::filesystem;

std::wstring BinDir() { return FromAnsi(BinaryDir()) + L"\\bin"; }

std::wstring Scene::fixture(const char* variant, const wchar_t* file) const {
  return FromAnsi(FixtureDir(variant)) + L"\\" + file;
}

void Scene::install(const char* variant, const std::wstring& sharedDir, const wchar_t* file) const {
  fs::create_directories(fs::path(sharedDir + L"\\vhssl"));
  fs::copy_file(fs::path(fixture(variant, file)), fs::path(sharedDir + L"\\vhssl\\" + file),
                fs::copy_options::overwrite_existing);
}

void Scene::write(const std::wstring& path, const std::string& bytes) const {
  fs::create_directories(fs::path(path).parent_path());
  std::ofstream(fs::path(path), std::ios::binary) << bytes;
}

std::string Scene::head(const char* variant, std::size_t length) const {
  std::ifstream in(fs::path(fixture(variant)), std::ios::binary);
  std::string bytes(length, '\0');
  in.read(&bytes[0], static_cast<std::streamsize>(length));
  EXPECT_EQ(in.gcount(), static_cast<std::streamsize>(length));
  return bytes;
}

ToolRun RunTool(const std::wstring& options, const std::wstring& cwd, const std::wstring& program) {
  const std::wstring commandLine = L"\"" + program + L"\" " + options;
  const ToolRun run = RunChild(commandLine, cwd, ErrorOutput::Apart, 60000);
  if (!run.started) ADD_FAILURE() << "CreateProcessW failed: " << run.startError;
  RecordToolRun(commandLine, run);
  return run;
}

namespace {

std::string FillIn(std::string text, const std::string& file) {
  const std::size_t at = text.find("%1");
  if (at != std::string::npos) text.replace(at, 2, file);
  return text;
}

}  // namespace

const JsonContract* Contract() {
  static JsonContract contract;
  static std::string error;
  static const bool read = ReadContractFile(VH_JSON_DOC, contract, error);
  if (!read) ADD_FAILURE() << error;
  return read ? &contract : nullptr;
}

std::string Expand(const std::string& pattern, const std::wstring& dir, const std::wstring& server,
                   bool ansi) {
  const auto text8 = [ansi](const std::wstring& wide) {
    return ansi ? ToAnsi(wide) : ToUtf8(wide);
  };
  std::string forward = text8(dir);
  for (char& c : forward) c = c == '\\' ? '/' : c;
  wchar_t system[MAX_PATH] = {};
  ::GetSystemDirectoryW(system, MAX_PATH);
  const std::pair<std::string, std::string> names[] = {
      {"{sys}", text8(system)},
      {"{dir}", text8(dir)},
      {"{dir/}", forward},
      {"{srv}", text8(server)},
      {"{pf}", ProgramFilesFolder()},
      {"{tool}", k64Bit ? "PE32+, x86-64" : "PE32, i386"},
      {"{foreign}", k64Bit ? "PE32, i386" : "PE32+, x86-64"},
      {"{bits}", k64Bit ? "64" : "32"},
      {"{package}", k64Bit ? "win64" : "win32"},
      {"{otherpackage}", k64Bit ? "win32" : "win64"},
      {"{otherbits}", k64Bit ? "32" : "64"},
      {"{e126}", ErrorText(126)},
      {"{e127}", ErrorText(127)},
      {"{e193}", ErrorText(193)},
      // The system's text with its "%1" filled in with the library, as the tool shows it.
      {"{e193%1}", FillIn(ErrorText(193), text8(dir) + "\\shared\\vhssl\\vhsslinit.dll")},
  };
  std::string text = pattern;
  for (const auto& [name, value] : names) {
    for (std::size_t at = text.find(name); at != std::string::npos;
         at = text.find(name, at + value.size())) {
      text.replace(at, name.size(), value);
    }
  }
  return text;
}

bool ParseReport(const ToolRun& run, Json& root) {
  std::string error;
  const bool parsed = ParseJson(run.out, root, error);
  EXPECT_TRUE(parsed) << error << "\n" << run.out;
  return parsed;
}

void ExpectDocumented(const Json& report) {
  if (const JsonContract* contract = Contract()) {
    EXPECT_EQ(contract->violations(report), std::vector<std::string>())
        << "fields " VH_JSON_DOC " does not name or allow";
  }
}

void LetEveryoneModify(const std::wstring& path) {
  PACL dacl = nullptr;
  PSECURITY_DESCRIPTOR descriptor = nullptr;
  ASSERT_EQ(GetNamedSecurityInfoW(path.c_str(), SE_FILE_OBJECT, DACL_SECURITY_INFORMATION, nullptr,
                                  nullptr, &dacl, nullptr, &descriptor),
            static_cast<DWORD>(ERROR_SUCCESS));
  EXPLICIT_ACCESSW access = {};
  access.grfAccessPermissions =
      FILE_GENERIC_READ | FILE_GENERIC_WRITE | FILE_GENERIC_EXECUTE | DELETE;
  access.grfAccessMode = GRANT_ACCESS;
  access.grfInheritance = NO_INHERITANCE;
  BYTE everyone[SECURITY_MAX_SID_SIZE];
  DWORD size = sizeof everyone;
  ASSERT_TRUE(CreateWellKnownSid(WinWorldSid, nullptr, everyone, &size));
  access.Trustee.TrusteeForm = TRUSTEE_IS_SID;
  access.Trustee.ptstrName = reinterpret_cast<LPWSTR>(everyone);
  PACL granted = nullptr;
  EXPECT_EQ(SetEntriesInAclW(1, &access, dacl, &granted), static_cast<DWORD>(ERROR_SUCCESS));
  EXPECT_EQ(SetNamedSecurityInfoW(const_cast<LPWSTR>(path.c_str()), SE_FILE_OBJECT,
                                  DACL_SECURITY_INFORMATION, nullptr, nullptr, granted, nullptr),
            static_cast<DWORD>(ERROR_SUCCESS));
  LocalFree(granted);
  LocalFree(descriptor);
}

void SetInstallerKeyDacl(bool usersToo, DWORD rights, const wchar_t* path) {
  HKEY key = nullptr;
  ASSERT_EQ(RegCreateKeyExW(HKEY_LOCAL_MACHINE, path, 0, nullptr, 0,
                            WRITE_DAC | WRITE_OWNER | kModuleView, nullptr, &key, nullptr),
            ERROR_SUCCESS);
  BYTE admins[SECURITY_MAX_SID_SIZE];
  BYTE users[SECURITY_MAX_SID_SIZE];
  DWORD size = sizeof admins;
  ASSERT_TRUE(CreateWellKnownSid(WinBuiltinAdministratorsSid, nullptr, admins, &size));
  size = sizeof users;
  ASSERT_TRUE(CreateWellKnownSid(WinBuiltinUsersSid, nullptr, users, &size));
  BYTE bytes[256];
  PACL dacl = reinterpret_cast<PACL>(bytes);
  ASSERT_TRUE(InitializeAcl(dacl, sizeof bytes, ACL_REVISION));
  if (usersToo) {
    ASSERT_TRUE(AddAccessAllowedAce(dacl, ACL_REVISION, KEY_ALL_ACCESS, admins));
    ASSERT_TRUE(AddAccessAllowedAce(dacl, ACL_REVISION, rights, users));
  }
  // The owner is set along with the DACL: given the DACL alone, Wine 8 makes the
  // key's owner S-1-5-21-0-0-0-513.
  EXPECT_EQ(
      SetSecurityInfo(key, SE_REGISTRY_KEY, OWNER_SECURITY_INFORMATION | DACL_SECURITY_INFORMATION,
                      admins, nullptr, dacl, nullptr),
      static_cast<DWORD>(ERROR_SUCCESS));
  RegCloseKey(key);
}

bool InstallSigned(Scene& s) {
#ifdef VH_SIGNING_SKIP_REASON
  (void)s;
  return false;
#else
  s.install("signed", s.dir + L"\\shared");
  SetInstallerText(L"VHSHAREDDIR", s.dir + L"\\shared");
  return true;
#endif
}

void WriteConf(const std::wstring& server, const std::string& text) {
  std::ofstream(fs::path(server + L"\\appweb.conf"), std::ios::binary) << text;
}

std::wstring CopyServer(const std::wstring& server) {
  fs::create_directories(fs::path(server));
  const std::wstring built = FromAnsi(BinaryDir()) + L"\\appweb\\bin";
  for (const wchar_t* file : {L"appweb.exe", L"libappweb.dll", L"libhttp.dll", L"libmpr.dll",
                              L"libpcre.dll", L"mod_vhssl.dll"}) {
    fs::copy_file(fs::path(built + L"\\" + file), fs::path(server + L"\\" + file));
  }
  const std::wstring tool = server + L"\\vhsslcheck.exe";
  fs::copy_file(fs::path(BinDir() + L"\\vhsslcheck.exe"), fs::path(tool));
  WriteConf(server, std::string(kConfStart) + "LoadModule vhSslInitModule mod_vhssl\r\n");
  return tool;
}

std::string MakeService(const std::wstring& binaryPath, const wchar_t* account) {
  SC_HANDLE manager = ::OpenSCManagerW(nullptr, nullptr, SC_MANAGER_CREATE_SERVICE);
  if (manager == nullptr) {
    return "no service control manager here: error " + std::to_string(::GetLastError());
  }
  SC_HANDLE service =
      ::CreateServiceW(manager, kTestService, L"vhsslcheck test service", SERVICE_QUERY_CONFIG,
                       SERVICE_WIN32_OWN_PROCESS, SERVICE_DEMAND_START, SERVICE_ERROR_NORMAL,
                       binaryPath.c_str(), nullptr, nullptr, nullptr, account, nullptr);
  const DWORD error = ::GetLastError();
  ::CloseServiceHandle(manager);
  if (service == nullptr) return "the service could not be made: error " + std::to_string(error);
  ::CloseServiceHandle(service);
  return "";
}

void DeleteTestService() {
  SC_HANDLE manager = ::OpenSCManagerW(nullptr, nullptr, SC_MANAGER_CONNECT);
  if (manager == nullptr) return;
  SC_HANDLE service = ::OpenServiceW(manager, kTestService, DELETE);
  if (service != nullptr) {
    EXPECT_TRUE(::DeleteService(service)) << ::GetLastError();
    ::CloseServiceHandle(service);
  }
  ::CloseServiceHandle(manager);
}

}  // namespace vhtest
