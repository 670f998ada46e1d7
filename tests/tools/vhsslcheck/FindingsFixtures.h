// Findings as the check fills them in on Windows, for the tests of the units that judge
// and render them: a sound install, one with awkward text in every field, and the
// pieces the tests change them by.
#pragma once

#include <cstdint>
#include <vector>

#include "tools/vhsslcheck/findings/Findings.h"

namespace vhtest {

using vh::vhsslcheck::Findings;

// A view of the installer's key: the 32- or the 64-bit one.
vh::vhsslcheck::RegistryView View(int bits, bool used, bool keyPresent,
                                  std::vector<vh::vhsslcheck::RegistryValue> values = {});

// An object of the load chain, added at its end, with what it is to the load.
vh::vhsslcheck::ChainObject& AddObject(vh::vhsslcheck::PermissionFindings& permissions,
                                       const char* path, vh::vhsslcheck::ChainRole role);

// A chain of one object that only SYSTEM may change.
void SafeChain(Findings& f);

// A chain of three: the drive root only SYSTEM may change, a vhssl folder searched
// first that Everyone may add files to, and a folder on the way whose security the
// system would not give.
void UnsafeChain(Findings& f);

// The start-up library (or the module) signed by CN=Someone, with WinVerifyTrust's
// answer `result`.
vh::vhsslcheck::SignatureFinding& Sign(Findings& f, std::uint32_t result, bool module = false);

vh::vhsslcheck::PeImage Image(std::uint16_t machine, bool dll);

// Findings with awkward text in every string field a registry value or file can feed:
// quotes, a NUL, control characters, bytes that are not UTF-8, a value of 5010
// characters. Judged.
Findings Awkward();

// A 32-bit server's folder, its configuration and module, and a library that loads and
// starts: every step passes. Not judged yet.
Findings Sound();

// A 32-bit server whose configuration names a 64-bit module, with a library whose own
// steps pass. Not judged yet.
void ModuleOfTheOtherMachine(Findings& f);

// The facts of a load that failed with `error`: nothing was looked up or called.
void LoadFails(Findings& f, std::uint32_t error, const char* text);

// Every step from the library's path on was not reached.
void NoLibraryPath(Findings& f);

// The server's search found no module file.
void NoModuleFile(Findings& f);

}  // namespace vhtest
