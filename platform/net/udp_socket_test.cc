/*
 * Tests the UDP socket over the loopback interface. Each test starts the socket layer, gets a
 * receiver bound to a loopback port and an unbound sender from the system factory, and stops the
 * layer at the end. The cases cover the address a bound socket reports and a reply sent back to a
 * datagram's source. They also cover zero-timeout readability and receiving, the datagram length a
 * 10000-byte buffer accepts, a second bind to a port in use, and a closed socket.
 */
#include "platform/net/udp_socket.h"

#include <arpa/inet.h>
#include <gtest/gtest.h>

#include <numeric>
#include <vector>

#include "platform/net/socket_factory.h"
#include "platform/net/socket_layer.h"
#include "platform/net/testing/loopback.h"

namespace velmora::net {
namespace {

using testing::BoundLoopbackSocket;
using testing::Loopback;
using testing::Receive;

class UdpSocketTest : public ::testing::Test {
 protected:
  void SetUp() override {
    // The socket layer is started before any socket is opened, and TearDown stops it, so each test
    // runs between one start and one stop.
    ASSERT_TRUE(StartSocketLayer());
    receiver_ = BoundLoopbackSocket();
    ASSERT_TRUE(receiver_);
    // The port is read back from the bound socket, and every test addresses the receiver only
    // through receiverAddress_.
    std::optional<SocketAddress> local = receiver_->LocalAddress();
    ASSERT_TRUE(local);
    receiverAddress_ = *local;
    sender_ = factory_.CreateUdpSocket();
    ASSERT_TRUE(sender_);
  }
  void TearDown() override { StopSocketLayer(); }

  SystemSocketFactory factory_;
  std::unique_ptr<UdpSocket> receiver_;
  SocketAddress receiverAddress_;
  std::unique_ptr<UdpSocket> sender_;
};

TEST_F(UdpSocketTest, BoundSocketReportsItsAddressInNetworkOrder) {
  // Both fields are in network byte order, so the expected loopback address goes through htonl
  // before the comparison.
  EXPECT_EQ(receiverAddress_.address, htonl(INADDR_LOOPBACK));
  EXPECT_NE(receiverAddress_.port, 0);
  EXPECT_FALSE(sender_->LocalAddress());  // no port until the first send
}

TEST_F(UdpSocketTest, RoundTripCarriesTheSourceAddressAndPort) {
  const char request[] = "ping";
  ASSERT_EQ(sender_->SendTo(request, 4, receiverAddress_), 4);
  std::optional<SocketAddress> senderAddress = sender_->LocalAddress();
  ASSERT_TRUE(senderAddress);  // the first send gave the unbound socket a port

  SocketAddress from;
  std::optional<std::vector<uint8_t>> got = Receive(*receiver_, &from);
  ASSERT_TRUE(got);
  EXPECT_EQ(std::string(got->begin(), got->end()), "ping");
  EXPECT_EQ(from.address, htonl(INADDR_LOOPBACK));
  // The source port the receiver sees must be the port the sender reported after its first send.
  EXPECT_EQ(from.port, senderAddress->port);

  // Answering the source reaches the sender.
  ASSERT_EQ(receiver_->SendTo("pong!", 5, from), 5);
  SocketAddress replyFrom;
  got = Receive(*sender_, &replyFrom);
  ASSERT_TRUE(got);
  EXPECT_EQ(std::string(got->begin(), got->end()), "pong!");
  // The whole SocketAddress is compared with the receiver's own, so both the address and the port
  // must match.
  EXPECT_EQ(replyFrom, receiverAddress_);
}

TEST_F(UdpSocketTest, ZeroTimeoutReadabilityFollowsTheQueue) {
  EXPECT_FALSE(receiver_->IsReadable());
  uint8_t buffer[16];
  // A null pointer for the source address is accepted when the caller does not need it.
  EXPECT_EQ(receiver_->ReceiveFrom(buffer, sizeof buffer, nullptr), -1);  // never blocks

  ASSERT_EQ(sender_->SendTo("a", 1, receiverAddress_), 1);
  // A zero-length send is a datagram of its own and returns 0, not an error.
  ASSERT_EQ(sender_->SendTo("", 0, receiverAddress_), 0);
  ASSERT_TRUE(receiver_->WaitReadable(testing::kArrivalTimeoutMs));
  EXPECT_TRUE(receiver_->IsReadable());  // looking does not take the datagram
  EXPECT_EQ(receiver_->ReceiveFrom(buffer, sizeof buffer, nullptr), 1);
  // The empty datagram is queued behind the 1-byte one and needs a receive of its own, which
  // returns 0.
  ASSERT_TRUE(receiver_->WaitReadable(testing::kArrivalTimeoutMs));
  EXPECT_EQ(receiver_->ReceiveFrom(buffer, sizeof buffer, nullptr), 0);  // an empty datagram
  EXPECT_FALSE(receiver_->IsReadable());
}

TEST_F(UdpSocketTest, LargestDatagramArrivesWhole) {
  std::vector<uint8_t> datagram(10000);
  std::iota(datagram.begin(), datagram.end(), uint8_t{0});
  ASSERT_EQ(sender_->SendTo(datagram.data(), datagram.size(), receiverAddress_), 10000);

  ASSERT_TRUE(receiver_->WaitReadable(testing::kArrivalTimeoutMs));
  std::vector<uint8_t> buffer(10000);
  ASSERT_EQ(receiver_->ReceiveFrom(buffer.data(), buffer.size(), nullptr), 10000);
  EXPECT_EQ(buffer, datagram);
}

TEST_F(UdpSocketTest, DatagramLongerThanTheBufferIsTakenAndRefused) {
  // This datagram is one byte longer than the 10000-byte buffer, so its receive returns -1. It is
  // still removed from the queue, because the next receive gets the 4 bytes of "next".
  std::vector<uint8_t> tooLong(10001, 7);
  ASSERT_EQ(sender_->SendTo(tooLong.data(), tooLong.size(), receiverAddress_), 10001);
  ASSERT_EQ(sender_->SendTo("next", 4, receiverAddress_), 4);

  ASSERT_TRUE(receiver_->WaitReadable(testing::kArrivalTimeoutMs));
  std::vector<uint8_t> buffer(10000);
  EXPECT_EQ(receiver_->ReceiveFrom(buffer.data(), buffer.size(), nullptr), -1);
  ASSERT_TRUE(receiver_->WaitReadable(testing::kArrivalTimeoutMs));
  EXPECT_EQ(receiver_->ReceiveFrom(buffer.data(), buffer.size(), nullptr), 4);
}

TEST_F(UdpSocketTest, SecondBindToATakenPortFails) {
  // This socket is opened directly rather than through factory_, and tries to bind to the
  // receiver's address, which is already in use.
  std::unique_ptr<UdpSocket> other = OpenSystemUdpSocket();
  ASSERT_TRUE(other);
  EXPECT_FALSE(other->Bind(receiverAddress_));
}

TEST_F(UdpSocketTest, ClosedSocketFailsEveryCall) {
  // Close is called twice, and the second call must leave the socket closed without any other
  // effect.
  sender_->Close();
  sender_->Close();
  uint8_t buffer[4];
  EXPECT_EQ(sender_->SendTo("x", 1, receiverAddress_), -1);
  EXPECT_EQ(sender_->ReceiveFrom(buffer, sizeof buffer, nullptr), -1);
  // A zero timeout on a closed socket returns false instead of waiting.
  EXPECT_FALSE(sender_->WaitReadable(0));
  EXPECT_FALSE(sender_->Bind(Loopback()));
  EXPECT_FALSE(sender_->LocalAddress());
}

}  // namespace
}  // namespace velmora::net
