// A fresh temporary home folder for a test: ORVA_HOME names it while it lives.
#pragma once

#include <gtest/gtest.h>

#include <cstdlib>
#include <filesystem>
#include <string>
#include <system_error>

// A new temporary folder that is also ORVA_HOME while the object lives.
class CTempHome {
public:
    CTempHome() {
        char folder[] = "/tmp/orva-home-XXXXXX";
        EXPECT_NE(mkdtemp(folder), nullptr);
        m_path = folder;
        const char* old = std::getenv("ORVA_HOME");
        m_hadHome = old != nullptr;
        if (old)
            m_oldHome = old;
        setenv("ORVA_HOME", m_path.c_str(), 1);
    }
    ~CTempHome() {
        if (m_hadHome)
            setenv("ORVA_HOME", m_oldHome.c_str(), 1);
        else
            unsetenv("ORVA_HOME");
        std::error_code ec;
        std::filesystem::remove_all(m_path, ec);
    }
    CTempHome(const CTempHome&) = delete;
    CTempHome& operator=(const CTempHome&) = delete;

    const std::string& Path() const { return m_path; }
    std::string operator/(const std::string& name) const { return m_path + "/" + name; }

private:
    std::string m_path;
    std::string m_oldHome;
    bool m_hadHome = false;
};
