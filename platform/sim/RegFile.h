// The simulated registry on disk, in the .reg text format: "Windows Registry Editor Version 5.00", then one
// "[HKEY_LOCAL_MACHINE\\path]" section per key with its values ("name"="text", dword:, hex:, hex(N):, @ for
// the default value). String data (REG_SZ, REG_EXPAND_SZ, REG_MULTI_SZ) is UTF-16LE in hex(N) data, as the
// system writes it, and wchar_t in memory.
//
// Written: UTF-8 without byte order mark, LF line ends, sections in tree order (every key, so empty keys
// last; the root only when it has values), values in their order, hex data wrapped as the system wraps it.
// The same tree always gives the same bytes. REG_SZ is written as "text" only when that reads back byte for
// byte (one terminator, no NUL inside, whole characters); otherwise as hex(1). Names and "text" escape \\,
// \", and line breaks as \n and \r (which the system's own files never contain unescaped).
//
// Read: the same, and also UTF-8 with a byte order mark, UTF-16LE with one (as the system's editor saves),
// CRLF line ends, comments (lines starting with ';'), "[-key]" (deletes the key and everything under it) and
// "name"=- (deletes the value), later lines applying to what earlier lines built. A key path more than 512
// keys below HKEY_LOCAL_MACHINE, deeper than the system's registry goes, is refused. A string value's
// trailing odd byte in hex(N) data, which no whole UTF-16 unit holds, is dropped.
//
// Problems are reported by throwing CRegFileError, which names the file, the line (0 when the problem is not
// on a line: the file cannot be read or written) and the problem.
#pragma once

#include "platform/sim/RegTree.h"

#include <cstdint>
#include <filesystem>
#include <stdexcept>
#include <string>
#include <string_view>

namespace kdx::sim
{

class CRegFileError : public std::runtime_error
{
  public:
    CRegFileError(std::filesystem::path file, uint32_t line, std::string problem);

    const std::filesystem::path& File() const { return m_file; }
    uint32_t Line() const { return m_line; }
    const std::string& Problem() const { return m_problem; }

  private:
    std::filesystem::path m_file;
    uint32_t m_line;
    std::string m_problem;
};

// The file's text for the tree under HKEY_LOCAL_MACHINE (the root's own name is not written).
std::string FormatRegFile(const RegTreeKey& root);
// Parses a file's bytes into the tree under HKEY_LOCAL_MACHINE; fileName only names the file in errors.
RegTreeKey ParseRegFile(std::string_view bytes, const std::filesystem::path& fileName);

RegTreeKey ReadRegFile(const std::filesystem::path& file);
// Atomic: the file is replaced whole or left as it was.
void WriteRegFile(const std::filesystem::path& file, const RegTreeKey& root);

} // namespace kdx::sim
