// The dependency walk's questions answered by the system the tool runs on.
#pragma once

#include <optional>
#include <string>

#include "tools/vhsslcheck/module/DependencyWalk.h"

namespace vh::vhsslcheck {

class SystemFolderProbe final : public FolderProbe {
 public:
  std::optional<std::string> systemDirectory() const override;
  std::optional<std::string> windowsDirectory() const override;
  std::string pathVariable() const override;
  bool isFile(const std::string& path) const override;
  std::optional<PeImage> readImage(const std::string& path, std::string& error) const override;
  bool resolvesApiSet(const std::string& name, kiv::osdep::LibrarySearch search) const override;
};

}  // namespace vh::vhsslcheck
