#include "tools/vhsslcheck/Findings.h"

namespace vh::vhsslcheck {

namespace {

Mark OkOrFail(bool ok) { return ok ? Mark::Ok : Mark::Fail; }

}  // namespace

void Judge(Findings& f) {
  Verdicts& v = f.verdicts;
  for (RegistryView& view : f.views) {
    for (RegistryValue& value : view.values) {
      value.used = view.used && value.present &&
                   ((f.source == Source::SharedDirValue && value.name == "VHSHAREDDIR") ||
                    (f.source == Source::VhDirValue && value.name == "VHDIR"));
    }
  }
  v.sharedDir = OkOrFail(f.sharedDir && !f.sharedDir->empty());
  v.libraryPath = !f.libraryPath ? Mark::NotReached : OkOrFail(f.pathFullyQualified);
  v.file =
      f.file == FileState::NotChecked ? Mark::NotReached : OkOrFail(f.file == FileState::Present);
  f.machineMatches = f.image && f.image->valid() && f.image->machine == f.toolMachine &&
                     f.image->pe32Plus == f.toolPe32Plus;
  v.machine = !f.image ? Mark::NotReached : OkOrFail(f.machineMatches && f.image->isDll);
  if (f.dependencies) {
    bool all = f.image->importProblem.empty();
    for (Dependency& d : *f.dependencies) {
      d.usable = d.foundIn && !d.problem;
      all = all && d.usable;
    }
    v.dependencies = OkOrFail(all);
  }
  v.load = !f.load ? Mark::NotReached : OkOrFail(f.load->error == 0);
  v.symbol = !f.symbolFound ? Mark::NotReached : OkOrFail(*f.symbolFound);
  v.init = !f.initResult ? Mark::NotReached : OkOrFail(*f.initResult != 0);
}

std::string RegistryTypeName(std::uint32_t type) {
  static const char* const names[] = {"REG_NONE",
                                      "REG_SZ",
                                      "REG_EXPAND_SZ",
                                      "REG_BINARY",
                                      "REG_DWORD",
                                      "REG_DWORD_BIG_ENDIAN",
                                      "REG_LINK",
                                      "REG_MULTI_SZ",
                                      "REG_RESOURCE_LIST",
                                      "REG_FULL_RESOURCE_DESCRIPTOR",
                                      "REG_RESOURCE_REQUIREMENTS_LIST",
                                      "REG_QWORD"};
  if (type < sizeof names / sizeof names[0]) return names[type];
  return "type " + std::to_string(type);
}

const char* SourceName(Source source) {
  switch (source) {
    case Source::SharedDirValue:
      return "VHSHAREDDIR";
    case Source::VhDirValue:
      return "VHDIR";
    case Source::ProgramFiles:
      return "the Program Files folder";
    case Source::None:
      break;
  }
  return "no source";
}

const char* FileStateName(FileState state) {
  switch (state) {
    case FileState::Missing:
      return "missing";
    case FileState::Directory:
      return "directory";
    case FileState::Unreadable:
      return "unreadable";
    case FileState::Present:
      return "present";
    case FileState::NotChecked:
      break;
  }
  return "not checked";
}

}  // namespace vh::vhsslcheck
