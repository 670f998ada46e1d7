#include "server/JoinPath.h"

#include <vector>

namespace vh::server {

namespace {

constexpr const char* kSeparators = "\\/";

bool IsSeparator(char c) { return c == '\\' || c == '/'; }

char FirstSeparatorOr(const std::string& path, char otherwise) {
  const std::size_t at = path.find_first_of(kSeparators);
  return at == std::string::npos ? otherwise : path[at];
}

// The server's test for an absolute name: its first separator comes first, or
// right after its first colon.
bool IsAbsoluteForServer(const std::string& path) {
  const std::size_t separator = path.find_first_of(kSeparators);
  if (separator == std::string::npos) return false;
  if (separator == 0) return true;
  const std::size_t colon = path.find(':');
  return colon != std::string::npos && colon + 1 == separator;
}

// A drive with its root: the first separator right after the first colon.
bool HasDriveAndRoot(const std::string& path) {
  const std::size_t separator = path.find_first_of(kSeparators);
  const std::size_t colon = path.find(':');
  return separator != std::string::npos && colon != std::string::npos && colon + 1 == separator;
}

}  // namespace

std::string NormalizePath(const std::string& path) {
  if (path.empty()) return path;
  const char separator = FirstSeparatorOr(path, '\\');
  if (path.find_first_of(kSeparators) == std::string::npos && path.find('.') == std::string::npos) {
    return path.back() == ':' ? path + "." : path;
  }

  // Segments between runs of separators; a leading empty one stands for the root.
  std::vector<std::string> segments;
  if (IsSeparator(path[0])) segments.emplace_back();
  std::size_t at = 0;
  while (at < path.size()) {
    while (at < path.size() && IsSeparator(path[at])) ++at;
    if (at == path.size()) break;
    std::size_t end = at;
    while (end < path.size() && !IsSeparator(path[end])) ++end;
    const std::string segment = path.substr(at, end - at);
    at = end;
    if (segment == ".") continue;
    if (segment == ".." && !segments.empty() && segments.back() != "..") {
      // Above the root there is nothing to go to.
      if (!segments.back().empty()) segments.pop_back();
      continue;
    }
    segments.push_back(segment);
  }
  if (segments.empty()) return ".";
  if (segments.size() > 1 && segments.back() == " ") segments.pop_back();

  std::string result = segments[0];
  // A root alone, or a drive alone, keeps its separator.
  if (segments.size() == 1 && (result.empty() || result.back() == ':')) result += separator;
  for (std::size_t i = 1; i < segments.size(); ++i) {
    result += separator;
    result += segments[i];
  }
  return result;
}

std::string JoinPath(const std::string& base, const std::string& name) {
  if (name.empty() || name == ".") return base;
  if (IsAbsoluteForServer(name)) {
    if (!HasDriveAndRoot(name) && HasDriveAndRoot(base)) {
      return base.substr(0, base.find(':') + 1) + name;
    }
    return NormalizePath(name);
  }
  if (base.empty()) return NormalizePath(name);
  const char separator = FirstSeparatorOr(base, FirstSeparatorOr(name, '\\'));
  return NormalizePath(base + separator + name);
}

}  // namespace vh::server
