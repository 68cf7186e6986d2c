// From the simulated modem's bytes to the point queue: the packed-stream decoder, the real
// dispatcher and bus, the container, the real libCurvekit.so and the database modemsim writes.
// Every RSRP value sent becomes a point of SCELL_RSRP, in order.
#include "Communications/PackedDecoder.h"
#include "Cores/database/DBUtils.h"
#include "Cores/dispatch/Dispatcher.h"
#include "Cores/dispatch/KEVOMessage.h"
#include "Cores/messaging/ImcMessages.h"
#include "Cores/messaging/MessageLoop.h"
#include "Plotdeck/GraphContainer.h"
#include "Plotdeck/GraphFIFO.h"
#include "Plotdeck/PluginManager.h"
#include "tools/modemsim/GraphStream.h"

#include <gtest/gtest.h>

#include <chrono>
#include <exception>
#include <filesystem>
#include <thread>
#include <unistd.h>
#include <vector>

namespace {

// The decoder calls this for each message it unpacks. The new message is handed to the dispatcher
// and not touched here afterwards.
void Dispatch(void*, const uint8_t* data, int length, uint32_t header) {
    auto* m = new CKEVOMessage(1, 1, 0, const_cast<uint8_t*>(data), length, header, 1);
    CDispatcher::Instance()->HandleMessage(m);
}

// Starts from position 0 on each call, so the result is all that the queue still holds and not
// just what is new. GetBatch gives a reference with every item, so points of other series are
// released too.
std::vector<double> RsrpPoints() {
    std::vector<double> out;
    uint64_t pos = 0;
    std::vector<CGxMessage*> batch;
    CGraphFIFO::Instance()->GetBatch(pos, batch, 10000000);
    for (CGxMessage* m : batch) {
        if (m->Point().serie == u"SCELL_RSRP")
            out.push_back(m->Point().y);
        m->Release();
    }
    return out;
}

} // namespace

TEST(GraphEndToEnd, EveryRsrpSentIsAPointInOrder) {
    // The process id keeps test runs that go on at the same time from sharing a file.
    const std::string reports =
        (std::filesystem::temp_directory_path() / ("e2e-reports-" + std::to_string(getpid())))
            .string();
    ASSERT_TRUE(ModemSim::WriteGraphReports(reports));
    CDBUtils db{0};
    ASSERT_EQ(db.LoadDataBase(reports), 1);
    std::filesystem::remove(reports);

    CPluginManager host;
    host.SetFolder(ORVA_BIN_FOLDER);
    host.SetPluginFiles({"libCurvekit.so"});
    // Every setting reads as "1", and the second callback has nothing to do.
    host.SetSettings([](const std::string&) { return std::string("1"); }, [] {});
    std::vector<double> sent;
    {
        // The inner block ends the container's life before the singletons are destroyed at the end
        // of the test. The host and the database are declared outside it because the container
        // uses both.
        CGraphContainer c;
        c.SetOnline(true);
        c.SetOwnLog(false);
        c.SetHost(&host);
        // The lookup returns 1 when the name is found; the module number it also yields is not
        // needed.
        c.SetSignalLookup([&](const std::string& name, uint32_t& id) {
            uint32_t module = 0;
            return db.VantraceNameToIDEx(name, module, id, 1) == 1;
        });
        ASSERT_EQ(c.InitInstance(), 1);
        c.RegisterView(1);
        // Tells the container that a database is there. The creator's reference is dropped once
        // the message is sent.
        auto* changed = new CMsgDatabaseChanged;
        changed->m_nNewVersion = 1;
        changed->Send();
        changed->DecRef();

        CPackedDecoder decoder(&Dispatch, nullptr);
        std::exception_ptr error;
        uint32_t header = 1;
        // The value travels in the third word as the unsigned image of a negative number. The
        // count of bytes used is ignored because each call passes exactly one whole frame.
        auto sendRsrp = [&](int32_t rsrp) {
            ModemSim::PackedFrame f;
            f.header = header++;
            f.words = {ModemSim::kGraphMessages[0].id, 8, static_cast<uint32_t>(rsrp), 10};
            std::vector<uint8_t> bytes;
            ModemSim::AppendFrame(bytes, f);
            decoder.DecodePackedData(bytes.data(), static_cast<int>(bytes.size()), error);
        };
        // Until the worker has its message map, graph messages pass unseen: warm up, then a
        // marker after which nothing of the warm-up is on its way.
        bool warm = false;
        // Gives up after 2000 rounds of 5 ms, about ten seconds of sleeping.
        for (int i = 0; i < 2000 && !warm; ++i) {
            sendRsrp(-130);
            std::this_thread::sleep_for(std::chrono::milliseconds(5));
            warm = !RsrpPoints().empty();
        }
        ASSERT_TRUE(warm);
        auto waitLast = [&](double y) {
            for (int i = 0; i < 2000; ++i) {
                const std::vector<double> p = RsrpPoints();
                if (!p.empty() && p.back() == y)
                    return true;
                std::this_thread::sleep_for(std::chrono::milliseconds(5));
            }
            return false;
        };
        // Points arrive in the order sent, so once -129 is last, every -130 before it is already
        // in the queue and RemoveAll clears them all. Without this, a late warm-up point could
        // land among the stream's values.
        sendRsrp(-129);
        ASSERT_TRUE(waitLast(-129));
        CGraphFIFO::Instance()->RemoveAll();

        // The modem's stream: the twelve messages in turn, cut at arbitrary places.
        ModemSim::CGraphValues values(3);
        std::vector<uint8_t> stream;
        for (int i = 0; i < 12 * 500; ++i) {
            const ModemSim::PackedFrame f = values.Next(header++);
            // The expected list is taken from the frames themselves, with the word cast back to a
            // signed value.
            if (f.words[0] == ModemSim::kGraphMessages[0].id)
                sent.push_back(static_cast<int32_t>(f.words[2]));
            ModemSim::AppendFrame(stream, f);
        }
        std::vector<uint8_t> carry;
        for (size_t at = 0; at < stream.size();) {
            // 997 is a prime, so the cuts wander through the frames instead of falling at the same
            // offset each time.
            const size_t n = std::min<size_t>(997, stream.size() - at);
            carry.insert(carry.end(), stream.begin() + static_cast<std::ptrdiff_t>(at),
                         stream.begin() + static_cast<std::ptrdiff_t>(at + n));
            const int used =
                decoder.DecodePackedData(carry.data(), static_cast<int>(carry.size()), error);
            // The decoder returns how many bytes it has used. The rest, the start of a frame cut
            // in two, stays at the front of carry until the next piece completes it.
            carry.erase(carry.begin(), carry.begin() + used);
            at += n;
        }
        // The end marker differs from -129, and once it is the last point the whole stream has
        // gone through. It is not in sent, so it is popped before the comparison.
        sendRsrp(-128);
        ASSERT_TRUE(waitLast(-128));
        std::vector<double> drawn = RsrpPoints();
        drawn.pop_back();
        EXPECT_EQ(drawn, sent);
        // 6000 messages in turns of twelve hold 500 RSRP values; this also rules out two empty
        // lists comparing equal.
        EXPECT_EQ(sent.size(), 500u);
        c.ExitInstance();
    }
    // The singletons outlive the container and are destroyed here, so that nothing is left for
    // another test.
    CDispatcher::DestroyInstance();
    CMessageLoop::DestroyInstance();
    CGraphFIFO::DestroyInstance();
    CDMessageFIFO::DestroyInstance();
}
