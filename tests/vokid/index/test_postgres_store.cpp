// What the index in PostgreSQL does beyond the store contract, on a real
// cluster: how it opens and refuses, ids past 2^31 in unsigned order,
// batches of several processes at once, the tables of an older version, a
// statement the server refuses, a connection the server ends, damaged
// records, and the commit counter.
#include <gtest/gtest.h>

#include <atomic>
#include <chrono>
#include <utility>
#include <vector>
#include <thread>

#include "tests/support/pg_cluster.h"
#include "tests/vokid/index/postgres_stores.h"
#include "vokid/index/index_check.h"
#include "vokid/index/index_error.h"
#include "vokid/index/open_store.h"
#include "vokid/index/postgres/postgres_store.h"

namespace {

using vokid::StoreAccess;

vokid::TrackPrint print(uint32_t word)
{
    vokid::TrackPrint made;
    made.words.assign(256, word);
    made.quiet.assign(256, 0);
    made.masks.assign(86, 0);
    return made;
}

uint32_t put(vokid::IndexBatch &batch, uint32_t id, const std::string &path, uint32_t word = 7,
             uint64_t size = 0)
{
    vokid::TrackInfo info;
    info.id = id;
    info.path = path;
    info.fileSize = size;
    info.algorithm = "Stream1";
    const vokid::TrackPrint made = print(word);
    return batch.put(info, made, vokid::postingsOf(made, vokid::kDefaultStep));
}

uint64_t fact(vokid::IndexStore &store, const std::string &key)
{
    for (const vokid::StoreFact &each : store.view()->stats().facts)
        if (each.key == key)
            return each.value;
    return 0;
}

std::string hex(const std::string &bytes)
{
    static const char digits[] = "0123456789abcdef";
    std::string out;
    for (unsigned char byte : bytes) {
        out.push_back(digits[byte >> 4]);
        out.push_back(digits[byte & 15]);
    }
    return out;
}

std::string refusal(const std::string &location, StoreAccess access)
{
    try {
        vokid::openStore(location, access);
    } catch (const vokid::IndexError &error) {
        return error.what();
    }
    return "opened";
}

TEST(PostgresStore, RefusesWhatIsNoIndexOfItsOwn)
{
    vok_test::PgCluster &cluster = vok_test::shared_cluster();
    const std::string empty = vokid_test::newDatabaseName();
    const std::string other = vokid_test::newDatabaseName();
    const std::string later = vokid_test::newDatabaseName();
    cluster.sql(other, "CREATE SCHEMA vokid; CREATE TABLE vokid.mine (x integer)");
    vokid::openStore(cluster.uri(later), StoreAccess::Write);
    cluster.sql(later, "UPDATE vokid.store SET version = 4");
    const std::string unreachable =
        "postgresql://postgres:secret@127.0.0.1:" + std::to_string(vok_test::unused_loopback_port()) + "/db";
    const struct {
        std::string location;
        StoreAccess access;
        std::string cause; // the start of the message
    } cases[] = {
        {unreachable, StoreAccess::Read, "cannot connect to the PostgreSQL server: connection to"},
        {cluster.uri("none"), StoreAccess::Write,
         "cannot connect to the PostgreSQL server: connection to"},
        {cluster.uri(empty), StoreAccess::Read,
         "no vokid index in this database (vokid add creates one)"},
        {cluster.uri(empty), StoreAccess::Update,
         "no vokid index in this database (vokid add creates one)"},
        {cluster.uri(other), StoreAccess::Write,
         "cannot create the index: schema \"vokid\" already exists"},
        {cluster.uri(later), StoreAccess::Read,
         "the index's tables have schema version 4, this vokid reads version 3"},
    };
    for (const auto &c : cases) {
        const std::string message = refusal(c.location, c.access);
        EXPECT_EQ(c.cause, message.substr(0, c.cause.size())) << message;
        EXPECT_EQ(std::string::npos, message.find('\n')) << message;
        EXPECT_EQ(std::string::npos, message.find("secret")) << message;
    }
    // Nothing was made where reading was refused, nothing of the user's lost.
    EXPECT_EQ(refusal(cluster.uri(empty), StoreAccess::Read), cases[2].cause);
    cluster.sql(other, "SELECT x FROM vokid.mine");
}

TEST(PostgresStore, OpensByEitherSchemeWithTheStepItWasMadeWith)
{
    const std::string uri = vokid_test::newDatabase();
    vokid::openPostgresStore(uri, StoreAccess::Write, 3);
    const std::string shortScheme = "postgres" + uri.substr(uri.find("://"));
    for (const std::string &location : {uri, shortScheme}) {
        const auto store = vokid::openStore(location, StoreAccess::Read);
        EXPECT_EQ(3u, store->step()) << location;
        EXPECT_EQ("postgresql", store->view()->stats().kind);
        EXPECT_THROW(store->batch(), std::logic_error);
    }
}

// The server orders integers signed; ids from 2^31 up must still come
// after the lower ones.
TEST(PostgresStore, KeepsIdsPastTwoToThe31InUnsignedOrder)
{
    const auto store = vokid::openStore(vokid_test::newDatabase(), StoreAccess::Write);
    const std::vector<uint32_t> ids = {5, 0x80000000u, 0xFFFFFFF0u};
    {
        const auto batch = store->batch();
        for (auto it = ids.rbegin(); it != ids.rend(); ++it)
            put(*batch, *it, "/same");
        batch->commit();
    }
    const auto view = store->view();
    std::vector<uint32_t> listed, posted;
    for (const vokid::TrackInfo &track : view->tracks())
        listed.push_back(track.id);
    vokid::PostingLists out;
    view->postings({7}, 1000, out);
    for (const vokid::Posting &posting : out.at(0))
        if (posting.position == 0)
            posted.push_back(posting.track);
    EXPECT_EQ(ids, listed);
    EXPECT_EQ(ids, posted);
    EXPECT_EQ(5u, view->trackAt("/same")->id);
    EXPECT_EQ(0xFFFFFFF1u, fact(*store, "next_id"));
}

// Two processes' batches write at once; the second to store a file (the
// same path, size and time) as a new track waits for the first batch to
// end, and stores nothing when it committed.
TEST(PostgresStore, WritesBatchesAtOnceAndKeepsAFileOnce)
{
    const struct {
        bool commitFirst;
        uint32_t secondGets; // for the same file
        size_t tracks;
    } cases[] = {{true, 0, 2}, {false, 4, 2}};
    for (const auto &c : cases) {
        const std::string uri = vokid_test::newDatabase();
        const auto first = vokid::openStore(uri, StoreAccess::Write);
        const auto second = vokid::openStore(uri, StoreAccess::Update); // as another process
        EXPECT_TRUE(second->concurrentBatches());
        auto one = first->batch();
        auto other = second->batch();
        EXPECT_EQ(1u, put(*one, 0, "/same", 7, 4096));
        EXPECT_EQ(2u, put(*other, 0, "/other", 8, 4096)); // no wait
        EXPECT_EQ(3u, put(*other, 0, "/same", 7, 1)); // another file at that path
        std::atomic<bool> returned{false};
        uint32_t got = 99;
        std::thread waiting([&] {
            got = put(*other, 0, "/same", 7, 4096);
            returned = true;
        });
        std::this_thread::sleep_for(std::chrono::milliseconds(100));
        EXPECT_FALSE(returned) << "stored the file before the other batch ended";
        if (c.commitFirst)
            one->commit();
        else
            one.reset();
        waiting.join();
        EXPECT_EQ(c.secondGets, got) << c.commitFirst;
        other->commit();
        const auto view = first->view();
        std::vector<std::pair<uint32_t, uint64_t>> sameFiles;
        for (const vokid::TrackInfo &track : view->tracks())
            if (track.path == "/same")
                sameFiles.emplace_back(track.id, track.fileSize);
        EXPECT_EQ(c.tracks, sameFiles.size());
        EXPECT_EQ(c.commitFirst ? 3u : 2u, fact(*first, "commits")) << c.commitFirst;
        // Standard input's tracks (size 0) have no such key.
        const auto batch = first->batch();
        EXPECT_NE(0u, put(*batch, 0, "/stdin", 9));
        EXPECT_NE(0u, put(*batch, 0, "/stdin", 9));
    }
}

// Tables of version 1, as an earlier vokid made them: converted by
// upgrade, and refused until then.
TEST(PostgresStore, UpgradesTablesOfVersion1)
{
    vok_test::PgCluster &cluster = vok_test::shared_cluster();
    const std::string name = vokid_test::newDatabaseName();
    vokid::TrackInfo info;
    info.id = 7;
    info.path = "/music/a.flac";
    info.algorithm = "Stream1";
    info.fileSize = 5000;
    info.modified = 1234567890123456789;
    info.duration = 12.5;
    info.words = 256;
    const vokid::TrackPrint made = print(11);
    cluster.sql(name, R"(
CREATE SCHEMA vokid;
CREATE TABLE vokid.store (
    only_row boolean PRIMARY KEY DEFAULT true CHECK (only_row), version integer NOT NULL,
    step integer NOT NULL, next_id bigint NOT NULL, commits bigint NOT NULL,
    postings bigint NOT NULL);
CREATE TABLE vokid.tracks (id integer PRIMARY KEY, path bytea NOT NULL, record bytea NOT NULL);
CREATE INDEX tracks_path ON vokid.tracks USING hash (path);
CREATE TABLE vokid.sequences (track integer PRIMARY KEY, print bytea NOT NULL);
CREATE TABLE vokid.postings (word integer NOT NULL, track integer NOT NULL,
                             position integer NOT NULL);
CREATE INDEX postings_word ON vokid.postings (word, track, position);
INSERT INTO vokid.store VALUES (true, 1, 2, 9, 5, 0);
INSERT INTO vokid.tracks VALUES (7, '/music/a.flac'::bytea, '\x)" +
                          hex(vokid::encodeTrack(info)) + R"('::bytea);
INSERT INTO vokid.sequences VALUES (7, '\x)" +
                          hex(vokid::encodeSequence(made, 7, 3)) + "'::bytea)");
    const std::string uri = cluster.uri(name);
    EXPECT_EQ("the index's tables have schema version 1: vokid upgrade converts them to "
              "version 3",
              refusal(uri, StoreAccess::Read));
    const vokid::CopyReport report = vokid::upgradeIndex(uri, {});
    EXPECT_TRUE(report.done);
    EXPECT_EQ(1u, report.tracks);
    EXPECT_EQ("schema version 3", report.version);
    // The sequence packed: as this vokid writes a sequence now.
    EXPECT_EQ(hex(vokid::encodeSequence(made, 7, 4)) + "\n",
              cluster.query(name, "SELECT encode(print, 'hex') FROM vokid.sequences"));
    EXPECT_FALSE(vokid::upgradeIndex(uri, {}).done);
    const auto store = vokid::openStore(uri, StoreAccess::Update);
    EXPECT_EQ(2u, store->step());
    EXPECT_EQ(6u, fact(*store, "commits"));
    EXPECT_EQ(9u, fact(*store, "next_id"));
    const vokid::StoreStats totals = store->view()->stats(); // from the records
    EXPECT_EQ(1u, totals.tracks);
    EXPECT_EQ(12.5, totals.seconds);
    EXPECT_EQ(256u, totals.words);
    EXPECT_EQ("/music/a.flac", store->view()->track(7)->path);
    EXPECT_EQ(made.words, store->view()->print(7)->words);
    const auto batch = store->batch();
    vokid::TrackInfo again = info;
    again.id = 0;
    EXPECT_EQ(0u, batch->put(again, made, vokid::postingsOf(made, 2))); // the same file
    again.modified += 1; // the file changed: a new track, past the id the first put took
    EXPECT_EQ(10u, batch->put(again, made, vokid::postingsOf(made, 2)));
    // A newer vokid's tables are refused by their version.
    cluster.sql(name, "UPDATE vokid.store SET version = 4");
    EXPECT_EQ("the index's tables have schema version 4, this vokid reads version 3 (a newer "
              "vokid made them)",
              refusal(uri, StoreAccess::Read));
}

// A batch whose statement the server refused commits nothing.
TEST(PostgresStore, CommitsNothingOfABatchTheServerRefused)
{
    vok_test::PgCluster &cluster = vok_test::shared_cluster();
    const std::string name = vokid_test::newDatabaseName();
    const auto store = vokid::openStore(cluster.uri(name), StoreAccess::Write);
    cluster.sql(name, "ALTER TABLE vokid.tracks ADD CONSTRAINT refused CHECK (id <> 2)");
    const auto batch = store->batch();
    put(*batch, 0, "/kept");
    EXPECT_THROW(put(*batch, 0, "/refused"), vokid::IndexError);
    EXPECT_THROW(batch->commit(), vokid::IndexError);
    EXPECT_TRUE(store->view()->tracks().empty());
    EXPECT_EQ(1u, fact(*store, "commits"));
}

// Views then begin on new connections.
TEST(PostgresStore, RecoversFromConnectionsTheServerEnded)
{
    vok_test::PgCluster &cluster = vok_test::shared_cluster();
    const std::string name = vokid_test::newDatabaseName();
    const auto store = vokid::openStore(cluster.uri(name), StoreAccess::Write);
    const auto view = store->view();
    store->view(); // a connection in the pool
    cluster.sql(name, "SELECT pg_terminate_backend(pid) FROM pg_stat_activity "
                      "WHERE datname = current_database() AND pid <> pg_backend_pid()");
    try {
        view->tracks();
        ADD_FAILURE() << "read on a connection the server ended";
    } catch (const vokid::IndexError &error) {
        EXPECT_EQ(0u, std::string(error.what()).find("cannot read the tracks: ")) << error.what();
    }
    EXPECT_TRUE(store->view()->tracks().empty());
}

TEST(PostgresStore, ReportsDamagedRecords)
{
    vok_test::PgCluster &cluster = vok_test::shared_cluster();
    const std::string name = vokid_test::newDatabaseName();
    const auto store = vokid::openStore(cluster.uri(name), StoreAccess::Write);
    {
        const auto batch = store->batch();
        put(*batch, 0, "/a");
        put(*batch, 0, "/b");
        batch->commit();
    }
    cluster.sql(name, "UPDATE vokid.tracks SET record = substring(record from 2) WHERE id = 1;"
                      "UPDATE vokid.sequences SET print = print || '\\x00' WHERE track = 2");
    EXPECT_THROW(store->view()->track(1), vokid::IndexDamaged);
    EXPECT_THROW(store->view()->print(2), vokid::IndexDamaged);
    EXPECT_EQ(1u, vokid::checkIndex(*store).problems.size()); // the records do not read
    const auto batch = store->batch();
    EXPECT_TRUE(batch->remove(1)); // a damaged record is removed all the same
    batch->commit();
    EXPECT_EQ(1u, store->view()->stats().tracks);
    const vokid::CheckReport report = vokid::checkIndex(*store);
    ASSERT_EQ(1u, report.damaged.size());
    EXPECT_EQ(2u, report.damaged[0].id);
}

} // namespace
