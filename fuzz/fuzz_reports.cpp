// The check tool's two report writers on findings whose every text from outside comes
// from the input (any bytes: the registry, file names and system messages feed them),
// and whose states and numbers it chooses, judged as the check judges them. Checked:
// the JSON is strict JSON (the tests' RFC 8259 reader) and gives each text back as it
// was, bytes that are not UTF-8 as U+FFFD; the text report and Printable() hold no
// control character but the line end; each string literal reads back the same way.
#include <cstdint>
#include <cstdio>
#include <optional>
#include <string>
#include <vector>

#include "JsonReader.h"
#include "fuzz/FuzzSupport.h"
#include "tools/vhsslcheck/findings/Findings.h"
#include "tools/vhsslcheck/findings/StepList.h"
#include "tools/vhsslcheck/report/JsonReport.h"
#include "tools/vhsslcheck/report/TextReport.h"
#include "tools/vhsslcheck/text/ByteCount.h"
#include "tools/vhsslcheck/text/TextEscapes.h"

namespace {

using vh::vhsslcheck::Findings;
using vhtest::Json;

// `text` with each byte that starts no well-formed UTF-8 sequence made U+FFFD: what the
// JSON must give back.
std::string AsJsonGivesIt(const std::string& text) {
  std::string out;
  for (std::size_t i = 0; i < text.size();) {
    const auto b = [&](std::size_t k) { return static_cast<unsigned char>(text[i + k]); };
    const unsigned char lead = b(0);
    std::size_t n = lead < 0x80                    ? 1
                    : lead >= 0xc2 && lead <= 0xdf ? 2
                    : lead >= 0xe0 && lead <= 0xef ? 3
                    : lead >= 0xf0 && lead <= 0xf4 ? 4
                                                   : 0;
    if (n > 1) {
      std::uint32_t code = lead & (0x7f >> n);
      bool whole = text.size() - i >= n;
      for (std::size_t k = 1; whole && k < n; ++k) {
        whole = (b(k) & 0xc0) == 0x80;
        code = (code << 6) | (b(k) & 0x3f);
      }
      const std::uint32_t lowest[] = {0, 0, 0x80, 0x800, 0x10000};
      if (!whole || code < lowest[n] || code > 0x10ffff || (code >= 0xd800 && code <= 0xdfff)) {
        n = 0;
      }
    }
    if (n == 0) {
      out += "\xef\xbf\xbd";
      ++i;
    } else {
      out.append(text, i, n);
      i += n;
    }
  }
  return out;
}

bool HoldsNoControl(const std::string& text, bool lineEnds) {
  for (std::size_t i = 0; i < text.size(); ++i) {
    const unsigned char u = static_cast<unsigned char>(text[i]);
    if ((u < 0x20 || u == 0x7f) && !(lineEnds && text[i] == '\n')) return false;
    // The C1 controls and U+2028, U+2029 in UTF-8.
    const unsigned char next = i + 1 < text.size() ? static_cast<unsigned char>(text[i + 1]) : 0;
    if (u == 0xc2 && next >= 0x80 && next <= 0x9f) return false;
    if (u == 0xe2 && next == 0x80 && i + 2 < text.size() &&
        (static_cast<unsigned char>(text[i + 2]) == 0xa8 ||
         static_cast<unsigned char>(text[i + 2]) == 0xa9)) {
      return false;
    }
  }
  return true;
}

void CheckLiteral(const std::string& text) {
  const std::string literal = vh::vhsslcheck::JsonString(text);
  Json value;
  std::string error;
  VH_FUZZ_CHECK(vhtest::ParseJson(literal, value, error));
  VH_FUZZ_CHECK(value.kind == Json::Kind::String);
  VH_FUZZ_CHECK(value.text == AsJsonGivesIt(text));
  VH_FUZZ_CHECK(vh::vhsslcheck::JsonString(value.text) == literal);
  VH_FUZZ_CHECK(HoldsNoControl(vh::vhsslcheck::Printable(text, 64), false));
}

std::vector<std::string> Lines(const std::string& text) {
  std::vector<std::string> lines;
  for (std::size_t at = 0; at < text.size();) {
    std::size_t end = text.find('\n', at);
    if (end == std::string::npos) end = text.size();
    lines.push_back(text.substr(at, end - at));
    at = end + 1;
  }
  return lines;
}

const std::string* Text(const Json& root, const std::string& path) {
  const Json* value = root.at(path);
  return value != nullptr && value->kind == Json::Kind::String ? &value->text : nullptr;
}

}  // namespace

extern "C" int LLVMFuzzerTestOneInput(const std::uint8_t* data, std::size_t size) {
  vhfuzz::Input in(data, size);
  std::vector<std::string> texts;
  const auto text = [&] {
    texts.push_back(in.bytes(80));
    return texts.back();
  };
  const auto some = [&]() -> std::optional<std::string> {
    if (in.byte() % 2 == 0) return std::nullopt;
    return text();
  };
  // The system's and the tool's own messages: any text, but no control character.
  const auto said = [&]() -> std::optional<std::string> {
    std::optional<std::string> t = some();
    if (t) {
      for (char& c : *t) {
        if (static_cast<unsigned char>(c) < 0x20 || c == 0x7f) c = '?';
      }
    }
    return t;
  };

  Findings f;
  // The build's own, not the machine's.
  f.version = "1.2.3";
  f.commit = in.byte() % 2 ? "0123abc" : "";
  f.tool.machine = in.byte() % 2 ? vh::vhsslcheck::kMachineAmd64 : vh::vhsslcheck::kMachineI386;
  f.tool.pe32Plus = f.tool.machine == vh::vhsslcheck::kMachineAmd64;
  f.serverDir = text();
  f.serverDirGiven = in.byte() % 2;
  f.searchFlags = in.byte() % 2;
  vh::vhsslcheck::RegistryView view;
  view.bits = vh::vhsslcheck::ViewSize::Bits32;
  view.used = true;
  view.keyPresent = in.byte() % 2;
  view.keyProblem = said();
  for (std::uint8_t n = in.byte() % 3; n > 0; --n) {
    vh::vhsslcheck::RegistryValue value;
    value.name = view.values.empty() ? "VHSHAREDDIR" : "VHDIR";  // the module's names
    value.present = in.byte() % 2;
    value.readProblem = said();
    value.type = in.byte() % 12;
    value.size = in.byte();
    value.text = some();
    value.moduleReads = in.byte() % 2;
    value.moduleError = said();
    value.used = in.byte() % 2;
    view.values.push_back(value);
  }
  f.views = {view};
  f.sharedDir = some();
  f.sharedDirError = said();
  if (f.sharedDir) f.source = vh::kiv::osdep::VHSharedDirSource::SharedDirValue;
  f.libraryPath = some();
  f.pathFullyQualified = in.byte() % 2;
  f.file = static_cast<vh::vhsslcheck::FileState>(in.byte() % 5);
  f.fileSize = in.byte();
  f.fileError = said();
  if (in.byte() % 2) {
    f.image.emplace();
    f.image->machine = f.tool.machine;
    f.image->pe32Plus = in.byte() % 2;
    f.image->isDll = in.byte() % 2;
    f.image->problem = in.byte() % 4 == 0 ? said().value_or("") : "";
    f.image->imports = {text(), text()};
    f.image->exports = {text()};
    f.image->importProblem = in.byte() % 4 == 0 ? said().value_or("") : "";
  }
  // Dependencies are looked for only in an image that was read, as the check does.
  if (f.image && in.byte() % 2) {
    f.dependencies.emplace();
    for (std::uint8_t n = in.byte() % 3; n > 0; --n) {
      vh::vhsslcheck::Dependency d;
      d.name = text();
      d.neededBy = text();
      // The search's own place names.
      const char* const places[] = {nullptr, "library directory", "server directory", "System32"};
      if (const char* place = places[in.byte() % 4]) d.foundIn = place;
      d.path = some();
      d.problem = some();
      d.folder = some();
      d.searchedBefore = {text()};
      f.dependencies->push_back(d);
    }
  }
  if (in.byte() % 2) {
    f.load = vh::vhsslcheck::LoadResult{in.byte() % 2 ? 126u : 0u, said().value_or("")};
    f.load->retried = in.byte() % 2;
  }
  if (in.byte() % 2) f.symbolFound = in.byte() % 2;
  f.symbolError = said();
  f.initRequested = in.byte() % 2;
  if (f.initRequested && in.byte() % 2) f.initResult = static_cast<std::int8_t>(in.byte());
  if (in.byte() % 2) {
    f.server.emplace();
    vh::vhsslcheck::ServerFindings& s = *f.server;
    s.program = some();
    s.cwd = text();
    s.binPrefix = text();
    s.confLooked = {text()};
    s.conf = some();
    s.confError = said();
    s.scan.filesRead = {text()};
    if (in.byte() % 2) s.scan.line = in.byte();
    s.scan.text = text();
    s.scan.where = text();
    s.scan.file = text();
    s.scan.loadModulePath = some();
    s.scan.stop = static_cast<vh::vhsslcheck::ConfigStop>(in.byte() % 4);
    if (s.scan.stop != vh::vhsslcheck::ConfigStop::None) {
      s.scan.stopAt = vh::vhsslcheck::ConfigLine{text(), in.byte() + 1, text()};
    }
    s.scan.stopName = text();
    s.scan.nearest = in.byte() % 2 ? "LoadModule" : "";  // a name the server knows
    s.scan.unknown = said();
    s.moduleLooked = {text()};
    s.module = some();
    s.exportsEntry = in.byte() % 2;
  }
  if (in.byte() % 2) {
    f.permissions.checked = true;
    vh::vhsslcheck::ChainObject object;
    object.path = text();
    object.roles = {{vh::vhsslcheck::ChainRole::VhsslFolder}};
    object.readError = said();
    vh::vhsslcheck::ChainObject::Finding writer;
    writer.writer.sid = text();
    writer.writer.rights = {said().value_or("")};
    writer.name = said().value_or("");
    writer.fix = said().value_or("");
    object.writers = {writer};
    f.permissions.objects = {object};
  }
  if (in.byte() % 2) {
    vh::vhsslcheck::SignatureFinding signature;
    signature.file = text();
    signature.role = vh::vhsslcheck::SignedFile::Library;
    signature.trustResult = in.byte();
    signature.signer = some();
    f.signatures = {signature};
  }
  f.hints = {said().value_or("")};
  f.expectedLogText = said();
  vh::vhsslcheck::Judge(f);

  Json root;
  std::string error;
  const std::string json = vh::vhsslcheck::RenderJson(f);
  VH_FUZZ_CHECK(vhtest::ParseJson(json, root, error));
  VH_FUZZ_CHECK(root.kind == Json::Kind::Object);
  const std::string* path = Text(root, "serverDirectory.path");
  VH_FUZZ_CHECK(path != nullptr && *path == AsJsonGivesIt(f.serverDir));
  if (f.sharedDir) {
    path = Text(root, "sharedDirectory.path");
    VH_FUZZ_CHECK(path != nullptr && *path == AsJsonGivesIt(*f.sharedDir));
  }
  if (f.libraryPath) {
    path = Text(root, "library.path");
    VH_FUZZ_CHECK(path != nullptr && *path == AsJsonGivesIt(*f.libraryPath));
  }
  const Json* views = root.at("registry");
  VH_FUZZ_CHECK(views != nullptr && views->items.size() == f.views.size());
  for (std::size_t i = 0; i < f.views[0].values.size(); ++i) {
    const vh::vhsslcheck::RegistryValue& v = f.views[0].values[i];
    const Json* values = views->items[0].at("values");
    VH_FUZZ_CHECK(values != nullptr && values->items.size() == f.views[0].values.size());
    if (v.present && v.text) {  // an absent value has no text in the JSON
      const std::string* read = Text(values->items[i], "text");
      if (read == nullptr || *read != AsJsonGivesIt(*v.text)) {
        std::fprintf(stderr, "registry text: %s\n",
                     read == nullptr ? "(none)" : vh::vhsslcheck::Printable(*read, 300).c_str());
      }
      VH_FUZZ_CHECK(read != nullptr && *read == AsJsonGivesIt(*v.text));
    }
  }

  const std::string report = vh::vhsslcheck::RenderText(f);
  if (!HoldsNoControl(report, true)) {
    // The line, for the finding's log.
    for (const std::string& line : Lines(report)) {
      if (!HoldsNoControl(line, false)) {
        std::string marked;
        for (const char c : line) {
          const unsigned char u = static_cast<unsigned char>(c);
          char code[8];
          std::snprintf(code, sizeof code, "<%02X>", u);
          marked += u < 0x20 || u == 0x7f ? std::string(code) : std::string(1, c);
        }
        std::fprintf(stderr, "text report line, controls as <NN>: %s\n", marked.c_str());
      }
    }
  }
  VH_FUZZ_CHECK(HoldsNoControl(report, true));
  for (const std::string& t : texts) CheckLiteral(t);
  return 0;
}
