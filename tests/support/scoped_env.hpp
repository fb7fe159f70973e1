#pragma once
// One environment variable set (or removed) for a scope: the value it had before, or its absence,
// comes back when the scope ends. POSIX only, like the tests that point the program's folders
// elsewhere through the environment.

#include <cstdlib>
#include <map>
#include <memory>
#include <optional>
#include <stdexcept>
#include <string>
#include <vector>

namespace hub::test {

class ScopedEnv {
public:
    // Sets name to value, or removes it when value is nothing.
    ScopedEnv(std::string name, const std::optional<std::string>& value) : m_name(std::move(name)) {
        if (const char* old = std::getenv(m_name.c_str())) {
            m_old = old;
        }
        set(value);
    }
    ~ScopedEnv() { apply(m_old); }
    ScopedEnv(const ScopedEnv&) = delete;
    ScopedEnv& operator=(const ScopedEnv&) = delete;

    // Changes the value again; the one from before the scope still comes back at its end.
    void set(const std::optional<std::string>& value) {
        if (!apply(value)) {
            throw std::runtime_error("cannot set the environment variable " + m_name);
        }
    }

private:
    bool apply(const std::optional<std::string>& value) const {
        return (value ? ::setenv(m_name.c_str(), value->c_str(), 1) : ::unsetenv(m_name.c_str())) == 0;
    }

    std::string m_name;
    std::optional<std::string> m_old;
};

// Every proxy variable set as given, the others removed, for a scope: a test's route does not depend
// on the proxy of the computer it runs on.
class ScopedProxyVariables {
public:
    explicit ScopedProxyVariables(const std::map<std::string, std::string>& values) {
        for (const char* name : {"http_proxy", "HTTP_PROXY", "https_proxy", "HTTPS_PROXY", "all_proxy",
                                 "ALL_PROXY", "no_proxy", "NO_PROXY"}) {
            auto found = values.find(name);
            m_scopes.push_back(std::make_unique<ScopedEnv>(
                name, found == values.end() ? std::nullopt : std::optional(found->second)));
        }
    }

private:
    std::vector<std::unique_ptr<ScopedEnv>> m_scopes;
};

} // namespace hub::test
