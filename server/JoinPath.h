// Path joining as the web server's runtime does it on Windows, for the stand-in of
// that runtime and for tools that must compute the same path as the server.
#pragma once

#include <string>

namespace vh::server {

// `name` joined onto `base` as the server joins them:
// - an empty `name`, or ".", gives `base` unchanged;
// - a `name` that is absolute in the server's sense (its first separator comes first
//   or right after its first colon) gives `name` normalised, except that a `name`
//   without a drive ("\x") joined onto a `base` with one ("C:\y") gets the drive of
//   `base` put before it, with nothing normalised;
// - an empty `base` gives `name` normalised;
// - otherwise `base`, one separator and `name`, normalised, where the separator is
//   the first one found in `base`, else in `name`, else the backslash.
std::string JoinPath(const std::string& base, const std::string& name);
// The same steps over UTF-16: what the server's join gives for a name whose every
// character it can read, for names the ANSI code page cannot carry to it intact.
std::u16string JoinPath(const std::u16string& base, const std::u16string& name);

// What a join did to the text it was given, beyond joining it, for a caller that
// explains the result.
struct JoinNotes {
  // The path the join normalised began with a network name ("\\server", either
  // separator in each place, the name's first character no separator, and no "\\?\"
  // or "\\.\" prefix) and the normalisation made its leading pair one separator: the
  // share became a folder below the root of the current drive.
  bool networkNameCollapsed = false;
};
// JoinPath, saying in `notes` what it did.
std::string JoinPath(const std::string& base, const std::string& name, JoinNotes& notes);
std::u16string JoinPath(const std::u16string& base, const std::u16string& name, JoinNotes& notes);

// The server's normalisation: every separator (either kind) becomes the first one
// found in the path (the backslash when there is none); runs of separators become
// one, so a UNC name's leading pair does too; "." segments go and ".." segments take
// the segment before them away (never past the root, but a drive counts as a
// segment); a trailing separator goes unless the path is a root ("\", "C:\"); a last
// segment " " goes; what is left empty becomes ".". A path without any separator or
// dot is left as it is, except that one ending in a colon gets a "." added.
std::string NormalizePath(const std::string& path);
std::u16string NormalizePath(const std::u16string& path);

}  // namespace vh::server
