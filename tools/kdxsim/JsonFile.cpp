#include "tools/kdxsim/JsonFile.h"

#include <cstddef>
#include <fstream>
#include <iterator>
#include <set>
#include <sstream>
#include <vector>

namespace kdx::kdxsim
{

namespace
{

// Where the parser is: the line of the last character it read, and of the last one that was not blank. The
// parser reads a number's following character before it reports the number; that character is blank (on a
// later line, perhaps) or a delimiter right after the number, so the last non-blank line is the token's.
struct Position
{
    uint32_t line = 1;
    uint32_t lastRead = 1;
    uint32_t lastToken = 1;
};

// An input iterator over the text that keeps the Position up to date as the parser reads.
class CCountingIterator
{
  public:
    using iterator_category = std::input_iterator_tag;
    using value_type = char;
    using difference_type = std::ptrdiff_t;
    using pointer = const char*;
    using reference = const char&;

    CCountingIterator(const char* p, Position* position) : m_p(p), m_pPosition(position) {}

    reference operator*() const
    {
        m_pPosition->lastRead = m_pPosition->line;
        if (*m_p != ' ' && *m_p != '\t' && *m_p != '\n' && *m_p != '\r')
        {
            m_pPosition->lastToken = m_pPosition->line;
        }
        return *m_p;
    }
    CCountingIterator& operator++()
    {
        if (*m_p == '\n')
        {
            ++m_pPosition->line;
        }
        ++m_p;
        return *this;
    }
    CCountingIterator operator++(int)
    {
        CCountingIterator before = *this;
        ++*this;
        return before;
    }
    bool operator==(const CCountingIterator& other) const { return m_p == other.m_p; }
    bool operator!=(const CCountingIterator& other) const { return m_p != other.m_p; }

  private:
    const char* m_p;
    Position* m_pPosition;
};

// The containers the parser is inside, to know the pointer of each value as it is reported.
struct Frame
{
    JsonPointer pointer;
    bool isArray = false;
    std::string key;  // the object's current key
    size_t count = 0; // the array's elements so far
    std::set<std::string> keys;
};

// Machine and story files nest a few levels; the line table keeps every value's whole path, so a file nested
// thousands deep would take memory by the square of its depth.
constexpr size_t kMaxDepth = 64;

// The detail of a parse error, without the library's prefix and position (the line is reported our way).
std::string ParseProblem(const std::string& what)
{
    // "[json.exception.parse_error.101] parse error at line 1, column 2: problem", or without the position
    // ("[json.exception.out_of_range.406] problem").
    size_t column = what.find("column ");
    size_t colon = column == std::string::npos ? std::string::npos : what.find(": ", column);
    size_t prefixEnd = what.rfind("[json.exception.", 0) == 0 ? what.find("] ") : std::string::npos;
    std::string problem = colon != std::string::npos       ? what.substr(colon + 2)
                          : prefixEnd != std::string::npos ? what.substr(prefixEnd + 2)
                                                           : what;
    return "not valid JSON: " + problem;
}

} // namespace

std::string JsonName(const JsonPointer& at)
{
    if (at.empty())
    {
        return "the file";
    }
    std::string last = at.back();
    bool index = !last.empty() && last.find_first_not_of("0123456789") == std::string::npos;
    if (index)
    {
        return JsonName(at.parent_pointer()) + "[" + last + "]";
    }
    return "\"" + last + "\"";
}

CJsonFile::CJsonFile(std::string_view text, std::string fileName) : m_fileName(std::move(fileName))
{
    Position position;
    std::vector<Frame> frames;
    auto childPointer = [&frames]() -> JsonPointer
    {
        if (frames.empty())
        {
            return JsonPointer();
        }
        Frame& top = frames.back();
        return top.isArray ? top.pointer / top.count++ : top.pointer / top.key;
    };
    auto note = [this](const JsonPointer& at, uint32_t line) { m_lines.emplace(at.to_string(), line); };

    Json::parser_callback_t callback = [&](int, nlohmann::json::parse_event_t event, Json& parsed)
    {
        using Event = nlohmann::json::parse_event_t;
        switch (event)
        {
            case Event::object_start:
            case Event::array_start:
            {
                if (frames.size() == kMaxDepth)
                {
                    throw CInputError(m_fileName, position.lastToken,
                                      "lists and objects nested more than " + std::to_string(kMaxDepth) +
                                          " deep");
                }
                JsonPointer at = childPointer();
                note(at, position.lastToken);
                frames.push_back(Frame{at, event == Event::array_start, {}, 0, {}});
                break;
            }
            case Event::key:
            {
                Frame& top = frames.back();
                top.key = parsed.get<std::string>();
                if (!top.keys.insert(top.key).second)
                {
                    throw CInputError(m_fileName, position.lastToken,
                                      "the key \"" + top.key + "\" appears twice");
                }
                note(top.pointer / top.key, position.lastToken);
                break;
            }
            case Event::value:
                note(childPointer(), position.lastToken);
                break;
            case Event::object_end:
            case Event::array_end:
                frames.pop_back();
                break;
        }
        return true;
    };

    try
    {
        m_root = Json::parse(CCountingIterator(text.data(), &position),
                             CCountingIterator(text.data() + text.size(), &position), callback);
    }
    catch (const nlohmann::json::parse_error& error)
    {
        throw CInputError(m_fileName, position.lastRead, ParseProblem(error.what()));
    }
    catch (const nlohmann::json::out_of_range& error)
    {
        // A number too large for a double ("1e400"): the parser has read the number's following
        // character, so the number stands on the last non-blank line.
        throw CInputError(m_fileName, position.lastToken, ParseProblem(error.what()));
    }
}

std::string ReadInputFile(const std::filesystem::path& file)
{
    std::ifstream in(file, std::ios::binary);
    if (!in || std::filesystem::is_directory(file))
    {
        throw CInputError(file.string(), 0, "cannot be read");
    }
    std::ostringstream bytes;
    bytes << in.rdbuf();
    if (in.bad())
    {
        throw CInputError(file.string(), 0, "cannot be read");
    }
    return bytes.str();
}

uint32_t CJsonFile::Line(const JsonPointer& at) const
{
    auto it = m_lines.find(at.to_string());
    return it == m_lines.end() ? 1 : it->second;
}

void CJsonFile::Fail(const JsonPointer& at, const std::string& problem) const
{
    throw CInputError(m_fileName, Line(at), problem);
}

void CJsonFile::RequireObject(const JsonPointer& at, std::initializer_list<std::string_view> keys) const
{
    const Json& value = At(at);
    if (!value.is_object())
    {
        Fail(at, JsonName(at) + " must be an object, not " + std::string(value.type_name()));
    }
    for (const auto& [key, member] : value.items())
    {
        bool known = false;
        std::string list;
        for (std::string_view allowed : keys)
        {
            known = known || allowed == key;
            list += (list.empty() ? "" : ", ") + std::string(allowed);
        }
        if (!known)
        {
            Fail(at / key, "unknown key \"" + key + "\" in " + JsonName(at) + " (known: " + list + ")");
        }
    }
}

bool CJsonFile::Has(const JsonPointer& object, const std::string& key) const
{
    return At(object).contains(key);
}

const Json& CJsonFile::Require(const JsonPointer& object, const std::string& key) const
{
    if (!Has(object, key))
    {
        Fail(object, JsonName(object) + " lacks \"" + key + "\"");
    }
    return At(object / key);
}

const Json& CJsonFile::RequireArray(const JsonPointer& at) const
{
    const Json& value = At(at);
    if (!value.is_array())
    {
        Fail(at, JsonName(at) + " must be a list, not " + std::string(value.type_name()));
    }
    return value;
}

std::string CJsonFile::String(const JsonPointer& at, bool mayBeEmpty) const
{
    const Json& value = At(at);
    if (!value.is_string())
    {
        Fail(at, JsonName(at) + " must be text, not " + std::string(value.type_name()));
    }
    std::string text = value.get<std::string>();
    if (text.empty() && !mayBeEmpty)
    {
        Fail(at, JsonName(at) + " must not be empty");
    }
    return text;
}

bool CJsonFile::Bool(const JsonPointer& at) const
{
    const Json& value = At(at);
    if (!value.is_boolean())
    {
        Fail(at, JsonName(at) + " must be true or false, not " + std::string(value.type_name()));
    }
    return value.get<bool>();
}

int64_t CJsonFile::Integer(const JsonPointer& at, int64_t min, int64_t max) const
{
    const Json& value = At(at);
    auto range = [&]()
    { return "a whole number from " + std::to_string(min) + " to " + std::to_string(max); };
    if (!value.is_number_integer())
    {
        Fail(at, JsonName(at) + " must be " + range() + ", not " + value.dump());
    }
    // Non-negative numbers come as unsigned, which may not fit a signed one.
    if (value.is_number_unsigned() && value.get<uint64_t>() > static_cast<uint64_t>(max))
    {
        Fail(at, JsonName(at) + " must be " + range() + ", not " + value.dump());
    }
    int64_t number = value.get<int64_t>();
    if (number < min || number > max)
    {
        Fail(at, JsonName(at) + " must be " + range() + ", not " + value.dump());
    }
    return number;
}

} // namespace kdx::kdxsim
