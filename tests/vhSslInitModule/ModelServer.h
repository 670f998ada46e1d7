// The server's join as the model gives it, for the start-up path's own tests: each
// result kept as the server's memory would keep it, the calls counted.
#pragma once

#include <deque>
#include <string>

#include "server/JoinPath.h"
#include "vhSslInitModule/StartupPath.h"

namespace vhtest {

class ModelServer final : public vh::vhSslInitModule::ServerJoin {
 public:
  const char* clone(const char* text) override {
    ++clones;
    return Keep(text);
  }
  const char* join(const char* base, const char* name) override {
    joins.push_back(std::string(base) + " + " + name);
    return Keep(vh::server::JoinPath(base, name));
  }
  int clones = 0;
  std::deque<std::string> joins;

 private:
  const char* Keep(std::string text) {
    kept.push_back(std::move(text));
    return kept.back().c_str();
  }
  std::deque<std::string> kept;
};

}  // namespace vhtest
