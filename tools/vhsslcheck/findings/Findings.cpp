#include "tools/vhsslcheck/findings/Findings.h"

#include <algorithm>
#include <cstdio>
#include <iterator>

#include "tools/vhsslcheck/findings/StepList.h"

namespace vh::vhsslcheck {

namespace {

Mark OkOrFail(bool ok) { return ok ? Mark::Ok : Mark::Fail; }

const RegistryValue* Find(const RegistryView* view, const std::string& name) {
  if (view == nullptr) return nullptr;
  for (const RegistryValue& value : view->values) {
    if (value.name == name && value.present) return &value;
  }
  return nullptr;
}

void Hint(Findings& f) {
  const RegistryView* used = nullptr;
  const RegistryView* other = nullptr;
  for (const RegistryView& view : f.views) (view.used ? used : other) = &view;
  const std::string shared = Ascii(kiv::osdep::kSharedDirValueName);
  for (const std::string& name : {shared, Ascii(kiv::osdep::kInstallDirValueName)}) {
    const RegistryValue* value = Find(used, name);
    const std::string text = value && value->text ? *value->text : "";
    if (value && value->type == 2 && text.find('%') != text.rfind('%')) {
      f.hints.push_back(name + " is a REG_EXPAND_SZ value with %...%, which the module does not " +
                        "expand: write the path out in full, as REG_SZ.");
    }
    if (value && value->text && value->moduleReads && text.empty() && name == shared) {
      f.hints.push_back(shared + " is empty: the module takes it as it stands, so it never reads " +
                        Ascii(kiv::osdep::kInstallDirValueName) +
                        " or falls back on Program Files: delete the empty value, or write the "
                        "shared directory into it.");
    }
    if (!text.empty() && (text.back() == ' ' || text.front() == ' ')) {
      f.hints.push_back(name + " begins or ends with a blank, which is part of the value " +
                        "(no folder has that name): write it without.");
    }
    if (text.size() >= 2 && text.front() == '"' && text.back() == '"') {
      f.hints.push_back(name + " is written in quotes, which are part of the value: write it " +
                        "without them.");
    }
    const RegistryValue* only64 = value ? nullptr : Find(other, name);
    if (only64) {
      // Each size reads its own view, which reg's /reg:32 or /reg:64 names.
      const std::string bits = NamesOf(used ? used->bits : ViewSize::Bits32).bits;
      f.hints.push_back(name + " is only in the " + NamesOf(other->bits).view + " view, which a " +
                        bits + "-bit mod_vhssl.dll does not read: write it in the " + bits +
                        "-bit view: reg add " + "\"HKLM\\" + InstallerKeyPath() + "\" /v " + name +
                        " /t REG_SZ /d \"" + only64->text.value_or("<folder>") + "\" /reg:" + bits +
                        " /f");
    }
  }
  if (f.load && f.load->error != 0) {
    switch (f.load->error) {
      case 126:
        if (f.file != FileState::Present) break;  // the library itself is missing
        f.hints.push_back(
            "Error 126 for a library that is there: a DLL it imports was not found where the "
            "module's load searches (see the dependencies above): put it beside the library.");
        break;
      case 193: {
        // A library of the other size, in the folder a registry value names, is that
        // size's own install: the value is wrong, not the library.
        using kiv::osdep::VHSharedDirSource;
        const bool otherSize = f.image && f.image->valid() && !f.machineMatches;
        const bool fromValue = f.source && (*f.source == VHSharedDirSource::SharedDirValue ||
                                            *f.source == VHSharedDirSource::VhDirValue);
        if (otherSize && fromValue) {
          const std::string bits = Bits(f.serverMachine.pe32Plus);
          const std::string name = SourceName(f.source);
          f.hints.push_back(
              "Error 193: the library is built for the other size: " + name +
              " names the other size's shared directory, and the value is the mistake, not "
              "the library: give the " +
              bits +
              "-bit module the shared directory that holds "
              "the " +
              bits + "-bit vhsslinit.dll: reg add \"HKLM\\" + InstallerKeyPath() + "\" /v " +
              Ascii(kiv::osdep::kSharedDirValueName) + " /t REG_SZ /d \"<folder>\" /reg:" + bits +
              " /f");
          break;
        }
        f.hints.push_back(
            "Error 193: the library is not a DLL this server can load: built for the other "
            "size (a 64-bit library in a 32-bit server, or the other way round), or damaged: "
            "install the vhssl library of the server's size.");
        break;
      }
      case 577:
        f.hints.push_back(
            "Error 577 (ERROR_INVALID_IMAGE_HASH): Windows refused the library's signature, "
            "as Smart App Control, WDAC or AppLocker do for an unsigned or changed DLL: "
            "install a library signed by its maker, or ask whoever runs the policy for a rule "
            "that allows it.");
        break;
      case 1260:
        f.hints.push_back(
            "Error 1260 (ERROR_ACCESS_DISABLED_BY_POLICY): a policy (AppLocker, WDAC or "
            "Software Restriction Policies) blocks the library: ask whoever runs the policy "
            "for a rule that allows " +
            f.libraryPath.value_or("it") + ".");
        break;
      default:
        break;
    }
  }
  if (f.networkNameCollapsed) {
    f.hints.push_back(
        "The shared directory is a UNC path (\\\\server\\share\\...), which the "
        "server's join collapses to one leading separator, so the module refuses "
        "it: use a drive letter (a local folder, or the share mapped to a drive).");
  }
}

const PeImage* ProgramImage(const Findings& f) {
  return f.server && f.server->programImage && f.server->programImage->valid()
             ? &*f.server->programImage
             : nullptr;
}

void JudgeChain(Findings& f) {
  PermissionFindings& p = f.permissions;
  if (p.checked) {
    bool anyone = false;
    for (ChainObject& object : p.objects) {
      object.writers.clear();
      if (!object.security) continue;
      for (const Writer& writer :
           WhoMayChange(*object.security, object.kind, object.use, p.administrators)) {
        const std::string name = AccountName(p, writer.sid);
        object.writers.push_back(
            {writer, name, PermissionFix(object.path, object.kind, writer, name)});
      }
      anyone = anyone || !object.writers.empty();
    }
    f.verdicts.permissions = OkOrFail(!anyone);
  }
  bool damaged = false;
  for (SignatureFinding& signature : f.signatures) {
    signature.reading = ReadTrustResult(signature.trustResult);
    damaged = damaged || signature.reading.state == SignatureState::Damaged;
  }
  if (!f.signatures.empty()) f.verdicts.signatures = OkOrFail(!damaged);
  f.chainSafe = f.verdicts.permissions != Mark::Fail && f.verdicts.signatures != Mark::Fail;
}

}  // namespace

Machine ServerMachine(const Findings& f) {
  const PeImage* program = ProgramImage(f);
  return program ? Machine{program->machine, program->pe32Plus} : f.tool;
}

std::string ModulesBefore(const ConfigScan& scan) {
  std::string names;
  for (std::size_t i = 0; i < scan.before.size(); ++i) {
    const OtherModule& m = scan.before[i];
    names += (i == 0                        ? ""
              : i + 1 == scan.before.size() ? " and "
                                            : ", ") +
             m.name + " (" + m.file + ", line " + std::to_string(m.at.number) + ")";
  }
  return names;
}

void Judge(Findings& f) {
  Verdicts& v = f.verdicts;
  for (RegistryView& view : f.views) {
    for (RegistryValue& value : view.values) {
      // The value whose name is that of the source the locator took.
      value.used = view.used && value.present && value.name == SourceName(f.source);
    }
  }
  const PeImage* program = ProgramImage(f);
  f.serverMachine = ServerMachine(f);
  const Machine& server = f.serverMachine;
  const auto forServer = [&](const PeImage& image) { return server.fits(image) && image.isDll; };
  if (f.server) {
    const ServerFindings& s = *f.server;
    v.program = !s.program ? Mark::NotReached : OkOrFail(program != nullptr);
    v.conf = OkOrFail(s.conf.has_value());
    if (s.conf) v.confRead = OkOrFail(s.scan.stop == ConfigStop::None);
    // A line that loads mod_vhssl under another name stops the server, or loads nothing.
    // Where the reading stopped at what this tool cannot tell, a later line is not known.
    const bool readOn = !s.scan.unknown || s.scan.line || s.scan.otherName;
    if (s.conf && readOn && v.confRead == Mark::Ok) {
      v.loadModule = OkOrFail(s.scan.line.has_value() && !s.scan.otherName);
    }
    if (v.loadModule == Mark::Ok) v.listen = OkOrFail(s.scan.listen.has_value());
    if (s.scan.line) v.module = OkOrFail(s.module.has_value());
    if (s.moduleImage) v.moduleMachine = OkOrFail(forServer(*s.moduleImage));
    if (v.moduleMachine == Mark::Ok) v.moduleEntry = OkOrFail(s.exportsEntry);
    if (program) v.bitness = OkOrFail(f.tool.fits(*program));
  }
  v.sharedDir = OkOrFail(f.sharedDir && !f.sharedDir->empty());
  v.libraryPath = !f.libraryPath ? Mark::NotReached : OkOrFail(f.pathFullyQualified);
  v.file =
      f.file == FileState::NotChecked ? Mark::NotReached : OkOrFail(f.file == FileState::Present);
  f.machineMatches = f.image && server.fits(*f.image);
  v.machine = !f.image ? Mark::NotReached : OkOrFail(forServer(*f.image));
  if (f.dependencies) {
    bool all = f.image->importProblem.empty();
    for (Dependency& d : *f.dependencies) {
      d.usable = d.foundIn && !d.problem;
      all = all && d.usable;
    }
    v.dependencies = OkOrFail(all);
  }
  const bool faulted = f.fault.has_value() && !f.fault->caught;
  const bool faultedInInit = faulted && f.fault->stage == LibraryFault::Stage::Init;
  v.load = !f.load ? Mark::NotReached : OkOrFail(f.load->error == 0 && (!faulted || faultedInInit));
  v.symbol = !f.symbolFound ? Mark::NotReached : OkOrFail(*f.symbolFound);
  v.init = faultedInInit   ? Mark::Fail
           : !f.initResult ? Mark::NotReached
                           : OkOrFail(*f.initResult != 0);
  const Mark serverSide[] = {v.program,       v.conf,        v.confRead, v.loadModule, v.module,
                             v.moduleMachine, v.moduleEntry, v.bitness,  v.listen};
  f.serverLoadsModule =
      std::find(std::begin(serverSide), std::end(serverSide), Mark::Fail) == std::end(serverSide);
  if (f.server && f.server->scan.unknown && f.serverLoadsModule && f.libraryStarts) {
    f.unknown = *f.server->scan.unknown;
    f.serverLoadsModule = false;
  } else if (f.server && !f.server->scan.before.empty() && f.serverLoadsModule && f.libraryStarts) {
    f.unknown = "the server first loads " + ModulesBefore(f.server->scan) +
                ", and stops at the first that does not start, which this tool cannot tell";
    f.serverLoadsModule = false;
  }
  if (f.server && f.server->startUnknown && f.serverLoadsModule && f.libraryStarts) {
    f.unknown = *f.server->startUnknown;
    f.serverLoadsModule = false;
  }
  f.wouldStart = f.libraryStarts && f.serverLoadsModule;
  JudgeChain(f);
  f.passed = f.wouldStart && f.chainSafe;
  Hint(f);
  f.steps = BuildSteps(f);
}

std::string FaultText(const LibraryFault& fault) {
  if (fault.timedOut) return "did not finish within " + std::to_string(kLibraryWaitSeconds) + " s";
  char code[16];
  std::snprintf(code, sizeof code, "0x%08X", static_cast<unsigned>(fault.code));
  std::string text = std::string("faulted with exception ") + code;
  if (fault.address) text += " at " + *fault.address;
  if (fault.module) text += " in " + *fault.module;
  return text;
}

}  // namespace vh::vhsslcheck
