// Insert rate of the SQLite layer into the main database's events_log, one
// prepared statement per row as the events log does it: single-row
// transactions, and transactions of 100 rows. The file lives under TMPDIR
// (or /tmp); the figure depends mostly on how fast that file system syncs.
//
// Written to watch (Debian 12 container, overlay file system, Debug build):
//   BM_InsertSingleRowTransactions   ~1.2k rows/s
//   BM_InsertBatchesOf100            ~45k rows/s

#include <benchmark/benchmark.h>
#include <unistd.h>

#include <cstdlib>
#include <filesystem>
#include <string>

#include "db/DbConnection.h"

namespace {

const char kInsert[] =
    "insert into events_log (event_type, event_time, user_name, file_name, file_size, event_data, field_size) "
    "values (?, ?, ?, ?, ?, ?, ?)";

class ScratchDatabase {
public:
    ScratchDatabase() {
        const char* base = getenv("TMPDIR");
        std::string tmpl = std::string(base && *base ? base : "/tmp") + "/kvxbench.XXXXXX";
        if (mkdtemp(tmpl.data())) m_dir = tmpl;
    }
    ~ScratchDatabase() {
        std::error_code ec;
        if (!m_dir.empty()) std::filesystem::remove_all(m_dir, ec);
    }
    std::string path() const { return m_dir + "/rights.s3db"; }

private:
    std::string m_dir;
};

bool insertEvent(DbConnection& db, int64_t n) {
    DbStatement st = db.createStatement(kInsert);
    return st.bindInt(1, 28) && st.bindTime(2, 1709622489 + n, false) && st.bindString(3, "alice", false) &&
           st.bindString(4, "/media/alice/USB/report-" + std::to_string(n) + ".docx", true) &&
           st.bindInt64(5, 4096 + n) && st.bindString(6, "{\"hash\":\"0123456789abcdef\"}", true) && st.bindInt(7, 0) &&
           st.execute();
}

void runInserts(benchmark::State& state, int rowsPerTransaction) {
    ScratchDatabase scratch;
    DbConnection db(scratch.path());
    if (!db.isOpen()) {
        state.SkipWithError("cannot open the database");
        return;
    }
    int64_t rows = 0;
    for (auto _ : state) {
        db.beginTransaction();
        for (int i = 0; i < rowsPerTransaction; ++i) {
            if (!insertEvent(db, rows++)) state.SkipWithError("insert failed");
        }
        if (!db.commitTransaction()) state.SkipWithError("commit failed");
    }
    state.counters["rows/s"] = benchmark::Counter(static_cast<double>(rows), benchmark::Counter::kIsRate);
}

void BM_InsertSingleRowTransactions(benchmark::State& state) {
    runInserts(state, 1);
}

void BM_InsertBatchesOf100(benchmark::State& state) {
    runInserts(state, 100);
}

BENCHMARK(BM_InsertSingleRowTransactions)->UseRealTime();
BENCHMARK(BM_InsertBatchesOf100)->UseRealTime();

}  // namespace

BENCHMARK_MAIN();
