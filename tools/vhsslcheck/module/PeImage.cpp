#include "tools/vhsslcheck/module/PeImage.h"

#include <cstdio>
#include <utility>

#include "tools/vhsslcheck/text/ByteCount.h"

namespace vh::vhsslcheck {

namespace {

// Limits far above any real DLL, so that a damaged table cannot keep the reader busy.
constexpr std::size_t kMaxEntries = 4096;
constexpr std::size_t kMaxNameLength = 512;

constexpr std::size_t kCoffHeaderSize = 20;
constexpr std::size_t kSectionHeaderSize = 40;
constexpr std::size_t kImportDescriptorSize = 20;
constexpr std::uint16_t kMagicPe32 = 0x10b;
constexpr std::uint16_t kMagicPe32Plus = 0x20b;

std::string Hex(std::uint32_t value) {
  char text[16];
  std::snprintf(text, sizeof text, "0x%x", static_cast<unsigned>(value));
  return text;
}

struct Section {
  std::uint32_t virtualAddress;
  std::uint32_t virtualSize;
  std::uint32_t rawSize;
  std::uint32_t rawOffset;
};

// The file's bytes, each read checked against their end by the caller, and where the
// addresses of the loaded image lie in them.
struct File {
  File(const unsigned char* data, std::size_t size) : data(data), size(size) {}

  const unsigned char* data;
  std::size_t size;
  std::uint32_t headersSize = 0;
  std::vector<Section> sections;
  // The export table's address, then the import table's, from the data directories; 0: none.
  std::uint32_t tables[2] = {};

  bool has(std::size_t offset, std::size_t count) const {
    return offset <= size && count <= size - offset;
  }
  std::uint16_t u16(std::size_t offset) const {
    return static_cast<std::uint16_t>(data[offset] | (data[offset + 1] << 8));
  }
  std::uint32_t u32(std::size_t offset) const {
    return u16(offset) | (static_cast<std::uint32_t>(u16(offset + 2)) << 16);
  }

  // Where an address of the loaded image lies in the file; false when nowhere.
  bool offsetOf(std::uint32_t rva, std::size_t& offset) const {
    if (rva < headersSize) {
      offset = rva;
      return true;
    }
    for (const Section& s : sections) {
      const std::uint32_t span = s.virtualSize > s.rawSize ? s.virtualSize : s.rawSize;
      if (rva >= s.virtualAddress && rva - s.virtualAddress < span) {
        const std::uint32_t into = rva - s.virtualAddress;
        if (into >= s.rawSize) return false;  // in the zero-filled tail, not in the file
        offset = static_cast<std::size_t>(s.rawOffset) + into;
        return true;
      }
    }
    return false;
  }

  // The zero-ended name at `offset`; false when it has no end in the file or the limit.
  bool name(std::size_t offset, std::string& text) const {
    text.clear();
    while (has(offset, 1) && data[offset] != 0 && text.size() <= kMaxNameLength) {
      text.push_back(static_cast<char>(data[offset++]));
    }
    return has(offset, 1) && text.size() <= kMaxNameLength;
  }
};

// Reads the DLLs the import table at `tableRva` names; gives what is wrong with it, or
// nothing when it was read to its closing entry.
std::string ReadImports(const File& file, std::uint32_t tableRva, std::vector<std::string>& names) {
  std::size_t table = 0;
  if (!file.offsetOf(tableRva, table)) {
    return "the import table (at " + Hex(tableRva) + ") lies outside the file";
  }
  for (std::size_t index = 0;; ++index) {
    if (index == kMaxEntries) {
      return "the import table has no end within " + std::to_string(kMaxEntries) + " entries";
    }
    const std::size_t entry = table + index * kImportDescriptorSize;
    if (!file.has(entry, kImportDescriptorSize)) {
      return "the import table runs past the end of the file";
    }
    const std::uint32_t nameRva = file.u32(entry + 12);
    if (nameRva == 0 && file.u32(entry + 16) == 0) return "";  // the table's closing entry
    const std::string number = std::to_string(index + 1);
    std::size_t at = 0;
    std::string name;
    if (nameRva == 0 || !file.offsetOf(nameRva, at)) {
      return "import entry " + number + " names a DLL outside the file (at " + Hex(nameRva) + ")";
    }
    if (!file.name(at, name)) return "the name of import entry " + number + " has no end";
    if (name.empty()) return "import entry " + number + " has an empty name";
    names.push_back(name);
  }
}

// Reads the names the export table at `tableRva` lists, as ReadImports.
std::string ReadExports(const File& file, std::uint32_t tableRva, std::vector<std::string>& names) {
  std::size_t table = 0;
  if (!file.offsetOf(tableRva, table) || !file.has(table, 40)) {
    return "the export table (at " + Hex(tableRva) + ") lies outside the file";
  }
  const std::uint32_t count = file.u32(table + 24);
  std::size_t addresses = 0;
  if (count > kMaxEntries || !file.offsetOf(file.u32(table + 32), addresses) ||
      !file.has(addresses, std::size_t{count} * 4)) {
    return "the export table's names lie outside the file";
  }
  for (std::size_t i = 0; i < count; ++i) {
    std::size_t at = 0;
    std::string name;
    if (!file.offsetOf(file.u32(addresses + 4 * i), at) || !file.name(at, name)) {
      return "export name " + std::to_string(i + 1) + " lies outside the file";
    }
    names.push_back(name);
  }
  return "";
}

// Reads the headers into `image` and `file`; gives why the file is no usable Windows
// executable, or nothing.
std::string ReadHeaders(File& file, PeImage& image) {
  const std::size_t size = file.size;
  if (size == 0) return "the file is empty";
  if (size < 2 || file.data[0] != 'M' || file.data[1] != 'Z') {
    return "not a Windows DLL: the file does not start with \"MZ\"";
  }
  if (size < 64) return "truncated: the file ends inside its MS-DOS header (" + Bytes(size) + ")";
  const std::uint32_t peOffset = file.u32(0x3c);
  if (!file.has(peOffset, 4)) {
    return "truncated: the PE header should start at offset " + Hex(peOffset) +
           ", but the file has " + Bytes(size);
  }
  if (file.u32(peOffset) != 0x00004550) {
    return "not a Windows DLL: no PE signature at offset " + Hex(peOffset) +
           " (an MS-DOS program or a damaged file)";
  }
  const std::size_t coff = static_cast<std::size_t>(peOffset) + 4;
  if (!file.has(coff, kCoffHeaderSize)) {
    return "truncated: the file ends inside its COFF header (" + Bytes(size) + ")";
  }
  image.machine = file.u16(coff);
  const std::uint16_t sectionCount = file.u16(coff + 2);
  const std::uint16_t optionalSize = file.u16(coff + 16);
  image.isDll = (file.u16(coff + 18) & 0x2000) != 0;

  const std::size_t optional = coff + kCoffHeaderSize;
  if (optionalSize < 2) return "not a Windows DLL: it has no optional header";
  if (!file.has(optional, 2)) return "truncated: the file ends before its optional header";
  const std::uint16_t magic = file.u16(optional);
  if (magic != kMagicPe32 && magic != kMagicPe32Plus) {
    return "not a Windows DLL: unknown optional header magic " + Hex(magic);
  }
  image.pe32Plus = magic == kMagicPe32Plus;
  // The fields from the data directories on lie further by the size of the image base.
  if (optionalSize < (image.pe32Plus ? 112 : 96)) {
    return "not a Windows DLL: its optional header is too small (" + Bytes(optionalSize) + ")";
  }
  if (!file.has(optional, optionalSize)) {
    return "truncated: the file ends inside its optional header (" + Bytes(size) + ")";
  }
  file.headersSize = file.u32(optional + 60);
  // The data directories' count, then the export table's entry and the import table's,
  // each taken only when the count and the optional header hold it.
  const std::size_t countAt = image.pe32Plus ? 108 : 92;
  const std::uint32_t count = file.u32(optional + countAt);
  for (std::uint32_t entry = 0; entry < 2 && entry < count; ++entry) {
    const std::size_t at = countAt + 4 + std::size_t{8} * entry;
    if (at + 8 <= optionalSize) file.tables[entry] = file.u32(optional + at);
  }

  const std::size_t sectionTable = optional + optionalSize;
  if (!file.has(sectionTable, static_cast<std::size_t>(sectionCount) * kSectionHeaderSize)) {
    return "truncated: the file ends inside its section table (" + Bytes(size) + ")";
  }
  std::uint64_t needed = 0;
  for (std::size_t i = 0; i < sectionCount; ++i) {
    const std::size_t s = sectionTable + i * kSectionHeaderSize;
    const Section section{file.u32(s + 12), file.u32(s + 8), file.u32(s + 16), file.u32(s + 20)};
    file.sections.push_back(section);
    const std::uint64_t end = std::uint64_t{section.rawOffset} + section.rawSize;
    if (section.rawSize != 0 && end > needed) needed = end;
  }
  if (needed > size) {
    return "truncated: its sections need " + Bytes(needed) + ", the file has " + Bytes(size);
  }
  return "";
}

}  // namespace

std::string MachineName(std::uint16_t machine) {
  static const std::pair<std::uint16_t, const char*> names[] = {{kMachineI386, "i386"},
                                                                {kMachineAmd64, "x86-64"},
                                                                {0xaa64, "ARM64"},
                                                                {0x01c4, "ARM"},
                                                                {0x0200, "IA-64"}};
  for (const auto& [code, name] : names) {
    if (code == machine) return name;
  }
  return "unknown (" + Hex(machine) + ")";
}

const char* FormatName(bool pe32Plus) { return pe32Plus ? "PE32+" : "PE32"; }

PeImage ReadPeImage(const unsigned char* data, std::size_t size) {
  PeImage image;
  File file{data, size};
  image.problem = ReadHeaders(file, image);
  if (!image.valid()) return image;
  if (file.tables[0] != 0) image.exportProblem = ReadExports(file, file.tables[0], image.exports);
  if (file.tables[1] != 0) image.importProblem = ReadImports(file, file.tables[1], image.imports);
  return image;
}

}  // namespace vh::vhsslcheck
