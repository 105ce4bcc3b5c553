/*
 * Drives TTCPClient against a scripted FakeStompPeer on the loopback interface and checks its
 * line, byte and write behaviour, its error types and exact messages, and its connect checks. Each
 * test first scripts the peer with steps such as Send, Stall, Expect, CloseConnection and
 * WaitUntilReleased, then calls Start, then connects a client and reads or writes. ConnectTo gives
 * a connected client. FullBacklogListener gives a listener whose handshakes never complete, and
 * ClosedPort gives a port with nothing listening.
 */
#include <arpa/inet.h>
#include <fcntl.h>
#include <netinet/in.h>
#include <poll.h>
#include <sys/socket.h>
#include <unistd.h>

#include <gtest/gtest.h>

#include <chrono>
#include <cstddef>
#include <memory>
#include <string>
#include <string_view>
#include <utility>
#include <vector>

#include "FakeStompPeer.h"
#include "LoopbackSocket.h"
#include "MessageOf.h"
#include "ZQSocket.h"

namespace velmor {
namespace {

using namespace std::chrono_literals;
using testing::FakeStompPeer;
using testing::MessageOf;

// Copies the peer's address into the client and turns IPv6 on only when the peer's host text is
// "::1", so an IPv4 peer always gets an IPv4 connect.
void ConnectTo(TTCPClient& Client, const FakeStompPeer& Peer) {
  Client.SetHost(Peer.Host());
  Client.SetPort(Peer.Port());
  Client.SetIPv6(Peer.Host() == "::1");
  Client.Connect();
}

// A listener on 127.0.0.1 whose backlog is full and that never accepts, so that a further connect hangs
// in the handshake.
class FullBacklogListener {
 public:
  // BindLoopback writes the bound address, with the port the system chose, into address. The loop
  // then opens up to 16 connects that nothing ever accepts, so the queue fills and the last
  // connect stays stuck in the handshake.
  FullBacklogListener() {
    sockaddr_in address{};
    FListener = testing::BindLoopback(0, address);
    // ntohs turns the network-order port into the host-order number that Port returns.
    FPort = ntohs(address.sin_port);
    // Fill the queue: connect until one connection no longer completes quickly.
    for (int i = 0; i < 16; ++i) {
      // Non-blocking so that connect returns at once and poll decides whether the handshake
      // finished. Each descriptor is stored before use, so the destructor closes every one even
      // when the loop stops early.
      const int fd = socket(AF_INET, SOCK_STREAM | SOCK_CLOEXEC | SOCK_NONBLOCK, 0);
      FFillers.push_back(fd);
      // The result is ignored: a non-blocking connect normally reports that it is still in
      // progress, and the poll below is the real test.
      connect(fd, reinterpret_cast<const sockaddr*>(&address), sizeof address);
      pollfd entry{fd, POLLOUT, 0};
      // A result of 0 means 200 ms passed without the socket becoming writable, so this connect is
      // stuck in the handshake and the backlog is full. A completed connect returns 1 and the loop
      // tries another.
      if (poll(&entry, 1, 200) == 0)
        break;
    }
  }
  // Closes every filler and then the listener. Copying is deleted so that no two objects close the
  // same descriptors.
  ~FullBacklogListener() {
    for (const int fd : FFillers)
      close(fd);
    close(FListener);
  }
  FullBacklogListener(const FullBacklogListener&) = delete;
  FullBacklogListener& operator=(const FullBacklogListener&) = delete;
  int Port() const { return FPort; }

 private:
  int FListener = -1;
  int FPort = 0;
  // Kept open for the object's lifetime so the queued connections keep the backlog full.
  std::vector<int> FFillers;
};

// A port on 127.0.0.1 with nothing listening.
int ClosedPort() {
  // Binds an ephemeral loopback port, reads the number the system chose and closes the socket at
  // once, so the port is free and nothing listens on it.
  sockaddr_in address{};
  const int fd = testing::BindLoopback(-1, address);
  close(fd);
  return ntohs(address.sin_port);
}

// An empty line and a time-out both return "", so ReadLnTimedOut is what tells them apart. It is
// false after the "\n" arrives and true after the 20 wait while the peer stalls.
TEST(SocketTest, ReadLnTellsAnEmptyLineFromATimeOut) {
  FakeStompPeer peer;
  peer.Send("\n").Stall(2000ms);
  peer.Start();
  TTCPClient client;
  ConnectTo(client, peer);
  EXPECT_EQ(client.ReadLn(2000), "");
  EXPECT_FALSE(client.ReadLnTimedOut());
  EXPECT_EQ(client.ReadLn(20), "");
  EXPECT_TRUE(client.ReadLnTimedOut());
}

// Only a single CR right before the LF is dropped: "b\r\r\n" gives "b\r", and the bare "\r\n"
// gives an empty line that is not a time-out.
TEST(SocketTest, ReadLnDropsOneCarriageReturnBeforeTheLineFeed) {
  FakeStompPeer peer;
  peer.Send("a\r\nb\r\r\n\r\n");
  peer.Start();
  TTCPClient client;
  ConnectTo(client, peer);
  EXPECT_EQ(client.ReadLn(2000), "a");
  EXPECT_EQ(client.ReadLn(2000), "b\r");
  EXPECT_EQ(client.ReadLn(2000), "");
  EXPECT_FALSE(client.ReadLnTimedOut());
}

// The 50 wait ends with only "hel" received. Those octets stay buffered, and once the peer is
// released and sends "lo\n" the next ReadLn joins them into "hello".
TEST(SocketTest, APartialLineStaysBufferedAfterATimeOut) {
  FakeStompPeer peer;
  peer.Send("hel").WaitUntilReleased().Send("lo\n");
  peer.Start();
  TTCPClient client;
  ConnectTo(client, peer);
  EXPECT_EQ(client.ReadLn(50), "");
  EXPECT_TRUE(client.ReadLnTimedOut());
  peer.Release();
  EXPECT_EQ(client.ReadLn(2000), "hello");
}

// DefaultMaxLineLength counts the line without its LF, so exactly that many octets plus the LF are
// accepted.
TEST(SocketTest, ALineOfTheMaximumLengthIsRead) {
  const std::string line(TTCPClient::DefaultMaxLineLength, 'x');
  FakeStompPeer peer;
  peer.Send(line + "\n");
  peer.Start();
  TTCPClient client;
  ConnectTo(client, peer);
  EXPECT_EQ(client.ReadLn(2000), line);
}

TEST(SocketTest, ALineOneOctetLongerFailsWithMaxLineLengthExceeded) {
  FakeStompPeer peer;
  peer.Send(std::string(TTCPClient::DefaultMaxLineLength + 1, 'x') + "\n");
  peer.Start();
  TTCPClient client;
  ConnectTo(client, peer);
  EXPECT_EQ(MessageOf<EMaxLineLengthExceeded>([&] { client.ReadLn(2000); }), "Max line length exceeded.");
}

TEST(SocketTest, TwentyThousandOctetsWithoutLineFeedFailAtOnce) {
  // The peer then keeps the connection open: waiting for the time-out would end the read quietly.
  FakeStompPeer peer;
  // ReadLn must throw as soon as the buffered octets pass the limit, long before the 60000 wait or
  // the 10000 ms stall ends.
  peer.Send(std::string(20000, 'x')).Stall(10000ms);
  peer.Start();
  TTCPClient client;
  ConnectTo(client, peer);
  EXPECT_THROW(client.ReadLn(60000), EMaxLineLengthExceeded);
}

TEST(SocketTest, OctetsReceivedBeforeThePeerClosedAreDeliveredFirst) {
  FakeStompPeer peer;
  // The explicit length 12 keeps the embedded NUL. WaitDone below makes sure the close has already
  // happened, so the reads show that buffered octets come out before the close is reported.
  peer.Send(std::string("ERROR\n\n\0\nxyz", 12)).CloseConnection();
  peer.Start();
  TTCPClient client;
  ConnectTo(client, peer);
  ASSERT_TRUE(peer.WaitDone());
  EXPECT_EQ(client.ReadLn(2000), "ERROR");
  EXPECT_EQ(client.ReadLn(2000), "");
  EXPECT_EQ(client.ReadByte(2000), 0);
  EXPECT_EQ(client.ReadByte(2000), '\n');
  EXPECT_EQ(client.ReadBytes(3, 2000), "xyz");
  // Only once every buffered octet is consumed does a read raise EConnClosedGracefully, and ReadLn
  // and WaitForData keep raising it afterwards.
  EXPECT_EQ(MessageOf<EConnClosedGracefully>([&] { client.ReadByte(2000); }),
            "Connection Closed Gracefully.");
  EXPECT_THROW(client.ReadLn(2000), EConnClosedGracefully);
  EXPECT_THROW(client.WaitForData(2000), EConnClosedGracefully);
}

TEST(SocketTest, ReadBytesThatStopArrivingFailWithReadTimedOut) {
  FakeStompPeer peer;
  peer.Send("abc").Stall(2000ms);
  peer.Start();
  TTCPClient client;
  ConnectTo(client, peer);
  // ReadBytes needs all 5 octets. With 3 received and the peer stalling, it throws EReadTimeout
  // instead of returning a short result.
  EXPECT_EQ(MessageOf<EReadTimeout>([&] { client.ReadBytes(5, 50); }), "Read timed out.");
}

// Small bodies pass the input buffer, large ones go straight into the body; either way the octets after
// the body stay for the next read.
TEST(SocketTest, ReadBytesCollectsABodyArrivingInPieces) {
  // 200000 and 3 MiB + 7 take the two paths the comment above names. The pattern 'a' + i % 23
  // makes a misplaced or repeated chunk show up as a mismatch. The pieces are 70000 octets, 100000
  // octets and the rest followed by "\nNEXT\n".
  for (const std::size_t size : {std::size_t{200000}, std::size_t{3 * 1024 * 1024 + 7}}) {
    std::string body(size, '\0');
    for (std::size_t i = 0; i < size; ++i)
      body[i] = static_cast<char>('a' + i % 23);
    FakeStompPeer peer;
    peer.Send(body.substr(0, 70000))
        .Stall(20ms)
        .Send(body.substr(70000, 100000))
        .Stall(20ms)
        .Send(body.substr(170000) + "\nNEXT\n");
    peer.Start();
    TTCPClient client;
    ConnectTo(client, peer);
    EXPECT_EQ(client.ReadBytes(body.size(), 2000), body) << size;
    // The LF right after the body reads as an empty line, which shows ReadBytes took no octet past
    // the body.
    EXPECT_EQ(client.ReadLn(2000), "");
    EXPECT_EQ(client.ReadLn(2000), "NEXT");
    EXPECT_TRUE(client.InputBufferIsEmpty());
  }
}

// Room made for a large body's receives is not left behind when the read fails: Out holds what it held
// and the octets that came, nothing more.
TEST(SocketTest, ALargeReadThatFailsPartWayKeepsExactlyTheOctetsThatCame) {
  const std::string part(300000, 'p');
  FakeStompPeer peer;
  peer.Send(part).CloseConnection();
  peer.Start();
  TTCPClient client;
  ConnectTo(client, peer);
  ASSERT_TRUE(peer.WaitDone());
  std::string out = "head";
  // "head" shows that ReadBytesInto appends. Asking for 4 MiB when only 300000 octets come before
  // the close makes the read fail part way.
  EXPECT_THROW(client.ReadBytesInto(out, 4 * 1024 * 1024, 2000), EConnClosedGracefully);
  EXPECT_EQ(out, "head" + part);
}

TEST(SocketTest, WaitForDataReportsBufferedInputAndTimeOuts) {
  FakeStompPeer peer;
  peer.WaitUntilReleased().Send("z");
  peer.Start();
  TTCPClient client;
  ConnectTo(client, peer);
  // No input within 20: the result is false and nothing is buffered.
  EXPECT_FALSE(client.WaitForData(20));
  EXPECT_TRUE(client.InputBufferIsEmpty());
  peer.Release();
  EXPECT_TRUE(client.WaitForData(2000));
  // After the release, WaitForData buffers the single octet "z" without consuming it.
  EXPECT_EQ(client.InputBufferSize(), 1u);
}

TEST(SocketTest, PeekLnLeavesTheLineInTheInput) {
  FakeStompPeer peer;
  peer.Send("MESSAGE\r\n");
  peer.Start();
  TTCPClient client;
  ConnectTo(client, peer);
  std::string line;
  // PeekLn strips the CR LF but keeps the line buffered, so ReadLn(0) can return it without
  // waiting.
  ASSERT_TRUE(client.PeekLn(2000, line));
  EXPECT_EQ(line, "MESSAGE");
  EXPECT_EQ(client.ReadLn(0), "MESSAGE");
}

// Whole, and gathered from three parts (an empty one among them) that the socket takes in pieces.
TEST(SocketTest, WriteSendsAllOctets) {
  const std::string data = std::string(300000, 'w') + std::string("\0end", 4);
  const std::string head = "SEND\n\n";
  const std::string body = std::string(500000, 'b') + "!";
  FakeStompPeer peer;
  // The peer checks three writes in order: data with its embedded NUL, then the three parts ending
  // in one NUL, then three parts whose empty middle adds nothing.
  peer.Expect(data).Expect(head + body + '\0').Expect(head + body);
  peer.Start();
  TTCPClient client;
  ConnectTo(client, peer);
  client.Write(data);
  client.Write(head, body, std::string_view("\0", 1));
  client.Write(head, "", body);
  // Done is true only when every expected octet arrived in order.
  EXPECT_TRUE(peer.Done());
}

// Writing to a socket whose peer has closed can raise SIGPIPE. This test requires an ESocketError
// instead.
TEST(SocketTest, WritingToAClosedPeerRaisesInsteadOfKillingTheProcess) {
  FakeStompPeer peer;
  peer.CloseConnection();
  peer.Start();
  TTCPClient client;
  ConnectTo(client, peer);
  ASSERT_TRUE(peer.WaitDone());
  // The first writes may still be taken by the system; the reset then makes a write fail.
  EXPECT_THROW(
      {
        for (int i = 0; i < 100; ++i) {
          client.Write(std::string(4096, 'x'));
          // The pause gives the peer's reset time to arrive between writes. 100 rounds bound the
          // loop.
          usleep(10000);
        }
      },
      ESocketError);
}

TEST(SocketTest, SendTimeOutEndsAWriteToAPeerThatNeverReads) {
  FakeStompPeer peer;
  // The peer never reads, so once the socket buffers fill, the 64 MiB write blocks.
  // SetSendTimeout(200) must end it with ESocketError carrying ETIMEDOUT.
  peer.NeverRead().Stall(10000ms);
  peer.Start();
  TTCPClient client;
  ConnectTo(client, peer);
  client.SetSendTimeout(200);
  try {
    client.Write(std::string(64 * 1024 * 1024, 'x'));
    FAIL() << "the write completed";
  } catch (const ESocketError& error) {
    EXPECT_EQ(error.GetErrorCode(), ETIMEDOUT);
    EXPECT_STREQ(error.what(), "Socket Error # 110\r\nConnection timed out");
  }
}

// The message is built from the errno alone: "Socket Error # ", the number, CR LF, then the
// system's text for that number.
TEST(SocketTest, SocketErrorsCarryTheSystemsReason) {
  const std::pair<int, const char*> cases[] = {{ECONNRESET, "Socket Error # 104\r\nConnection reset by peer"},
                                               {EPIPE, "Socket Error # 32\r\nBroken pipe"}};
  for (const auto& [code, text] : cases) {
    EXPECT_STREQ(ESocketError(code).what(), text);
  }
}

// Connect checks the host before the port. SetPort rejects 70000, which is beyond the 16-bit port
// range, and none of these failures leaves the client connected.
TEST(SocketTest, ConnectWithoutHostOrPortIsRefused) {
  TTCPClient client;
  client.SetPort(61613);
  EXPECT_EQ(MessageOf<EHostRequired>([&] { client.Connect(); }), "A Host is required");
  client.SetHost("127.0.0.1");
  client.SetPort(0);
  EXPECT_EQ(MessageOf<EPortRequired>([&] { client.Connect(); }), "A Port is required");
  EXPECT_THROW(client.SetPort(70000), ERangeError);
  EXPECT_FALSE(client.Connected());
}

TEST(SocketTest, ConnectToAPortWithoutListenerIsASocketError) {
  TTCPClient client;
  client.SetHost("127.0.0.1");
  // ClosedPort gives a port with nothing listening, so the system refuses the connect with
  // ECONNREFUSED.
  client.SetPort(ClosedPort());
  try {
    client.Connect();
    FAIL() << "connected";
  } catch (const ESocketError& error) {
    EXPECT_EQ(error.GetErrorCode(), ECONNREFUSED);
    EXPECT_STREQ(error.what(), "Socket Error # 111\r\nConnection refused");
  }
  EXPECT_FALSE(client.Connected());
}

TEST(SocketTest, ConnectToAListenerThatNeverAnswersTimesOut) {
  // The listener's full backlog keeps the handshake pending, so the 300 connect time-out has to
  // fire.
  FullBacklogListener listener;
  TTCPClient client;
  client.SetHost("127.0.0.1");
  client.SetPort(listener.Port());
  client.SetConnectTimeout(300);
  EXPECT_EQ(MessageOf<EConnectTimeout>([&] { client.Connect(); }), "Connect timed out.");
  EXPECT_FALSE(client.Connected());
}

// The name localhost must resolve to an address the IPv4 peer accepts, since IPv6 is not turned on
// here.
TEST(SocketTest, ConnectResolvesLocalhostForIPv4) {
  FakeStompPeer peer;
  peer.Expect("ping");
  peer.Start();
  TTCPClient client;
  client.SetHost("localhost");
  client.SetPort(peer.Port());
  client.Connect();
  client.Write("ping");
  EXPECT_TRUE(peer.Done());
}

TEST(SocketTest, ConnectOverIPv6WhenAsked) {
  if (!FakeStompPeer::IPv6LoopbackAvailable())
    GTEST_SKIP() << "this machine has no IPv6 loopback";
  // true makes the peer listen on the IPv6 loopback, so ConnectTo turns IPv6 on.
  FakeStompPeer peer(true);
  peer.Expect("ping").Send("pong\n");
  peer.Start();
  TTCPClient client;
  ConnectTo(client, peer);
  client.Write("ping");
  EXPECT_EQ(client.ReadLn(2000), "pong");
  EXPECT_TRUE(peer.Done());
}

// With IPv6 off, the text "::1" is rejected as an IPv4 host with ESocketLayerError. No listener is
// needed because the failure comes before any connect.
TEST(SocketTest, AnIPv6AddressIsNotUsedForAnIPv4Connect) {
  TTCPClient client;
  client.SetHost("::1");
  client.SetPort(61613);
  EXPECT_THROW(client.Connect(), ESocketLayerError);
  EXPECT_FALSE(client.Connected());
}

TEST(SocketTest, DisconnectDropsBufferedInputAndReadsThenFailWithNotConnected) {
  FakeStompPeer peer;
  peer.Send("abc\n");
  peer.Start();
  TTCPClient client;
  ConnectTo(client, peer);
  // WaitForData first fills the buffer with "abc\n". Disconnect drops it, and the second
  // Disconnect shows that repeating it raises nothing.
  ASSERT_TRUE(client.WaitForData(2000));
  client.Disconnect();
  client.Disconnect();
  EXPECT_TRUE(client.InputBufferIsEmpty());
  EXPECT_EQ(MessageOf<ENotConnected>([&] { client.ReadLn(10); }), "Not Connected");
  EXPECT_THROW(client.ReadByte(10), ENotConnected);
  EXPECT_THROW(client.Write("x"), ENotConnected);
}

}  // namespace
}  // namespace velmor
