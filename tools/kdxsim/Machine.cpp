/*
 * Reads a machine description from JSON text into a Machine. ParseMachine walks the top-level
 * object and hands each adapter entry to ReadAdapter, which uses ParseMac and MediaType. It
 * rejects a second adapter with the same instance ID or class index, then reads the optional
 * Thunderbolt list, sign-in flag, updater run and registry file. Checks go through CJsonFile,
 * which reports problems at the JSON pointer of the offending value. Errors from the .reg reader
 * are rethrown as CInputError naming the .reg file and its line. LoadMachine reads a file from
 * disk and looks for its registry file in the same folder.
 */
#include "tools/kdxsim/Machine.h"

#include "platform/Text.h"
#include "platform/sim/RegFile.h"
#include "platform/sim/Utf16.h"
#include "tools/kdxsim/JsonFile.h"

#include <cctype>
#include <cwctype>

namespace kdx::kdxsim
{

namespace
{

// A string must be one of the three accepted spellings and maps to the matching sim media type;
// any other string fails, with the accepted spellings in the message. A non-string value is read
// as an integer over the whole unsigned 32-bit range, so a number such as 71 passes through
// unchanged.
uint32_t MediaType(const CJsonFile& file, const JsonPointer& at)
{
    const Json& value = file.At(at);
    if (value.is_string())
    {
        std::string name = value.get<std::string>();
        if (name == "wired")
        {
            return sim::kMediaTypeWired;
        }
        if (name == "wireless")
        {
            return sim::kMediaTypeWireless;
        }
        if (name == "bluetooth")
        {
            return sim::kMediaTypeBluetooth;
        }
        file.Fail(at, JsonName(at) + " must be \"wired\", \"wireless\", \"bluetooth\" or a number, not \"" +
                          name + "\"");
    }
    // The range 0..0xFFFFFFFF given to Integer keeps the cast to uint32_t from losing bits.
    return static_cast<uint32_t>(file.Integer(at, 0, 0xFFFFFFFF));
}

sim::SimAdapterConfig ReadAdapter(const CJsonFile& file, const JsonPointer& at)
{
    // RequireObject names every key the entry may have, and each Require below marks a mandatory
    // one. "present", "enabled" and "cable" are optional; when absent, they keep the
    // default-constructed SimAdapterConfig's values.
    file.RequireObject(at, {"id", "hardware_ids", "name", "mac", "media_type", "class_index", "present",
                            "enabled", "cable"});
    sim::SimAdapterConfig config;
    file.Require(at, "id");
    config.instanceId = sim::Utf8ToWide(file.String(at / "id"));
    file.Require(at, "hardware_ids");
    // An empty "hardware_ids" array is accepted; IDs are kept in the file's order.
    const Json& ids = file.RequireArray(at / "hardware_ids");
    for (size_t i = 0; i < ids.size(); ++i)
    {
        config.hardwareIds.push_back(sim::Utf8ToWide(file.String(at / "hardware_ids" / i)));
    }
    file.Require(at, "name");
    config.name = sim::Utf8ToWide(file.String(at / "name"));
    file.Require(at, "mac");
    std::string mac = file.String(at / "mac");
    // ParseMac upper-cases the digits, so "8c:16:45:11:22:33" is stored as "8C:16:45:11:22:33".
    std::optional<std::wstring> parsed = ParseMac(mac);
    if (!parsed)
    {
        file.Fail(at / "mac", "\"mac\" must be six pairs of hexadecimal digits with colons, as "
                              "\"8C:16:45:11:22:33\", not \"" +
                                  mac + "\"");
    }
    config.permanentMac = *parsed;
    file.Require(at, "media_type");
    config.mediaType = MediaType(file, at / "media_type");
    file.Require(at, "class_index");
    config.classIndex = static_cast<uint32_t>(file.Integer(at / "class_index", 0, 9999));
    if (file.Has(at, "present"))
    {
        config.present = file.Bool(at / "present");
    }
    if (file.Has(at, "enabled"))
    {
        config.enabled = file.Bool(at / "enabled");
    }
    if (file.Has(at, "cable"))
    {
        config.cable = file.Bool(at / "cable");
    }
    return config;
}

} // namespace

// Scans the adapters in file order and returns the first whose ID matches without regard to case,
// or nullptr. ParseMachine calls it before appending a new adapter to find a repeated ID.
const sim::SimAdapterConfig* Machine::FindAdapter(std::wstring_view instanceId) const
{
    for (const sim::SimAdapterConfig& adapter : adapters)
    {
        if (EqualsIgnoreCase(adapter.instanceId, instanceId))
        {
            return &adapter;
        }
    }
    return nullptr;
}

// The text must be exactly 17 characters. Positions 2, 5, 8, 11 and 14 (where i % 3 == 2) must be
// colons, and every other position a hex digit. Each character, colons included, is copied
// upper-cased. Hyphens, missing leading zeros and surrounding spaces are all rejected.
std::optional<std::wstring> ParseMac(std::string_view text)
{
    if (text.size() != 17)
    {
        return std::nullopt;
    }
    std::wstring mac;
    for (size_t i = 0; i < text.size(); ++i)
    {
        // Converting to unsigned char keeps isxdigit and toupper defined for bytes above 127.
        unsigned char c = static_cast<unsigned char>(text[i]);
        bool separator = i % 3 == 2;
        if (separator ? c != ':' : !std::isxdigit(c))
        {
            return std::nullopt;
        }
        mac += static_cast<wchar_t>(std::toupper(c));
    }
    return mac;
}

Machine ParseMachine(std::string_view text, const std::string& fileName, const std::filesystem::path& baseDir)
{
    CJsonFile file(text, fileName);
    const JsonPointer root;
    // Unknown top-level keys are rejected; of the allowed keys, only "adapters" is required.
    file.RequireObject(root, {"adapters", "thunderbolt", "registry", "signed_in", "updater"});

    Machine machine;
    file.Require(root, "adapters");
    const Json& adapters = file.RequireArray(JsonPointer("/adapters"));
    for (size_t i = 0; i < adapters.size(); ++i)
    {
        JsonPointer at = JsonPointer("/adapters") / i;
        sim::SimAdapterConfig config = ReadAdapter(file, at);
        // Each adapter is compared only with those already accepted, so the error points at the
        // later of two entries.
        if (machine.FindAdapter(config.instanceId) != nullptr)
        {
            file.Fail(at / "id",
                      "a second adapter with the ID \"" + sim::WideToUtf8(config.instanceId) + "\"");
        }
        // Class indexes must also be unique; they are compared as plain numbers.
        for (const sim::SimAdapterConfig& other : machine.adapters)
        {
            if (other.classIndex == config.classIndex)
            {
                file.Fail(at / "class_index",
                          "a second adapter with the class index " + std::to_string(config.classIndex));
            }
        }
        machine.adapters.push_back(std::move(config));
    }

    if (file.Has(root, "thunderbolt"))
    {
        const Json& devices = file.RequireArray(JsonPointer("/thunderbolt"));
        // The optional is engaged even for an empty array, so "thunderbolt": [] still means the
        // software is installed.
        machine.thunderbolt.emplace();
        for (size_t i = 0; i < devices.size(); ++i)
        {
            JsonPointer at = JsonPointer("/thunderbolt") / i;
            file.RequireObject(at, {"vendor", "model"});
            file.Require(at, "vendor");
            file.Require(at, "model");
            machine.thunderbolt->push_back(
                {sim::Utf8ToWide(file.String(at / "vendor")), sim::Utf8ToWide(file.String(at / "model"))});
        }
    }

    if (file.Has(root, "signed_in"))
    {
        machine.signedIn = file.Bool(JsonPointer("/signed_in"));
    }
    if (file.Has(root, "updater"))
    {
        const JsonPointer at("/updater");
        file.RequireObject(at, {"exit_code", "duration_ms"});
        if (file.Has(at, "exit_code"))
        {
            machine.updater.exitCode = static_cast<uint32_t>(file.Integer(at / "exit_code", 0, 0xFFFFFFFF));
        }
        if (file.Has(at, "duration_ms"))
        {
            // A duration is limited to 0..1000000000 ms.
            machine.updater.durationMs = file.Integer(at / "duration_ms", 0, 1000000000);
        }
    }

    if (file.Has(root, "registry"))
    {
        // The name is taken relative to baseDir; by std::filesystem's operator/, an absolute name
        // replaces baseDir entirely.
        std::filesystem::path regFile = baseDir / file.String(JsonPointer("/registry"));
        // Checking the file here gives an error that points at the "registry" key rather than an
        // error from the .reg reader.
        if (!std::filesystem::is_regular_file(regFile))
        {
            file.Fail(JsonPointer("/registry"), "no registry file " + regFile.string());
        }
        try
        {
            machine.registry = sim::ReadRegFile(regFile);
        }
        catch (const sim::CRegFileError& error)
        {
            // Passes the .reg file's own name and line through, so the message locates the problem
            // in that file rather than in the JSON.
            throw CInputError(error.File().string(), error.Line(), error.Problem());
        }
    }
    return machine;
}

Machine LoadMachine(const std::filesystem::path& file)
{
    // For a bare file name, parent_path is empty, so a registry file is looked up relative to the
    // working directory.
    return ParseMachine(ReadInputFile(file), file.string(), file.parent_path());
}

} // namespace kdx::kdxsim
