#include "FindingsFixtures.h"

#include <string>
#include <utility>

namespace vhtest {

using vh::vhsslcheck::kMachineAmd64;
using vh::vhsslcheck::kMachineI386;
using vh::vhsslcheck::PeImage;
using vh::vhsslcheck::RegistryValue;
using vh::vhsslcheck::RegistryView;

RegistryView View(int bits, bool used, bool keyPresent, std::vector<RegistryValue> values) {
  RegistryView view;
  view.bits = bits == 64 ? vh::vhsslcheck::ViewSize::Bits64 : vh::vhsslcheck::ViewSize::Bits32;
  view.used = used;
  view.keyPresent = keyPresent;
  view.values = std::move(values);
  return view;
}

vh::vhsslcheck::ChainObject& AddObject(vh::vhsslcheck::PermissionFindings& permissions,
                                       const char* path, vh::vhsslcheck::ChainRole role) {
  vh::vhsslcheck::ChainObject& object = permissions.objects.emplace_back();
  object.path = path;
  object.roles = {vh::vhsslcheck::ObjectRole(role)};
  return object;
}

void SafeChain(Findings& f) {
  f.permissions.checked = true;
  AddObject(f.permissions, "C:\\", vh::vhsslcheck::ChainRole::DriveRoot).security.emplace().owner =
      "S-1-5-18";
}

void UnsafeChain(Findings& f) {
  SafeChain(f);
  vh::vhsslcheck::ChainObject& vhssl =
      AddObject(f.permissions, "C:\\V\\vhssl", vh::vhsslcheck::ChainRole::VhsslFolder);
  vhssl.use = vh::vhsslcheck::FolderUse::Searched;
  vhssl.kind = vh::vhsslcheck::ObjectKind::Folder;
  vhssl.security.emplace().owner = "S-1-5-32-544";
  // Allowed, not inherited: FILE_ADD_FILE.
  vhssl.security->aces.push_back({true, 0, 0x2, "S-1-1-0"});
  AddObject(f.permissions, "C:\\V", vh::vhsslcheck::ChainRole::FolderOnTheWay).readError =
      "Access is denied.";
}

vh::vhsslcheck::SignatureFinding& Sign(Findings& f, std::uint32_t result, bool module) {
  vh::vhsslcheck::SignatureFinding& s = f.signatures.emplace_back();
  s.file = module ? "C:\\srv\\mod_vhssl.dll" : "C:\\V\\vhssl\\vhsslinit.dll";
  s.role = module ? vh::vhsslcheck::SignedFile::Module : vh::vhsslcheck::SignedFile::Library;
  s.trustResult = result;
  s.signer = "CN=Someone";
  return s;
}

PeImage Image(std::uint16_t machine, bool dll) {
  PeImage image;
  image.machine = machine;
  image.pe32Plus = machine == kMachineAmd64;
  image.isDll = dll;
  return image;
}

Findings Awkward() {
  Findings f;
  f.version = "1.0.0";
  f.commit = "unknown";
  f.tool.machine = kMachineI386;
  f.serverDir = "C:\\srv\\\"bin\"";
  RegistryValue text;
  text.name = "VHSHAREDDIR";
  text.present = true;
  text.type = 1;
  text.text = std::string("C:\\a\0\"b\"\n\x01", 10) + std::string(5000, 'z');
  text.moduleReads = true;
  RegistryValue bytes;
  bytes.name = "VHDIR";
  bytes.present = true;
  bytes.type = 0x12345;
  bytes.size = 40;
  bytes.moduleError = "Unsupported type\t\xff";
  f.views = {View(32, true, true, {text, bytes})};
  f.sharedDir = *text.text;
  f.source = vh::kiv::osdep::VHSharedDirSource::SharedDirValue;
  f.libraryPath = *text.text + "\\vhssl\\vhsslinit.dll";
  f.pathFullyQualified = true;
  f.file = vh::vhsslcheck::FileState::Present;
  f.image = Image(kMachineAmd64, true);
  f.image->imports = {"KERNEL32.dll", "bad\x80name\x01.dll"};
  f.dependencies.emplace();
  f.dependencies->push_back({"bad\x80name\x01.dll", "vhsslinit.dll", {}, {}, {}, false, {}, {}});
  f.load = vh::vhsslcheck::LoadResult{193, "Bad EXE format for %1"};
  f.expectedLogText = "load() failed";
  vh::vhsslcheck::Judge(f);
  return f;
}

Findings Sound() {
  Findings f;
  f.version = "1.0.0";
  f.tool.machine = kMachineI386;
  f.serverDir = "C:\\srv";
  f.serverDirGiven = true;
  vh::vhsslcheck::ServerFindings& s = f.server.emplace();
  s.program = "C:\\srv\\appweb.exe";
  s.programImage = Image(kMachineI386, false);
  s.confLooked = {"C:\\srv\\appweb.conf"};
  s.conf = "C:\\srv\\appweb.conf";
  s.scan.line = 3;
  s.scan.text = "LoadModule vhSslInitModule mod_vhssl";
  s.scan.file = "mod_vhssl";
  s.scan.listen = vh::vhsslcheck::ConfigLine{"C:\\srv\\appweb.conf", 1, "Listen 80"};
  s.moduleLooked = {"mod_vhssl", "mod_vhssl.dll"};
  s.module = "mod_vhssl.dll";
  s.moduleImage = Image(kMachineI386, true);
  s.moduleImage->exports = {vh::vhsslcheck::kModuleEntry};
  s.exportsEntry = true;
  RegistryValue shared;
  shared.name = "VHSHAREDDIR";
  shared.present = true;
  shared.type = 1;
  shared.text = "C:\\V";
  shared.moduleReads = true;
  RegistryValue vhDir;
  vhDir.name = "VHDIR";
  f.views = {View(32, true, true, {shared, vhDir}), View(64, false, false)};
  f.sharedDir = "C:\\V";
  f.source = vh::kiv::osdep::VHSharedDirSource::SharedDirValue;
  f.libraryPath = "C:\\V\\vhssl\\vhsslinit.dll";
  f.pathFullyQualified = true;
  f.file = vh::vhsslcheck::FileState::Present;
  f.fileSize = 4096;
  f.image = Image(kMachineI386, true);
  f.image->imports = {"KERNEL32.dll"};
  f.dependencies.emplace();
  f.dependencies->push_back({"KERNEL32.dll", "vhsslinit.dll", "System32", {}, {}, false, {}, {}});
  f.load = vh::vhsslcheck::LoadResult{0, "", false};
  f.symbolFound = true;
  f.initResult = 1;
  f.libraryStarts = true;
  return f;
}

void ModuleOfTheOtherMachine(Findings& f) {
  f.tool.machine = kMachineI386;
  // Filled apart and then moved in: gcc's -O2 takes the members of an optional built in
  // place for maybe uninitialised.
  vh::vhsslcheck::ServerFindings s;
  s.program = "C:\\srv\\appweb.exe";
  s.programImage = Image(kMachineI386, false);
  s.conf = "C:\\srv\\appweb.conf";
  s.scan.line = 7;
  s.scan.text = "LoadModule vhSslInitModule mod_vhssl";
  s.scan.file = "mod_vhssl";
  s.scan.listen = vh::vhsslcheck::ConfigLine{"C:\\srv\\appweb.conf", 1, "Listen 80"};
  s.moduleLooked = {"mod_vhssl", "mod_vhssl.dll"};
  s.module = "mod_vhssl.dll";
  s.moduleImage = Image(kMachineAmd64, true);
  s.exportsEntry = true;
  f.server = std::move(s);
  f.libraryStarts = true;
}

void LoadFails(Findings& f, std::uint32_t error, const char* text) {
  f.load = vh::vhsslcheck::LoadResult{error, text, false};
  f.symbolFound.reset();
  f.initResult.reset();
  f.libraryStarts = false;
  f.expectedLogText = "load() failed";
}

void NoLibraryPath(Findings& f) {
  f.libraryPath.reset();
  f.pathFullyQualified = false;
  f.file = vh::vhsslcheck::FileState::NotChecked;
  f.image.reset();
  f.dependencies.reset();
  f.load.reset();
  f.symbolFound.reset();
  f.initResult.reset();
  f.libraryStarts = false;
}

void NoModuleFile(Findings& f) {
  f.server->module.reset();
  f.server->moduleImage.reset();
  f.server->exportsEntry = false;
}

}  // namespace vhtest
