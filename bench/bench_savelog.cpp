// The trace viewer's save of a whole generated log as text and as CSV, all eleven columns, warm
// cache: messages written per second. Each run is checked: it ends ok, with one line per message
// and the last message's number on the last line.
#include "Cores/database/ConverterManager.h"
#include "Cores/services/XmlConfig.h"
#include "Tracelens/ColumnData.h"
#include "Tracelens/SaveLogLogic.h"
#include "tools/loggen/LogGenerator.h"

#include <QCoreApplication>

#include <benchmark/benchmark.h>

#include <cstdio>
#include <cstdlib>
#include <filesystem>
#include <string>
#include <sys/stat.h>

namespace {

uint64_t Messages() {
    const char* n = std::getenv("ORVA_BENCH_SAVE_MESSAGES");
    return n ? std::strtoull(n, nullptr, 10) : 1000000ull;
}

class CRecorder : public ILogProcessEvent {
public:
    void OnSaveProgress(uint64_t) override {}
    void OnSaveBegin(uint64_t, uint64_t) override {}
    void OnSaveEnd(uint64_t index, bool ok) override {
        endIndex = index;
        endOk = ok;
        ended = true;
    }
    bool ended = false;
    bool endOk = false;
    uint64_t endIndex = 0;
};

class CBenchHome {
public:
    static CBenchHome& Get() {
        static CBenchHome home;
        return home;
    }
    std::string folder, log;
    uint64_t first = 1, last = 0;
    CSaveLogLogic* logic = nullptr;
    CRecorder events;

    // One save to its end, pumping the UI thread.
    CRecorder Run(int format, const std::string& out) {
        events = CRecorder();
        if (!logic->SaveLogToTextOrCSV(format, out))
            std::abort();
        while (!events.ended) // the end is a posted event: wait for it without spinning
            QCoreApplication::processEvents(QEventLoop::AllEvents | QEventLoop::WaitForMoreEvents);
        return events;
    }

private:
    CBenchHome() {
        char name[] = "/tmp/orva-bench-save-XXXXXX";
        if (!mkdtemp(name))
            std::abort();
        folder = name;
        setenv("ORVA_HOME", folder.c_str(), 1);
        CXmlConfig::Instance((folder + "/orva.xml").c_str());
        CColumnData::Instance()->LoadColumns();
        CColumnData::Instance()->Build();
        LogGenerator::Options o;
        o.logPath = folder + "/bench.vtq";
        o.count = Messages();
        o.reportsPath = folder + "/reports.txt";
        LogGenerator::Result result;
        std::string error;
        if (!LogGenerator::Generate(o, result, error)) {
            std::fprintf(stderr, "%s\n", error.c_str());
            std::abort();
        }
        CConverterManager::Instance(0)->LoadDataBase(o.reportsPath);
        log = o.logPath;
        first = result.firstNumber;
        last = result.lastNumber;
        logic = new CSaveLogLogic();
        logic->AddSink(&events);
        logic->SetLogFileInfo(log, first, last);
        logic->SetSaveRange(first, last);
        logic->SetColumnNames(CColumnData::DefinedNames());
        std::string drain(1 << 20, '\0');
        if (FILE* f = std::fopen(log.c_str(), "rb")) {
            while (std::fread(drain.data(), 1, drain.size(), f) > 0) {
            }
            std::fclose(f);
        }
    }
};

// Lines in the file and the text of the last one.
bool Check(const std::string& path, uint64_t& lines, std::string& lastLine) {
    FILE* f = std::fopen(path.c_str(), "rb");
    if (!f)
        return false;
    std::string buffer(1 << 20, '\0');
    std::string tail;
    size_t n;
    lines = 0;
    while ((n = std::fread(buffer.data(), 1, buffer.size(), f)) > 0) {
        for (size_t i = 0; i < n; ++i)
            lines += buffer[i] == '\n';
        tail.append(buffer.data(), n);
        if (tail.size() > 4096)
            tail.erase(0, tail.size() - 4096);
    }
    std::fclose(f);
    if (tail.size() < 2)
        return false;
    const size_t at = tail.rfind('\n', tail.size() - 2);
    lastLine = tail.substr(at == std::string::npos ? 0 : at + 1);
    return true;
}

void Measure(benchmark::State& state, int format) {
    CBenchHome& h = CBenchHome::Get();
    const std::string out =
        h.folder + (format == CSaveLogLogic::kCsv ? "/saved.csv" : "/saved.txt");
    CRecorder run;
    for (auto _ : state)
        run = h.Run(format, out);
    uint64_t lines = 0;
    std::string lastLine;
    const char separator = format == CSaveLogLogic::kCsv ? ',' : '\t';
    const std::string lastIndex = separator + std::to_string(h.last) + separator;
    if (!run.endOk || run.endIndex != h.last || !Check(out, lines, lastLine) ||
        lines != h.last - h.first + 1 + 2 || lastLine.find(lastIndex) == std::string::npos)
        state.SkipWithError("the saved file is not whole");
    struct stat st {};
    stat(out.c_str(), &st);
    state.SetItemsProcessed(static_cast<int64_t>(state.iterations()) *
                            static_cast<int64_t>(h.last - h.first + 1));
    state.SetBytesProcessed(static_cast<int64_t>(state.iterations()) *
                            static_cast<int64_t>(st.st_size));
    state.counters["threads_used"] = CSaveLogLogic::DefaultWorkerCount();
    std::remove(out.c_str());
}

void BM_SaveText(benchmark::State& state) {
    Measure(state, CSaveLogLogic::kText);
}

void BM_SaveCsv(benchmark::State& state) {
    Measure(state, CSaveLogLogic::kCsv);
}

BENCHMARK(BM_SaveText)->UseRealTime()->Unit(benchmark::kMillisecond)->Iterations(3);
BENCHMARK(BM_SaveCsv)->UseRealTime()->Unit(benchmark::kMillisecond)->Iterations(3);

} // namespace

int main(int argc, char** argv) {
    QCoreApplication app(argc, argv); // the save's relay window delivers on this thread
    benchmark::Initialize(&argc, argv);
    if (benchmark::ReportUnrecognizedArguments(argc, argv))
        return 1;
    benchmark::RunSpecifiedBenchmarks();
    benchmark::Shutdown();
    std::error_code ec; // the generated log is large: not left behind
    std::filesystem::remove_all(CBenchHome::Get().folder, ec);
    return 0;
}
