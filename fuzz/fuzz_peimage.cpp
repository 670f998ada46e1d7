// The check tool's reader of PE headers on arbitrary files, each in a heap block of
// exactly its size, so that any read past the end is the address sanitizer's. Checked:
// a plain problem text or a sound reading, never both; names read from the file hold
// no zero byte and fit in it; a reading depends on the bytes alone.
#include <cstdint>
#include <cstring>
#include <memory>
#include <string>
#include <vector>

#include "fuzz/FuzzSupport.h"
#include "tools/vhsslcheck/module/PeImage.h"

namespace {

using vh::vhsslcheck::PeImage;
using vh::vhsslcheck::ReadPeImage;

void CheckNames(const std::vector<std::string>& names, std::size_t size) {
  for (const std::string& name : names) {
    VH_FUZZ_CHECK(name.find('\0') == std::string::npos);
    VH_FUZZ_CHECK(name.size() <= size);
  }
}

bool Same(const PeImage& a, const PeImage& b) {
  return a.problem == b.problem && a.machine == b.machine && a.pe32Plus == b.pe32Plus &&
         a.isDll == b.isDll && a.imports == b.imports && a.importProblem == b.importProblem &&
         a.exports == b.exports && a.exportProblem == b.exportProblem;
}

}  // namespace

extern "C" int LLVMFuzzerTestOneInput(const std::uint8_t* data, std::size_t size) {
  const std::unique_ptr<unsigned char[]> bytes(new unsigned char[size == 0 ? 1 : size]);
  if (size != 0) std::memcpy(bytes.get(), data, size);
  const PeImage image = ReadPeImage(bytes.get(), size);

  if (!image.valid()) {
    // No table is read from headers that are not sound.
    VH_FUZZ_CHECK(image.imports.empty() && image.exports.empty());
  }
  CheckNames(image.imports, size);
  CheckNames(image.exports, size);
  VH_FUZZ_CHECK(!vh::vhsslcheck::MachineName(image.machine).empty());

  // The same bytes elsewhere give the same reading: nothing depends on addresses.
  const std::unique_ptr<unsigned char[]> copy(new unsigned char[size == 0 ? 1 : size]);
  if (size != 0) std::memcpy(copy.get(), data, size);
  VH_FUZZ_CHECK(Same(ReadPeImage(copy.get(), size), image));
  // A prefix of the file is never read as more than the file: it is read from its own
  // bytes alone (the sanitizer sees a read past them).
  if (size > 1) {
    const std::size_t cut = size / 2;
    const std::unique_ptr<unsigned char[]> half(new unsigned char[cut]);
    std::memcpy(half.get(), data, cut);
    const PeImage shorter = ReadPeImage(half.get(), cut);
    CheckNames(shorter.imports, cut);
    CheckNames(shorter.exports, cut);
  }
  return 0;
}
