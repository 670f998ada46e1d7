#include "vhSslInitModule/vhSslInitModule.h"

#include <exception>
#include <typeinfo>

#include "kiv/osdep/SharedLibrary.h"
#include "vhSslInitModule/LogText.h"
#include "vhSslInitModule/StartupPath.h"

namespace {

using vh::kiv::osdep::SharedLibrary;
using namespace vh::vhSslInitModule;

constexpr const char* kStageName = "vhSslInitModule";
constexpr int kStageFlags = 0x8000;

const char* LogText(const std::exception& e) noexcept {
  // The standard class itself carries no message of its own.
  if (typeid(e) == typeid(std::exception)) return kUnknownException;
  return e.what();
}

// The start-up path joins with the server's own functions.
class ServerRuntime final : public ServerJoin {
 public:
  const char* clone(const char* text) override { return sclone(text); }
  const char* join(const char* base, const char* name) override { return mprJoinPath(base, name); }
};

int Start(Http* http, MprModule* module) {
  SharedLibrary library;
  if (httpCreateStage(http, kStageName, kStageFlags, module) == nullptr) return kStageNotCreated;
  try {
    ServerRuntime server;
    const char* failure = StartLibrary(server, library);
    // The library object was built not to unload: the library stays for good.
    if (failure == nullptr) return kStarted;
    mprError(kLogFormat, failure);
  } catch (const std::exception& e) {
    mprError(kLogFormat, LogText(e));
  } catch (...) {
    mprError(kLogFormat, kUnknownException);
  }
  if (library.isLoaded()) library.unload();
  return kCannotInitialise;
}

}  // namespace

extern "C" int VH_HOST_CDECL maVhSslInitModuleInit(Http* http, MprModule* module) {
  try {
    return Start(http, module);
  } catch (const std::exception& e) {
    // Only the empty library object's own creation, before the stage, lands here.
    mprError(kLogFormat, LogText(e));
  } catch (...) {
    mprError(kLogFormat, kUnknownException);
  }
  return kCannotInitialise;
}
