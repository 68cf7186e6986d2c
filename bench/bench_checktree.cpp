// The check tree offscreen: filling 100 000 report kinds of a generated reports.txt, checking
// and unchecking the whole tree from its root, and loading a checked-nodes file of 100 000 lines.
#include "Cores/common/TreeCtrlEx.h"
#include "Cores/database/ConverterManager.h"
#include "Cores/services/XmlConfig.h"
#include "Cores/tests/data/ReportsGenerator.h"

#include <QApplication>

#include <benchmark/benchmark.h>

#include <cstdlib>
#include <filesystem>
#include <memory>
#include <string>

namespace {

// Every eighth record is a command, so this many records hold 100 000 report kinds.
constexpr int kRecords = 114285;

struct CBenchHome {
    CBenchHome() {
        char folder[] = "/tmp/orva-bench-checktree-XXXXXX";
        if (mkdtemp(folder) == nullptr)
            std::abort();
        home = folder;
        // Set before the configuration and the converter manager are first asked for, so code that
        // reads ORVA_HOME finds the temporary folder and not the user's own.
        setenv("ORVA_HOME", home.c_str(), 1);
        std::filesystem::create_directories(home + "/DB");
        std::filesystem::create_directories(home + "/temp");
        // The reports file has to be complete before LoadDatabase below, and SetDBPath has to name
        // its folder first.
        if (!ReportsGenerator::Write(home + "/DB/reports.txt", kRecords, 1000))
            std::abort();
        CXmlConfig::Instance((home + "/orva.xml").c_str());
        CConverterManager::SetDBPath(home + "/DB");
        manager = CConverterManager::Instance(0);
        manager->LoadDatabase();
    }
    ~CBenchHome() {
        // The manager goes before the folder it was loaded from. The error_code overload of
        // remove_all keeps a failed clean-up from throwing out of a destructor.
        CConverterManager::DeleteInstance(0);
        std::error_code ec;
        std::filesystem::remove_all(home, ec);
    }

    std::string home;
    CConverterManager* manager = nullptr;
};

CBenchHome& Home() {
    // Built on the first call and shared by all three benchmarks, so the 114285 records are
    // generated and loaded once per run. It is destroyed after main has returned.
    static CBenchHome home;
    return home;
}

// Walks the leaf chain until it yields null, so an empty tree counts 0. The walk is linear, which
// is why the benchmarks call it outside their timed loops.
int Leaves(const CTreeCtrlEx& tree) {
    int count = 0;
    for (auto* leaf = tree.GetFirstLeaf(); leaf; leaf = tree.GetNextLeaf(leaf))
        ++count;
    return count;
}

// Passes the same arguments as BM_FillCategoryTree, so the other two benchmarks work on a tree of
// the same shape as the one timed there.
std::unique_ptr<CTreeCtrlEx> FilledTree() {
    auto tree = std::make_unique<CTreeCtrlEx>();
    Home().manager->InitCategoryTreeCtrl(tree.get(), 0, true, true, false, false, nullptr);
    return tree;
}

void BM_FillCategoryTree(benchmark::State& state) {
    CTreeCtrlEx tree;
    // One tree serves all rounds: from the second on, InitCategoryTreeCtrl is handed a tree that
    // is already filled.
    for (auto _ : state)
        Home().manager->InitCategoryTreeCtrl(&tree, 0, true, true, false, false, nullptr);
    state.counters["kinds"] = Leaves(tree);
}

void BM_SetCheckExRoot(benchmark::State& state) {
    auto tree = FilledTree();
    int check = 1;
    for (auto _ : state) {
        tree->SetCheckEx(tree->topLevelItem(0), check);
        // Alternates 1, 0, 1, 0 so that every round has to change the state of the tree; a
        // constant value would ask for nothing new after the first round.
        check = 1 - check;
    }
    state.counters["kinds"] = Leaves(*tree);
}

void BM_LoadCheckedNodes(benchmark::State& state) {
    auto tree = FilledTree();
    // With the root checked, the file saved next names the leaves of the whole tree, which gives
    // the load its full length.
    tree->SetCheckEx(tree->topLevelItem(0), 1);
    const std::string path = Home().home + "/checked.txt";
    if (!tree->SaveCheckedNodes(path))
        std::abort();
    for (auto _ : state)
        tree->LoadCheckedNodes(path, 0);
    if (tree->GetNumberOfCheckedLeaves() != Leaves(*tree))
        state.SkipWithError("not every saved leaf was checked again");
    state.counters["lines"] = Leaves(*tree);
}

BENCHMARK(BM_FillCategoryTree)->Unit(benchmark::kMillisecond);
BENCHMARK(BM_SetCheckExRoot)->Unit(benchmark::kMillisecond);
BENCHMARK(BM_LoadCheckedNodes)->Unit(benchmark::kMillisecond);

} // namespace

int main(int argc, char** argv) {
    // Qt chooses its platform plug-in while QApplication is constructed, so the variable must be
    // set before that. Offscreen lets the benchmark run without a display.
    qputenv("QT_QPA_PLATFORM", "offscreen");
    // Widgets need a live QApplication, hence a main of its own in place of BENCHMARK_MAIN; the
    // trees are created and destroyed inside RunSpecifiedBenchmarks.
    QApplication app(argc, argv);
    benchmark::Initialize(&argc, argv);
    benchmark::RunSpecifiedBenchmarks();
    benchmark::Shutdown();
    return 0;
}
