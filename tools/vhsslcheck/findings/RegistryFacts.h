// The installer's key in each view and what the module's locator made of each of its
// sources, as the check read them.
#pragma once

#include <cstdint>
#include <optional>
#include <string>
#include <vector>

#include "kiv/osdep/GetVHSharedDir.h"

namespace vh::vhsslcheck {

// One installer value as the module's locator read it (in the other view, as the module
// of the other size would).
struct RegistryValue {
  std::string name;
  bool present = false;
  std::optional<std::string> readProblem;  // there, but its data could not be read
  // The type and size in bytes of the data read; the text for the two string types,
  // the only ones the module reads.
  std::uint32_t type = 0;
  std::uint64_t size = 0;
  std::optional<std::string> text;
  // In the view the module reads: it takes the value's text, or the text of the error
  // it passes over.
  bool moduleReads = false;
  std::optional<std::string> moduleError;
  bool used = false;  // the shared directory came from this value
};

// A view of the registry, by the size of the module that reads the installer's key
// through it: each size reads its own.
enum class ViewSize { Bits32, Bits64 };

struct RegistryView {
  ViewSize bits = ViewSize::Bits32;
  bool used = false;  // the view the module reads
  bool keyPresent = false;
  std::optional<std::string> keyProblem;  // there, but cannot be opened
  std::vector<RegistryValue> values;
};

// What the module's locator made of one of its sources, in its order.
struct SourceReading {
  kiv::osdep::VHSharedDirSource source = kiv::osdep::VHSharedDirSource::SharedDirValue;
  bool reached = false;                   // the locator comes to it
  bool gave = false;                      // the shared directory came from it
  std::optional<std::string> read;        // what the source held
  std::optional<std::string> path;        // the directory it gives
  std::optional<std::string> passedOver;  // why the locator passes over it
};

}  // namespace vh::vhsslcheck
