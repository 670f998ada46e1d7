#include "tools/vhsslcheck/server/ModelServer.h"

#include <string>
#include <utility>

#include "server/JoinPath.h"

namespace vh::vhsslcheck {

const char* ModelServer::join(const char* base, const char* name) {
  return keep(server::JoinPath(base, name));
}

}  // namespace vh::vhsslcheck
