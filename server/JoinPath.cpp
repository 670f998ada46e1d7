#include "server/JoinPath.h"

#include <vector>

namespace vh::server {

namespace {

// The server's join looks at ASCII only: separators, dots, colons and blanks. The same
// steps serve bytes and UTF-16 units.
template <typename Unit>
const Unit kSeparators[] = {Unit('\\'), Unit('/'), Unit(0)};

template <typename Unit>
bool IsSeparator(Unit c) {
  return c == Unit('\\') || c == Unit('/');
}

template <typename Unit>
Unit FirstSeparatorOr(const std::basic_string<Unit>& path, Unit otherwise) {
  const std::size_t at = path.find_first_of(kSeparators<Unit>);
  return at == std::basic_string<Unit>::npos ? otherwise : path[at];
}

// The server's test for an absolute name: its first separator comes first, or
// right after its first colon.
template <typename Unit>
bool IsAbsoluteForServer(const std::basic_string<Unit>& path) {
  const std::size_t separator = path.find_first_of(kSeparators<Unit>);
  if (separator == std::basic_string<Unit>::npos) return false;
  if (separator == 0) return true;
  const std::size_t colon = path.find(Unit(':'));
  return colon != std::basic_string<Unit>::npos && colon + 1 == separator;
}

// A drive with its root: the first separator right after the first colon.
template <typename Unit>
bool HasDriveAndRoot(const std::basic_string<Unit>& path) {
  const std::size_t separator = path.find_first_of(kSeparators<Unit>);
  const std::size_t colon = path.find(Unit(':'));
  return separator != std::basic_string<Unit>::npos && colon != std::basic_string<Unit>::npos &&
         colon + 1 == separator;
}

// "\\server": two separators and a name, not the "\\?\" or "\\.\" prefix.
template <typename Unit>
bool StartsWithNetworkName(const std::basic_string<Unit>& path) {
  if (path.size() < 3 || !IsSeparator(path[0]) || !IsSeparator(path[1]) || IsSeparator(path[2])) {
    return false;
  }
  const bool prefixMark = path[2] == Unit('?') || path[2] == Unit('.');
  return !(prefixMark && path.size() > 3 && IsSeparator(path[3]));
}

template <typename Unit>
std::basic_string<Unit> Normalize(const std::basic_string<Unit>& path) {
  using Text = std::basic_string<Unit>;
  if (path.empty()) return path;
  const Unit separator = FirstSeparatorOr(path, Unit('\\'));
  if (path.find_first_of(kSeparators<Unit>) == Text::npos && path.find(Unit('.')) == Text::npos) {
    return path.back() == Unit(':') ? path + Unit('.') : path;
  }
  const Text dot(1, Unit('.'));
  const Text dotDot(2, Unit('.'));
  const Text blank(1, Unit(' '));

  // Segments between runs of separators; a leading empty one stands for the root.
  std::vector<Text> segments;
  if (IsSeparator(path[0])) segments.emplace_back();
  std::size_t at = 0;
  while (at < path.size()) {
    while (at < path.size() && IsSeparator(path[at])) ++at;
    if (at == path.size()) break;
    std::size_t end = at;
    while (end < path.size() && !IsSeparator(path[end])) ++end;
    const Text segment = path.substr(at, end - at);
    at = end;
    if (segment == dot) continue;
    if (segment == dotDot && !segments.empty() && segments.back() != dotDot) {
      // Above the root there is nothing to go to.
      if (!segments.back().empty()) segments.pop_back();
      continue;
    }
    segments.push_back(segment);
  }
  if (segments.empty()) return dot;
  if (segments.size() > 1 && segments.back() == blank) segments.pop_back();

  Text result = segments[0];
  // A root alone, or a drive alone, keeps its separator.
  if (segments.size() == 1 && (result.empty() || result.back() == Unit(':'))) result += separator;
  for (std::size_t i = 1; i < segments.size(); ++i) {
    result += separator;
    result += segments[i];
  }
  return result;
}

// Normalize, noting a network name whose leading pair it made one.
template <typename Unit>
std::basic_string<Unit> NormalizeNoting(const std::basic_string<Unit>& path, JoinNotes& notes) {
  std::basic_string<Unit> result = Normalize(path);
  notes.networkNameCollapsed =
      StartsWithNetworkName(path) &&
      !(result.size() > 1 && IsSeparator(result[0]) && IsSeparator(result[1]));
  return result;
}

template <typename Unit>
std::basic_string<Unit> Join(const std::basic_string<Unit>& base,
                             const std::basic_string<Unit>& name, JoinNotes& notes) {
  notes = JoinNotes();
  if (name.empty() || name == std::basic_string<Unit>(1, Unit('.'))) return base;
  if (IsAbsoluteForServer(name)) {
    if (!HasDriveAndRoot(name) && HasDriveAndRoot(base)) {
      return base.substr(0, base.find(Unit(':')) + 1) + name;
    }
    return NormalizeNoting(name, notes);
  }
  if (base.empty()) return NormalizeNoting(name, notes);
  const Unit separator = FirstSeparatorOr(base, FirstSeparatorOr(name, Unit('\\')));
  return NormalizeNoting(base + separator + name, notes);
}

}  // namespace

std::string NormalizePath(const std::string& path) { return Normalize(path); }
std::u16string NormalizePath(const std::u16string& path) { return Normalize(path); }

std::string JoinPath(const std::string& base, const std::string& name) {
  JoinNotes notes;
  return Join(base, name, notes);
}
std::u16string JoinPath(const std::u16string& base, const std::u16string& name) {
  JoinNotes notes;
  return Join(base, name, notes);
}
std::string JoinPath(const std::string& base, const std::string& name, JoinNotes& notes) {
  return Join(base, name, notes);
}
std::u16string JoinPath(const std::u16string& base, const std::u16string& name, JoinNotes& notes) {
  return Join(base, name, notes);
}

}  // namespace vh::server
