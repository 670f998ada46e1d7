// The JSON report's document against the tool itself, under Wine: scenes of the
// module's steps and of a copy of the real server's folder, chosen so that between
// them every documented field shows up.
#include <gtest/gtest.h>
#include <windows.h>

#include <algorithm>
#include <cstdint>
#include <filesystem>
#include <fstream>
#include <iostream>
#include <string>
#include <system_error>
#include <utility>
#include <vector>

#include "JsonContract.h"
#include "JsonReader.h"
#include "ToolScene.h"
#include "support/InstallerRegistry.h"
#include "support/ProgramFiles.h"
#include "support/TestPaths.h"

namespace {

namespace fs = std::filesystem;

using vhtest::BinDir;
using vhtest::DeleteTestService;
using vhtest::FromAnsi;
using vhtest::Json;
using vhtest::kConfStart;
using vhtest::LetEveryoneModify;
using vhtest::MakeService;
using vhtest::Scene;
using vhtest::SetInstallerKeyDacl;
using vhtest::SetInstallerNumber;
using vhtest::SetInstallerText;
using vhtest::ToAnsi;
using vhtest::ToolRun;
using vhtest::WriteConf;

// The document against the tool itself: scenes chosen so that between them every
// documented field shows up, each with every type it is documented with but null. A
// field that none shows is one the tool does not write, or one the document names
// wrongly.
struct JsonScene {
  const char* name;
  // Run from a copy of the real server's folder, its working install laid out as for
  // the server cases; else with --no-server.
  bool server;
  void (*setUp)(Scene& s, const std::wstring& server);
  const wchar_t* options;
  void (*tearDown)() = nullptr;
  // The server's folder is its build's own module folder, where the server knows its
  // platform and so answers every <If> this tool models.
  bool installed = false;
};

// Points a PE file's import table past its end: its headers stay valid, its imports
// cannot be read.
void PointImportTableOutside(const std::wstring& path) {
  std::fstream file(fs::path(path), std::ios::in | std::ios::out | std::ios::binary);
  const auto u32 = [&file](std::streamoff at) {
    unsigned char b[4] = {};
    file.seekg(at);
    file.read(reinterpret_cast<char*>(b), 4);
    return b[0] | b[1] << 8 | b[2] << 16 | static_cast<std::uint32_t>(b[3]) << 24;
  };
  const std::streamoff optional = u32(0x3c) + 24;
  const bool pe32Plus = (u32(optional) & 0xffff) == 0x20b;
  // The data directories follow the fields that depend on the format; the import
  // table's is the second.
  file.seekp(optional + (pe32Plus ? 112 : 96) + 8);
  file.write("\xf0\xff\xff\x7f", 4);
  EXPECT_TRUE(file.good()) << vhtest::ToUtf8(path);
}

HANDLE heldOpen = INVALID_HANDLE_VALUE;

// What no scene here can make the tool report, and why; each stays on the list only
// while no report shows it.
const std::pair<const char*, const char*> kNotShown[] = {
    {"registry[].values[].readProblem: never seen as string",
     "a value of a key the tool opened that it cannot read, or one that changes between "
     "each of four reads"},
    {"sharedDirectory.error: never seen as string",
     "the shell gives every process a Program Files folder, so the locator always gives one"},
    {"server.start.servicesError: never seen as string",
     "a service control manager that refuses an administrator the list of services"},
    {"permissions.objects[].readError: never seen as string",
     "an object of the chain whose owner and DACL are refused to an administrator, whom Wine "
     "gives them for every file and every key that the administrators own"},
};

// Removes a server's folder made below Program Files, and its parent when that is
// the server's own ("...\\Embedthis Appweb\\bin") and nothing else is in it.
void RemoveServerFolder(const std::wstring& server) {
  vhtest::RemoveTree(ToAnsi(server));
  const fs::path parent = fs::path(server).parent_path();
  std::error_code ignored;
  if (parent.filename() == L"Embedthis Appweb") fs::remove(parent, ignored);
}

const JsonScene kJsonScenes[] = {
    // The module's steps with a value passed over, one taken, the other view holding
    // one, the library signed, called, and the chain open to others.
    {"ModuleStepsWithEveryKindOfValue", false,
     [](Scene& s, const std::wstring&) {
       if (!vhtest::InstallSigned(s)) s.install("ret1", s.dir + L"\\root\\Shared");
       if (fs::exists(fs::path(s.dir + L"\\shared"))) {
         fs::create_directories(fs::path(s.dir + L"\\root"));
         fs::rename(fs::path(s.dir + L"\\shared"), fs::path(s.dir + L"\\root\\Shared"));
       }
       SetInstallerNumber(L"VHSHAREDDIR", 7);
       SetInstallerText(L"VHDIR", s.dir + L"\\root");
       SetInstallerText(L"VHSHAREDDIR", s.dir + L"\\other", REG_SZ, vhtest::kOtherView);
       LetEveryoneModify(s.dir + L"\\root\\Shared\\vhssl");
       SetInstallerKeyDacl(true, GENERIC_WRITE);
     },
     L"--init"},
    {"DependencyThatIsNoDll", false,
     [](Scene& s, const std::wstring&) {
       s.install("withdep", s.dir + L"\\shared");
       s.write(s.dir + L"\\shared\\vhssl\\vhssldep.dll", "this is no DLL\r\n");
       SetInstallerText(L"VHSHAREDDIR", s.dir + L"\\shared");
     },
     L""},
    {"DependencyMissing", false,
     [](Scene& s, const std::wstring&) {
       s.install("withdep", s.dir + L"\\shared");
       SetInstallerText(L"VHSHAREDDIR", s.dir + L"\\shared");
     },
     L""},
    // A fault the loader catches (in DllMain) and one nothing catches (in the start).
    {"LibraryFaultsInDllMain", false,
     [](Scene& s, const std::wstring&) {
       s.install("faultmain", s.dir + L"\\shared");
       SetInstallerText(L"VHSHAREDDIR", s.dir + L"\\shared");
     },
     L"--init"},
    {"LibraryFaultsInInit", false,
     [](Scene& s, const std::wstring&) {
       s.install("faultinit", s.dir + L"\\shared");
       SetInstallerText(L"VHSHAREDDIR", s.dir + L"\\shared");
     },
     L"--init"},
    {"LibraryThatIsNoDll", false,
     [](Scene& s, const std::wstring&) {
       s.write(s.dir + L"\\shared\\vhssl\\vhsslinit.dll", "this is no DLL\r\n");
       SetInstallerText(L"VHSHAREDDIR", s.dir + L"\\shared");
     },
     L""},
    // The other machine's library, which the loader refuses before it reads the
    // imports: Wine's loader follows an import table's entry wherever it points, and
    // the tool's process dies in its load.
    {"LibraryWithItsImportTableOutside", false,
     [](Scene& s, const std::wstring&) {
       s.install(VH_FOREIGN_FIXTURE, s.dir + L"\\shared");
       PointImportTableOutside(s.dir + L"\\shared\\vhssl\\vhsslinit.dll");
       SetInstallerText(L"VHSHAREDDIR", s.dir + L"\\shared");
     },
     L""},
    {"NoStartFunction", false,
     [](Scene& s, const std::wstring&) {
       s.install("noinit", s.dir + L"\\shared");
       SetInstallerText(L"VHSHAREDDIR", s.dir + L"\\shared");
     },
     L"--init"},
    // A key that the tool may not open: the module falls back on Program Files, where
    // nothing lies.
    {"KeyThatCannotBeOpened", false,
     [](Scene&, const std::wstring&) {
       SetInstallerText(L"VHSHAREDDIR", L"C:\\nowhere");
       vhtest::RemoveProgramFilesVarnholt();
       SetInstallerKeyDacl(false, 0);
     },
     L"", [] { SetInstallerKeyDacl(true, KEY_READ); }},
    // The server's side, working, with a LoadModulePath and an Include.
    {"ServerWithLoadModulePathAndInclude", true,
     [](Scene& s, const std::wstring& server) {
       fs::create_directories(fs::path(s.dir + L"\\mods"));
       fs::rename(fs::path(server + L"\\mod_vhssl.dll"),
                  fs::path(s.dir + L"\\mods\\mod_vhssl.dll"));
       WriteConf(server, std::string(kConfStart) + "LoadModulePath \"" + ToAnsi(s.dir) +
                             "\\mods\"\r\nInclude modules.conf\r\n");
       std::ofstream(fs::path(server + L"\\modules.conf"), std::ios::binary)
           << "LoadModule vhSslInitModule mod_vhssl\r\n";
     },
     L"--init"},
    {"ServerFilesThatAreNoPrograms", true,
     [](Scene& s, const std::wstring& server) {
       s.write(server + L"\\appweb.exe", "this is no program\r\n");
       s.write(server + L"\\mod_vhssl.dll", "this is no DLL\r\n");
     },
     L""},
    {"ImportTablesOutsideTheirFiles", true,
     [](Scene&, const std::wstring& server) {
       PointImportTableOutside(server + L"\\appweb.exe");
       PointImportTableOutside(server + L"\\mod_vhssl.dll");
     },
     L""},
    // The signed fixture as the server's module file: a DLL of its machine without the
    // server's entry point.
    {"SignedModuleFile", true,
     [](Scene& s, const std::wstring& server) {
       if (!vhtest::InstallSigned(s)) return;
       fs::remove(fs::path(server + L"\\mod_vhssl.dll"));
       fs::copy_file(fs::path(s.dir + L"\\shared\\vhssl\\vhsslinit.dll"),
                     fs::path(server + L"\\mod_vhssl.dll"));
     },
     L""},
    // Held open without sharing while the tool runs: there, but not readable.
    {"ConfigurationHeldOpen", true,
     [](Scene&, const std::wstring& server) {
       heldOpen = CreateFileW((server + L"\\appweb.conf").c_str(), GENERIC_READ, 0, nullptr,
                              OPEN_EXISTING, 0, nullptr);
       EXPECT_NE(heldOpen, INVALID_HANDLE_VALUE) << GetLastError();
     },
     L"",
     [] {
       if (heldOpen != INVALID_HANDLE_VALUE) CloseHandle(heldOpen);
       heldOpen = INVALID_HANDLE_VALUE;
     }},
    {"ConfigurationThatStops", true,
     [](Scene&, const std::wstring& server) {
       WriteConf(server, std::string(kConfStart) +
                             "LoadModule vhSslInitModule mod_vhssl\r\nDocumentRot docs\r\n");
     },
     L""},
    {"InstalledServerWithASkippedLine", true,
     [](Scene&, const std::wstring& server) {
       WriteConf(server, std::string(kConfStart) +
                             "<if SSL_MODULE>\r\nLoadModule vhSslInitModule mod_vhssl\r\n</if>\r\n"
                             "LoadModule vhSslInitModule mod_vhssl\r\n");
     },
     L"", nullptr, true},
    // A module before ours whose start this tool cannot tell, and an error log.
    {"ServerWithAModuleBeforeAndAnErrorLog", true,
     [](Scene&, const std::wstring& server) {
       WriteConf(server, std::string(kConfStart) +
                             "ErrorLog error.log\r\nLoadModule parse libappweb\r\n"
                             "LoadModule vhSslInitModule mod_vhssl\r\n");
     },
     L"--init"},
    // Its folder and working directory in a name the ANSI code page lacks: the server
    // reads them as other folders, and cannot open its configuration.
    {"ServerFolderTheCodePageLacks", true,
     [](Scene& s, const std::wstring& server) {
       fs::copy(fs::path(server), fs::path(s.dir + L"\\srv-\u0416"), fs::copy_options::recursive);
     },
     L"--server-dir \"{dir}\\srv-\u0416\" --server-cwd \"{dir}\\srv-\u0416\""},
    {"ModuleUnderAnotherName", true,
     [](Scene&, const std::wstring& server) {
       WriteConf(server, std::string(kConfStart) + "LoadModule vhssl mod_vhssl\r\n");
     },
     L""},
    {"ConfigurationNotKnown", true,
     [](Scene&, const std::wstring& server) {
       WriteConf(server, std::string(kConfStart) +
                             "<If windows-x86-debug>\r\nLoadModule vhSslInitModule "
                             "mod_vhssl\r\n</If>\r\n");
     },
     L""},
    // The services of this server: one whose start is judged, with its --config, and
    // one through Appweb's manager.
    {"ServiceWithItsConfig", true,
     [](Scene& s, const std::wstring& server) {
       std::ofstream(fs::path(s.dir + L"\\service.conf"), std::ios::binary)
           << kConfStart << "LoadModule vhSslInitModule mod_vhssl\r\n";
       const std::string error = MakeService(L"\"" + server + L"\\appweb.exe\" --config \"" +
                                             s.dir + L"\\service.conf\"");
       EXPECT_EQ(error, "");
     },
     L"", DeleteTestService},
    // The bare name found in the working directory, which the loader looks for beside
    // appweb.exe and in the system's folders first.
    {"BareNameFoundInTheWorkingDirectory", true,
     [](Scene& s, const std::wstring& server) {
       fs::create_directories(fs::path(s.dir + L"\\run"));
       fs::rename(fs::path(server + L"\\mod_vhssl.dll"), fs::path(s.dir + L"\\run\\mod_vhssl.dll"));
     },
     L"--server-cwd \"{dir}\\run\""},
    {"ServiceThroughTheManager", true,
     [](Scene&, const std::wstring& server) {
       fs::copy_file(fs::path(server + L"\\appweb.exe"), fs::path(server + L"\\appman.exe"));
       EXPECT_EQ(MakeService(L"\"" + server + L"\\appman.exe\" run"), "");
     },
     L"", DeleteTestService},
};

TEST(VhsslcheckJsonWin32, EveryDocumentedFieldShowsUp) {
  const vhtest::JsonContract* contract = vhtest::Contract();
  ASSERT_NE(contract, nullptr);
  vhtest::JsonCoverage coverage(*contract);
  std::vector<std::string> leftOut;
#if defined(VH_APPWEB_SKIP_REASON)
  const bool serverBuilt = false;
  leftOut = {"server", "signatures.module", "notKnown"};
  std::cout << "[   NOTE   ] the server's fields are not asked for: the real server is not built: "
            << VH_APPWEB_SKIP_REASON << "\n";
#else
  const bool serverBuilt = true;
#endif
#if defined(VH_SIGNING_SKIP_REASON)
  for (const char* part : {"signatures.module.signer", "signatures.module.digestIntact",
                           "signatures.library.signer", "signatures.library.digestIntact"}) {
    leftOut.push_back(part);
  }
  std::cout << "[   NOTE   ] the signer's fields are not asked for: no signed fixture: "
            << VH_SIGNING_SKIP_REASON << "\n";
#endif
  // The server's module folder, as the first server scene's report names it.
  std::wstring moduleFolder;
  for (const JsonScene& scene : kJsonScenes) {
    if (scene.server && !serverBuilt) continue;
    SCOPED_TRACE(scene.name);
    if (scene.installed) {
      ASSERT_FALSE(moduleFolder.empty()) << "no server scene before it named the module folder";
      ASSERT_FALSE(fs::exists(fs::path(moduleFolder))) << vhtest::ToUtf8(moduleFolder);
    }
    vhtest::RemoveVarnholtKeys();
    Scene s;
    s.dir = FromAnsi(vhtest::MakeScratchDir(std::string("vhsslcheck_json_") + scene.name));
    s.cwd = s.dir + L"\\cwd";
    fs::create_directories(fs::path(s.cwd));
    const std::wstring server = scene.installed ? moduleFolder : s.dir + L"\\server";
    // Whatever goes wrong, the scene's own tear-down runs: a key left closed to the
    // administrators would fail every test after this one.
    try {
      std::wstring program = BinDir() + L"\\vhsslcheck.exe";
      std::wstring options = scene.options;
      if (scene.server) {
        program = vhtest::CopyServer(server);
        s.install("ret1", s.dir + L"\\shared");
        SetInstallerText(L"VHSHAREDDIR", s.dir + L"\\shared");
        s.cwd = server;
      } else {
        options = L"--no-server " + options;
      }
      scene.setUp(s, server);
      for (std::size_t at; (at = options.find(L"{dir}")) != std::wstring::npos;) {
        options.replace(at, 5, s.dir);
      }
      // A scene whose set-up failed has said so; its report still counts.
      const ToolRun run = vhtest::RunTool(options + L" --json", s.cwd, program);
      Json root;
      std::string error;
      if (vhtest::ParseJson(run.out, root, error)) {
        vhtest::ExpectDocumented(root);
        coverage.add(root);
        const Json* folder = root.at("server.moduleFolder");
        if (folder != nullptr && folder->kind == Json::Kind::String && moduleFolder.empty()) {
          moduleFolder = vhtest::FromCodePage(CP_UTF8, folder->text);
          std::replace(moduleFolder.begin(), moduleFolder.end(), L'/', L'\\');
        }
      } else {
        ADD_FAILURE() << "no JSON (exit code " << run.exitCode << "): " << error << "\n"
                      << run.out << run.err;
      }
    } catch (const std::exception& e) {
      ADD_FAILURE() << e.what();
    }
    if (scene.tearDown) scene.tearDown();
    vhtest::RemoveVarnholtKeys();
    vhtest::RemoveTree(ToAnsi(s.dir));
    if (scene.installed) RemoveServerFolder(server);
  }
  std::vector<std::string> missing = coverage.unseen(leftOut);
  for (const auto& [line, why] : kNotShown) {
    const auto found = std::find(missing.begin(), missing.end(), line);
    EXPECT_NE(found, missing.end()) << line << ": shown now; take it off the list (" << why << ")";
    if (found != missing.end()) missing.erase(found);
  }
  std::string unseen;
  for (const std::string& line : missing) unseen += "\n  " + line;
  EXPECT_EQ(unseen, "") << "documented in " VH_JSON_DOC ", shown by no report:";
}

}  // namespace
