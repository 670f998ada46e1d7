// The findings as one JSON object, written by a small writer: member(name, value)
// for a string, number, boolean or optional (null when empty), object/array(name,
// body) around the members the body writes.
#include <cstdio>
#include <optional>
#include <string>
#include <type_traits>
#include <vector>

#include "tools/vhsslcheck/Report.h"

namespace vh::vhsslcheck {

namespace {

class JsonWriter {
 public:
  template <class T>
  void value(const T& v) {
    separate();
    if constexpr (std::is_same_v<T, bool>) {
      out += v ? "true" : "false";
    } else if constexpr (std::is_same_v<T, std::nullptr_t>) {
      out += "null";
    } else if constexpr (std::is_integral_v<T>) {
      out += std::to_string(v);
    } else {
      out += JsonString(v);
    }
  }
  template <class T>
  void value(const std::optional<T>& v) {
    if (v) {
      value(*v);
    } else {
      value(nullptr);
    }
  }
  template <class T>
  void member(const char* name, const T& v) {
    key(name);
    value(v);
  }
  template <class Body>
  void object(Body body) {
    nest('{', body, '}');
  }
  template <class Body>
  void object(const char* name, Body body) {
    key(name);
    object(body);
  }
  template <class Body>
  void array(const char* name, Body body) {
    key(name);
    nest('[', body, ']');
  }

  std::string out;

 private:
  void key(const char* name) {
    separate();
    out += JsonString(name) + ":";
    afterKey = true;
  }
  template <class Body>
  void nest(char open, Body body, char close) {
    separate();
    out += open;
    first.push_back(true);
    body();
    first.pop_back();
    out += close;
  }
  void separate() {
    if (afterKey) {
      afterKey = false;
    } else if (!first.empty()) {
      if (!first.back()) out += ",";
      first.back() = false;
    }
  }

  std::vector<bool> first;  // for each open object or array: nothing written in it yet
  bool afterKey = false;
};

void WriteValue(JsonWriter& j, const RegistryValue& v) {
  j.object([&] {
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

// The members of the image object.
void WriteImage(JsonWriter& j, const PeImage& image, bool matches) {
  j.member("valid", image.valid());
  j.member("problem", image.valid() ? std::nullopt : std::optional(image.problem));
  j.member("machine", MachineName(image.machine));
  j.member("machineCode", image.machine);
  j.member("format", FormatName(image.pe32Plus));
  j.member("isDll", image.isDll);
  j.member("matchesTool", matches);
  j.array("imports", [&] {
    for (const std::string& name : image.imports) j.value(name);
  });
  j.member("importProblem",
           image.importProblem.empty() ? std::nullopt : std::optional(image.importProblem));
}

void WriteServer(JsonWriter& j, const ServerFindings& s, const Verdicts& v, bool loadsModule) {
  const auto ok = [](Mark mark) {
    return mark == Mark::NotReached ? std::nullopt : std::optional(mark == Mark::Ok);
  };
  j.member("program", s.program);
  if (s.programImage) {
    j.object("programImage", [&] { WriteImage(j, *s.programImage, true); });
  } else {
    j.member("programImage", nullptr);
  }
  j.member("toolMatchesServer", ok(v.bitness));
  j.array("confLooked", [&] {
    for (const std::string& place : s.confLooked) j.value(place);
  });
  j.member("conf", s.conf);
  j.member("confError", s.confError);
  j.member("loadModuleLine", s.loadModuleLine);
  j.member("loadModuleText", s.loadModuleLine ? std::optional(s.loadModuleText) : std::nullopt);
  j.member("otherNameLine", s.otherNameLine);
  j.member("includes", s.includes);
  j.member("moduleFile", s.loadModuleLine ? std::optional(s.moduleFile) : std::nullopt);
  j.member("namesOtherFile", s.namesOtherFile);
  j.member("loadModulePath", s.loadModulePath);
  j.array("moduleLooked", [&] {
    for (const std::string& place : s.moduleLooked) j.value(place);
  });
  j.member("module", s.module);
  if (s.moduleImage) {
    j.object("moduleImage", [&] { WriteImage(j, *s.moduleImage, v.moduleMachine == Mark::Ok); });
  } else {
    j.member("moduleImage", nullptr);
  }
  j.member("exportsEntry", ok(v.moduleEntry));
  j.member("loadsModule", loadsModule);
}

}  // namespace

std::string JsonString(const std::string& text) {
  std::string out = "\"";
  for (std::size_t i = 0; i < text.size();) {
    const unsigned char c = static_cast<unsigned char>(text[i]);
    const std::size_t length = Utf8Length(text, i);
    if (length == 0) {
      out += "\xef\xbf\xbd";
      ++i;
      continue;
    }
    if (length > 1) {
      out.append(text, i, length);
    } else if (c == '"' || c == '\\') {
      out += '\\';
      out += static_cast<char>(c);
    } else if (c == '\n') {
      out += "\\n";
    } else if (c == '\t') {
      out += "\\t";
    } else if (c == '\r') {
      out += "\\r";
    } else if (c < 0x20 || c == 0x7f) {
      char escape[8];
      std::snprintf(escape, sizeof escape, "\\u%04x", static_cast<unsigned>(c));
      out += escape;
    } else {
      out += static_cast<char>(c);
    }
    i += length;
  }
  return out + "\"";
}

std::string RenderJson(const Findings& f) {
  JsonWriter j;
  const auto nonEmpty = [](const std::string& s) {
    return s.empty() ? std::nullopt : std::optional(s);
  };
  j.object([&] {
    j.object("tool", [&] {
      j.member("version", f.version);
      j.member("commit", nonEmpty(f.commit));
      j.member("machine", MachineName(f.toolMachine));
      j.member("format", FormatName(f.toolPe32Plus));
    });
    j.object("serverDirectory", [&] {
      j.member("path", f.serverDir);
      j.member("given", f.serverDirGiven);
    });
    j.object("system", [&] { j.member("searchFlags", f.searchFlags); });
    if (f.server) {
      j.object("server", [&] { WriteServer(j, *f.server, f.verdicts, f.serverLoadsModule); });
    } else {
      j.member("server", nullptr);
    }
    j.array("registry", [&] {
      for (const RegistryView& view : f.views) {
        j.object([&] {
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
      j.member("source",
               f.source == Source::None ? std::nullopt : std::optional(SourceName(f.source)));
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
    if (f.image) {
      j.object("image", [&] { WriteImage(j, *f.image, f.machineMatches); });
    } else {
      j.member("image", nullptr);
    }
    j.object("dependencies", [&] {
      const std::vector<Dependency> none;
      const std::vector<Dependency>& all = f.dependencies ? *f.dependencies : none;
      j.member("checked", f.dependencies.has_value());
      j.array("all", [&] {
        for (const Dependency& d : all) {
          j.object([&] {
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
      j.member("tried", f.load.has_value());
      j.member("loaded", f.load && f.load->error == 0);
      j.member("error", f.load ? f.load->error : 0u);
      j.member("errorText",
               f.load && f.load->error != 0 ? std::optional(f.load->errorText) : std::nullopt);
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
    j.array("hints", [&] {
      for (const std::string& hint : f.hints) j.value(hint);
    });
    j.member("wouldStart", f.wouldStart);
    j.member("expectedLogLine",
             f.expectedLogText ? std::optional(kLogPrefix + *f.expectedLogText) : std::nullopt);
  });
  return j.out + "\n";
}

}  // namespace vh::vhsslcheck
