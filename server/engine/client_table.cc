/*
 * Builds the channel's client table as a Ledra table in a new temporary file and wraps its seek,
 * read, add and delete calls. Create takes a unique number, makes the file, creates the table from
 * the field and index blocks and then opens it. Every call takes a four-entry value array in field
 * order, with null where a field plays no part. Read fills the table's current record, and the
 * Current accessors copy their fields out of it.
 */
#include "server/engine/client_table.h"

#include <cstdio>
#include <cstring>
#include <vector>

#include "ledra_schema.h"
#include "platform/os/temp_table_file.h"
#include "platform/os/unique_number.h"

namespace velmora::server {
namespace {

std::vector<uint8_t> FieldBlock() {
  return ledra::FieldBlock({{"Addr", LEDRA_UINT32},
                            {"Port", LEDRA_UINT16},
                            {"Group", LEDRA_INT32},
                            {"LastActive", LEDRA_UINT32}});
}

std::vector<uint8_t> IndexBlock() {
  // Index entries name fields by their 1-based place in FieldBlock: {1, 2} is Addr then Port, {3}
  // is Group.
  return ledra::IndexBlock({{"AddrPort", {1, 2}}, {"Group", {3}}});
}

}  // namespace

std::unique_ptr<ClientTable> ClientTable::Create() {
  std::optional<uint32_t> number = os::TakeUniqueNumber();
  if (!number) return nullptr;
  std::optional<std::string> path = os::CreateTempTableFile(*number);
  if (!path) return nullptr;
  const std::vector<uint8_t> fields = FieldBlock();
  const std::vector<uint8_t> indexes = IndexBlock();
  if (!LedraCreate(path->c_str(), fields.data(), indexes.data())) {
    // The file already exists at this point, so removing it keeps a failed Create from leaving
    // anything behind.
    std::remove(path->c_str());
    return nullptr;
  }
  LedraTable* table = LedraOpen(path->c_str());
  if (table == nullptr) {
    std::remove(path->c_str());
    return nullptr;
  }
  return std::unique_ptr<ClientTable>(new ClientTable(table, std::move(*path)));
}

ClientTable::~ClientTable() {
  LedraClose(table_);
  std::remove(path_.c_str());
}

int32_t ClientTable::Find(const net::SocketAddress& client) {
  // Copied because the value array takes non-const pointers.
  net::SocketAddress key = client;
  void* values[] = {&key.address, &key.port, nullptr, nullptr};
  return LedraSeek(table_, kAddrPort, values, LEDRA_SEEK_EXACT);
}

int32_t ClientTable::SeekGroup(int32_t group, int32_t flags) {
  void* values[] = {nullptr, nullptr, &group, nullptr};
  return LedraSeek(table_, kGroup, values, flags);
}

bool ClientTable::Read(Order order, int32_t position) {
  return LedraGet(table_, order, position, table_->current, nullptr) != 0;
}

bool ClientTable::Delete(Order order, int32_t position) {
  return LedraDel(table_, order, position) != 0;
}

bool ClientTable::Add(const net::SocketAddress& client, int32_t group, uint32_t lastActive) {
  net::SocketAddress key = client;
  void* values[] = {&key.address, &key.port, &group, &lastActive};
  return LedraAdd(table_, -1, values) != 0;
}

net::SocketAddress ClientTable::CurrentClient() const {
  net::SocketAddress client;
  // Raw byte copies, so address and port stay in network byte order as they were stored.
  std::memcpy(&client.address, table_->current[0], 4);
  std::memcpy(&client.port, table_->current[1], 2);
  return client;
}

int32_t ClientTable::CurrentGroup() const {
  int32_t group;
  std::memcpy(&group, table_->current[2], 4);
  return group;
}

uint32_t ClientTable::CurrentLastActive() const {
  uint32_t tick;
  std::memcpy(&tick, table_->current[3], 4);
  return tick;
}

}  // namespace velmora::server
