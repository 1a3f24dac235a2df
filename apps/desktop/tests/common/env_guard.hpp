#pragma once
// Environment variables changed for one test and put back as they were when it ends.
#include <stdlib.h>

#include <optional>
#include <string>
#include <utility>
#include <vector>

namespace tarvio::test {

class EnvGuard {
public:
    EnvGuard() = default;
    EnvGuard(const std::string& name, std::optional<std::string> value) { set(name, std::move(value)); }
    EnvGuard(const std::string& name, const char* value) { set(name, value); }
    ~EnvGuard() {
        for (auto it = saved_.rbegin(); it != saved_.rend(); ++it) apply(it->first, it->second);
    }
    EnvGuard(const EnvGuard&) = delete;
    EnvGuard& operator=(const EnvGuard&) = delete;

    // Sets the variable; none unsets it.
    void set(const std::string& name, const std::optional<std::string>& value) {
        keep(name);
        apply(name, value);
    }
    // A null pointer unsets the variable.
    void set(const std::string& name, const char* value) {
        set(name, value ? std::optional<std::string>(value) : std::nullopt);
    }
    // Remembers the variable's present value, to be put back at the end, without changing it.
    void keep(const std::string& name) {
        for (const auto& entry : saved_) {
            if (entry.first == name) return;
        }
        const char* old = ::getenv(name.c_str());
        saved_.emplace_back(name, old ? std::optional<std::string>(old) : std::nullopt);
    }

private:
    static void apply(const std::string& name, const std::optional<std::string>& value) {
        if (value) ::setenv(name.c_str(), value->c_str(), 1);
        else ::unsetenv(name.c_str());
    }

    std::vector<std::pair<std::string, std::optional<std::string>>> saved_;
};

}  // namespace tarvio::test
