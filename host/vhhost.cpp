// A small server: loads a module and calls its entry the way the web server does,
// then shows what the module did. Exits 1 when the module failed to initialise.
//
//   vhhost [--no-stage] [--null-join] [--keep-unc] [--watch-loads] [--refuse-search-flags]
//          MODULE
//     --no-stage             the server cannot create the stage
//     --null-join            the server's second path join gives null
//     --keep-unc             the server's join keeps a network name's leading "\\"
//     --watch-loads          each loader call of the module is printed (Windows builds)
//     --refuse-search-flags  as --watch-loads, and the LOAD_LIBRARY_SEARCH_ flags are
//                            refused as Windows 7 without KB2533623 does
#include <windows.h>

#include <cstdio>
#include <cstring>
#include <string>

#include "host/HostTesting.h"
#if defined(_WIN32)
#include "host/LoaderWatch.h"
#endif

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
  std::fprintf(stderr,
               "usage: vhhost [--no-stage] [--null-join] [--keep-unc] [--watch-loads] "
               "[--refuse-search-flags] MODULE\n");
  return 2;
}

}  // namespace

int main(int argc, char** argv) {
  const char* modulePath = nullptr;
  bool noStage = false;
  bool nullJoin = false;
  bool keepUnc = false;
  bool watchLoads = false;
  bool refuseSearchFlags = false;
  for (int i = 1; i < argc; ++i) {
    if (std::strcmp(argv[i], "--no-stage") == 0) {
      noStage = true;
    } else if (std::strcmp(argv[i], "--null-join") == 0) {
      nullJoin = true;
    } else if (std::strcmp(argv[i], "--keep-unc") == 0) {
      keepUnc = true;
    } else if (std::strcmp(argv[i], "--watch-loads") == 0) {
      watchLoads = true;
    } else if (std::strcmp(argv[i], "--refuse-search-flags") == 0) {
      watchLoads = refuseSearchFlags = true;
    } else if (argv[i][0] == '-' || modulePath != nullptr) {
      return Usage();
    } else {
      modulePath = argv[i];
    }
  }
  if (modulePath == nullptr) return Usage();
#if !defined(_WIN32)
  // The stand-in's own loader records its calls, and refuses the flags on request.
  if (watchLoads) return Usage();
#endif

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
  mprTestKeepUncNames(keepUnc ? 1 : 0);
#if defined(_WIN32)
  if (watchLoads && !vh::host::WatchLoaderCalls(module, refuseSearchFlags)) {
    std::printf("vhhost: %s makes no loader call to watch\n", modulePath);
    return 3;
  }
#endif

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
