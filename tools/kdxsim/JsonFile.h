// A JSON input file: the parsed document, and the line on which each key and value stands, so that a problem
// found while reading it names its place. The typed getters check the value's type and range and report a
// mismatch as a CInputError at that value's line.
#pragma once

#include "tools/kdxsim/InputError.h"

#include <nlohmann/json.hpp>

#include <cstdint>
#include <filesystem>
#include <initializer_list>
#include <map>
#include <optional>
#include <string>
#include <string_view>

namespace kdx::kdxsim
{

using Json = nlohmann::json;
using JsonPointer = nlohmann::json::json_pointer;

class CJsonFile
{
  public:
    // Text that is not JSON, or an object with the same key twice, throws CInputError; fileName names the
    // file in errors.
    CJsonFile(std::string_view text, std::string fileName);
    const std::string& FileName() const { return m_fileName; }
    const Json& At(const JsonPointer& at) const { return m_root.at(at); }
    // The line of the value (of its key, in an object); 1 for the root.
    uint32_t Line(const JsonPointer& at) const;
    [[noreturn]] void Fail(const JsonPointer& at, const std::string& problem) const;

    // The value must be an object whose keys are all in the list.
    void RequireObject(const JsonPointer& at, std::initializer_list<std::string_view> keys) const;
    bool Has(const JsonPointer& object, const std::string& key) const;
    // The key must be there.
    const Json& Require(const JsonPointer& object, const std::string& key) const;
    const Json& RequireArray(const JsonPointer& at) const;
    std::string String(const JsonPointer& at, bool mayBeEmpty = false) const;
    bool Bool(const JsonPointer& at) const;
    int64_t Integer(const JsonPointer& at, int64_t min, int64_t max) const;

  private:
    std::string m_fileName;
    Json m_root;
    std::map<std::string, uint32_t> m_lines; // by JSON pointer text
};

// The bytes of an input file; one that cannot be read throws CInputError (line 0).
std::string ReadInputFile(const std::filesystem::path& file);

// How a value is named in messages: "at", "steps[3]".
std::string JsonName(const JsonPointer& at);

} // namespace kdx::kdxsim
