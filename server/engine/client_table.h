// ClientTable: the server's table of joined clients, a Ledra table in a private temporary file.
//
// A client is its source address and port. Fields: "Addr" (UInt32) and "Port" (UInt16), both in
// network byte order as they stand in the socket address, "Group" (Int32, the client's route)
// and "LastActive" (UInt32, tick of its last JoinRequest or SlotAck). Index 1 "AddrPort" orders
// by address and port, index 2 "Group" by route, equal routes in order of addition, so a route's
// members are a run of consecutive positions and a refreshed client moves to the end of its run.
//
// Thread safety: none; the channel's network thread is its only user. The object owns the table
// handle and the file: the destructor closes the table and deletes the file.
#ifndef VELMORA_SERVER_ENGINE_CLIENT_TABLE_H_
#define VELMORA_SERVER_ENGINE_CLIENT_TABLE_H_

#include <cstdint>
#include <memory>
#include <string>

#include "ledra.h"
#include "platform/net/socket_address.h"

namespace velmora::server {

class ClientTable {
 public:
  enum Order : int32_t { kArrival = 0, kAddrPort = 1, kGroup = 2 };

  // Creates the table in a fresh temporary file and opens it; null on any failure (nothing is
  // left behind).
  static std::unique_ptr<ClientTable> Create();
  ~ClientTable();
  ClientTable(const ClientTable&) = delete;
  ClientTable& operator=(const ClientTable&) = delete;

  int32_t count() const { return table_->recordCount; }
  const std::string& path() const { return path_; }

  // Position of `client` in "AddrPort", or 0 when absent (-1 on failure).
  int32_t Find(const net::SocketAddress& client);
  // Seek of the "Group" index for route `group` with LedraSeek's flags.
  int32_t SeekGroup(int32_t group, int32_t flags);
  // Reads the record at `position` of `order` into the table's current record.
  bool Read(Order order, int32_t position);
  bool Delete(Order order, int32_t position);
  bool Add(const net::SocketAddress& client, int32_t group, uint32_t lastActive);

  // Fields of the current record (after a successful Read).
  net::SocketAddress CurrentClient() const;
  int32_t CurrentGroup() const;
  uint32_t CurrentLastActive() const;

 private:
  ClientTable(LedraTable* table, std::string path) : table_(table), path_(std::move(path)) {}

  LedraTable* table_;
  std::string path_;
};

}  // namespace velmora::server

#endif  // VELMORA_SERVER_ENGINE_CLIENT_TABLE_H_
