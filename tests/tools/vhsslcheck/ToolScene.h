// What the programs that run vhsslcheck.exe under Wine share: a case's scratch files,
// the tool's run (recorded for scripts/compare-reports), the placeholders of the rows'
// patterns, the JSON document every report is held against, the rights a case gives
// away on files and keys, a copy of the real server's folder and a service of the
// prefix's own service control manager.
#pragma once

#include <windows.h>

#include <cstddef>
#include <string>

#include "JsonReader.h"
#include "support/ChildProcess.h"

namespace vhtest {

inline constexpr bool k64Bit = sizeof(void*) == 8;

// The build's bin folder, where vhsslcheck.exe is.
std::wstring BinDir();

// One case's files: a scratch directory, libraries installed below it.
struct Scene {
  std::wstring dir;
  std::wstring cwd;  // the tool's working directory

  std::wstring fixture(const char* variant, const wchar_t* file = L"vhsslinit.dll") const;
  // `variant`'s vhsslinit.dll (or another of its files) into <sharedDir>\vhssl.
  void install(const char* variant, const std::wstring& sharedDir,
               const wchar_t* file = L"vhsslinit.dll") const;
  void write(const std::wstring& path, const std::string& bytes) const;
  // The first `length` bytes of a fixture.
  std::string head(const char* variant, std::size_t length) const;
};

using ToolRun = ChildRun;

// Runs vhsslcheck.exe (the build's, or `program`) to its end (a minute at most); its
// standard output and error apart.
ToolRun RunTool(const std::wstring& options, const std::wstring& cwd,
                const std::wstring& program = BinDir() + L"\\vhsslcheck.exe");

// A pattern with its placeholders filled in: {dir} the case's directory, {dir/} the
// same with forward slashes, {srv} the server's folder, {sys} System32, {pf} the
// Program Files folder, {tool} and {foreign} this build's and the other machine's
// "PE32, i386" or "PE32+, x86-64", {bits} and {otherbits} 32 or 64, {package} and
// {otherpackage} win32 or win64, {eN} the system's text for error N ({e193%1} with the
// library's path for its "%1"). In UTF-8, as the tool writes; with `ansi`, in the
// ANSI code page, as the tool's options are read.
std::string Expand(const std::string& pattern, const std::wstring& dir,
                   const std::wstring& server = L"", bool ansi = false);

// The JSON report of a run in `root`; a run that gave none fails the test: false.
bool ParseReport(const ToolRun& run, Json& root);

class JsonContract;
// The document every report is held against, read once; null, with a failure, when it
// cannot be read.
const JsonContract* Contract();

// The report has no field that the document does not name, or names with another type.
void ExpectDocumented(const Json& report);

// Grants Everyone modify rights on a file or folder, on top of what it has. Wine keeps
// file security as the Unix mode: this sets o+w, which reads back as Everyone with
// modify rights.
void LetEveryoneModify(const std::wstring& path);

// Gives the installer's key (or `path`, in the module's view) a DACL of
// Administrators, with all rights, and Users, with `rights`; with usersToo false an
// empty DACL. Administrators keep owning it. Wine keeps a key's security as it is given.
void SetInstallerKeyDacl(bool usersToo, DWORD rights,
                         const wchar_t* path = L"Software\\Varnholt\\Common\\Installer");

// The fixture signed at build time with the package check's kind of throwaway
// certificate, as the library of the installer's shared directory; false where the
// build had no openssl or osslsigncode.
bool InstallSigned(Scene& s);

// The first lines of the server's configuration in the server cases.
inline constexpr const char kConfStart[] = "# the server's configuration\r\nListen 127.0.0.1:0\r\n";
void WriteConf(const std::wstring& server, const std::string& text);

// A copy of the real server the build made in `server`, with this build's module and
// the tool beside appweb.exe, and a configuration that loads the module: the tool's
// path there.
std::wstring CopyServer(const std::wstring& server);

// The service a case makes in this prefix's service control manager (Wine's
// services.exe), removed again by the fixture, whatever the case did.
inline constexpr const wchar_t kTestService[] = L"vhsslcheck-test";
// Makes the service with `binaryPath`: the error's text when the manager will not
// make one here.
std::string MakeService(const std::wstring& binaryPath, const wchar_t* account = nullptr);
void DeleteTestService();

}  // namespace vhtest
