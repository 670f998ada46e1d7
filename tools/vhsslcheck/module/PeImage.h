// What the headers of a Windows executable file say: its machine, its kind, the DLLs
// it imports and the names it exports. Reads only the bytes it is given, each read checked against
// their end, so a damaged or foreign file gives a plain problem text, never a crash.
#pragma once

#include <cstddef>
#include <cstdint>
#include <string>
#include <vector>

namespace vh::vhsslcheck {

inline constexpr std::uint16_t kMachineI386 = 0x014c;
inline constexpr std::uint16_t kMachineAmd64 = 0x8664;

struct PeImage {
  // Empty when the headers could be read; otherwise why the file is no usable
  // Windows executable ("not a Windows DLL: ...", "truncated: ...").
  std::string problem;
  std::uint16_t machine = 0;
  bool pe32Plus = false;  // the optional header is PE32+ (64-bit)
  bool isDll = false;
  // The DLLs named by the import table, in table order, as the file spells them.
  std::vector<std::string> imports;
  // Empty when the import table could be read in full; otherwise what is wrong with
  // it (the imports listed before the damage are kept).
  std::string importProblem;
  // The names the export table lists; exportProblem as importProblem, for that table.
  std::vector<std::string> exports;
  std::string exportProblem;

  bool valid() const { return problem.empty(); }
};

PeImage ReadPeImage(const unsigned char* data, std::size_t size);

// "i386", "x86-64", "ARM64", ... or "unknown (0x1234)".
std::string MachineName(std::uint16_t machine);
// "PE32" or "PE32+".
const char* FormatName(bool pe32Plus);

}  // namespace vh::vhsslcheck
