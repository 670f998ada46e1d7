// The check tool's reader of PE headers on images built here byte by byte: sound
// ones of both formats, and damaged ones, each of which must give a plain problem
// text. Every read the reader makes is checked against the end of the bytes, which
// the native build's AddressSanitizer holds it to.
#include <gtest/gtest.h>

#include <cstdint>
#include <string>
#include <vector>

#include "tools/vhsslcheck/module/PeImage.h"

namespace {

using vh::vhsslcheck::kMachineAmd64;
using vh::vhsslcheck::kMachineI386;
using vh::vhsslcheck::MachineName;
using vh::vhsslcheck::PeImage;
using vh::vhsslcheck::ReadPeImage;

using Bytes = std::vector<unsigned char>;

void Put16(Bytes& b, std::size_t at, std::uint32_t v) {
  b[at] = static_cast<unsigned char>(v);
  b[at + 1] = static_cast<unsigned char>(v >> 8);
}
void Put32(Bytes& b, std::size_t at, std::uint32_t v) {
  Put16(b, at, v & 0xffff);
  Put16(b, at + 2, v >> 16);
}

// Where the builder puts things, for the cases that damage them.
constexpr std::size_t kPeAt = 0x80;
constexpr std::size_t kCoffAt = kPeAt + 4;
constexpr std::size_t kOptionalAt = kCoffAt + 20;
constexpr std::uint32_t kSectionRva = 0x1000;
constexpr std::size_t kSectionFileAt = 0x200;
constexpr std::size_t kSectionSize = 0x200;

struct Layout {
  bool pe32Plus = false;
  std::uint16_t machine = kMachineI386;
  bool dll = true;
  std::vector<std::string> imports = {"KERNEL32.dll", "vhssldep.dll"};
  std::size_t optionalSize = 0;  // 0: the size a linker writes, with all 16 directories
  std::uint32_t directoryCount = 16;
};

std::size_t OptionalSize(bool pe32Plus) { return pe32Plus ? 240 : 224; }
std::size_t OptionalSize(const Layout& l) {
  return l.optionalSize != 0 ? l.optionalSize : OptionalSize(l.pe32Plus);
}
std::size_t ImportEntryAt(bool pe32Plus) { return kOptionalAt + (pe32Plus ? 120 : 104); }
std::size_t SectionTableAt(bool pe32Plus) { return kOptionalAt + OptionalSize(pe32Plus); }

// An image with one section holding the import table and the names it points to.
Bytes Build(const Layout& l) {
  Bytes b(kSectionFileAt + kSectionSize, 0);
  b[0] = 'M';
  b[1] = 'Z';
  Put32(b, 0x3c, kPeAt);
  Put32(b, kPeAt, 0x00004550);
  Put16(b, kCoffAt, l.machine);
  Put16(b, kCoffAt + 2, 1);
  const std::size_t optionalSize = OptionalSize(l);
  Put16(b, kCoffAt + 16, static_cast<std::uint32_t>(optionalSize));
  Put16(b, kCoffAt + 18, l.dll ? 0x2102 : 0x0102);
  Put16(b, kOptionalAt, l.pe32Plus ? 0x20b : 0x10b);
  Put32(b, kOptionalAt + 60, static_cast<std::uint32_t>(kSectionFileAt));  // SizeOfHeaders
  // The directory count and the import table's entry, each only where the optional
  // header holds it: past its end the section table begins.
  const std::size_t countAt = kOptionalAt + (l.pe32Plus ? 108 : 92);
  if (countAt + 4 <= kOptionalAt + optionalSize) Put32(b, countAt, l.directoryCount);
  if (ImportEntryAt(l.pe32Plus) + 8 <= kOptionalAt + optionalSize) {
    Put32(b, ImportEntryAt(l.pe32Plus), kSectionRva);
    Put32(b, ImportEntryAt(l.pe32Plus) + 4, 0x100);
  }

  const std::size_t section = kOptionalAt + optionalSize;
  std::copy_n(".idata", 6, b.begin() + static_cast<std::ptrdiff_t>(section));
  Put32(b, section + 8, kSectionSize);   // VirtualSize
  Put32(b, section + 12, kSectionRva);   // VirtualAddress
  Put32(b, section + 16, kSectionSize);  // SizeOfRawData
  Put32(b, section + 20, static_cast<std::uint32_t>(kSectionFileAt));

  // Descriptors, a closing zero entry, then the names.
  std::size_t name = kSectionFileAt + (l.imports.size() + 1) * 20;
  for (std::size_t i = 0; i < l.imports.size(); ++i) {
    const std::size_t entry = kSectionFileAt + i * 20;
    Put32(b, entry + 12, static_cast<std::uint32_t>(kSectionRva + (name - kSectionFileAt)));
    Put32(b, entry + 16, kSectionRva + 0x1f0);
    std::copy(l.imports[i].begin(), l.imports[i].end(),
              b.begin() + static_cast<std::ptrdiff_t>(name));
    name += l.imports[i].size() + 1;
  }
  return b;
}

PeImage Read(const Bytes& b) { return ReadPeImage(b.data(), b.size()); }

TEST(PeImage, SoundImagesOfBothFormats) {
  for (const bool pe32Plus : {false, true}) {
    Layout l;
    l.pe32Plus = pe32Plus;
    l.machine = pe32Plus ? kMachineAmd64 : kMachineI386;
    const PeImage image = Read(Build(l));
    SCOPED_TRACE(pe32Plus ? "PE32+" : "PE32");
    EXPECT_EQ(image.problem, "");
    EXPECT_TRUE(image.valid());
    EXPECT_EQ(image.machine, l.machine);
    EXPECT_EQ(image.pe32Plus, pe32Plus);
    EXPECT_TRUE(image.isDll);
    EXPECT_EQ(image.imports, l.imports);
    EXPECT_EQ(image.importProblem, "");
  }
}

TEST(PeImage, AProgramAndAnImageWithoutImports) {
  Layout program;
  program.dll = false;
  EXPECT_FALSE(Read(Build(program)).isDll);

  Layout none;
  none.imports.clear();
  const PeImage image = Read(Build(none));
  EXPECT_TRUE(image.valid());
  EXPECT_TRUE(image.imports.empty());
  EXPECT_EQ(image.importProblem, "");
}

// The optional header's size and the directory count decide which data directories
// there are: the smallest header of each format holds no directory at all, and a
// directory is read only when it ends within both.
TEST(PeImage, DataDirectoriesWithinTheOptionalHeaderAndItsCount) {
  struct Case {
    const char* name;
    std::size_t pe32Size;  // the optional header's size for PE32; PE32+ has 16 bytes more
    std::uint32_t directoryCount;
    const char* problem;  // "": the headers are sound
    bool importsRead;
  } const cases[] = {
      {"the smallest optional header", 96, 16, "", false},
      {"one byte smaller", 95, 16, "not a Windows DLL: its optional header is too small (", false},
      {"the import directory ends where the header does", 112, 16, "", true},
      {"the import directory one byte past the header's end", 111, 16, "", false},
      {"two directories counted", 224, 2, "", true},
      {"only the export directory counted", 224, 1, "", false},
      {"no directory counted", 224, 0, "", false},
  };
  for (const bool pe32Plus : {false, true}) {
    for (const Case& c : cases) {
      Layout l;
      l.pe32Plus = pe32Plus;
      l.optionalSize = c.pe32Size + (pe32Plus ? 16 : 0);
      l.directoryCount = c.directoryCount;
      SCOPED_TRACE(std::string(pe32Plus ? "PE32+, " : "PE32, ") + c.name + ", " +
                   std::to_string(l.optionalSize) + " bytes");
      const PeImage image = Read(Build(l));
      EXPECT_EQ(image.problem.rfind(c.problem, 0), 0u) << image.problem;
      if (*c.problem != 0) {
        EXPECT_NE(image.problem.find("(" + std::to_string(l.optionalSize) + " bytes)"),
                  std::string::npos)
            << image.problem;
        continue;
      }
      EXPECT_EQ(image.problem, "");
      EXPECT_EQ(image.pe32Plus, pe32Plus);
      EXPECT_EQ(image.imports, c.importsRead ? l.imports : std::vector<std::string>());
      EXPECT_EQ(image.importProblem, "");
    }
  }
}

TEST(PeImage, MachineNames) {
  EXPECT_EQ(MachineName(kMachineI386), "i386");
  EXPECT_EQ(MachineName(kMachineAmd64), "x86-64");
  EXPECT_EQ(MachineName(0xaa64), "ARM64");
  EXPECT_EQ(MachineName(0x1234), "unknown (0x1234)");
}

struct Damage {
  const char* name;
  void (*apply)(Bytes&);
  const char* problem;        // the start of PeImage::problem; null: the headers are sound
  const char* importProblem;  // the start of importProblem, when the headers are sound
};

void PrintTo(const Damage& d, std::ostream* out) { *out << d.name; }

const Damage kDamages[] = {
    {"Empty", [](Bytes& b) { b.clear(); }, "the file is empty", nullptr},
    {"Text",
     [](Bytes& b) {
       b.assign({'h', 'e', 'l', 'l', 'o', '\n'});
     },
     "not a Windows DLL: the file does not start with \"MZ\"", nullptr},
    {"OneByte", [](Bytes& b) { b.resize(1); }, "not a Windows DLL: the file does not start",
     nullptr},
    {"MzOnly", [](Bytes& b) { b.resize(2); }, "truncated: the file ends inside its MS-DOS header",
     nullptr},
    // Each header cut one byte short of its end.
    {"OneByteShortOfTheMsDosHeader", [](Bytes& b) { b.resize(63); },
     "truncated: the file ends inside its MS-DOS header (63 bytes)", nullptr},
    {"OneByteShortOfThePeSignature", [](Bytes& b) { b.resize(kPeAt + 3); },
     "truncated: the PE header should start at offset 0x80, but the file has 131 bytes", nullptr},
    {"OneByteShortOfTheCoffHeader", [](Bytes& b) { b.resize(kCoffAt + 19); },
     "truncated: the file ends inside its COFF header (151 bytes)", nullptr},
    {"OneByteShortOfTheOptionalMagic", [](Bytes& b) { b.resize(kOptionalAt + 1); },
     "truncated: the file ends before its optional header", nullptr},
    {"OneByteShortOfTheOptionalHeader", [](Bytes& b) { b.resize(kOptionalAt + 223); },
     "truncated: the file ends inside its optional header", nullptr},
    {"OneByteShortOfTheSectionTable", [](Bytes& b) { b.resize(SectionTableAt(false) + 39); },
     "truncated: the file ends inside its section table", nullptr},
    {"PeOffsetPastTheEnd", [](Bytes& b) { Put32(b, 0x3c, 0x10000); },
     "truncated: the PE header should start at offset 0x10000, but the file has 1024 bytes",
     nullptr},
    {"PeOffsetAtTheTopOfTheRange", [](Bytes& b) { Put32(b, 0x3c, 0xfffffffe); },
     "truncated: the PE header should start at offset 0xfffffffe", nullptr},
    {"NoPeSignature", [](Bytes& b) { b[kPeAt] = 'N'; },
     "not a Windows DLL: no PE signature at offset 0x80", nullptr},
    {"EndsInCoffHeader", [](Bytes& b) { b.resize(kCoffAt + 10); },
     "truncated: the file ends inside its COFF header", nullptr},
    {"NoOptionalHeader", [](Bytes& b) { Put16(b, kCoffAt + 16, 0); },
     "not a Windows DLL: it has no optional header", nullptr},
    {"OptionalHeaderOfOneByte", [](Bytes& b) { Put16(b, kCoffAt + 16, 1); },
     "not a Windows DLL: it has no optional header", nullptr},
    {"UnknownMagic", [](Bytes& b) { Put16(b, kOptionalAt, 0x107); },
     "not a Windows DLL: unknown optional header magic 0x107", nullptr},
    {"OptionalHeaderTooSmall", [](Bytes& b) { Put16(b, kCoffAt + 16, 40); },
     "not a Windows DLL: its optional header is too small (40 bytes)", nullptr},
    {"EndsInOptionalHeader", [](Bytes& b) { b.resize(kOptionalAt + 100); },
     "truncated: the file ends inside its optional header", nullptr},
    {"SectionTablePastTheEnd", [](Bytes& b) { Put16(b, kCoffAt + 2, 0xffff); },
     "truncated: the file ends inside its section table", nullptr},
    {"SectionDataPastTheEnd", [](Bytes& b) { b.resize(kSectionFileAt + 16); },
     "truncated: its sections need 1024 bytes, the file has 528 bytes", nullptr},
    {"SectionAtTheTopOfTheRange",
     [](Bytes& b) {
       Put32(b, SectionTableAt(false) + 16, 0xffffffff);
       Put32(b, SectionTableAt(false) + 20, 0xffffffff);
     },
     "truncated: its sections need 8589934590 bytes", nullptr},
    {"ImportTableOutsideEverySection", [](Bytes& b) { Put32(b, ImportEntryAt(false), 0x9000); },
     nullptr, "the import table (at 0x9000) lies outside the file"},
    {"ImportTableInTheZeroFilledTail",
     [](Bytes& b) {
       Put32(b, SectionTableAt(false) + 8, 0x4000);  // VirtualSize beyond the raw data
       Put32(b, ImportEntryAt(false), kSectionRva + 0x300);
     },
     nullptr, "the import table (at 0x1300) lies outside the file"},
    // The headers end where the section's address does not begin: nothing lies there.
    {"ImportTableWhereTheHeadersEnd",
     [](Bytes& b) { Put32(b, ImportEntryAt(false), static_cast<std::uint32_t>(kSectionFileAt)); },
     nullptr, "the import table (at 0x200) lies outside the file"},
    {"ImportNameOutsideTheFile", [](Bytes& b) { Put32(b, kSectionFileAt + 12, 0x7000); }, nullptr,
     "import entry 1 names a DLL outside the file (at 0x7000)"},
    {"ImportNameWithoutEnd",
     [](Bytes& b) {
       // The second name runs to the end of the file with no zero.
       const std::size_t name = kSectionFileAt + 0x100;
       Put32(b, kSectionFileAt + 20 + 12, kSectionRva + 0x100);
       for (std::size_t i = name; i < b.size(); ++i) b[i] = 'a';
     },
     nullptr, "the name of import entry 2 has no end"},
    {"ImportTableWithoutClosingEntry",
     [](Bytes& b) {
       // A section of 5000 entries, none of them the closing one, all naming one DLL.
       const std::uint32_t size = 5000 * 20 + 8;
       b.resize(kSectionFileAt + size);
       Put32(b, SectionTableAt(false) + 8, size);
       Put32(b, SectionTableAt(false) + 16, size);
       const std::size_t name = kSectionFileAt + std::size_t{5000} * 20;
       std::copy_n("x.dll", 6, b.begin() + static_cast<std::ptrdiff_t>(name));
       for (std::size_t e = kSectionFileAt; e < name; e += 20) {
         Put32(b, e + 12, static_cast<std::uint32_t>(kSectionRva + (name - kSectionFileAt)));
         Put32(b, e + 16, 1);
       }
     },
     nullptr, "the import table has no end within 4096 entries"},
    {"ImportTableInHeadersRunsOffTheEnd",
     [](Bytes& b) {
       b.resize(kSectionFileAt);
       Put32(b, SectionTableAt(false) + 16, 0);  // the section has no data in the file
       Put32(b, ImportEntryAt(false), kSectionFileAt - 8);
       for (std::size_t i = kSectionFileAt - 8; i < b.size(); ++i) b[i] = 1;
     },
     nullptr, "the import table runs past the end of the file"},
    {"EmptyImportName",
     [](Bytes& b) {
       b[kSectionFileAt + std::size_t{3} * 20] = 0;
     },  // the first name's first character
     nullptr, "import entry 1 has an empty name"},
};

class PeImageDamage : public ::testing::TestWithParam<Damage> {};

TEST_P(PeImageDamage, GivesAPlainProblem) {
  const Damage& d = GetParam();
  Bytes b = Build(Layout());
  d.apply(b);
  const PeImage image = Read(b);
  if (d.problem != nullptr) {
    EXPECT_EQ(image.problem.rfind(d.problem, 0), 0u) << image.problem;
    EXPECT_FALSE(image.valid());
  } else {
    EXPECT_EQ(image.problem, "");
    EXPECT_EQ(image.importProblem.rfind(d.importProblem, 0), 0u) << image.importProblem;
  }
}

INSTANTIATE_TEST_SUITE_P(Cases, PeImageDamage, ::testing::ValuesIn(kDamages),
                         [](const auto& info) { return std::string(info.param.name); });

// An image that also exports `names`: the export directory (entry 0 of the data
// directories) at 0x100 in the section, the array of the names' addresses after it,
// then the names; `damage` changes it before it is read.
PeImage WithExports(const std::vector<std::string>& names, void (*damage)(Bytes&) = nullptr) {
  Bytes b = Build(Layout());
  const std::size_t table = kSectionFileAt + 0x100;
  const std::size_t addresses = table + 40;
  Put32(b, ImportEntryAt(false) - 8, kSectionRva + 0x100);
  Put32(b, table + 24, static_cast<std::uint32_t>(names.size()));
  Put32(b, table + 32, static_cast<std::uint32_t>(kSectionRva + (addresses - kSectionFileAt)));
  std::size_t name = addresses + 4 * names.size();
  for (std::size_t i = 0; i < names.size(); ++i) {
    Put32(b, addresses + 4 * i, static_cast<std::uint32_t>(kSectionRva + (name - kSectionFileAt)));
    std::copy(names[i].begin(), names[i].end(), b.begin() + static_cast<std::ptrdiff_t>(name));
    name += names[i].size() + 1;
  }
  if (damage != nullptr) damage(b);
  return Read(b);
}

TEST(PeImage, ReadsTheExportedNames) {
  const std::vector<std::string> names = {"maVhSslInitModuleInit", "VHSSLINIT_Init"};
  const PeImage image = WithExports(names);
  EXPECT_TRUE(image.valid()) << image.problem;
  EXPECT_EQ(image.exports, names);
  EXPECT_EQ(image.exportProblem, "");
  EXPECT_EQ(image.imports, Layout().imports);  // the import table is read all the same

  const PeImage none = Read(Build(Layout()));
  EXPECT_TRUE(none.exports.empty());
  EXPECT_EQ(none.exportProblem, "");
}

TEST(PeImage, ADamagedExportTableGivesAPlainProblem) {
  struct Case {
    const char* name;
    void (*damage)(Bytes&);
    const char* exportProblem;
    std::size_t exportsKept;  // the names read before the damage
  } const cases[] = {
      {"the table outside every section",
       [](Bytes& b) { Put32(b, ImportEntryAt(false) - 8, 0x9000); },
       "the export table (at 0x9000) lies outside the file", 0},
      {"the table runs past the end of the file",
       [](Bytes& b) { Put32(b, ImportEntryAt(false) - 8, kSectionRva + kSectionSize - 20); },
       "the export table (at 0x11ec) lies outside the file", 0},
      {"the names' addresses outside the file",
       [](Bytes& b) { Put32(b, kSectionFileAt + 0x100 + 32, 0x9000); },
       "the export table's names lie outside the file", 0},
      {"more names than any DLL has", [](Bytes& b) { Put32(b, kSectionFileAt + 0x100 + 24, 5000); },
       "the export table's names lie outside the file", 0},
      {"the second name outside the file",
       [](Bytes& b) { Put32(b, kSectionFileAt + 0x100 + 40 + 4, 0x9000); },
       "export name 2 lies outside the file", 1},
      {"the second name without an end",
       [](Bytes& b) {
         Put32(b, kSectionFileAt + 0x100 + 40 + 4, kSectionRva + 0x1f8);
         for (std::size_t i = kSectionFileAt + 0x1f8; i < b.size(); ++i) b[i] = 'a';
       },
       "export name 2 lies outside the file", 1},
  };
  for (const Case& c : cases) {
    SCOPED_TRACE(c.name);
    const PeImage image = WithExports({"maVhSslInitModuleInit", "VHSSLINIT_Init"}, c.damage);
    EXPECT_TRUE(image.valid()) << image.problem;
    EXPECT_EQ(image.exportProblem, c.exportProblem);
    EXPECT_EQ(image.exports.size(), c.exportsKept);
  }
}

// The image cut right after its last import name's zero, so that the zero is the
// file's last byte and the section's data ends there too; then `fileShort` bytes
// fewer in the file and `sectionShort` fewer in the section's data.
Bytes EndingOnItsLastImportName(std::size_t fileShort, std::size_t sectionShort) {
  const Layout l;
  Bytes b = Build(l);
  std::size_t end = kSectionFileAt + (l.imports.size() + 1) * 20;
  for (const std::string& name : l.imports) end += name.size() + 1;
  b.resize(end - fileShort);
  Put32(b, SectionTableAt(false) + 16,
        static_cast<std::uint32_t>(end - kSectionFileAt - sectionShort));
  return b;
}

TEST(PeImage, ReadsUpToTheLastByteOfTheFileAndNoFurther) {
  const std::vector<std::string> both = Layout().imports;
  const std::vector<std::string> first(both.begin(), both.begin() + 1);
  struct Case {
    const char* name;
    Bytes bytes;
    const char* problem;
    const char* importProblem;
    std::vector<std::string> imports;
  } const cases[] = {
      {"the last name's zero is the last byte", EndingOnItsLastImportName(0, 0), "", "", both},
      {"one byte less of the file",
       EndingOnItsLastImportName(1, 0),
       "truncated: its sections need 598 bytes, the file has 597 bytes",
       "",
       {}},
      {"one byte less of the file and of the section", EndingOnItsLastImportName(1, 1), "",
       "the name of import entry 2 has no end", first},
  };
  for (const Case& c : cases) {
    SCOPED_TRACE(std::string(c.name) + ", " + std::to_string(c.bytes.size()) + " bytes");
    const PeImage image = Read(c.bytes);
    EXPECT_EQ(image.problem, c.problem);
    EXPECT_EQ(image.importProblem, c.importProblem);
    EXPECT_EQ(image.imports, c.imports);
  }
}

// Cut at every length, an image never reads as sound: some part it needs is missing.
TEST(PeImage, EveryTruncationIsAProblem) {
  for (const bool pe32Plus : {false, true}) {
    Layout l;
    l.pe32Plus = pe32Plus;
    const Bytes whole = Build(l);
    for (std::size_t length = 0; length < whole.size(); ++length) {
      const Bytes cut(whole.begin(), whole.begin() + static_cast<std::ptrdiff_t>(length));
      const PeImage image = Read(cut);
      ASSERT_FALSE(image.valid()) << length << " bytes";
      ASSERT_NE(image.problem, "") << length << " bytes";
    }
  }
}

}  // namespace
