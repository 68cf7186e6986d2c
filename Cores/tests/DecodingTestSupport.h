// Test fixtures of the display decoding: a fresh home with its own settings file, the fixture
// database, and trace messages built from frame words and argument bytes.
#pragma once

#include "Cores/database/ConverterManager.h"
#include "Cores/decoding/FormatData.h"
#include "Cores/dispatch/KEVOMessage.h"
#include "Cores/services/XmlConfig.h"
#include "TextDbTestSupport.h"

#include <gtest/gtest.h>

#include <cstdint>
#include <initializer_list>
#include <memory>
#include <string>
#include <vector>

namespace decoding_test {

// A fresh home and settings file per test; the process-wide settings objects are rebuilt from
// it and taken down afterwards.
class CDecodingTest : public ::testing::Test {
protected:
    void SetUp() override {
        m_home = std::make_unique<CTempHome>();
        CXmlConfig::DeleteInstance();
        ASSERT_NE(CXmlConfig::Instance(SettingsPath().c_str()), nullptr);
    }
    void TearDown() override {
        CConverterManager::DeleteInstance(0);
        CFormatData::DestroyInstance();
        CXmlConfig::DeleteInstance();
        m_home.reset();
    }

    std::string SettingsPath() const { return *m_home / "orva.xml"; }
    const CTempHome& Home() const { return *m_home; }

    // Loads the fixture reports.txt as device 0's database.
    static void LoadFixtureDatabase() {
        CConverterManager* manager = CConverterManager::Instance(0);
        ASSERT_NE(manager, nullptr);
        ASSERT_EQ(manager->LoadDataBase(FixturePath("reports.txt")), 1);
    }

    static CFormatData& Settings() { return *CFormatData::Instance(); }

private:
    std::unique_ptr<CTempHome> m_home;
};

// Little-endian bytes of 32-bit values.
inline std::vector<uint8_t> Le32(std::initializer_list<uint32_t> values) {
    std::vector<uint8_t> bytes;
    for (uint32_t v : values)
        for (int i = 0; i < 4; ++i)
            bytes.push_back(static_cast<uint8_t>(v >> (8 * i)));
    return bytes;
}

inline std::vector<uint8_t> Cat(std::vector<uint8_t> a, const std::vector<uint8_t>& b) {
    a.insert(a.end(), b.begin(), b.end());
    return a;
}

// The second header word of a packed frame: argument length and debug level.
inline uint32_t Word1(uint32_t argLen, uint32_t debugLevel = 0) {
    return (argLen & 0xFFF) | ((debugLevel & 0xF) << 16);
}

// The second header word of a polling segment.
inline uint32_t PollingWord1(uint32_t argLen, uint32_t index, bool continued,
                             uint32_t debugLevel = 0) {
    return (argLen & 0xFFF) | ((debugLevel & 0xF) << 12) | ((index & 0x7F) << 16) |
           (continued ? 1u << 23 : 0u);
}

// A packed frame: the message id word, the second word, then the argument bytes.
inline std::vector<uint8_t> Frame(uint32_t messageId, uint32_t word1,
                                  const std::vector<uint8_t>& args) {
    return Cat(Le32({messageId, word1}), args);
}

// A frame whose argument length is the size of its arguments.
inline std::vector<uint8_t> Frame(uint32_t messageId, const std::vector<uint8_t>& args) {
    return Frame(messageId, Word1(static_cast<uint32_t>(args.size())), args);
}

inline std::unique_ptr<CKEVOMessage> MakeMessage(int protocol, int direction,
                                                 std::vector<uint8_t> payload,
                                                 uint32_t targetTs = 0x00123456) {
    return std::make_unique<CKEVOMessage>(protocol, direction, 0, payload.data(),
                                          static_cast<int>(payload.size()), targetTs, 1);
}

// A report from the target.
inline std::unique_ptr<CKEVOMessage> Report(uint32_t messageId, const std::vector<uint8_t>& args,
                                            uint32_t targetTs = 0x00123456) {
    return MakeMessage(1, 1, Frame(messageId, args), targetTs);
}

inline std::vector<uint8_t> Bytes(const std::string& text) {
    return std::vector<uint8_t>(text.begin(), text.end());
}

inline EnumValsRecordPtr Record(const std::string& formatLine, const std::string& module = "MOD",
                                const std::string& sub = "SUB") {
    auto record = std::make_shared<EnumValsRecord>();
    record->m_formatLine = formatLine;
    record->m_moduleName = module;
    record->m_subName = sub;
    return record;
}

} // namespace decoding_test
