// What the index in PostgreSQL does beyond the store contract, on a real
// cluster: how it opens and refuses, ids past 2^31 in unsigned order, the
// wait for another process's batch, a statement the server refuses, a
// connection the server ends, damaged records, and the commit counter.
#include <gtest/gtest.h>

#include <atomic>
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

uint32_t put(vokid::IndexBatch &batch, uint32_t id, const std::string &path, uint32_t word = 7)
{
    vokid::TrackInfo info;
    info.id = id;
    info.path = path;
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
    cluster.sql(later, "UPDATE vokid.store SET version = 2");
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
         "the index's tables have version 2, this vokid reads version 1"},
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

TEST(PostgresStore, NoticesOnceThatItWaitsForAnotherBatch)
{
    const std::string uri = vokid_test::newDatabase();
    const auto first = vokid::openStore(uri, StoreAccess::Write);
    const auto second = vokid::openStore(uri, StoreAccess::Update); // as another process
    std::atomic<int> notices{0};
    second->setWaitNotice([&] { ++notices; });
    auto holding = first->batch();
    put(*holding, 0, "/first");
    std::thread waiting([&] {
        const auto batch = second->batch();
        EXPECT_EQ(1u, batch->trackAt("/first")->id);
    });
    while (notices == 0)
        std::this_thread::sleep_for(std::chrono::milliseconds(5));
    holding->commit();
    waiting.join();
    second->batch(); // nobody else writes: no notice
    EXPECT_EQ(1, notices);
    EXPECT_EQ(2u, fact(*first, "commits")); // the creation, and the first batch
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
    const vokid::CheckReport report = vokid::checkIndex(*store);
    ASSERT_EQ(1u, report.damaged.size());
    EXPECT_EQ(2u, report.damaged[0].id);
}

} // namespace
