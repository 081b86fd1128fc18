/*
 * Table tests of both classifiers, built from the command datagrams themselves. A further test
 * shows that a SlotAck is the first six bytes of a slot and that the parse and match functions
 * refuse other lengths.
 */
#include "protocol/datagram_kind.h"

#include <gtest/gtest.h>

#include <vector>

#include "protocol/commands.h"
#include "protocol/slot_ack.h"

namespace velmora::protocol {
namespace {

TEST(DatagramKindTest, ServerTellsByLengthAndByte) {
  // Single bytes 0, 3 and 7 are outside the command set, and two bytes of 4 are no command, so all
  // are ignored. Any six bytes are a SlotAck whatever they hold.
  const struct {
    std::vector<uint8_t> datagram;
    ServerMessage kind;
  } cases[] = {
      {{MediaTypesRequestDatagram.begin(), MediaTypesRequestDatagram.end()},
       ServerMessage::kMediaTypesRequest},
      {{JoinRequestDatagram.begin(), JoinRequestDatagram.end()}, ServerMessage::kJoinRequest},
      {{LeaveNoticeDatagram.begin(), LeaveNoticeDatagram.end()}, ServerMessage::kLeaveNotice},
      {{0}, ServerMessage::kIgnored},
      {{3}, ServerMessage::kIgnored},
      {{7}, ServerMessage::kIgnored},
      {{4, 4}, ServerMessage::kIgnored},
      {{}, ServerMessage::kIgnored},
      {{1, 2, 3, 4, 5, 6}, ServerMessage::kSlotAck},
      {{5, 5, 5, 5, 5}, ServerMessage::kIgnored},
      {{1, 2, 3, 4, 5, 6, 7}, ServerMessage::kIgnored},
  };
  for (const auto& c : cases) {
    EXPECT_EQ(ClassifyAtServer(c.datagram), c.kind) << c.datagram.size();
  }
}

TEST(DatagramKindTest, ClientTellsByFirstByte) {
  // Only the first byte counts: 0 is a RouteDatagram at any length, and every other first byte is
  // a RelayDatagram.
  const struct {
    std::vector<uint8_t> datagram;
    ClientMessage kind;
  } cases[] = {
      {{}, ClientMessage::kIgnored},
      {{0}, ClientMessage::kRouteDatagram},
      {{0, 1, 0, 0, 0}, ClientMessage::kRouteDatagram},
      {{1, 2, 3}, ClientMessage::kRelayDatagram},
      {{11}, ClientMessage::kRelayDatagram},
      {{255}, ClientMessage::kRelayDatagram},
  };
  for (const auto& c : cases) {
    EXPECT_EQ(ClassifyAtClient(c.datagram), c.kind) << c.datagram.size();
  }
}

TEST(SlotAckTest, IsTheFirstSixBytesOfTheSlot) {
  const std::vector<uint8_t> slot = {1, 0x11, 7, 0, 0, 0x80, 9, 9, 9};
  SlotAck ack;
  ASSERT_TRUE(SlotAckOf(slot, &ack));
  EXPECT_EQ(ack, (SlotAck{1, 0x11, 7, 0, 0, 0x80}));
  EXPECT_TRUE(SlotAckMatches(slot, ack));
  SlotAck received;
  ASSERT_TRUE(ParseSlotAck(std::vector<uint8_t>(slot.begin(), slot.begin() + 6), &received));
  EXPECT_EQ(received, ack);

  EXPECT_FALSE(SlotAckOf(std::vector<uint8_t>(5), &ack));
  // ParseSlotAck takes a whole received datagram and so needs exactly 6 bytes, while SlotAckOf
  // reads the start of a longer slot.
  EXPECT_FALSE(ParseSlotAck(slot, &ack));
  EXPECT_FALSE(ParseSlotAck(std::vector<uint8_t>(5), &ack));
  EXPECT_FALSE(SlotAckMatches(std::vector<uint8_t>(slot.begin(), slot.begin() + 5), ack));
  std::vector<uint8_t> other = slot;
  // Changing only the sixth byte of the slot is enough to make the match fail.
  other[5] = 0;
  EXPECT_FALSE(SlotAckMatches(other, ack));
}

}  // namespace
}  // namespace velmora::protocol
