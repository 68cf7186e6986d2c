// Test fixtures of crash reports: one temporary folder for a test process and the death-test
// children it re-runs, reading a whole report, and counting a text in it.
#pragma once

#include <gtest/gtest.h>

#include <cstdlib>
#include <filesystem>
#include <fstream>
#include <sstream>
#include <string>
#include <system_error>

// A child inherits the variable and so writes where its parent looks. Only the creator removes
// the folder.
class CSharedFolder {
public:
    CSharedFolder(const char* variable, const std::string& prefix) {
        if (const char* inherited = std::getenv(variable)) {
            m_path = inherited;
            return;
        }
        std::string pattern =
            (std::filesystem::temp_directory_path() / (prefix + "-XXXXXX")).string();
        if (mkdtemp(pattern.data()))
            m_path = pattern;
        setenv(variable, m_path.c_str(), 1);
        m_owner = true;
    }
    ~CSharedFolder() {
        if (m_owner) {
            std::error_code ec;
            std::filesystem::remove_all(m_path, ec);
        }
    }
    CSharedFolder(const CSharedFolder&) = delete;
    CSharedFolder& operator=(const CSharedFolder&) = delete;

    // A fresh folder for the running test (the same one in its children).
    std::filesystem::path ForTest() const {
        const auto* info = testing::UnitTest::GetInstance()->current_test_info();
        std::string name = std::string(info->test_suite_name()) + "." + info->name();
        for (char& c : name)
            if (c == '/')
                c = '_';
        const std::filesystem::path folder = std::filesystem::path(m_path) / name;
        std::filesystem::remove_all(folder);
        std::filesystem::create_directories(folder);
        return folder;
    }

private:
    std::string m_path;
    bool m_owner = false;
};

inline std::string ReadFile(const std::filesystem::path& path) {
    std::ifstream in(path, std::ios::binary);
    std::stringstream text;
    text << in.rdbuf();
    return text.str();
}

inline size_t CountOf(const std::string& text, const std::string& part) {
    size_t count = 0;
    for (size_t at = text.find(part); at != std::string::npos; at = text.find(part, at + 1))
        ++count;
    return count;
}
