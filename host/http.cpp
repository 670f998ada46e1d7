// Stand-in for the server's HTTP library: registers stages and remembers them.
#include <string>
#include <vector>

#include "host/HostTesting.h"

struct HttpStage {
  Http* http;
  std::string name;
  int flags;
  MprModule* module;
};

namespace {

struct StageRegistry {
  std::vector<HttpStage*> stages;
  bool failCreate = false;
  ~StageRegistry() { clear(); }
  void clear() {
    for (HttpStage* stage : stages) delete stage;
    stages.clear();
  }
};

StageRegistry& Registry() {
  static StageRegistry registry;
  return registry;
}

const HttpStage* StageAt(int index) {
  const auto& stages = Registry().stages;
  if (index < 0 || static_cast<std::size_t>(index) >= stages.size()) return nullptr;
  return stages[static_cast<std::size_t>(index)];
}

}  // namespace

extern "C" {

HttpStage* VH_HOST_CDECL httpCreateStage(Http* http, const char* name, int flags,
                                         MprModule* module) {
  if (Registry().failCreate) return nullptr;
  auto* stage = new HttpStage{http, name != nullptr ? name : "", flags, module};
  Registry().stages.push_back(stage);
  return stage;
}

void VH_HOST_CDECL httpTestReset(void) {
  Registry().clear();
  Registry().failCreate = false;
}
void VH_HOST_CDECL httpTestFailCreateStage(int fail) { Registry().failCreate = fail != 0; }
int VH_HOST_CDECL httpTestStageCount(void) { return static_cast<int>(Registry().stages.size()); }
const char* VH_HOST_CDECL httpTestStageName(int index) {
  const HttpStage* stage = StageAt(index);
  return stage != nullptr ? stage->name.c_str() : nullptr;
}
int VH_HOST_CDECL httpTestStageFlags(int index) {
  const HttpStage* stage = StageAt(index);
  return stage != nullptr ? stage->flags : 0;
}
Http* VH_HOST_CDECL httpTestStageHttp(int index) {
  const HttpStage* stage = StageAt(index);
  return stage != nullptr ? stage->http : nullptr;
}
MprModule* VH_HOST_CDECL httpTestStageModule(int index) {
  const HttpStage* stage = StageAt(index);
  return stage != nullptr ? stage->module : nullptr;
}
}
