// The simulated modem's graph messages against the viewer's table: its database names each of
// the twelve with the id its frames carry, and its values lie where the plug-in keeps them.
#include "tools/modemsim/GraphStream.h"
#include "Cores/database/DBUtils.h"
#include "Plotdeck/GraphContainer.h"

#include <gtest/gtest.h>

#include <filesystem>
#include <map>
#include <unistd.h>

// Checks that simulator and viewer agree on ids, order and value ranges, without a decoder or a
// queue between them. The simulator writes its report file, the database loads it, and the
// viewer's map is built by looking up each name there. Frames are then generated in 200 turns of
// twelve, and the first word of each must map to the type in the matching table row. The map must
// therefore be filled before the first frame is checked.
TEST(GraphStream, DatabaseAndFramesMatchTheViewersTable) {
    const std::string path =
        (std::filesystem::temp_directory_path() / ("graph-reports-" + std::to_string(getpid())))
            .string();
    ASSERT_TRUE(ModemSim::WriteGraphReports(path));
    CDBUtils db{0};
    ASSERT_EQ(db.LoadDataBase(path), 1);
    std::filesystem::remove(path);

    SignalAnalizer map;
    // Returns true only when the name is found; the module number is discarded.
    map.Init([&](const std::string& name, uint32_t& id) {
        uint32_t module = 0;
        return db.VantraceNameToIDEx(name, module, id, 1) == 1;
    });
    ASSERT_EQ(map.Size(), 12u) << "every graph message is in the database";

    ModemSim::CGraphValues values(7);
    std::map<int32_t, int> seen;
    for (int i = 0; i < 12 * 200; ++i) {
        const ModemSim::PackedFrame f = values.Next(static_cast<uint32_t>(i + 1));
        ASSERT_EQ(f.words.size(), 4u);
        const int32_t type = map.TypeOf(f.words[0]);
        ASSERT_EQ(type, SignalAnalizer::kRows[static_cast<size_t>(i % 12)].type) << "in turn";
        ++seen[type];
        // Words are unsigned in the frame, so they are cast back before negative bounds can be
        // compared.
        const auto first = static_cast<int32_t>(f.words[2]),
                   second = static_cast<int32_t>(f.words[3]);
        switch (type) {
        case 1000:
            EXPECT_TRUE(first >= -120 && first <= -70) << first;
            EXPECT_TRUE(second >= -10 && second <= 30) << second;
            break;
        case 1001:
            EXPECT_TRUE(first >= 0 && first <= 4) << first;
            break;
        case 1010:
            // 255 is accepted besides the range 0 to 35.
            EXPECT_TRUE((first >= 0 && first <= 35) || first == 255) << first;
            break;
        case 1011:
            EXPECT_TRUE(first >= -160 && first <= 80) << first;
            break;
        default:
            break;
        }
    }
    // Twelve different types must have come up; two rows sharing a type would give fewer.
    EXPECT_EQ(seen.size(), 12u);
}
