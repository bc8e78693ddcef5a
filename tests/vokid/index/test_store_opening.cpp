// The postings rule on prints written out by hand, the store a location
// names (a path, a scheme not built in), and what only the LMDB folder
// store does: created by a writer and opened by readers, and its own
// figures in the stats.
#include <gtest/gtest.h>

#include <sys/stat.h>

#include <filesystem>
#include <map>
#include <stdexcept>

#include "tests/support/wav_writer.h"
#include "vokid/index/index_error.h"
#include "vokid/index/lmdb/index_header.h"
#include "vokid/index/open_store.h"
#include "vokid/index/postings.h"

namespace {

using vokid::TrackPrint;

// A block whose words are their positions, quiet where `quiet` lists.
TrackPrint countingPrint(std::initializer_list<size_t> quiet)
{
    TrackPrint print;
    for (uint32_t i = 0; i < 256; ++i)
        print.words.push_back(1000 + i);
    print.quiet.assign(256, 0);
    for (size_t q : quiet)
        print.quiet[q] = 1;
    print.masks.assign(86, 0);
    return print;
}

TEST(VokidPostings, EveryStepthPositionThatIsNotQuiet)
{
    const struct {
        uint32_t step;
        std::initializer_list<size_t> quiet;
        std::vector<uint32_t> first; // the first positions with a posting
        size_t count;
    } cases[] = {
        {1, {}, {0, 1, 2, 3}, 256},
        {1, {0, 2}, {1, 3, 4, 5}, 254},
        {2, {}, {0, 2, 4, 6}, 128},
        {2, {1, 4, 255}, {0, 2, 6, 8}, 127}, // quiet odd positions have none anyway
        {3, {0, 3}, {6, 9, 12, 15}, 84},     // positions 0, 3, ..., 255: 86
        {16, {}, {0, 16, 32, 48}, 16},
        {16, {240}, {0, 16, 32, 48}, 15},
    };
    for (const auto &c : cases) {
        const vokid::PrintPostings postings = vokid::postingsOf(countingPrint(c.quiet), c.step);
        EXPECT_EQ(c.step, postings.step);
        ASSERT_EQ(c.count, postings.entries.size()) << c.step;
        for (size_t k = 0; k < c.first.size(); ++k) {
            EXPECT_EQ(c.first[k], postings.entries[k].position) << c.step;
            EXPECT_EQ(1000 + c.first[k], postings.entries[k].word) << c.step;
        }
    }
    for (uint32_t step : {0u, vokid::kMaxStep + 1})
        EXPECT_THROW(vokid::postingsOf(countingPrint({}), step), std::invalid_argument) << step;
}

TEST(VokidOpenStore, APathIsAFolderASchemeAStoreElsewhere)
{
    const std::map<std::string, std::string> schemes = {
        {"postgresql://host/db", "postgresql"},
        {"vokid+tcp://host:7000", "vokid+tcp"},
        {"a.b-c9://x", "a.b-c9"},
        {"X://", "X"},
        {"/home/me/music.idx", ""},
        {"music.idx", ""},
        {"./postgresql://host", ""},
        {"9p://host", ""},
        {"://host", ""},
        {"my db://x", ""},
        {"postgresql:/host", ""},
        {"", ""},
    };
    for (const auto &[location, scheme] : schemes)
        EXPECT_EQ(scheme, vokid::schemeOf(location)) << location;

    for (const vokid::StoreAccess access :
         {vokid::StoreAccess::Read, vokid::StoreAccess::Update, vokid::StoreAccess::Write}) {
        try {
            vokid::openStore("vokid+tcp://host/db", access);
            ADD_FAILURE() << "opened";
        } catch (const vokid::IndexError &error) {
            EXPECT_STREQ("vokid+tcp:// indexes are not supported yet (an index folder is named "
                         "by its path)",
                         error.what());
        }
    }
    EXPECT_FALSE(std::filesystem::exists("vokid+tcp:")); // no folder made of it
}

TEST(VokidOpenStore, NamesALocationWithoutItsPassword)
{
    const std::map<std::string, std::string> shown = {
        {"postgresql://me:secret@host:5432/db", "postgresql://me@host:5432/db"},
        {"postgres://:secret@host", "postgres://@host"},
        {"postgresql://me@host/db", "postgresql://me@host/db"},
        {"postgresql://host/a:b@c", "postgresql://host/a:b@c"},
        {"postgresql://host/db?user=me&password=secret&sslmode=require",
         "postgresql://host/db?user=me&sslmode=require"},
        {"postgresql://host/db?password=secret", "postgresql://host/db"},
        {"postgresql://me:s@host/db?password=t", "postgresql://me@host/db"},
        {"/home/me:secret@x/music.idx", "/home/me:secret@x/music.idx"},
    };
    for (const auto &[location, expected] : shown)
        EXPECT_EQ(expected, vokid::shownLocation(location)) << location;
}

TEST(VokidLmdbStore, ReadersOpenWhatWritersMade)
{
    vok_test::TempDir dir;
    const std::string folder = dir.file("index");
    EXPECT_THROW(vokid::openStore(folder, vokid::StoreAccess::Read), vokid::IndexError);
    EXPECT_THROW(vokid::openStore(folder, vokid::StoreAccess::Update), vokid::IndexError);
    struct stat status;
    EXPECT_NE(0, stat(folder.c_str(), &status)); // a reader creates nothing
    {
        const auto store = vokid::openStore(folder, vokid::StoreAccess::Write);
        EXPECT_EQ(vokid::kDefaultStep, store->step());
        const auto batch = store->batch();
        TrackPrint print = countingPrint({5});
        vokid::TrackInfo info;
        info.path = "/a";
        batch->put(info, print, vokid::postingsOf(print, store->step()));
        batch->commit();
    }
    for (const char *name : {vokid::kHeaderFile, vokid::kDataFile})
        EXPECT_EQ(0, stat((folder + "/" + name).c_str(), &status)) << name;
    const auto reader = vokid::openStore(folder, vokid::StoreAccess::Read);
    EXPECT_EQ(1u, reader->view()->tracks().size());
    EXPECT_THROW(reader->batch(), std::logic_error);
    const auto updater = vokid::openStore(folder, vokid::StoreAccess::Update);
    EXPECT_TRUE(updater->batch()->remove(1));
}

TEST(VokidLmdbStore, ItsOwnFiguresInTheStats)
{
    vok_test::TempDir dir;
    const std::string folder = dir.file("index");
    {
        const auto store = vokid::openStore(folder, vokid::StoreAccess::Write);
        for (uint32_t t = 0; t < 3; ++t) { // a transaction each, and one track out
            const auto batch = store->batch();
            const TrackPrint print = countingPrint({});
            vokid::TrackInfo info;
            info.path = "/" + std::to_string(t);
            batch->put(info, print, vokid::postingsOf(print, store->step()));
            batch->remove(t);
            batch->commit();
        }
    }
    const vokid::StoreStats stats =
        vokid::openStore(folder, vokid::StoreAccess::Read)->view()->stats();
    EXPECT_EQ("lmdb", stats.kind);
    std::map<std::string, uint64_t> facts;
    for (const vokid::StoreFact &fact : stats.facts) {
        EXPECT_FALSE(fact.label.empty()) << fact.key;
        facts[fact.key] = fact.value;
    }
    const uint64_t pageSize = facts.at("page_size");
    EXPECT_EQ(0u, pageSize & (pageSize - 1));
    EXPECT_GE(pageSize, 512u);
    const struct stat data = [&] {
        struct stat status {};
        stat((folder + "/" + vokid::kDataFile).c_str(), &status);
        return status;
    }();
    EXPECT_EQ(static_cast<uint64_t>(data.st_size), facts.at("data_file_bytes"));
    EXPECT_LE(facts.at("pages_in_use") * pageSize, facts.at("data_file_bytes"));
    EXPECT_GT(facts.at("free_pages"), 0u); // the removed tracks' pages
    EXPECT_LE(facts.at("free_pages") * pageSize, stats.freeBytes);
    EXPECT_GE(facts.at("map_size"), facts.at("data_file_bytes"));
    EXPECT_GE(facts.at("transaction"), 4u); // the tables made, three batches
    EXPECT_GE(facts.at("max_readers"), facts.at("reader_slots"));
    EXPECT_GE(facts.at("posting_depth"), 1u);
    EXPECT_EQ(4u, facts.at("format_version"));
    EXPECT_EQ(4u, facts.at("commits")); // the creation, three batches
    EXPECT_EQ(13u, facts.size());
}

} // namespace
