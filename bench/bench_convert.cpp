// Conversion of one trace message into every column of a viewer row: a typical database report
// with four arguments, on one thread.
#include "Cores/database/ConverterManager.h"
#include "Cores/decoding/ConverterEx.h"
#include "Cores/decoding/FormatData.h"
#include "Cores/dispatch/KEVOMessage.h"
#include "Cores/services/XmlConfig.h"

#include <benchmark/benchmark.h>

#include <cstdio>
#include <cstdlib>
#include <filesystem>
#include <fstream>
#include <string>
#include <vector>

namespace {

// A home folder with its settings file and a small database, for the life of the benchmark.
class CBenchHome {
public:
    CBenchHome() {
        // A writable array, since mkdtemp replaces the X characters in place.
        char folder[] = "/tmp/orva-bench-convert-XXXXXX";
        if (!mkdtemp(folder))
            std::abort();
        m_path = folder;
        setenv("ORVA_HOME", m_path.c_str(), 1);
        CXmlConfig::Instance((m_path + "/orva.xml").c_str());
        const std::string db = m_path + "/reports.txt";
        std::ofstream out(db, std::ios::binary);
        // The text has two blocks, each closed by <end>: the version, then 1000 records numbered
        // 8000 to 8999. Record i = 500 becomes 8500 with the name Serving500, the one the
        // benchmark's payload asks for.
        out << "DbVersion\r\n1,0\r\n<end>\r\nEnumVals\r\n";
        for (int i = 0; i < 1000; ++i)
            out << "8," << 8000 + i << ",0,0,L1_MEAS,Serving" << i
                << ",P_VALUE,QUILN_TRACE(P_VALUE, \"pci:%d, earfcn:%u, rsrp:%d, mask:%x\")\r\n";
        out << "<end>\r\n";
        // Closing flushes the stream; without it LoadDataBase could read a file whose tail is
        // still in the buffer.
        out.close();
        CConverterManager::Instance(0)->LoadDataBase(db);
    }
    // A home lives for one call of ConvertMessages, so the singletons are dropped here and the
    // next call builds them again on its own folder. They go before the files are removed.
    ~CBenchHome() {
        CConverterManager::DeleteInstance(0);
        CFormatData::DestroyInstance();
        CXmlConfig::DeleteInstance();
        std::error_code ec;
        std::filesystem::remove_all(m_path, ec);
    }

private:
    std::string m_path;
};

// Lays out six words as 24 bytes, lowest byte first whatever the host's byte order: the record
// number, a word with 16 in its low half and 1 in its high half, then the four arguments. 301 is
// 0x12D and becomes 2D 01 00 00; -95 becomes A1 FF FF FF.
std::vector<uint8_t> ReportPayload(uint32_t messageId) {
    const uint32_t words[] = {messageId, 16u | (1u << 16),           301,
                              3734,      static_cast<uint32_t>(-95), 0x00FF00FF};
    std::vector<uint8_t> bytes;
    for (uint32_t w : words)
        for (int i = 0; i < 4; ++i)
            bytes.push_back(static_cast<uint8_t>(w >> (8 * i)));
    return bytes;
}

// One report of eleven columns converted again and again. asTheViewer: the result emptied before
// each message and its texts moved out into a row, as the trace viewer uses it.
void ConvertMessages(benchmark::State& state, bool asTheViewer) {
    // Declared first so that the database is loaded before the converter is made, and destroyed
    // last, after the converter is gone.
    CBenchHome home;
    std::vector<uint8_t> payload = ReportPayload(8500);
    CKEVOMessage message(1, 1, 0, payload.data(), static_cast<int>(payload.size()), 0x00123456, 1);
    MessageConversionData data;
    data.m_pMessage = &message;
    std::vector<COneField> columns;
    // The bound is inclusive: types 0 to 10 give the eleven columns, named column0 to column10.
    for (int type = 0; type <= 10; ++type)
        columns.push_back(COneField{"column" + std::to_string(type), type});
    CConverterEx converter(0);
    ConversionResult result;
    // One untimed conversion proves that the record was found and all four arguments decoded, so
    // the loop can't measure a quick failure. The mask is expected with its leading zeros, as
    // eight digits.
    if (!converter.ConvertMessage(&data, result, columns) ||
        result["column5"] != "pci:301, earfcn:3734, rsrp:-95, mask:00ff00ff") {
        state.SkipWithError("the report did not convert");
        return;
    }
    std::vector<std::string> row;
    for (auto _ : state) {
        // Without this the result still holds the previous message's columns, and the conversion
        // writes over them; the two benchmarks differ in that and in the hand-over below.
        if (asTheViewer)
            result.clear();
        const bool converted = converter.ConvertMessage(&data, result, columns);
        benchmark::DoNotOptimize(converted);
        if (asTheViewer) {
            // Clearing keeps the vector's capacity, so after the first round the row itself needs
            // no new storage, only the moved texts change hands.
            row.clear();
            result.TakeEach(
                [&row](const std::string&, std::string& text) { row.push_back(std::move(text)); });
            benchmark::DoNotOptimize(row);
        }
        benchmark::DoNotOptimize(result);
    }
    // Holds for both modes: TakeEach moves the texts out but is expected to leave the eleven
    // entries in place.
    if (result.size() != columns.size())
        state.SkipWithError("the report did not convert");
    state.SetItemsProcessed(static_cast<int64_t>(state.iterations()));
    state.counters["messages/s"] =
        benchmark::Counter(static_cast<double>(state.iterations()), benchmark::Counter::kIsRate);
}

void BM_ConvertMessage(benchmark::State& state) {
    ConvertMessages(state, false);
}
BENCHMARK(BM_ConvertMessage);

void BM_ConvertMessageCleared(benchmark::State& state) {
    ConvertMessages(state, true);
}
BENCHMARK(BM_ConvertMessageCleared);

} // namespace

BENCHMARK_MAIN();
