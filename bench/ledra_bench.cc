// ledra_bench: runs the two programs' table workloads on Ledra and, in the same run and with
// the same data, on SQLite, and prints the mean time per operation of each and their ratio.
//
// Workloads (the programs' own call sequences):
//  - clients: the server's table of joined clients, 10 routes of 100. Each round builds a fresh
//    table: 1000 joins (look the client up, choose its route, add it), two refresh passes over
//    every client (look up, read, delete, add with a new "LastActive"), and five look-up passes
//    over every route (three seeks of the "Group" index, then a read of each of its 100 members).
//  - samples: the client's buffer of received samples in steady state: about 400 samples of 200
//    bytes to 9 KB; each cycle looks the new sample's key up, adds it, reads the oldest sample
//    without and then with its content, and deletes it. The table lives across rounds.
//
// One operation is one call into the storage engine's API: on Ledra one LedraSeek, LedraAdd,
// LedraGet or LedraDel call; on SQLite the one statement run (bind, step, reset) that stands for
// that call, except for a route's members, where each sqlite3_step that yields the next member
// stands for one LedraGet. Both engines get exactly the same operations, so the counts agree;
// every call is timed on its own with std::chrono::steady_clock.
//
// Every result is checked against an in-memory model as the run goes, so that a broken path can't
// be measured as a fast one; any mismatch ends the program with exit code 1.
#include <arpa/inet.h>
#include <sqlite3.h>
#include <stdlib.h>

#include <algorithm>
#include <array>
#include <chrono>
#include <cstdarg>
#include <cstdint>
#include <cstdio>
#include <cstring>
#include <filesystem>
#include <initializer_list>
#include <map>
#include <random>
#include <string>
#include <utility>
#include <vector>

#include "ledra.h"

namespace {

namespace fs = std::filesystem;
using Clock = std::chrono::steady_clock;

// The folder that holds every table file of the run; removed on every way out.
fs::path g_tempDir;

void RemoveTempDir() {
  if (g_tempDir.empty()) return;
  std::error_code ignored;
  fs::remove_all(g_tempDir, ignored);
  g_tempDir.clear();
}

[[noreturn]] __attribute__((format(printf, 1, 2))) void Fail(const char* format, ...) {
  std::va_list args;
  va_start(args, format);
  std::fputs("ledra_bench: FAILED: ", stderr);
  std::vfprintf(stderr, format, args);
  std::fputc('\n', stderr);
  va_end(args);
  RemoveTempDir();
  std::exit(1);
}

#define CHECK(condition, ...) \
  do {                        \
    if (!(condition)) {       \
      Fail(__VA_ARGS__);      \
    }                         \
  } while (0)

// ---------------------------------------------------------------------------------------------
// Measurements

enum Workload { kJoin, kRefresh, kRouteLookup, kSamples, kWorkloadCount };
enum Call { kSeek, kAdd, kGet, kDel, kCallCount };

constexpr const char* kWorkloadNames[kWorkloadCount] = {
    "clients: join", "clients: refresh", "clients: route look-up", "samples: steady state"};
constexpr const char* kCallNames[kCallCount] = {"Seek", "Add", "Get", "Del"};

// Time and number of operations per workload and per kind of call, for one engine.
struct Stats {
  std::array<std::array<Clock::duration, kCallCount>, kWorkloadCount> time{};
  std::array<std::array<int64_t, kCallCount>, kWorkloadCount> count{};

  template <class F>
  auto Time(Workload workload, Call call, F&& operation) {
    Clock::time_point start = Clock::now();
    auto result = operation();
    time[workload][call] += Clock::now() - start;
    ++count[workload][call];
    return result;
  }

  int64_t Ops(int workload) const {
    int64_t sum = 0;
    for (int64_t n : count[workload]) sum += n;
    return sum;
  }
  double Micros(int workload) const {
    Clock::duration sum{};
    for (Clock::duration d : time[workload]) sum += d;
    return std::chrono::duration<double, std::micro>(sum).count();
  }
};

// ---------------------------------------------------------------------------------------------
// Schema blocks for LedraCreate

std::vector<uint8_t> FieldBlock(std::initializer_list<std::pair<const char*, LedraType>> fields) {
  std::vector<uint8_t> block(1 + LEDRA_FIELD_DEF_SIZE * fields.size(), 0);
  block[0] = static_cast<uint8_t>(fields.size());
  size_t i = 0;
  for (const auto& [name, type] : fields) {
    uint8_t* entry = block.data() + 1 + LEDRA_FIELD_DEF_SIZE * i++;
    std::memcpy(entry, name, std::strlen(name));
    entry[LEDRA_NAME_SIZE] = static_cast<uint8_t>(type);
  }
  return block;
}

std::vector<uint8_t> IndexBlock(
    std::initializer_list<std::pair<const char*, std::vector<uint8_t>>> indexes) {
  std::vector<uint8_t> block(1 + LEDRA_INDEX_DEF_SIZE * indexes.size(), 0);
  block[0] = static_cast<uint8_t>(indexes.size());
  size_t k = 0;
  for (const auto& [name, keyFields] : indexes) {
    uint8_t* entry = block.data() + 1 + LEDRA_INDEX_DEF_SIZE * k++;
    std::memcpy(entry, name, std::strlen(name));
    std::copy(keyFields.begin(), keyFields.end(), entry + LEDRA_NAME_SIZE);
  }
  return block;
}

LedraTable* CreateAndOpen(const fs::path& path, const std::vector<uint8_t>& fields,
                          const std::vector<uint8_t>& indexes) {
  CHECK(LedraCreate(path.c_str(), fields.data(), indexes.data()), "LedraCreate(%s)", path.c_str());
  LedraTable* table = LedraOpen(path.c_str());
  CHECK(table != nullptr, "LedraOpen(%s)", path.c_str());
  CHECK(table->recordCount == 0, "fresh table %s holds %d records", path.c_str(),
        table->recordCount);
  return table;
}

// ---------------------------------------------------------------------------------------------
// SQLite plumbing

class SqliteDb {
 public:
  // Opens a fresh database file and creates `schema` in it. Journal off and no syncs: Ledra keeps
  // its data exactly that durably. Exclusive locking: Ledra takes no file locks, and the table is
  // private to one thread, so SQLite shouldn't pay for locking and cache checks either.
  SqliteDb(const fs::path& path, const char* schema) {
    CHECK(sqlite3_open_v2(path.c_str(), &db_, SQLITE_OPEN_READWRITE | SQLITE_OPEN_CREATE,
                          nullptr) == SQLITE_OK,
          "sqlite3_open_v2(%s)", path.c_str());
    Exec("PRAGMA journal_mode=OFF");
    Exec("PRAGMA synchronous=OFF");
    Exec("PRAGMA locking_mode=EXCLUSIVE");
    Exec(schema);
  }
  ~SqliteDb() { sqlite3_close(db_); }
  SqliteDb(const SqliteDb&) = delete;
  SqliteDb& operator=(const SqliteDb&) = delete;

  void Exec(const char* sql) {
    char* message = nullptr;
    if (sqlite3_exec(db_, sql, nullptr, nullptr, &message) != SQLITE_OK) {
      std::string text = message ? message : "?";
      sqlite3_free(message);
      Fail("sqlite3_exec(%s): %s", sql, text.c_str());
    }
  }
  sqlite3* get() const { return db_; }

 private:
  sqlite3* db_ = nullptr;
};

// A prepared statement, kept for the life of its table.
class Statement {
 public:
  Statement(const SqliteDb& db, const char* sql) {
    CHECK(sqlite3_prepare_v3(db.get(), sql, -1, SQLITE_PREPARE_PERSISTENT, &stmt_, nullptr) ==
              SQLITE_OK,
          "prepare %s: %s", sql, sqlite3_errmsg(db.get()));
  }
  ~Statement() { sqlite3_finalize(stmt_); }
  Statement(const Statement&) = delete;
  Statement& operator=(const Statement&) = delete;

  sqlite3_stmt* get() const { return stmt_; }

  // Steps once and returns the first column of the row, `none` when there is no row, -1 on error.
  int64_t QueryInt(int64_t none) {
    int rc = sqlite3_step(stmt_);
    int64_t value = rc == SQLITE_ROW    ? sqlite3_column_int64(stmt_, 0)
                    : rc == SQLITE_DONE ? none
                                        : -1;
    sqlite3_reset(stmt_);
    return value;
  }
  // Runs a statement that returns no rows.
  bool Run() {
    int rc = sqlite3_step(stmt_);
    sqlite3_reset(stmt_);
    return rc == SQLITE_DONE;
  }

 private:
  sqlite3_stmt* stmt_ = nullptr;
};

// ---------------------------------------------------------------------------------------------
// The server's client table

constexpr int kRouteCount = 10;
constexpr int kClientsPerRoute = 100;
constexpr int kClientCount = kRouteCount * kClientsPerRoute;
constexpr int kRefreshPasses = 2;
constexpr int kLookupPasses = 5;

// One row, with the address and port in network byte order as the server stores them.
struct Client {
  uint32_t addr = 0;
  uint16_t port = 0;
  int32_t group = 0;
  uint32_t lastActive = 0;
  bool operator==(const Client&) const = default;
};

// Everything a client round does, drawn once so that both engines get the same round.
struct ClientPlan {
  std::vector<Client> clients;    // in joining order; addresses and ports unique
  std::vector<int> refreshOrder;  // client numbers, kRefreshPasses times each
  std::vector<int> routeOrder;    // routes, kLookupPasses times each
};

ClientPlan MakeClientPlan(uint32_t seed) {
  std::mt19937 rng(seed);
  ClientPlan plan;
  std::vector<uint32_t> hosts(kClientCount);
  for (int i = 0; i < kClientCount; ++i) hosts[i] = 0x0A000000u + 1 + i * 37;  // 10.x.y.z
  std::shuffle(hosts.begin(), hosts.end(), rng);
  for (int i = 0; i < kClientCount; ++i) {
    Client client;
    client.addr = htonl(hosts[i]);
    client.port = htons(static_cast<uint16_t>(1024 + rng() % 60000));
    plan.clients.push_back(client);
  }
  std::vector<int> ids(kClientCount);
  for (int i = 0; i < kClientCount; ++i) ids[i] = i;
  for (int pass = 0; pass < kRefreshPasses; ++pass) {
    std::shuffle(ids.begin(), ids.end(), rng);
    plan.refreshOrder.insert(plan.refreshOrder.end(), ids.begin(), ids.end());
  }
  std::vector<int> routes(kRouteCount);
  for (int g = 0; g < kRouteCount; ++g) routes[g] = g;
  for (int pass = 0; pass < kLookupPasses; ++pass) {
    std::shuffle(routes.begin(), routes.end(), rng);
    plan.routeOrder.insert(plan.routeOrder.end(), routes.begin(), routes.end());
  }
  return plan;
}

// What the table must hold: every client's row, and each route's members in the order of the
// "Group" index (order of addition, a refreshed client moving to the end).
struct ClientModel {
  std::vector<Client> clients;
  std::array<std::vector<int>, kRouteCount> members;

  // The lowest route with room, else the last one.
  int ExpectedRoute() const {
    for (int g = 0; g < kRouteCount - 1; ++g) {
      if (members[g].size() < static_cast<size_t>(kClientsPerRoute)) return g;
    }
    return kRouteCount - 1;
  }
  int32_t FirstPosition(int g) const {
    int32_t position = 1;
    for (int h = 0; h < g; ++h) position += static_cast<int32_t>(members[h].size());
    return position;
  }
  void MoveToEnd(int g, int id) {
    std::vector<int>& route = members[g];
    route.erase(std::find(route.begin(), route.end(), id));
    route.push_back(id);
  }
};

// Ledra, used exactly as the server uses it. Handles are positions in the "AddrPort" index.
class LedraClientTable {
 public:
  explicit LedraClientTable(const fs::path& path)
      : table_(CreateAndOpen(path,
                             FieldBlock({{"Addr", LEDRA_UINT32},
                                         {"Port", LEDRA_UINT16},
                                         {"Group", LEDRA_INT32},
                                         {"LastActive", LEDRA_UINT32}}),
                             IndexBlock({{"AddrPort", {1, 2}}, {"Group", {3}}}))) {}
  ~LedraClientTable() { LedraClose(table_); }
  LedraClientTable(const LedraClientTable&) = delete;
  LedraClientTable& operator=(const LedraClientTable&) = delete;

  static constexpr const char* kName = "Ledra";

  // LedraSeek("AddrPort", EXACT): the position, 0 if absent.
  int64_t Find(uint32_t addr, uint16_t port) {
    Client key{addr, port, 0, 0};
    return Seek(kAddrPort, key, LEDRA_SEEK_EXACT);
  }
  // LedraSeek("Group", 0): where route g begins (1 + clients of lower routes).
  int32_t RoutePosition(int32_t g) { return Seek(kGroup, Client{0, 0, g, 0}, 0); }
  // LedraSeek("Group", EXACT): the route's first member, 0 if it has none.
  int32_t FirstOfRoute(int32_t g) { return Seek(kGroup, Client{0, 0, g, 0}, LEDRA_SEEK_EXACT); }
  // LedraSeek("Group", LAST): the route's last member.
  int32_t LastOfRoute(int32_t g) { return Seek(kGroup, Client{0, 0, g, 0}, LEDRA_SEEK_LAST); }
  // LedraAdd(-1).
  bool Add(const Client& client) {
    Client row = client;
    void* values[4] = {&row.addr, &row.port, &row.group, &row.lastActive};
    return LedraAdd(table_, -1, values) != 0;
  }
  // LedraGet("AddrPort", position) into `current`, as the server reads a client's route.
  bool Read(int64_t position, Client* out) { return ReadCurrent(kAddrPort, position, out); }
  // LedraDel("AddrPort", position).
  bool Delete(int64_t position) {
    return LedraDel(table_, kAddrPort, static_cast<int32_t>(position)) != 0;
  }
  // LedraGet("Group", position) into `current`, one member of a route.
  bool ReadMember(int32_t /*g*/, int32_t position, int32_t /*first*/, Client* out) {
    return ReadCurrent(kGroup, position, out);
  }
  int64_t Count() const { return table_->recordCount; }

 private:
  static constexpr int32_t kAddrPort = 1;
  static constexpr int32_t kGroup = 2;

  int32_t Seek(int32_t index, Client key, int32_t flags) {
    void* values[4] = {&key.addr, &key.port, &key.group, &key.lastActive};
    return LedraSeek(table_, index, values, flags);
  }
  bool ReadCurrent(int32_t order, int64_t position, Client* out) {
    if (!LedraGet(table_, order, static_cast<int32_t>(position), table_->current, nullptr)) {
      return false;
    }
    std::memcpy(&out->addr, table_->current[0], sizeof out->addr);
    std::memcpy(&out->port, table_->current[1], sizeof out->port);
    std::memcpy(&out->group, table_->current[2], sizeof out->group);
    std::memcpy(&out->lastActive, table_->current[3], sizeof out->lastActive);
    return true;
  }

  LedraTable* table_;
};

// SQLite, written the way one would write the server's table with SQL. Handles are rowids.
// New rows get max(rowid) + 1, so "ORDER BY rowid" within a route is the order of addition, as in
// the "Group" index of Ledra. Each method is one statement run and stands for one Ledra call.
class SqliteClientTable {
 public:
  explicit SqliteClientTable(const fs::path& path)
      : db_(path,
            "CREATE TABLE clients(Addr INTEGER, Port INTEGER, \"Group\" INTEGER,"
            " LastActive INTEGER);"
            "CREATE INDEX AddrPort ON clients(Addr, Port);"
            "CREATE INDEX \"Group\" ON clients(\"Group\");"),
        find_(db_, "SELECT rowid FROM clients WHERE Addr = ?1 AND Port = ?2"),
        // Seek flags 0: the position is 1 + the number of rows with a lower route.
        routePosition_(db_, "SELECT count(*) + 1 FROM clients WHERE \"Group\" < ?1"),
        // Seek flags 1: that position if the route has a member, else 0.
        firstOfRoute_(db_,
                      "SELECT CASE WHEN EXISTS(SELECT 1 FROM clients WHERE \"Group\" = ?1)"
                      " THEN (SELECT count(*) + 1 FROM clients WHERE \"Group\" < ?1) ELSE 0 END"),
        // Seek flags 2: the position of the route's last member (or where it would begin).
        lastOfRoute_(db_,
                     "SELECT count(*) + NOT EXISTS(SELECT 1 FROM clients WHERE \"Group\" = ?1)"
                     " FROM clients WHERE \"Group\" <= ?1"),
        insert_(db_,
                "INSERT INTO clients(Addr, Port, \"Group\", LastActive) VALUES(?1, ?2, ?3, ?4)"),
        read_(db_, "SELECT Addr, Port, \"Group\", LastActive FROM clients WHERE rowid = ?1"),
        delete_(db_, "DELETE FROM clients WHERE rowid = ?1"),
        // The server reads a route's members from the last position down to the first; in SQL
        // that is one cursor over the route, newest row first, one step per member.
        members_(db_,
                 "SELECT Addr, Port, \"Group\", LastActive FROM clients WHERE \"Group\" = ?1"
                 " ORDER BY rowid DESC"),
        count_(db_, "SELECT count(*) FROM clients") {}

  static constexpr const char* kName = "SQLite";

  int64_t Find(uint32_t addr, uint16_t port) {
    sqlite3_bind_int64(find_.get(), 1, addr);
    sqlite3_bind_int(find_.get(), 2, port);
    return find_.QueryInt(0);
  }
  int32_t RoutePosition(int32_t g) { return QueryRoute(routePosition_, g); }
  int32_t FirstOfRoute(int32_t g) { return QueryRoute(firstOfRoute_, g); }
  int32_t LastOfRoute(int32_t g) { return QueryRoute(lastOfRoute_, g); }
  bool Add(const Client& client) {
    sqlite3_stmt* s = insert_.get();
    sqlite3_bind_int64(s, 1, client.addr);
    sqlite3_bind_int(s, 2, client.port);
    sqlite3_bind_int(s, 3, client.group);
    sqlite3_bind_int64(s, 4, client.lastActive);
    return insert_.Run();
  }
  bool Read(int64_t rowid, Client* out) {
    sqlite3_stmt* s = read_.get();
    sqlite3_bind_int64(s, 1, rowid);
    bool found = sqlite3_step(s) == SQLITE_ROW;
    if (found) *out = RowToClient(s);
    sqlite3_reset(s);
    return found;
  }
  bool Delete(int64_t rowid) {
    sqlite3_bind_int64(delete_.get(), 1, rowid);
    return delete_.Run() && sqlite3_changes(db_.get()) == 1;
  }
  // Positions arrive from last down to first: the first call starts the cursor, the call for
  // `first` ends it.
  bool ReadMember(int32_t g, int32_t position, int32_t first, Client* out) {
    sqlite3_stmt* s = members_.get();
    if (!membersOpen_) {
      sqlite3_bind_int(s, 1, g);
      membersOpen_ = true;
    }
    bool found = sqlite3_step(s) == SQLITE_ROW;
    if (found) *out = RowToClient(s);
    if (!found || position == first) {
      sqlite3_reset(s);
      membersOpen_ = false;
    }
    return found;
  }
  int64_t Count() { return count_.QueryInt(-1); }

 private:
  static Client RowToClient(sqlite3_stmt* s) {
    Client client;
    client.addr = static_cast<uint32_t>(sqlite3_column_int64(s, 0));
    client.port = static_cast<uint16_t>(sqlite3_column_int(s, 1));
    client.group = sqlite3_column_int(s, 2);
    client.lastActive = static_cast<uint32_t>(sqlite3_column_int64(s, 3));
    return client;
  }
  static int32_t QueryRoute(Statement& statement, int32_t g) {
    sqlite3_bind_int(statement.get(), 1, g);
    return static_cast<int32_t>(statement.QueryInt(-1));
  }

  SqliteDb db_;
  Statement find_, routePosition_, firstOfRoute_, lastOfRoute_, insert_, read_, delete_, members_,
      count_;
  bool membersOpen_ = false;
};

// The server's route choice for a new client: the lowest route with fewer than
// kClientsPerRoute members, found by seeking where each route begins; the last route when all
// routes below it are full.
template <class Table>
int ChooseRoute(Table& table, Stats& stats) {
  int32_t g = 1;
  int32_t previous = 1;
  for (;;) {
    int32_t position = stats.Time(kJoin, kSeek, [&] { return table.RoutePosition(g); });
    CHECK(position >= 0, "%s: seek of route %d failed", Table::kName, g);
    if (position - previous < kClientsPerRoute) break;
    previous = position;
    if (++g == kRouteCount) break;
  }
  return g - 1;
}

void CheckClient(const char* engine, const char* step, const Client& got, const Client& want) {
  CHECK(got == want,
        "%s: %s read addr %08x port %u route %d active %u, expected %08x port %u route %d"
        " active %u",
        engine, step, got.addr, got.port, got.group, got.lastActive, want.addr, want.port,
        want.group, want.lastActive);
}

template <class Table>
void RunClientRound(Table& table, const ClientPlan& plan, Stats& stats) {
  const char* name = Table::kName;
  ClientModel model;
  model.clients = plan.clients;
  uint32_t tick = 1000;

  for (int id = 0; id < kClientCount; ++id) {
    Client& client = model.clients[id];
    int64_t found = stats.Time(kJoin, kSeek, [&] { return table.Find(client.addr, client.port); });
    CHECK(found == 0, "%s: join %d: new client's look-up gave %lld", name, id,
          static_cast<long long>(found));
    int route = ChooseRoute(table, stats);
    CHECK(route == model.ExpectedRoute(), "%s: join %d: route %d chosen, expected %d", name, id,
          route, model.ExpectedRoute());
    client.group = route;
    client.lastActive = tick += 7;
    CHECK(stats.Time(kJoin, kAdd, [&] { return table.Add(client); }), "%s: join %d: add failed",
          name, id);
    model.members[route].push_back(id);
  }
  CHECK(table.Count() == kClientCount, "%s: %lld clients after the joins, expected %d", name,
        static_cast<long long>(table.Count()), kClientCount);

  for (int id : plan.refreshOrder) {
    Client& client = model.clients[id];
    int64_t handle =
        stats.Time(kRefresh, kSeek, [&] { return table.Find(client.addr, client.port); });
    CHECK(handle > 0, "%s: refresh of client %d: look-up gave %lld", name, id,
          static_cast<long long>(handle));
    Client got;
    CHECK(stats.Time(kRefresh, kGet, [&] { return table.Read(handle, &got); }),
          "%s: refresh of client %d: read failed", name, id);
    CheckClient(name, "refresh", got, client);
    CHECK(stats.Time(kRefresh, kDel, [&] { return table.Delete(handle); }),
          "%s: refresh of client %d: delete failed", name, id);
    client.lastActive = tick += 3;
    CHECK(stats.Time(kRefresh, kAdd, [&] { return table.Add(client); }),
          "%s: refresh of client %d: add failed", name, id);
    model.MoveToEnd(client.group, id);
  }
  CHECK(table.Count() == kClientCount, "%s: %lld clients after the refreshes", name,
        static_cast<long long>(table.Count()));

  for (int g : plan.routeOrder) {
    const std::vector<int>& members = model.members[g];
    int32_t wantFirst = model.FirstPosition(g);
    int32_t wantLast = wantFirst + static_cast<int32_t>(members.size()) - 1;
    int32_t position = stats.Time(kRouteLookup, kSeek, [&] { return table.RoutePosition(g); });
    int32_t first = stats.Time(kRouteLookup, kSeek, [&] { return table.FirstOfRoute(g); });
    int32_t last = stats.Time(kRouteLookup, kSeek, [&] { return table.LastOfRoute(g); });
    CHECK(position == wantFirst && first == wantFirst && last == wantLast,
          "%s: route %d: seeks gave %d, %d, %d, expected %d, %d, %d", name, g, position, first,
          last, wantFirst, wantFirst, wantLast);
    for (int32_t p = last; p >= first; --p) {
      Client got;
      CHECK(stats.Time(kRouteLookup, kGet, [&] { return table.ReadMember(g, p, first, &got); }),
            "%s: route %d: read of position %d failed", name, g, p);
      CheckClient(name, "route member", got, model.clients[members[p - first]]);
    }
  }
}

// ---------------------------------------------------------------------------------------------
// The client's sample buffer

constexpr int kSampleBacklog = 400;
constexpr int kSampleCyclesPerRound = 1000;
constexpr uint32_t kMaxSampleSize = 103257;
constexpr uint32_t kSmallestSample = 200;
constexpr uint32_t kLargestSample = 9 * 1024;
constexpr uint32_t kPatternShift = 4096;

// Sample contents are windows of one random pattern, so a read can be compared byte for byte.
std::vector<uint8_t> g_pattern;

struct Sample {
  int8_t flags = 0;
  uint32_t tick = 0;
  uint32_t length = 0;
  uint32_t index = 0;
  bool operator==(const Sample&) const = default;
};

const uint8_t* ContentOf(const Sample& sample) {
  return g_pattern.data() + (sample.index * 2654435761u >> 8) % kPatternShift;
}

// The samples as they reach a client: video and audio interleaved, ticks rising, now and then
// one that comes late (a resent slot).
class SampleSource {
 public:
  explicit SampleSource(uint32_t seed) : rng_(seed) {}

  Sample Next() {
    tick_ += rng_() % 31;
    bool video = rng_() % 5 < 3;
    Sample sample;
    sample.index = video ? ++videoCount_ : (++audioCount_ | 0x80000000u);
    sample.flags = static_cast<int8_t>(video ? 1 | (videoCount_ % 25 == 1 ? 0x10 : 0) : 2);
    sample.tick = rng_() % 10 == 0 ? tick_ - rng_() % 200 : tick_;
    sample.length = kSmallestSample + rng_() % (kLargestSample - kSmallestSample + 1);
    return sample;
  }

 private:
  std::mt19937 rng_;
  uint32_t tick_ = 1000000;
  uint32_t videoCount_ = 0;
  uint32_t audioCount_ = 0;
};

// What the table must hold, in index order: oldest first.
using SampleModel = std::map<std::pair<uint32_t, uint32_t>, Sample>;

// Ledra, used exactly as the client's buffer uses it: its own value arrays, never `current`.
class LedraSampleTable {
 public:
  explicit LedraSampleTable(const fs::path& path)
      : table_(CreateAndOpen(path,
                             FieldBlock({{"TypeAndFlags", LEDRA_INT8},
                                         {"StartTickCount", LEDRA_UINT32},
                                         {"SampleContent", LEDRA_BYTES},
                                         {"TypeAndIndex", LEDRA_UINT32}}),
                             IndexBlock({{"StartTickCountAndTypeAndIndex", {2, 4}}}))),
        staged_(4 + kMaxSampleSize) {}
  ~LedraSampleTable() { LedraClose(table_); }
  LedraSampleTable(const LedraSampleTable&) = delete;
  LedraSampleTable& operator=(const LedraSampleTable&) = delete;

  static constexpr const char* kName = "Ledra";

  // Untimed: the client hands Ledra a length word followed by the bytes; build that block.
  void Stage(const Sample& sample) {
    std::memcpy(staged_.data(), &sample.length, 4);
    std::memcpy(staged_.data() + 4, ContentOf(sample), sample.length);
  }
  // LedraSeek(1, EXACT): nonzero when the key is stored.
  int64_t Find(const Sample& sample) {
    Sample key = sample;
    void* values[4] = {&key.flags, &key.tick, staged_.data(), &key.index};
    return LedraSeek(table_, kIndex, values, LEDRA_SEEK_EXACT);
  }
  // LedraAdd(-1) of the staged sample.
  bool Add(const Sample& sample) {
    Sample row = sample;
    void* values[4] = {&row.flags, &row.tick, staged_.data(), &row.index};
    return LedraAdd(table_, -1, values) != 0;
  }
  // LedraGet(1, 1) with a content capacity of 0: the oldest sample's fixed fields and length.
  bool ReadOldestHeader(Sample* out) {
    uint32_t length = 0;
    void* values[4] = {&out->flags, &out->tick, &length, &out->index};
    bool ok = LedraGet(table_, kIndex, 1, values, nullptr) != 0;
    out->length = length;
    return ok;
  }
  // LedraGet(1, 1) into `block`, a length word holding the capacity followed by the bytes.
  bool ReadOldest(Sample* out, uint8_t* block) {
    void* values[4] = {&out->flags, &out->tick, block, &out->index};
    bool ok = LedraGet(table_, kIndex, 1, values, nullptr) != 0;
    std::memcpy(&out->length, block, 4);
    return ok;
  }
  // LedraDel(1, 1).
  bool DeleteOldest() { return LedraDel(table_, kIndex, 1) != 0; }
  int64_t Count() const { return table_->recordCount; }

 private:
  static constexpr int32_t kIndex = 1;

  LedraTable* table_;
  std::vector<uint8_t> staged_;
};

// SQLite, written the way one would keep such a buffer with SQL: the same index, "oldest" as
// ORDER BY the key with LIMIT 1, the delete by the rowid that the read returned. The content
// column comes last, as an SQLite user would place it, so reading the fixed fields does not walk
// the content's overflow pages.
class SqliteSampleTable {
 public:
  explicit SqliteSampleTable(const fs::path& path)
      : db_(path,
            "CREATE TABLE samples(TypeAndFlags INTEGER, StartTickCount INTEGER,"
            " TypeAndIndex INTEGER, SampleContent BLOB);"
            "CREATE INDEX StartTickCountAndTypeAndIndex ON samples(StartTickCount, TypeAndIndex);"),
        find_(db_, "SELECT 1 FROM samples WHERE StartTickCount = ?1 AND TypeAndIndex = ?2"),
        insert_(db_,
                "INSERT INTO samples(TypeAndFlags, StartTickCount, TypeAndIndex, SampleContent)"
                " VALUES(?1, ?2, ?3, ?4)"),
        // length() of a blob comes from the row header; the content is not read.
        readHeader_(db_,
                    "SELECT rowid, TypeAndFlags, StartTickCount, TypeAndIndex,"
                    " length(SampleContent) FROM samples"
                    " ORDER BY StartTickCount, TypeAndIndex LIMIT 1"),
        read_(db_,
              "SELECT rowid, TypeAndFlags, StartTickCount, TypeAndIndex, SampleContent"
              " FROM samples ORDER BY StartTickCount, TypeAndIndex LIMIT 1"),
        delete_(db_, "DELETE FROM samples WHERE rowid = ?1"),
        count_(db_, "SELECT count(*) FROM samples") {}

  static constexpr const char* kName = "SQLite";

  void Stage(const Sample&) {}
  int64_t Find(const Sample& sample) {
    sqlite3_bind_int64(find_.get(), 1, sample.tick);
    sqlite3_bind_int64(find_.get(), 2, sample.index);
    return find_.QueryInt(0);
  }
  bool Add(const Sample& sample) {
    sqlite3_stmt* s = insert_.get();
    sqlite3_bind_int(s, 1, sample.flags);
    sqlite3_bind_int64(s, 2, sample.tick);
    sqlite3_bind_int64(s, 3, sample.index);
    sqlite3_bind_blob(s, 4, ContentOf(sample), static_cast<int>(sample.length), SQLITE_STATIC);
    return insert_.Run();
  }
  bool ReadOldestHeader(Sample* out) {
    sqlite3_stmt* s = readHeader_.get();
    bool found = sqlite3_step(s) == SQLITE_ROW;
    if (found) {
      ReadFixed(s, out);
      out->length = static_cast<uint32_t>(sqlite3_column_int64(s, 4));
    }
    sqlite3_reset(s);
    return found;
  }
  // Copies the content into `block` as Ledra would: up to the capacity in its length word,
  // which then receives the stored length.
  bool ReadOldest(Sample* out, uint8_t* block) {
    sqlite3_stmt* s = read_.get();
    bool found = sqlite3_step(s) == SQLITE_ROW;
    if (found) {
      ReadFixed(s, out);
      const void* content = sqlite3_column_blob(s, 4);
      uint32_t length = static_cast<uint32_t>(sqlite3_column_bytes(s, 4));
      uint32_t capacity;
      std::memcpy(&capacity, block, 4);
      if (content != nullptr) std::memcpy(block + 4, content, std::min(length, capacity));
      std::memcpy(block, &length, 4);
      out->length = length;
    }
    sqlite3_reset(s);
    return found;
  }
  bool DeleteOldest() {
    sqlite3_bind_int64(delete_.get(), 1, oldestRowid_);
    return delete_.Run() && sqlite3_changes(db_.get()) == 1;
  }
  int64_t Count() { return count_.QueryInt(-1); }

 private:
  void ReadFixed(sqlite3_stmt* s, Sample* out) {
    oldestRowid_ = sqlite3_column_int64(s, 0);
    out->flags = static_cast<int8_t>(sqlite3_column_int(s, 1));
    out->tick = static_cast<uint32_t>(sqlite3_column_int64(s, 2));
    out->index = static_cast<uint32_t>(sqlite3_column_int64(s, 3));
  }

  SqliteDb db_;
  Statement find_, insert_, readHeader_, read_, delete_, count_;
  int64_t oldestRowid_ = 0;
};

// Fills the buffer to its steady size; not timed.
template <class Table>
void FillSampleTable(Table& table, SampleSource& source, SampleModel& model) {
  while (model.size() < static_cast<size_t>(kSampleBacklog)) {
    Sample sample = source.Next();
    table.Stage(sample);
    CHECK(table.Find(sample) == 0 && table.Add(sample), "%s: filling the sample table failed",
          Table::kName);
    model.emplace(std::make_pair(sample.tick, sample.index), sample);
  }
  CHECK(table.Count() == kSampleBacklog, "%s: %lld samples after filling", Table::kName,
        static_cast<long long>(table.Count()));
}

void CheckSample(const char* engine, const char* step, const Sample& got, const Sample& want) {
  CHECK(got == want,
        "%s: %s read tick %u index %08x flags %d length %u, expected tick %u index %08x flags %d"
        " length %u",
        engine, step, got.tick, got.index, got.flags, got.length, want.tick, want.index, want.flags,
        want.length);
}

template <class Table>
void RunSampleRound(Table& table, SampleSource& source, SampleModel& model,
                    std::vector<uint8_t>& block, Stats& stats) {
  const char* name = Table::kName;
  for (int cycle = 0; cycle < kSampleCyclesPerRound; ++cycle) {
    Sample sample = source.Next();
    table.Stage(sample);
    int64_t found = stats.Time(kSamples, kSeek, [&] { return table.Find(sample); });
    CHECK(found == 0, "%s: new sample %08x: look-up gave %lld", name, sample.index,
          static_cast<long long>(found));
    CHECK(stats.Time(kSamples, kAdd, [&] { return table.Add(sample); }),
          "%s: add of sample %08x failed", name, sample.index);
    model.emplace(std::make_pair(sample.tick, sample.index), sample);
    const Sample& oldest = model.begin()->second;

    Sample header;
    CHECK(stats.Time(kSamples, kGet, [&] { return table.ReadOldestHeader(&header); }),
          "%s: read of the oldest sample without content failed", name);
    CheckSample(name, "oldest without content", header, oldest);

    Sample full;
    std::memcpy(block.data(), &kMaxSampleSize, 4);
    CHECK(stats.Time(kSamples, kGet, [&] { return table.ReadOldest(&full, block.data()); }),
          "%s: read of the oldest sample with content failed", name);
    CheckSample(name, "oldest with content", full, oldest);
    CHECK(std::memcmp(block.data() + 4, ContentOf(oldest), oldest.length) == 0,
          "%s: content of sample %08x differs", name, oldest.index);

    CHECK(stats.Time(kSamples, kDel, [&] { return table.DeleteOldest(); }),
          "%s: delete of the oldest sample failed", name);
    model.erase(model.begin());
  }
  CHECK(table.Count() == kSampleBacklog, "%s: %lld samples at the end of a round", name,
        static_cast<long long>(table.Count()));
}

// ---------------------------------------------------------------------------------------------

// Mean cost of one pair of clock readings, which every timed call includes.
double ClockOverheadNanos() {
  constexpr int kReadings = 200000;
  Clock::time_point start = Clock::now();
  Clock::time_point last = start;
  for (int i = 0; i < kReadings; ++i) last = Clock::now();
  return std::chrono::duration<double, std::nano>(last - start).count() / kReadings;
}

uintmax_t FileSize(const fs::path& path) {
  std::error_code ignored;
  uintmax_t size = fs::file_size(path, ignored);
  return size == static_cast<uintmax_t>(-1) ? 0 : size;
}

void PrintResults(const Stats& ledra, const Stats& sqlite, int rounds) {
  // The widths of the "µs" headings count the two bytes that "µ" takes in UTF-8.
  std::printf("\n%-24s %10s %13s %14s %13s\n", "workload", "ops", "Ledra µs/op", "SQLite µs/op",
              "Ledra/SQLite");
  for (int w = 0; w < kWorkloadCount; ++w) {
    int64_t ops = ledra.Ops(w);
    CHECK(ops == sqlite.Ops(w), "%s: %lld operations on Ledra, %lld on SQLite", kWorkloadNames[w],
          static_cast<long long>(ops), static_cast<long long>(sqlite.Ops(w)));
    double l = ledra.Micros(w) / ops;
    double s = sqlite.Micros(w) / ops;
    std::printf("%-24s %10lld %12.3f %13.3f %13.2f\n", kWorkloadNames[w],
                static_cast<long long>(ops), l, s, l / s);
  }
  std::printf("\nper call (%d rounds)\n%-24s %-5s %10s %13s %14s %13s\n", rounds, "workload",
              "call", "ops", "Ledra µs/op", "SQLite µs/op", "Ledra/SQLite");
  for (int w = 0; w < kWorkloadCount; ++w) {
    for (int c = 0; c < kCallCount; ++c) {
      int64_t ops = ledra.count[w][c];
      if (ops == 0) continue;
      CHECK(ops == sqlite.count[w][c], "%s %s: call counts differ", kWorkloadNames[w],
            kCallNames[c]);
      double l = std::chrono::duration<double, std::micro>(ledra.time[w][c]).count() / ops;
      double s = std::chrono::duration<double, std::micro>(sqlite.time[w][c]).count() / ops;
      std::printf("%-24s %-5s %10lld %12.3f %13.3f %13.2f\n", kWorkloadNames[w], kCallNames[c],
                  static_cast<long long>(ops), l, s, l / s);
    }
  }
}

void Usage(FILE* out) {
  std::fprintf(out,
               "usage: ledra_bench [--rounds N | --quick]\n"
               "Runs the server's client table and the client's sample buffer on Ledra and on\n"
               "SQLite and prints the mean time per operation of each. One round: a fresh client\n"
               "table with %d joins, %d refreshes and %d route look-ups, and %d sample cycles.\n"
               "--quick runs one round (a smoke test).\n",
               kClientCount, kClientCount * kRefreshPasses, kRouteCount * kLookupPasses,
               kSampleCyclesPerRound);
}

}  // namespace

int main(int argc, char** argv) {
  int rounds = 20;
  for (int i = 1; i < argc; ++i) {
    std::string arg = argv[i];
    if (arg == "--quick") {
      rounds = 1;
    } else if (arg == "--rounds" && i + 1 < argc) {
      char* end = nullptr;
      long value = std::strtol(argv[++i], &end, 10);
      if (*end != '\0' || value < 1 || value > 100000) {
        Usage(stderr);
        return 2;
      }
      rounds = static_cast<int>(value);
    } else if (arg == "--help" || arg == "-h") {
      Usage(stdout);
      return 0;
    } else {
      Usage(stderr);
      return 2;
    }
  }

  std::string pattern = (fs::temp_directory_path() / "ledra_bench.XXXXXX").string();
  CHECK(mkdtemp(pattern.data()) != nullptr, "cannot make a temporary folder from %s",
        pattern.c_str());
  g_tempDir = pattern;

  std::mt19937 rng(12345);
  g_pattern.resize(kPatternShift + kMaxSampleSize);
  for (uint8_t& byte : g_pattern) byte = static_cast<uint8_t>(rng());

  std::printf("ledra_bench: %d round%s, SQLite %s, tables in %s\n", rounds, rounds == 1 ? "" : "s",
              sqlite3_libversion(), g_tempDir.c_str());
  std::printf(
      "one op = one Ledra call (SQLite: the one statement run standing for it; one row\n"
      "step per route member read); every op timed alone, clock overhead %.0f ns/op\n",
      ClockOverheadNanos());

  Stats ledra;
  Stats sqlite;
  uintmax_t ledraClientsSize = 0;
  uintmax_t sqliteClientsSize = 0;
  const fs::path ledraClients = g_tempDir / "clients.ledra";
  const fs::path sqliteClients = g_tempDir / "clients.sqlite";
  const fs::path ledraSamples = g_tempDir / "samples.ledra";
  const fs::path sqliteSamples = g_tempDir / "samples.sqlite";
  {
    LedraSampleTable ledraSampleTable(ledraSamples);
    SqliteSampleTable sqliteSampleTable(sqliteSamples);
    SampleSource ledraSource(777);
    SampleSource sqliteSource(777);
    SampleModel ledraModel;
    SampleModel sqliteModel;
    FillSampleTable(ledraSampleTable, ledraSource, ledraModel);
    FillSampleTable(sqliteSampleTable, sqliteSource, sqliteModel);
    std::vector<uint8_t> block(4 + kMaxSampleSize);

    auto ledraRound = [&](const ClientPlan& plan) {
      {
        LedraClientTable table(ledraClients);
        RunClientRound(table, plan, ledra);
      }
      ledraClientsSize = FileSize(ledraClients);
      fs::remove(ledraClients);
      RunSampleRound(ledraSampleTable, ledraSource, ledraModel, block, ledra);
    };
    auto sqliteRound = [&](const ClientPlan& plan) {
      {
        SqliteClientTable table(sqliteClients);
        RunClientRound(table, plan, sqlite);
      }
      sqliteClientsSize = FileSize(sqliteClients);
      fs::remove(sqliteClients);
      RunSampleRound(sqliteSampleTable, sqliteSource, sqliteModel, block, sqlite);
    };
    // The engines take turns going first, so that neither always meets a warmer or a colder
    // machine.
    for (int round = 0; round < rounds; ++round) {
      ClientPlan plan = MakeClientPlan(1000 + round);
      if (round % 2 == 0) {
        ledraRound(plan);
        sqliteRound(plan);
      } else {
        sqliteRound(plan);
        ledraRound(plan);
      }
    }
  }

  PrintResults(ledra, sqlite, rounds);
  std::printf(
      "\nfile sizes: client table (full) Ledra %ju B, SQLite %ju B; sample buffer Ledra"
      " %ju B, SQLite %ju B\n",
      ledraClientsSize, sqliteClientsSize, FileSize(ledraSamples), FileSize(sqliteSamples));
  RemoveTempDir();
  return 0;
}
