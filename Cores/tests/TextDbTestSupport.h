// Test fixtures of the trace databases: a fresh home folder, file helpers, a notifier that
// records message boxes, and a tree that records what is filled into it.
#pragma once

#include "Cores/database/TreeSink.h"
#include "Cores/tests/TempHome.h"
#include "Platform/UserNotifier.h"

#include <gtest/gtest.h>

#include <algorithm>
#include <cstdlib>
#include <filesystem>
#include <fstream>
#include <functional>
#include <iterator>
#include <mutex>
#include <string>
#include <vector>

#ifndef ORVA_TEST_DATA
#error "ORVA_TEST_DATA names the folder of the test data"
#endif

inline std::string FixturePath(const std::string& name) {
    return std::string(ORVA_TEST_DATA) + "/" + name;
}

inline void WriteText(const std::string& path, const std::string& content) {
    std::filesystem::create_directories(std::filesystem::path(path).parent_path());
    std::ofstream out(path, std::ios::binary | std::ios::trunc);
    out << content;
    ASSERT_TRUE(out.good()) << path;
}

inline std::string ReadText(const std::string& path) {
    std::ifstream in(path, std::ios::binary);
    return std::string((std::istreambuf_iterator<char>(in)), std::istreambuf_iterator<char>());
}

// Names in folder, sorted.
inline std::vector<std::string> ListFolder(const std::string& folder) {
    std::vector<std::string> names;
    std::error_code ec;
    for (const auto& entry : std::filesystem::directory_iterator(folder, ec))
        names.push_back(entry.path().filename().string());
    std::sort(names.begin(), names.end());
    return names;
}

// Records every message box while installed; onBox runs inside the box, as a UI would run its
// own work while the box is up.
class CNotifierCapture : public Platform::IUserNotifier {
public:
    CNotifierCapture() { m_previous = Platform::SetUserNotifier(this); }
    ~CNotifierCapture() override { Platform::SetUserNotifier(m_previous); }

    int MessageBox(const std::string& text, const std::string&, unsigned style) override {
        {
            std::lock_guard<std::mutex> lock(m_lock);
            m_texts.push_back(text);
        }
        if (onBox)
            onBox();
        return Platform::DefaultAnswer(style);
    }
    void BeginWaitCursor() override {}
    void EndWaitCursor() override {}

    std::vector<std::string> Texts() {
        std::lock_guard<std::mutex> lock(m_lock);
        return m_texts;
    }

    std::function<void()> onBox;

private:
    Platform::IUserNotifier* m_previous = nullptr;
    std::mutex m_lock;
    std::vector<std::string> m_texts;
};

// A tree in memory; Dump draws it one item a line, indented by depth, leaves with their data.
class CMemoryTree : public ITreeSink {
public:
    void DeleteAllItems() override {
        m_nodes.assign(1, Node{});
        ++deleteCount;
    }
    Item InsertItem(const std::string& text, Item parent, uint32_t data,
                    Position position) override {
        EXPECT_LT(parent, m_nodes.size());
        m_nodes.push_back(Node{text, data, {}});
        const Item item = m_nodes.size() - 1;
        std::vector<Item>& children = m_nodes[parent].children;
        auto at = children.end();
        if (position == Position::Sorted)
            at = std::find_if(children.begin(), children.end(),
                              [&](Item c) { return m_nodes[c].text > text; });
        children.insert(at, item);
        return item;
    }
    std::string Dump() const {
        std::string out;
        DumpBelow(kRoot, 0, out);
        return out;
    }
    const std::string& TextOf(Item item) const { return m_nodes[item].text; }

    int deleteCount = 0;

private:
    struct Node {
        std::string text;
        uint32_t data = 0;
        std::vector<Item> children;
    };
    void DumpBelow(Item item, int depth, std::string& out) const {
        for (Item c : m_nodes[item].children) {
            out += std::string(static_cast<size_t>(depth) * 2, ' ') + m_nodes[c].text;
            if (m_nodes[c].children.empty())
                out += "=" + std::to_string(m_nodes[c].data);
            out += "\n";
            DumpBelow(c, depth + 1, out);
        }
    }
    std::vector<Node> m_nodes{Node{}};
};
