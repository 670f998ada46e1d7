#include "tools/vhsslcheck/PeImage.h"

#include <cstdio>

namespace vh::vhsslcheck {

namespace {

// Limits far above any real DLL, so that a damaged table cannot keep the reader busy.
constexpr std::size_t kMaxImports = 4096;
constexpr std::size_t kMaxNameLength = 512;

constexpr std::size_t kDosHeaderSize = 64;
constexpr std::size_t kCoffHeaderSize = 20;
constexpr std::size_t kSectionHeaderSize = 40;
constexpr std::size_t kImportDescriptorSize = 20;
constexpr std::uint16_t kMagicPe32 = 0x10b;
constexpr std::uint16_t kMagicPe32Plus = 0x20b;
constexpr std::uint16_t kCharacteristicDll = 0x2000;

std::string Hex(std::uint32_t value) {
  char text[16];
  std::snprintf(text, sizeof text, "0x%x", static_cast<unsigned>(value));
  return text;
}

std::string Bytes(std::uint64_t count) {
  return std::to_string(count) + (count == 1 ? " byte" : " bytes");
}

class Reader {
 public:
  Reader(const unsigned char* data, std::size_t size) : data(data), size(size) {}

  bool has(std::size_t offset, std::size_t count) const {
    return offset <= size && count <= size - offset;
  }
  std::uint16_t u16(std::size_t offset) const {
    return static_cast<std::uint16_t>(data[offset] | (data[offset + 1] << 8));
  }
  std::uint32_t u32(std::size_t offset) const {
    return static_cast<std::uint32_t>(data[offset]) |
           (static_cast<std::uint32_t>(data[offset + 1]) << 8) |
           (static_cast<std::uint32_t>(data[offset + 2]) << 16) |
           (static_cast<std::uint32_t>(data[offset + 3]) << 24);
  }
  unsigned char at(std::size_t offset) const { return data[offset]; }
  std::size_t length() const { return size; }

 private:
  const unsigned char* data;
  std::size_t size;
};

struct Section {
  std::uint32_t virtualAddress;
  std::uint32_t virtualSize;
  std::uint32_t rawSize;
  std::uint32_t rawOffset;
};

// Where an address of the loaded image lies in the file; false when nowhere.
bool FileOffset(const std::vector<Section>& sections, std::uint32_t headersSize, std::uint32_t rva,
                std::size_t& offset) {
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

void ReadImports(const Reader& file, const std::vector<Section>& sections,
                 std::uint32_t headersSize, std::uint32_t tableRva, PeImage& image) {
  std::size_t at = 0;
  if (!FileOffset(sections, headersSize, tableRva, at)) {
    image.importProblem = "the import table (at " + Hex(tableRva) + ") lies outside the file";
    return;
  }
  for (std::size_t index = 0;; ++index) {
    if (index == kMaxImports) {
      image.importProblem =
          "the import table has no end within " + std::to_string(kMaxImports) + " entries";
      return;
    }
    const std::size_t entry = at + index * kImportDescriptorSize;
    if (!file.has(entry, kImportDescriptorSize)) {
      image.importProblem = "the import table runs past the end of the file";
      return;
    }
    const std::uint32_t nameRva = file.u32(entry + 12);
    const std::uint32_t thunks = file.u32(entry + 16);
    if (nameRva == 0 && thunks == 0) return;  // the table's closing entry
    std::size_t name = 0;
    if (nameRva == 0 || !FileOffset(sections, headersSize, nameRva, name)) {
      image.importProblem = "import entry " + std::to_string(index + 1) +
                            " names a DLL outside the file (at " + Hex(nameRva) + ")";
      return;
    }
    std::string text;
    while (file.has(name, 1) && file.at(name) != 0 && text.size() <= kMaxNameLength) {
      text.push_back(static_cast<char>(file.at(name)));
      ++name;
    }
    if (!file.has(name, 1) || text.size() > kMaxNameLength) {
      image.importProblem = "the name of import entry " + std::to_string(index + 1) + " has no end";
      return;
    }
    if (text.empty()) {
      image.importProblem = "import entry " + std::to_string(index + 1) + " has an empty name";
      return;
    }
    image.imports.push_back(text);
  }
}

// The zero-ended name at `rva`; false when it lies outside the file or has no end.
bool ReadName(const Reader& file, const std::vector<Section>& sections, std::uint32_t headersSize,
              std::uint32_t rva, std::string& text) {
  std::size_t at = 0;
  if (!FileOffset(sections, headersSize, rva, at)) return false;
  text.clear();
  while (file.has(at, 1) && file.at(at) != 0 && text.size() <= kMaxNameLength) {
    text.push_back(static_cast<char>(file.at(at++)));
  }
  return file.has(at, 1) && text.size() <= kMaxNameLength;
}

void ReadExports(const Reader& file, const std::vector<Section>& sections,
                 std::uint32_t headersSize, std::uint32_t tableRva, PeImage& image) {
  std::size_t table = 0;
  if (!FileOffset(sections, headersSize, tableRva, table) || !file.has(table, 40)) {
    image.exportProblem = "the export table (at " + Hex(tableRva) + ") lies outside the file";
    return;
  }
  const std::uint32_t count = file.u32(table + 24);
  std::size_t names = 0;
  if (count > kMaxImports || !FileOffset(sections, headersSize, file.u32(table + 32), names) ||
      !file.has(names, std::size_t{count} * 4)) {
    image.exportProblem = "the export table's names lie outside the file";
    return;
  }
  for (std::size_t i = 0; i < count; ++i) {
    std::string text;
    if (!ReadName(file, sections, headersSize, file.u32(names + 4 * i), text)) {
      image.exportProblem = "export name " + std::to_string(i + 1) + " lies outside the file";
      return;
    }
    image.exports.push_back(text);
  }
}

}  // namespace

std::string MachineName(std::uint16_t machine) {
  switch (machine) {
    case kMachineI386:
      return "i386";
    case kMachineAmd64:
      return "x86-64";
    case 0xaa64:
      return "ARM64";
    case 0x01c4:
      return "ARM";
    case 0x0200:
      return "IA-64";
    default:
      return "unknown (" + Hex(machine) + ")";
  }
}

const char* FormatName(bool pe32Plus) { return pe32Plus ? "PE32+" : "PE32"; }

PeImage ReadPeImage(const unsigned char* data, std::size_t size) {
  PeImage image;
  const Reader file(data, size);
  if (size == 0) {
    image.problem = "the file is empty";
    return image;
  }
  if (size < 2 || file.at(0) != 'M' || file.at(1) != 'Z') {
    image.problem = "not a Windows DLL: the file does not start with \"MZ\"";
    return image;
  }
  if (size < kDosHeaderSize) {
    image.problem = "truncated: the file ends inside its MS-DOS header (" + Bytes(size) + ")";
    return image;
  }
  const std::uint32_t peOffset = file.u32(0x3c);
  if (!file.has(peOffset, 4)) {
    image.problem = "truncated: the PE header should start at offset " + Hex(peOffset) +
                    ", but the file has " + Bytes(size);
    return image;
  }
  if (file.u32(peOffset) != 0x00004550) {
    image.problem = "not a Windows DLL: no PE signature at offset " + Hex(peOffset) +
                    " (an MS-DOS program or a damaged file)";
    return image;
  }
  const std::size_t coff = static_cast<std::size_t>(peOffset) + 4;
  if (!file.has(coff, kCoffHeaderSize)) {
    image.problem = "truncated: the file ends inside its COFF header (" + Bytes(size) + ")";
    return image;
  }
  image.machine = file.u16(coff);
  const std::uint16_t sectionCount = file.u16(coff + 2);
  const std::uint16_t optionalSize = file.u16(coff + 16);
  image.isDll = (file.u16(coff + 18) & kCharacteristicDll) != 0;

  const std::size_t optional = coff + kCoffHeaderSize;
  if (optionalSize < 2 || !file.has(optional, 2)) {
    image.problem = optionalSize < 2 ? "not a Windows DLL: it has no optional header"
                                     : "truncated: the file ends before its optional header";
    return image;
  }
  const std::uint16_t magic = file.u16(optional);
  if (magic != kMagicPe32 && magic != kMagicPe32Plus) {
    image.problem = "not a Windows DLL: unknown optional header magic " + Hex(magic);
    return image;
  }
  image.pe32Plus = magic == kMagicPe32Plus;
  // Offsets of the fields read below differ by the size of the image base.
  const std::size_t directoryCountAt = image.pe32Plus ? 108 : 92;
  const std::size_t directoriesAt = directoryCountAt + 4;
  if (optionalSize < directoriesAt) {
    image.problem =
        "not a Windows DLL: its optional header is too small (" + Bytes(optionalSize) + ")";
    return image;
  }
  if (!file.has(optional, optionalSize)) {
    image.problem = "truncated: the file ends inside its optional header (" + Bytes(size) + ")";
    return image;
  }
  const std::uint32_t headersSize = file.u32(optional + 60);
  const std::uint32_t directoryCount = file.u32(optional + directoryCountAt);

  const std::size_t sectionTable = optional + optionalSize;
  if (!file.has(sectionTable, static_cast<std::size_t>(sectionCount) * kSectionHeaderSize)) {
    image.problem = "truncated: the file ends inside its section table (" + Bytes(size) + ")";
    return image;
  }
  std::vector<Section> sections;
  for (std::size_t i = 0; i < sectionCount; ++i) {
    const std::size_t s = sectionTable + i * kSectionHeaderSize;
    sections.push_back({file.u32(s + 12), file.u32(s + 8), file.u32(s + 16), file.u32(s + 20)});
  }
  std::uint64_t needed = 0;
  for (const Section& s : sections) {
    if (s.rawSize == 0) continue;
    const std::uint64_t end = std::uint64_t{s.rawOffset} + s.rawSize;
    if (end > needed) needed = end;
  }
  if (needed > size) {
    image.problem =
        "truncated: its sections need " + Bytes(needed) + ", the file has " + Bytes(size);
    return image;
  }

  // The export directory is entry 0, the import directory entry 1; each must lie inside
  // the optional header too.
  if (directoryCount >= 1 && optionalSize >= directoriesAt + 8) {
    const std::uint32_t exportRva = file.u32(optional + directoriesAt);
    if (exportRva != 0) ReadExports(file, sections, headersSize, exportRva, image);
  }
  const std::size_t importEntry = directoriesAt + 8;
  if (directoryCount < 2 || optionalSize < importEntry + 8) return image;
  const std::uint32_t importRva = file.u32(optional + importEntry);
  if (importRva == 0) return image;
  ReadImports(file, sections, headersSize, importRva, image);
  return image;
}

}  // namespace vh::vhsslcheck
