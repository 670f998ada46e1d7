// The findings as one JSON object, built from JSON values as text: Json() of a string,
// number, boolean or optional (null when empty), Strings() of a list of strings,
// Array() and Object() around values made before, "null" for what is not there.
#include "tools/vhsslcheck/report/JsonReport.h"

#include <algorithm>
#include <optional>
#include <string>
#include <type_traits>
#include <utility>
#include <vector>

#include "tools/vhsslcheck/text/TextEscapes.h"
#include "vhSslInitModule/LogText.h"

namespace vh::vhsslcheck {

namespace {

using Members = std::vector<std::pair<std::string, std::string>>;  // names and JSON values

std::string Json(const std::string& text) { return JsonString(text); }
std::string Json(const char* text) { return JsonString(text); }
template <class T, class = std::enable_if_t<std::is_integral_v<T>>>
std::string Json(T value) {
  if constexpr (std::is_same_v<T, bool>) {
    return value ? "true" : "false";
  } else {
    return std::to_string(value);
  }
}
template <class T>
std::string Json(const std::optional<T>& value) {
  return value ? Json(*value) : "null";
}

std::string Array(const std::vector<std::string>& values) {
  std::string out;
  for (const std::string& value : values) out += (out.empty() ? "" : ",") + value;
  return "[" + out + "]";
}

std::string Strings(const std::vector<std::string>& texts) {
  std::vector<std::string> values;
  for (const std::string& text : texts) values.push_back(JsonString(text));
  return Array(values);
}

std::string Object(const Members& members) {
  std::string out;
  for (const auto& [name, value] : members) {
    out += (out.empty() ? "" : ",") + JsonString(name) + ":" + value;
  }
  return "{" + out + "}";
}

std::string ValueJson(const RegistryValue& v) {
  Members members = {{"name", Json(v.name)}, {"present", Json(v.present)}};
  if (v.present) {
    members.insert(members.end(), {{"readProblem", Json(v.readProblem)},
                                   {"type", Json(RegistryTypeName(v.type))},
                                   {"typeCode", Json(v.type)},
                                   {"size", Json(v.size)}});
    if (v.text) members.emplace_back("text", Json(*v.text));
  }
  members.insert(members.end(), {{"moduleReads", Json(v.moduleReads)},
                                 {"moduleError", Json(v.moduleError)},
                                 {"used", Json(v.used)}});
  return Object(members);
}

// `matchesServer`: null for the server's own program.
std::string FaultJson(const LibraryFault& fault) {
  return Object({{"stage", Json(fault.stage == LibraryFault::Stage::Load ? "load" : "init")},
                 {"timedOut", Json(fault.timedOut)},
                 {"caught", Json(fault.caught)},
                 {"code", Json(fault.code)},
                 {"address", Json(fault.address)},
                 {"module", Json(fault.module)},
                 {"text", Json(FaultText(fault))}});
}

std::string ImageJson(const PeImage& image, std::optional<bool> matchesServer) {
  return Object(
      {{"valid", Json(image.valid())},
       {"problem", image.valid() ? "null" : Json(image.problem)},
       {"machine", Json(MachineName(image.machine))},
       {"machineCode", Json(image.machine)},
       {"format", Json(FormatName(image.pe32Plus))},
       {"isDll", Json(image.isDll)},
       {"matchesServer", Json(matchesServer)},
       {"imports", Strings(image.imports)},
       {"importProblem", image.importProblem.empty() ? "null" : Json(image.importProblem)}});
}

// How the server is started, and which start the check judged.
std::string StartJson(const ServerFindings& s) {
  std::vector<std::string> services;
  for (const ServerService& service : s.services) {
    services.push_back(Object({{"name", Json(service.name)},
                               {"displayName", Json(service.displayName)},
                               {"binaryPath", Json(service.binaryPath)},
                               {"account", Json(service.account)},
                               {"program", Json(service.program)},
                               {"arguments", Strings(service.arguments)},
                               {"runsServer", Json(service.runsServer)}}));
  }
  const char* judged = s.start == StartJudged::Service           ? "service"
                       : s.start == StartJudged::ServerCwdOption ? "serverCwd"
                                                                 : "serverFolder";
  return Object({
      {"judged", Json(judged)},
      {"service", s.serviceJudged ? Json(s.services[*s.serviceJudged].name) : "null"},
      {"confFromService", Json(s.confFromService)},
      {"services", Array(services)},
      {"servicesError", Json(s.servicesError)},
      {"notKnown", Json(s.startUnknown)},
  });
}

std::string ServerJson(const ServerFindings& s, const Verdicts& v, const Machine& server,
                       bool loadsModule) {
  const auto ok = [](Mark mark) {
    return mark == Mark::NotReached ? "null" : Json(mark == Mark::Ok);
  };
  const bool line = s.scan.line.has_value();
  const auto at = [](const ConfigLine& l) {
    return l.file + ", line " + std::to_string(l.number) + ": " + l.text;
  };
  const auto orNull = [](const std::string& text) { return text.empty() ? "null" : Json(text); };
  std::vector<std::string> before;
  for (const OtherModule& m : s.scan.before) before.push_back(at(m.at));
  std::vector<std::string> errorLogs;
  for (const OpenedPath& log : s.scan.errorLogs) errorLogs.push_back(log.path);
  return Object({
      {"program", Json(s.program)},
      {"workingDirectory", Object({{"path", Json(s.cwd)},
                                   {"given", Json(s.cwdGiven)},
                                   {"asServer", orNull(s.cwdAsServer)}})},
      {"serverDirAsServer", orNull(s.serverDirAsServer)},
      {"start", StartJson(s)},
      {"moduleFolder", Json(s.binPrefix)},
      {"programImage", s.programImage ? ImageJson(*s.programImage, std::nullopt) : "null"},
      {"toolMatchesServer", ok(v.bitness)},
      {"confLooked", Strings(s.confLooked)},
      {"conf", Json(s.conf)},
      {"confError", Json(s.confError)},
      {"loadModuleLine", Json(s.scan.line)},
      {"loadModuleText", line ? Json(s.scan.text) : "null"},
      {"otherNameLine", Json(s.scan.otherNameLine)},
      {"filesRead", Strings(s.scan.filesRead)},
      {"confStops", s.scan.stopAt
                        ? Json(s.scan.stopAt->file + ", line " +
                               std::to_string(s.scan.stopAt->number) + ": " + s.scan.stopAt->text)
                        : "null"},
      {"skippedLine",
       s.scan.skipped ? Json(s.scan.skipped->file + ", line " +
                             std::to_string(s.scan.skipped->number) + ": " + s.scan.skipped->text)
                      : "null"},
      {"confStopPathInUtf8", Json(s.scan.stopInUtf8)},
      {"modulesBefore", Strings(before)},
      {"listenLine", s.scan.listen ? Json(at(*s.scan.listen)) : "null"},
      {"errorLogs", Strings(errorLogs)},
      {"moduleFile", line ? Json(s.scan.file) : "null"},
      {"moduleFileInUtf8", Json(s.scan.moduleInUtf8)},
      {"namesOtherFile", Json(s.namesOtherFile)},
      {"loadModulePath", Json(s.scan.loadModulePath)},
      {"moduleLooked", Strings(s.moduleLooked)},
      {"moduleFound", s.moduleFound ? Json(*s.moduleFound) : "null"},
      {"loaderLooked", Strings(s.loaderLooked)},
      {"module", Json(s.module)},
      {"moduleImage",
       s.moduleImage ? ImageJson(*s.moduleImage, server.fits(*s.moduleImage)) : "null"},
      {"exportsEntry", ok(v.moduleEntry)},
      {"loadsModule", Json(loadsModule)},
  });
}

const char* KindName(ObjectKind kind) {
  return kind == ObjectKind::Key ? "key" : kind == ObjectKind::File ? "file" : "folder";
}

std::string PermissionsJson(const PermissionFindings& p, Mark verdict) {
  std::vector<std::string> objects;
  for (const ChainObject& object : p.objects) {
    std::vector<std::string> writers;
    for (const ChainObject::Finding& w : object.writers) {
      writers.push_back(
          Object({{"sid", Json(w.writer.sid)},
                  {"name", Json(w.name)},
                  {"owner", Json(w.writer.owner)},
                  {"noDacl", Json(w.writer.noDacl)},
                  {"inherited", Json(w.writer.inherited)},
                  {"generic", w.writer.generic.empty() ? "null" : Json(w.writer.generic)},
                  {"rights", Strings(w.writer.rights)},
                  {"fix", Json(w.fix)}}));
    }
    std::vector<std::string> aces;
    if (object.security) {
      for (const Ace& ace : object.security->aces) {
        aces.push_back(Object({{"allow", Json(ace.allow)},
                               {"flags", Json(ace.flags)},
                               {"mask", Json(ace.mask)},
                               {"sid", Json(ace.sid)}}));
      }
    }
    const bool read = object.security.has_value();
    objects.push_back(Object(
        {{"path", Json(object.path)},
         {"role", Json(RoleText(object.roles))},
         {"kind", Json(KindName(object.kind))},
         {"newChildCounts",
          Json(object.kind == ObjectKind::Folder && Has(object.use, FolderUse::Searched))},
         {"nextMissing",
          Json(object.kind != ObjectKind::File && Has(object.use, FolderUse::NextMissing))},
         {"readError", Json(object.readError)},
         {"owner", read && !object.security->owner.empty() ? Json(object.security->owner) : "null"},
         {"hasDacl", read ? Json(object.security->hasDacl) : "null"},
         {"aces", read ? Array(aces) : "null"},
         {"mayChange", Array(writers)}}));
  }
  return Object({{"checked", Json(p.checked)},
                 {"ok", verdict == Mark::NotReached ? "null" : Json(verdict == Mark::Ok)},
                 {"administrators", Strings(p.administrators)},
                 {"objects", Array(objects)}});
}

// By the file's part: "module" (mod_vhssl.dll) and "library" (vhsslinit.dll).
std::string SignaturesJson(const std::vector<SignatureFinding>& signatures) {
  Members members;
  for (const SignatureFinding& s : signatures) {
    const SignatureReading& r = s.reading;
    members.emplace_back(s.role == SignedFile::Module ? "module" : "library",
                         Object({{"file", Json(s.file)},
                                 {"signed", Json(r.isSigned)},
                                 {"digestIntact", Json(r.digestIntact)},
                                 {"signer", Json(s.signer)},
                                 {"trustResult", Json(s.trustResult)},
                                 {"trustCode", Json(r.code)},
                                 {"trustMeaning", Json(r.meaning)},
                                 {"damaged", Json(r.state == SignatureState::Damaged)}}));
  }
  return Object(members);
}

const char* MarkName(Mark mark) {
  static const char* const names[] = {"fact", "ok", "fail", "notReached"};
  return names[static_cast<int>(mark)];
}

// A step's text with the spaces that the text report keeps together as spaces.
std::string Plain(std::string text) {
  std::replace(text.begin(), text.end(), kUnbroken, ' ');
  return text;
}

std::string StepsJson(const std::vector<Step>& steps) {
  std::vector<std::string> items;
  for (const Step& step : steps) {
    std::vector<std::string> notes;
    for (const std::string& note : step.notes) notes.push_back(Json(Plain(note)));
    items.push_back(Object({{"mark", Json(MarkName(step.mark))},
                            {"label", Json(step.label)},
                            {"detail", Json(Plain(step.detail))},
                            {"notes", Array(notes)},
                            {"fix", step.fix ? Json(Plain(*step.fix)) : "null"}}));
  }
  return Array(items);
}

}  // namespace

std::string RenderJson(const Findings& f) {
  std::vector<std::string> views;
  for (const RegistryView& view : f.views) {
    std::vector<std::string> values;
    for (const RegistryValue& value : view.values) values.push_back(ValueJson(value));
    views.push_back(Object({{"view", Json(NamesOf(view.bits).view)},
                            {"usedByModule", Json(view.used)},
                            {"keyPresent", Json(view.keyPresent)},
                            {"keyProblem", Json(view.keyProblem)},
                            {"values", Array(values)}}));
  }
  std::vector<std::string> dependencies;
  std::vector<std::string> missing;
  for (const Dependency& d : f.dependencies.value_or(std::vector<Dependency>())) {
    dependencies.push_back(Object({{"name", Json(d.name)},
                                   {"neededBy", Json(d.neededBy)},
                                   {"found", Json(d.foundIn.has_value())},
                                   {"foundIn", Json(d.foundIn)},
                                   {"path", Json(d.path)},
                                   {"problem", Json(d.problem)}}));
    if (!d.foundIn) missing.push_back(d.name);
  }
  const std::optional<LoadResult>& load = f.load;
  const bool loaded = load && load->error == 0;
  // The flags of the load that decided, by the search it used.
  const char* flags = load ? kiv::osdep::LoadLibraryFlagNames(load->search) : nullptr;
  std::vector<std::string> sources;
  for (const SourceReading& r : f.sources) {
    sources.push_back(Object({{"source", Json(SourceName(r.source))},
                              {"reached", Json(r.reached)},
                              {"read", Json(r.read)},
                              {"path", Json(r.path)},
                              {"gave", Json(r.gave)},
                              {"passedOver", Json(r.passedOver)}}));
  }
  const std::string json = Object({
      {"schemaVersion", Json(kSchemaVersion)},
      {"tool", Object({{"version", Json(f.version)},
                       {"commit", f.commit.empty() ? "null" : Json(f.commit)},
                       {"machine", Json(MachineName(f.tool.machine))},
                       {"format", Json(FormatName(f.tool.pe32Plus))}})},
      {"serverDirectory", Object({{"path", Json(f.serverDir)}, {"given", Json(f.serverDirGiven)}})},
      {"system", Object({{"searchFlags", Json(f.searchFlags)}})},
      {"server",
       f.server ? ServerJson(*f.server, f.verdicts, f.serverMachine, f.serverLoadsModule) : "null"},
      {"serverChecked", Json(f.serverChecked)},
      {"notKnown", Json(f.unknown)},
      {"registry", Array(views)},
      {"sharedDirectory", Object({{"found", Json(f.sharedDir.has_value())},
                                  {"path", Json(f.sharedDir)},
                                  {"source", f.source ? Json(SourceName(f.source)) : "null"},
                                  {"changedByAnsiCodePage", Json(f.sharedDirChanged)},
                                  {"joinedInUtf16", Json(f.joinedInUtf16)},
                                  {"asciiLookalikeBytes", Json(f.ansiLookalike)},
                                  {"error", Json(f.sharedDirError)},
                                  {"sources", Array(sources)}})},
      {"library", Object({{"path", Json(f.libraryPath)},
                          {"fullyQualified", Json(f.pathFullyQualified)},
                          {"file", Json(FileStateName(f.file))},
                          {"size", Json(f.fileSize)},
                          {"fileError", Json(f.fileError)}})},
      {"image", f.image ? ImageJson(*f.image, f.machineMatches) : "null"},
      {"dependencies", Object({{"checked", Json(f.dependencies.has_value())},
                               {"all", Array(dependencies)},
                               {"missing", Strings(missing)}})},
      {"load", Object({{"tried", Json(load.has_value())},
                       {"loaded", Json(loaded)},
                       {"error", Json(load ? load->error : 0u)},
                       {"errorText", load && !loaded ? Json(load->errorText) : "null"},
                       {"retried", Json(load && load->retried)},
                       {"flags", flags ? Json(flags) : "null"},
                       {"fault", f.fault ? FaultJson(*f.fault) : "null"}})},
      {"VHSSLINIT_Init", Object({{"lookedUp", Json(f.symbolFound.has_value())},
                                 {"found", Json(f.symbolFound.value_or(false))},
                                 {"error", Json(f.symbolError)},
                                 {"callRequested", Json(f.initRequested)},
                                 {"called", Json(f.initResult.has_value())},
                                 {"result", Json(f.initResult)}})},
      {"signatures", SignaturesJson(f.signatures)},
      {"permissions", PermissionsJson(f.permissions, f.verdicts.permissions)},
      {"hints", Strings(f.hints)},
      {"steps", StepsJson(f.steps)},
      {"wouldStart", Json(f.wouldStart)},
      {"chainSafe", Json(f.chainSafe)},
      {"passed", Json(f.passed)},
      {"expectedLogLine",
       f.expectedLogText ? Json(vhSslInitModule::kLogPrefix + *f.expectedLogText) : "null"},
  });
  return json + "\n";
}

}  // namespace vh::vhsslcheck
