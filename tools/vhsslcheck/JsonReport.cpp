// The findings as one JSON object, written by a small writer: member(name, value) for a
// string, number, boolean, list of strings or optional (null when empty), object and
// array(name, body) around what the body writes. Every value is followed by a comma;
// the one before a closing bracket is taken back.
#include <optional>
#include <string>
#include <type_traits>
#include <vector>

#include "tools/vhsslcheck/Report.h"
#include "vhSslInitModule/LogText.h"

namespace vh::vhsslcheck {

namespace {

class JsonWriter {
 public:
  template <class T>
  void value(const T& v) {
    if constexpr (std::is_same_v<T, bool>) {
      out += v ? "true" : "false";
    } else if constexpr (std::is_same_v<T, std::nullptr_t>) {
      out += "null";
    } else if constexpr (std::is_integral_v<T>) {
      out += std::to_string(v);
    } else {
      out += JsonString(v);
    }
    out += ',';
  }
  template <class T>
  void value(const std::optional<T>& v) {
    if (v) {
      value(*v);
    } else {
      value(nullptr);
    }
  }
  void value(const std::vector<std::string>& items) {
    array(nullptr, [&] {
      for (const std::string& item : items) value(item);
    });
  }
  template <class T>
  void member(const char* name, const T& v) {
    key(name);
    value(v);
  }
  template <class Body>
  void object(const char* name, Body body) {
    nest(name, '{', body, '}');
  }
  // The object when it is `present`, else null.
  template <class Body>
  void object(const char* name, bool present, Body body) {
    if (present) {
      object(name, body);
    } else {
      member(name, nullptr);
    }
  }
  template <class Body>
  void array(const char* name, Body body) {
    nest(name, '[', body, ']');
  }
  std::string text() const { return out.substr(0, out.size() - 1) + "\n"; }

 private:
  void key(const char* name) {
    if (name != nullptr) out += JsonString(name) + ":";
  }
  template <class Body>
  void nest(const char* name, char open, Body body, char close) {
    key(name);
    out += open;
    body();
    if (out.back() == ',') out.pop_back();
    out += close;
    out += ',';
  }

  std::string out;
};

void WriteValue(JsonWriter& j, const RegistryValue& v) {
  j.object(nullptr, [&] {
    j.member("name", v.name);
    j.member("present", v.present);
    if (v.present) {
      j.member("readProblem", v.readProblem);
      j.member("type", RegistryTypeName(v.type));
      j.member("typeCode", v.type);
      j.member("size", v.size);
      if (v.text) j.member("text", *v.text);
      if (v.number) j.member("number", *v.number);
      if (!v.text && !v.number) j.member("firstBytesHex", HexBytes(v.firstBytes));
    }
    j.member("moduleReads", v.moduleReads);
    j.member("moduleError", v.moduleError);
    j.member("used", v.used);
  });
}

// The members of an image object.
void WriteImage(JsonWriter& j, const PeImage& image, bool matches) {
  j.member("valid", image.valid());
  j.member("problem", image.valid() ? std::nullopt : std::optional(image.problem));
  j.member("machine", MachineName(image.machine));
  j.member("machineCode", image.machine);
  j.member("format", FormatName(image.pe32Plus));
  j.member("isDll", image.isDll);
  j.member("matchesTool", matches);
  j.member("imports", image.imports);
  j.member("importProblem",
           image.importProblem.empty() ? std::nullopt : std::optional(image.importProblem));
}

void WriteServer(JsonWriter& j, const ServerFindings& s, const Verdicts& v, bool loadsModule) {
  const auto ok = [](Mark mark) {
    return mark == Mark::NotReached ? std::nullopt : std::optional(mark == Mark::Ok);
  };
  const auto ifLine = [&](const std::string& text) {
    return s.scan.line ? std::optional(text) : std::nullopt;
  };
  j.member("program", s.program);
  j.object("programImage", s.programImage.has_value(),
           [&] { WriteImage(j, *s.programImage, true); });
  j.member("toolMatchesServer", ok(v.bitness));
  j.member("confLooked", s.confLooked);
  j.member("conf", s.conf);
  j.member("confError", s.confError);
  j.member("loadModuleLine", s.scan.line);
  j.member("loadModuleText", ifLine(s.scan.text));
  j.member("otherNameLine", s.scan.otherNameLine);
  j.member("includes", s.scan.includes);
  j.member("moduleFile", ifLine(s.scan.file));
  j.member("namesOtherFile", s.namesOtherFile);
  j.member("loadModulePath", s.scan.loadModulePath);
  j.member("moduleLooked", s.moduleLooked);
  j.member("module", s.module);
  j.object("moduleImage", s.moduleImage.has_value(),
           [&] { WriteImage(j, *s.moduleImage, v.moduleMachine == Mark::Ok); });
  j.member("exportsEntry", ok(v.moduleEntry));
  j.member("loadsModule", loadsModule);
}

}  // namespace

std::string RenderJson(const Findings& f) {
  JsonWriter j;
  j.object(nullptr, [&] {
    j.object("tool", [&] {
      j.member("version", f.version);
      j.member("commit", f.commit.empty() ? std::nullopt : std::optional(f.commit));
      j.member("machine", MachineName(f.tool.machine));
      j.member("format", FormatName(f.tool.pe32Plus));
    });
    j.object("serverDirectory", [&] {
      j.member("path", f.serverDir);
      j.member("given", f.serverDirGiven);
    });
    j.object("system", [&] { j.member("searchFlags", f.searchFlags); });
    j.object("server", f.server.has_value(),
             [&] { WriteServer(j, *f.server, f.verdicts, f.serverLoadsModule); });
    j.array("registry", [&] {
      for (const RegistryView& view : f.views) {
        j.object(nullptr, [&] {
          j.member("view", view.name);
          j.member("usedByModule", view.used);
          j.member("keyPresent", view.keyPresent);
          j.member("keyProblem", view.keyProblem);
          j.array("values", [&] {
            for (const RegistryValue& value : view.values) WriteValue(j, value);
          });
        });
      }
    });
    j.object("sharedDirectory", [&] {
      j.member("found", f.sharedDir.has_value());
      j.member("path", f.sharedDir);
      j.member("source", f.source ? std::optional(SourceName(f.source)) : std::nullopt);
      j.member("changedByAnsiCodePage", f.sharedDirChanged);
      j.member("error", f.sharedDirError);
    });
    j.object("library", [&] {
      j.member("path", f.libraryPath);
      j.member("fullyQualified", f.pathFullyQualified);
      j.member("file", FileStateName(f.file));
      j.member("size", f.fileSize);
      j.member("fileError", f.fileError);
    });
    j.object("image", f.image.has_value(), [&] { WriteImage(j, *f.image, f.machineMatches); });
    j.object("dependencies", [&] {
      const std::vector<Dependency> none;
      const std::vector<Dependency>& all = f.dependencies ? *f.dependencies : none;
      j.member("checked", f.dependencies.has_value());
      j.array("all", [&] {
        for (const Dependency& d : all) {
          j.object(nullptr, [&] {
            j.member("name", d.name);
            j.member("neededBy", d.neededBy);
            j.member("found", d.foundIn.has_value());
            j.member("foundIn", d.foundIn);
            j.member("path", d.path);
            j.member("problem", d.problem);
          });
        }
      });
      j.array("missing", [&] {
        for (const Dependency& d : all) {
          if (!d.foundIn) j.value(d.name);
        }
      });
    });
    j.object("load", [&] {
      const bool loaded = f.load && f.load->error == 0;
      j.member("tried", f.load.has_value());
      j.member("loaded", loaded);
      j.member("error", f.load ? f.load->error : 0u);
      j.member("errorText", f.load && !loaded ? std::optional(f.load->errorText) : std::nullopt);
      // Which of the module's two loads decided: the one with the search flags, or the
      // second, made after those were refused.
      j.member("retried", f.load && f.load->retried);
      j.member("flags", !f.load           ? std::nullopt
                        : f.load->retried ? std::optional("LOAD_WITH_ALTERED_SEARCH_PATH")
                                          : std::optional("LOAD_LIBRARY_SEARCH_DLL_LOAD_DIR | "
                                                          "LOAD_LIBRARY_SEARCH_DEFAULT_DIRS"));
    });
    j.object("VHSSLINIT_Init", [&] {
      j.member("lookedUp", f.symbolFound.has_value());
      j.member("found", f.symbolFound.value_or(false));
      j.member("error", f.symbolError);
      j.member("callRequested", f.initRequested);
      j.member("called", f.initResult.has_value());
      j.member("result", f.initResult);
    });
    j.member("hints", f.hints);
    j.member("wouldStart", f.wouldStart);
    j.member("expectedLogLine",
             f.expectedLogText ? std::optional(vhSslInitModule::kLogPrefix + *f.expectedLogText)
                               : std::nullopt);
  });
  return j.text();
}

}  // namespace vh::vhsslcheck
