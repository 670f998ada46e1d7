#include "kiv/osdep/FileKind.h"

namespace vh::kiv::osdep {

PathKind KindOfPath(LPCWSTR path) noexcept {
  const DWORD attributes = ::GetFileAttributesW(path);
  if (attributes == INVALID_FILE_ATTRIBUTES) return {FileKind::None, ::GetLastError()};
  return {(attributes & FILE_ATTRIBUTE_DIRECTORY) != 0 ? FileKind::Folder : FileKind::File,
          ERROR_SUCCESS};
}

}  // namespace vh::kiv::osdep
