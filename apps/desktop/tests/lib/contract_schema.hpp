/*
 * Loads the command contract from disk once and walks JSON values against its schemas, collecting
 * faults as text instead of stopping the test. A check descends recursively: references and
 * alternatives are resolved first, then type and enum, then object fields and array items. Along
 * the way it records which properties of named definitions turned up. That record grows over every
 * check made on the same object, so the coverage question is worth asking only after the checks.
 */
#pragma once
// The command contract (apps/desktop/contract/commands.json) as the C++ tests read it, and a
// checker for the subset of JSON Schema it is written in: type (one or a list), enum, properties,
// required, additionalProperties, items, anyOf and $ref to a definition.
#include <fstream>
#include <iterator>
#include <set>
#include <string>
#include <vector>

#include "support/json.hpp"

namespace tarvio::test {

class CommandContract {
public:
    // A missing file reads as an empty string, which the parser rejects by throwing, so an object
    // never exists without a parsed contract.
    CommandContract() {
        std::ifstream file(std::string(TARVIO_SOURCE_DIR) + "/contract/commands.json");
        doc_ = Json::parse(std::string(std::istreambuf_iterator<char>(file), {}));
    }

    const Json& doc() const { return doc_; }
    const Json& definitions() const { return doc_.at("definitions"); }
    const Json& commands() const { return doc_.at("commands"); }
    // An unknown command throws here through at(). The reference points into doc_ and is valid
    // only while this object lives.
    const Json& answer_of(const std::string& command) const { return commands().at(command).at("answer"); }
    bool answers_bytes(const std::string& command) const { return answer_of(command).value("format", "") == "bytes"; }
    const Json& host_commands() const { return doc_.at("hostCommands"); }
    const Json& host_answer_of(const std::string& command) const { return host_commands().at(command).at("answer"); }

    // The faults of `value` against `schema`, each as "path: what is wrong"; none when it fits.
    // Each property of a named definition that a value holds is noted in `seen` as "Name.field".
    std::vector<std::string> check(const Json& schema, const Json& value, const std::string& path) {
        std::vector<std::string> faults;
        // The empty name means that properties of an inline schema are not recorded; only
        // following a $ref supplies a definition name.
        check_into(schema, value, path, "", faults);
        return faults;
    }

    // The properties of the definitions that no checked value held, as "Name.field".
    std::vector<std::string> never_seen() const {
        std::vector<std::string> missing;
        for (const auto& [name, definition] : definitions().items()) {
            // Definitions without properties, such as a plain enum, have no fields to cover.
            if (!definition.contains("properties")) continue;
            for (const auto& [field, schema] : definition.at("properties").items())
                if (!seen_.contains(name + "." + field)) missing.push_back(name + "." + field);
        }
        return missing;
    }

private:
    static std::string type_of(const Json& value) {
        if (value.is_null()) return "null";
        if (value.is_boolean()) return "boolean";
        // Must come before the is_number() test, which is true for integers as well.
        if (value.is_number_integer()) return "integer";
        if (value.is_number()) return "number";
        if (value.is_string()) return "string";
        if (value.is_array()) return "array";
        return "object";
    }

    static bool type_allows(const Json& wanted, const std::string& actual) {
        // An integer also satisfies "number", but not the reverse: 3 fits "number", while 3.5 does
        // not fit "integer".
        auto one = [&](const std::string& type) { return type == actual || (type == "number" && actual == "integer"); };
        if (wanted.is_string()) return one(wanted.get<std::string>());
        for (const Json& type : wanted)
            if (one(type.get<std::string>())) return true;
        return false;
    }

    void check_into(const Json& schema, const Json& value, const std::string& path, const std::string& name,
                    std::vector<std::string>& faults) {
        if (schema.contains("$ref")) {
            const std::string ref = schema.at("$ref");
            // Keeps what follows the last slash: "#/definitions/Item" gives "Item". Keywords
            // beside a $ref are not looked at.
            const std::string target = ref.substr(ref.rfind('/') + 1);
            if (!definitions().contains(target)) return faults.push_back(path + ": no definition " + ref);
            return check_into(definitions().at(target), value, path, target, faults);
        }
        if (schema.contains("anyOf")) {
            // The first option without faults settles it. For null against string or null, the
            // first option's fault is dropped once the second fits; if none fits, the faults of
            // all options are reported.
            std::vector<std::string> all;
            for (const Json& option : schema.at("anyOf")) {
                std::vector<std::string> these;
                check_into(option, value, path, name, these);
                if (these.empty()) return;
                all.insert(all.end(), these.begin(), these.end());
            }
            faults.insert(faults.end(), all.begin(), all.end());
            return;
        }
        const std::string actual = type_of(value);
        // A wrong type ends the check of this value, so it yields one fault and no follow-on
        // faults from its contents.
        if (schema.contains("type") && !type_allows(schema.at("type"), actual))
            return faults.push_back(path + ": expected " + schema.at("type").dump() + ", got " + actual);
        if (schema.contains("enum")) {
            bool listed = false;
            for (const Json& allowed : schema.at("enum")) listed = listed || allowed == value;
            if (!listed)
                return faults.push_back(path + ": " + value.dump() + " is not one of " + schema.at("enum").dump());
        }
        if (actual == "object") check_object(schema, value, path, name, faults);
        if (actual == "array" && schema.contains("items")) {
            for (std::size_t i = 0; i < value.size(); ++i)
                check_into(schema.at("items"), value[i], path + "[" + std::to_string(i) + "]", "", faults);
        }
    }

    void check_object(const Json& schema, const Json& value, const std::string& path, const std::string& name,
                      std::vector<std::string>& faults) {
        // Static, so the reference below can bind to an empty object without a copy or a dangling
        // temporary.
        static const Json none = Json::object();
        const Json& properties = schema.contains("properties") ? schema.at("properties") : none;
        for (const Json& key : schema.value("required", Json::array()))
            if (!value.contains(key.get<std::string>())) faults.push_back(path + ": missing field " + key.dump());
        // Without the keyword the object is open and extra fields pass unreported.
        const bool closed = schema.value("additionalProperties", true) == false;
        for (const auto& [key, field] : value.items()) {
            if (properties.contains(key)) {
                // Noted before the field's value is checked, so a field with a faulty value still
                // counts as seen.
                if (!name.empty()) seen_.insert(name + "." + key);
                check_into(properties.at(key), field, path + "." + key, "", faults);
            } else if (closed) {
                faults.push_back(path + ": field \"" + key + "\" is not in the contract");
            }
        }
    }

    Json doc_;
    // Never cleared; entries look like "Item.id", the form never_seen() looks up.
    std::set<std::string> seen_;
};

}  // namespace tarvio::test
