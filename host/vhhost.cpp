// A small server: loads a module and calls its entry the way the web server does,
// then shows what the module did. Exits 1 when the module failed to initialise.
//
//   vhhost [--no-stage] [--null-join] MODULE
//     --no-stage   the server cannot create the stage
//     --null-join  the server's second path join gives null
#include <windows.h>

#include <cstdio>
#include <cstring>
#include <string>

#include "host/HostTesting.h"

namespace {

using EntryFunction = int(VH_HOST_CDECL*)(Http*, MprModule*);

std::u16string Widen(const char* text) {
  const int n = ::MultiByteToWideChar(CP_ACP, 0, text, -1, nullptr, 0);
  if (n <= 0) return std::u16string();
  std::u16string wide(static_cast<std::size_t>(n), u'\0');
  ::MultiByteToWideChar(CP_ACP, 0, text, -1, reinterpret_cast<WCHAR*>(&wide[0]), n);
  wide.resize(static_cast<std::size_t>(n - 1));
  return wide;
}

int Usage() {
  std::fprintf(stderr, "usage: vhhost [--no-stage] [--null-join] MODULE\n");
  return 2;
}

}  // namespace

int main(int argc, char** argv) {
  const char* modulePath = nullptr;
  bool noStage = false;
  bool nullJoin = false;
  for (int i = 1; i < argc; ++i) {
    if (std::strcmp(argv[i], "--no-stage") == 0) {
      noStage = true;
    } else if (std::strcmp(argv[i], "--null-join") == 0) {
      nullJoin = true;
    } else if (argv[i][0] == '-' || modulePath != nullptr) {
      return Usage();
    } else {
      modulePath = argv[i];
    }
  }
  if (modulePath == nullptr) return Usage();

  const std::u16string wideModulePath = Widen(modulePath);
  HMODULE module = ::LoadLibraryW(reinterpret_cast<const WCHAR*>(wideModulePath.c_str()));
  if (module == nullptr) {
    std::printf("vhhost: cannot load module %s (error %lu)\n", modulePath,
                static_cast<unsigned long>(::GetLastError()));
    return 3;
  }
  const auto entry = reinterpret_cast<EntryFunction>(
      reinterpret_cast<void*>(::GetProcAddress(module, "maVhSslInitModuleInit")));
  if (entry == nullptr) {
    std::printf("vhhost: %s has no maVhSslInitModuleInit\n", modulePath);
    return 3;
  }

  httpTestReset();
  mprTestReset();
  httpTestFailCreateStage(noStage ? 1 : 0);
  if (nullJoin) mprTestFailJoin(2);

  static int httpService;  // stands for the server's objects: opaque to the module
  static int moduleRecord;
  std::printf("vhhost: calling maVhSslInitModuleInit of %s\n", modulePath);
  std::fflush(stdout);
  const int result =
      entry(reinterpret_cast<Http*>(&httpService), reinterpret_cast<MprModule*>(&moduleRecord));

  for (int i = 0; i < httpTestStageCount(); ++i) {
    std::printf("stage: %s flags=0x%X%s\n", httpTestStageName(i), httpTestStageFlags(i),
                httpTestStageHttp(i) == reinterpret_cast<Http*>(&httpService) &&
                        httpTestStageModule(i) == reinterpret_cast<MprModule*>(&moduleRecord)
                    ? ""
                    : " (wrong server objects)");
  }
  for (int i = 0; i < mprTestErrorCount(); ++i) std::printf("error: %s\n", mprTestErrorLine(i));
  const bool startupLoaded = ::GetModuleHandleW(reinterpret_cast<const WCHAR*>(u"vhsslinit.dll"));
  std::printf("vhsslinit loaded: %s\n", startupLoaded ? "yes" : "no");
  std::printf("result: %d\n", result);
  std::fflush(stdout);
  return result == 0 ? 0 : 1;
}
