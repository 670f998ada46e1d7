// The server's two path services (its clone and its join) as the model of them, for
// the module's path composition; its results kept until the object goes.
#pragma once

#include <deque>
#include <string>

#include "vhSslInitModule/StartupPath.h"

namespace vh::vhsslcheck {

class ModelServer final : public vhSslInitModule::ServerJoin {
 public:
  const char* clone(const char* text) override { return keep(text); }
  const char* join(const char* base, const char* name) override;

 private:
  const char* keep(std::string text) {
    store.push_back(std::move(text));
    return store.back().c_str();
  }
  std::deque<std::string> store;
};

}  // namespace vh::vhsslcheck
