/*
 * Runs TZQStompClient on the default TCP adapter against a scripted FakeStompPeer and fixes the
 * exact STOMP frames it writes and how it reacts to what the broker sends. Each test lays out the
 * peer's script with steps such as ExpectFrame, ReadFrame, Send, SendReceiptForLastFrame and
 * ExpectClosed, starts it, and then drives the client. Done or WaitDone confirms the script ran to
 * its end. Parameterised suites cover the command bytes per protocol version, header escaping on
 * STOMP 1.0 and SEND header order. The plain tests cover CONNECT, heart-beats, receipt waits with
 * their time-outs and hold limits, and DISCONNECT after normal, failed or broken connections.
 */
#include <gmock/gmock.h>
#include <gtest/gtest.h>

#include <chrono>
#include <memory>
#include <string>
#include <vector>

#include "CaseName.h"
#include "FakeStompPeer.h"
#include "MessageOf.h"
#include "RecordingClient.h"
#include "ZQAdapterRegistry.h"
#include "ZQExceptions.h"
#include "ZQStompClient.h"
#include "ZQURI.h"

namespace velmor {
namespace {

using namespace std::chrono_literals;
using namespace std::string_literals;
using ::testing::HasSubstr;
using ::testing::StartsWith;
using velmor::testing::ConnectedFrame;
using velmor::testing::ErrorFrame;
using velmor::testing::FakeStompPeer;
using velmor::testing::MessageFrame;
using velmor::testing::MessageOf;
using velmor::testing::ReceiptFrame;

// A client on the default TCP adapter that keeps the MESSAGE frames handed to it.
std::shared_ptr<testing::TRecordingClient> NewClient(const std::string& Url, const std::string& Login = "u",
                                                     const std::string& Passcode = "p") {
  // Login and passcode default to "u" and "p", which the expected CONNECT frames spell out byte
  // for byte.
  return testing::NewClient(CreateDefaultAdapter(), Url, Login, Passcode);
}

// --- Every command, byte for byte, per protocol version ---

struct VersionScript {
  // Returned by each instantiation's name generator as the test-name suffix.
  const char* name;
  const char* version;    // CONNECTED "version"
  const char* subscribe;  // SUBSCRIBE with its destination options
  const char* send;       // SEND with a header value that holds a colon
  const char* ack;        // ACK of message m1 on subscription s1
  const char* nack;       // NACK, nullptr on STOMP 1.0
};

class CommandBytesTest : public ::testing::TestWithParam<VersionScript> {};

// The client offers 1.0, 1.1 and 1.2, and the version in CONNECTED picks the form of ACK and NACK.
// On 1.0 NACK has no frame, so Nack must throw EZQStompError without writing anything.
TEST_P(CommandBytesTest, WritesEveryCommandAsTheVersionWantsIt) {
  const VersionScript& script = GetParam();
  FakeStompPeer peer;
  // client-id comes after accept-version in CONNECT. It is set by SetClientID below and is
  // repeated in DISCONNECT.
  peer.ExpectFrame("CONNECT\nlogin:u\npasscode:p\naccept-version:1.0,1.1,1.2\nclient-id:c1\n\n\0"s)
      .Send(ConnectedFrame(script.version, {{"session", "s-1"}, {"server", "RabbitMQ/3.10.0"}}))
      .ExpectFrame(script.subscribe + "\0"s)
      .ExpectFrame(script.send + "\0"s)
      .ExpectFrame(script.ack + "\0"s);
  // NACK is expected only for versions that have one, so the peer's sequence matches exactly what
  // is written.
  if (script.nack != nullptr)
    peer.ExpectFrame(script.nack + "\0"s);
  peer.ExpectFrame("BEGIN\ntransaction:t1\n\n\0"s)
      .ExpectFrame("COMMIT\ntransaction:t1\n\n\0"s)
      .ExpectFrame("ABORT\ntransaction:t2\n\n\0"s)
      .ExpectFrame("UNSUBSCRIBE\nid:s1\n\n\0"s)
      .ExpectFrame("DISCONNECT\nclient-id:c1\n\n\0"s)
      .ExpectClosed();
  peer.Start();

  const auto client = NewClient(peer.Url("connect.accept-version=1.0,1.1,1.2"));
  client->SetClientID("c1");
  ASSERT_NO_THROW(client->Connect()) << ::testing::PrintToString(peer.Failures());
  // The session and server values come straight from the CONNECTED headers.
  EXPECT_EQ(client->GetSessionID(), "s-1");
  EXPECT_EQ(client->GetServer(), "RabbitMQ/3.10.0");
  // The expected bytes show that the query part of the destination becomes the header
  // x-max-length:10 and is cut from the destination, and that prefetch-count:500 is added unasked.
  client->Subscribe("/queue/a?x-max-length=10", AckModeClientIndividual, "s1", "", false);
  // The fourth argument false keeps content-length:2. The colon in the value "a:b" is written as
  // \c on every version here.
  client->Send("/queue/a", "hi", {{"note", "a:b"}}, false, false, -1);
  client->Ack("m1", "s1", "");
  if (script.nack != nullptr) {
    client->Nack("m1", "s1", "");
  } else {
    EXPECT_THROW(client->Nack("m1", "s1", ""), EZQStompError);
  }
  client->BeginTransaction("t1");
  client->CommitTransaction("t1");
  client->AbortTransaction("t2");
  client->Unsubscribe("s1");
  client->Disconnect();
  EXPECT_FALSE(client->GetConnected());
  EXPECT_TRUE(peer.Done());
}

// ACK names message-id alone on 1.0, message-id plus subscription on 1.1, and id alone on 1.2. The
// SUBSCRIBE and SEND bytes are the same for all three.
INSTANTIATE_TEST_SUITE_P(
    StompClientPeerTest, CommandBytesTest,
    ::testing::Values(
        VersionScript{"StompOneDotZero", "1.0",
                      "SUBSCRIBE\ndestination:/queue/a\nack:client-individual\nid:s1\n"
                      "x-max-length:10\nprefetch-count:500\n\n",
                      "SEND\ndestination:/queue/a\ncontent-length:2\nnote:a\\cb\n\nhi",
                      "ACK\nmessage-id:m1\n\n", nullptr},
        VersionScript{"StompOneDotOne", "1.1",
                      "SUBSCRIBE\ndestination:/queue/a\nack:client-individual\nid:s1\n"
                      "x-max-length:10\nprefetch-count:500\n\n",
                      "SEND\ndestination:/queue/a\ncontent-length:2\nnote:a\\cb\n\nhi",
                      "ACK\nmessage-id:m1\nsubscription:s1\n\n", "NACK\nmessage-id:m1\nsubscription:s1\n\n"},
        VersionScript{"StompOneDotTwo", "1.2",
                      "SUBSCRIBE\ndestination:/queue/a\nack:client-individual\nid:s1\n"
                      "x-max-length:10\nprefetch-count:500\n\n",
                      "SEND\ndestination:/queue/a\ncontent-length:2\nnote:a\\cb\n\nhi", "ACK\nid:m1\n\n",
                      "NACK\nid:m1\n\n"}),
    [](const ::testing::TestParamInfo<VersionScript>& info) { return std::string(info.param.name); });

// --- Header escaping on STOMP 1.0 by server ---

struct V10EscapingCase {
  const char* name;
  const char* server;    // CONNECTED "server"
  const char* written;   // the SEND header line for the value "C:\dir"
  const char* received;  // the MESSAGE header value that arrives as "a:b"
};

class V10EscapingTest : public ::testing::TestWithParam<V10EscapingCase> {};

// Only 1.0 is offered. The server header in CONNECTED decides whether 1.0 header values are
// escaped, both when SEND is written and when a MESSAGE is read.
TEST_P(V10EscapingTest, FollowsTheServersEscapingBothWays) {
  const V10EscapingCase& param = GetParam();
  FakeStompPeer peer;
  peer.ReadFrame()
      .Send(ConnectedFrame("1.0", {{"server", param.server}}))
      .ExpectFrame("SEND\ndestination:/queue/a\n"s + param.written + "\n\n\0"s)
      .Send(MessageFrame("/queue/a", "m1", "s1", "x", {{"p", param.received}}));
  peer.Start();
  const auto client = NewClient(peer.Url("connect.accept-version=1.0"));
  client->Connect();
  // The fourth argument true leaves content-length out, which matches the expected frame.
  client->Send("/queue/a", "", {{"p", "C:\\dir"}}, true, false, -1);
  // Reads the MESSAGE so that the recording client stores it in Messages.
  client->GetCommAdapter()->ReadOneMessage(5000, true);
  ASSERT_EQ(client->Messages.size(), 1u);
  // The value is the same for both servers: decoded from the escaped form for the first one, taken
  // as it stands for the other.
  EXPECT_EQ(client->Messages[0]->GetHeader("p"), "a:b");
  EXPECT_TRUE(peer.Done());
}

INSTANTIATE_TEST_SUITE_P(
    StompClientPeerTest, V10EscapingTest,
    ::testing::Values(V10EscapingCase{"RabbitMQ", "RabbitMQ/3.10.8", "p:C\\c\\\\dir", "a\\cb"},
                      V10EscapingCase{"OtherServer", "Other/1.0", "p:C:\\dir", "a:b"}),
    [](const ::testing::TestParamInfo<V10EscapingCase>& info) { return std::string(info.param.name); });

// --- SEND header order ---

struct SendOrderCase {
  const char* name;
  TStompHeaders headers;
  bool omitContentLength;
  std::string written;  // the whole SEND frame for the body "hi"
};

class SendOrderTest : public ::testing::TestWithParam<SendOrderCase> {};

// Every case writes body "hi" to /queue/a on 1.2, and the peer compares the whole SEND frame.
TEST_P(SendOrderTest, RepeatedNamesPutTheNewestValueFirst) {
  const SendOrderCase& param = GetParam();
  FakeStompPeer peer;
  peer.ReadFrame().Send(ConnectedFrame("1.2")).ExpectFrame(param.written);
  peer.Start();
  const auto client = NewClient(peer.Url());
  client->Connect();
  client->Send("/queue/a", "hi", param.headers, param.omitContentLength, false, -1);
  EXPECT_TRUE(peer.Done());
}

INSTANTIATE_TEST_SUITE_P(
    StompClientPeerTest, SendOrderTest,
    ::testing::Values(SendOrderCase{"RepeatedName",
                                    {{"a", "1"}, {"b", ""}, {"a", "2"}},
                                    false,
                                    "SEND\na:2\ndestination:/queue/a\ncontent-length:2\na:1\nb:\n\nhi\0"s},
                      SendOrderCase{"RepeatedAfterEmptyValue",
                                    {{"a", ""}, {"a", "2"}},
                                    true,
                                    "SEND\ndestination:/queue/a\na:\na:2\n\nhi\0"s},
                      SendOrderCase{
                          "OwnContentLength",
                          {{"content-length", "2"}},
                          false,
                          "SEND\ncontent-length:2\ndestination:/queue/a\ncontent-length:2\n\nhi\0"s}),
    [](const ::testing::TestParamInfo<SendOrderCase>& info) { return std::string(info.param.name); });

// --- CONNECT ---

TEST(StompClientPeerTest, PasscodeWithBackslashIsEscapedOnTheFirstConnect) {
  FakeStompPeer peer;
  // The backslash in the passcode is already doubled in the first CONNECT, before any version is
  // agreed. The default URL offers only 1.2.
  peer.ExpectFrame("CONNECT\nlogin:u\npasscode:a\\\\b\naccept-version:1.2\n\n\0"s)
      .Send(ConnectedFrame("1.2"));
  peer.Start();
  const auto client = NewClient(peer.Url(), "u", "a\\b");
  client->Connect();
  EXPECT_TRUE(client->GetConnected());
  EXPECT_TRUE(peer.Done());
}

TEST(StompClientPeerTest, ErrorAnswerToConnectRaisesTheMessageAndClosesTheSocket) {
  FakeStompPeer peer;
  // The text joins the two ErrorFrame strings with a space. ExpectClosed checks that the client
  // closed its socket after the ERROR.
  peer.ReadFrame().Send(ErrorFrame("Access refused", "Login was refused")).ExpectClosed();
  peer.Start();
  const auto client = NewClient(peer.Url());
  try {
    client->Connect();
    FAIL() << "connected";
  } catch (const EZQStompServerErrorMessage& error) {
    EXPECT_STREQ(error.what(), "Access refused Login was refused");
  }
  EXPECT_FALSE(client->IsConnected());
  EXPECT_FALSE(client->GetConnected());
  EXPECT_TRUE(peer.Done());
}

TEST(StompClientPeerTest, FirstFrameOtherThanConnectedFailsTheConnectAndClosesTheSocket) {
  FakeStompPeer peer;
  // A MESSAGE in place of CONNECTED fails Connect, and the frame is never handed to Messages.
  peer.ReadFrame().Send(MessageFrame("/queue/a", "m1", "s1", "x")).ExpectClosed();
  peer.Start();
  const auto client = NewClient(peer.Url());
  try {
    client->Connect();
    FAIL() << "connected";
  } catch (const EZQStompError& error) {
    EXPECT_STREQ(error.what(), "Expected a CONNECTED frame, received MESSAGE");
  }
  EXPECT_FALSE(client->IsConnected());
  EXPECT_FALSE(client->GetConnected());
  EXPECT_TRUE(client->Messages.empty());
  EXPECT_TRUE(peer.Done());
}

TEST(StompClientPeerTest, UnknownOptionFailsTheConnectAndClosesTheSocket) {
  FakeStompPeer peer;
  // The peer expects only a close, so the option check happens before any frame is written. Option
  // names are case-sensitive: send.receipt is accepted but Subscribe.receipt is not.
  peer.ExpectClosed();
  peer.Start();
  const auto client = NewClient(peer.Url("send.receipt=true&Subscribe.receipt=true"));
  try {
    client->Connect();
    FAIL() << "connected";
  } catch (const EMQException& error) {
    EXPECT_STREQ(error.what(), "Connection URL contains unknown option: Subscribe.receipt=true");
  }
  EXPECT_TRUE(peer.Done());
}

TEST(StompClientPeerTest, ConnectAgainAfterAFailedConnectWithHeartbeatsWorks) {
  FakeStompPeer peer;
  // After the refused attempt the client reconnects on a new socket, which AcceptNext takes, and
  // asks for heart-beat:100,200 again.
  peer.ReadFrame()
      .Send(ErrorFrame("not now"))
      .ExpectClosed()
      .AcceptNext()
      .ExpectFrame("CONNECT\nlogin:u\npasscode:p\nheart-beat:100,200\naccept-version:1.2\n\n\0"s)
      .Send(ConnectedFrame("1.1", {{"heart-beat", "300,50"}}));
  peer.Start();
  const auto client = NewClient(peer.Url("connect.heart-beat=100,200"));
  EXPECT_THROW(client->Connect(), EZQStompServerErrorMessage);
  client->Connect();
  // The broker answered 1.1, which GetVersion reports as 2.
  EXPECT_EQ(client->GetVersion(), 2);
  // Outgoing is max(client 100, server 50) = 100, and incoming is max(server 300, client 200) =
  // 300.
  EXPECT_EQ(client->GetCommAdapter()->GetOutgoingHeartbeat(), 100);
  EXPECT_EQ(client->GetCommAdapter()->GetIncomingHeartbeat(), 300);
  EXPECT_TRUE(peer.Done());
}

// --- Heart-beats ---

TEST(StompClientPeerTest, NegotiatedHeartbeatsGoBothWays) {
  FakeStompPeer peer;
  // The client asks for 1000,2000 and the broker answers 3000,500. Outgoing is max(1000, 500) =
  // 1000 and incoming is max(3000, 2000) = 3000. The peer waits for one client heart-beat and
  // answers with "\n".
  peer.ReadFrame().Send(ConnectedFrame("1.2", {{"heart-beat", "3000,500"}})).ExpectHeartbeat().Send("\n");
  peer.Start();
  const auto client = NewClient(peer.Url("connect.heart-beat=1000,2000"));
  client->Connect();
  EXPECT_EQ(client->GetCommAdapter()->GetOutgoingHeartbeat(), 1000);
  EXPECT_EQ(client->GetCommAdapter()->GetIncomingHeartbeat(), 3000);
  client->SendHeartbeat();
  // WaitHeartbeat returns true once the peer's "\n" arrives, and CheckHeartbeat then finds the
  // incoming side heard.
  EXPECT_TRUE(client->WaitHeartbeat(2000));
  EXPECT_NO_THROW(client->CheckHeartbeat());
  EXPECT_TRUE(peer.Done());
}

// The application is away for many times the broker's interval while the broker's heart-beats arrive:
// what sits unread in the socket counts as heard.
TEST(StompClientPeerTest, CheckHeartbeatCountsTheHeartbeatsThatArrivedWhileNobodyRead) {
  FakeStompPeer peer;
  // The client's 0,100 and the broker's 100,0 give an incoming interval of 100 and no outgoing
  // beats. Ten beats, 100 ms apart, span about ten intervals while nothing reads.
  peer.ReadFrame().Send(ConnectedFrame("1.2", {{"heart-beat", "100,0"}}));
  for (int i = 0; i < 10; ++i)
    peer.Stall(100ms).Send("\n");
  peer.Start();
  const auto client = NewClient(peer.Url("connect.heart-beat=0,100"));
  client->Connect();
  ASSERT_TRUE(peer.WaitDone());
  EXPECT_NO_THROW(client->CheckHeartbeat());
}

TEST(StompClientPeerTest, HeartbeatHeaderWithoutRequestLeavesHeartbeatsOff) {
  // No heart-beat option was given, and a 0 on the client's side turns that direction off whatever
  // the broker offers. So both intervals stay 0 and SendHeartbeat throws.
  FakeStompPeer peer;
  peer.ReadFrame().Send(ConnectedFrame("1.2", {{"heart-beat", "5000,5000"}}));
  peer.Start();
  const auto client = NewClient(peer.Url());
  client->Connect();
  EXPECT_EQ(client->GetCommAdapter()->GetOutgoingHeartbeat(), 0);
  EXPECT_EQ(client->GetCommAdapter()->GetIncomingHeartbeat(), 0);
  EXPECT_THROW(client->SendHeartbeat(), EZQStompError);
  EXPECT_TRUE(peer.Done());
}

// --- Receipts ---

TEST(StompClientPeerTest, SendReceiptArrivingAfterTheMessageItRoutedIsAccepted) {
  FakeStompPeer peer;
  // The SUBSCRIBE receipt comes straight away. For the SEND, the routed MESSAGE comes before the
  // receipt, and the wait must keep it pending rather than dispatch it.
  peer.ReadFrame()
      .Send(ConnectedFrame("1.2"))
      .ReadFrame()
      .SendReceiptForLastFrame()
      .ReadFrame()
      .Send(MessageFrame("/queue/a", "m1", "s1", "hello"))
      .SendReceiptForLastFrame();
  peer.Start();
  const auto client = NewClient(peer.Url("subscribe.receipt=true&send.receipt=true"));
  client->Connect();
  client->Subscribe("/queue/a", AckModeAuto, "s1", "", false);
  EXPECT_NO_THROW(client->Send("/queue/a", "hello", {}, true, false, -1));
  EXPECT_TRUE(client->Messages.empty());
  ASSERT_EQ(client->PendingMessageFrameCount(), 1U);
  ASSERT_TRUE(client->DispatchPendingMessageFrame());
  ASSERT_EQ(client->Messages.size(), 1U);
  EXPECT_EQ(client->Messages[0]->GetBody(), "hello");
  EXPECT_TRUE(peer.Done());
  const auto frames = peer.Frames();
  ASSERT_EQ(frames.size(), 3U);
  EXPECT_THAT(
      frames[1],
      StartsWith("SUBSCRIBE\ndestination:/queue/a\nack:auto\nid:s1\nreceipt:subscribe.receipt.id.0."));
  EXPECT_THAT(frames[2], StartsWith("SEND\ndestination:/queue/a\nreceipt:send.receipt.id.1."));
}

struct ReceiptTimeoutCase {
  const char* Name;
  std::string Meanwhile;  // what the broker sends during the wait, besides no RECEIPT
};

class ReceiptTimeoutPeerTest : public ::testing::TestWithParam<ReceiptTimeoutCase> {};

// The peer answers the second UNSUBSCRIBE only once it has read it, so the receipt time-out is long
// enough for a loaded machine; the first wait runs it out. Heart-beats are negotiated, with a grace far
// beyond the wait.
TEST_P(ReceiptTimeoutPeerTest, GivesOneOutcomeWhateverCameMeanwhileAndKeepsTheConnection) {
  FakeStompPeer peer;
  // The broker's 10000,0 against the client's 0,10000 gives an incoming interval of 10000, far
  // beyond the 1000 receipt wait.
  peer.ReadFrame().Send(ConnectedFrame("1.2", {{"heart-beat", "10000,0"}})).ReadFrame();
  if (!GetParam().Meanwhile.empty())
    peer.Send(GetParam().Meanwhile);
  peer.ReadFrame().SendReceiptForLastFrame();
  peer.Start();
  const auto client = NewClient(
      peer.Url("unsubscribe.receipt=true&unsubscribe.receipt.timeout=1000&connect.heart-beat=0,10000"));
  client->Connect();
  try {
    client->Unsubscribe("s1");
    FAIL() << "no error";
  } catch (const EZQStompError& error) {
    EXPECT_THAT(error.what(),
                StartsWith("No RECEIPT received. Timeout: 1000 msec Expected: unsubscribe.receipt.id.0."));
    EXPECT_THAT(error.what(), ::testing::EndsWith("; the outcome of the call is unknown"));
  }
  EXPECT_TRUE(client->IsConnected());
  EXPECT_NO_THROW(client->Unsubscribe("s2"));
  EXPECT_TRUE(peer.Done());
}

// ByName turns each case's Name into the test-name suffix.
INSTANTIATE_TEST_SUITE_P(
    Meanwhile, ReceiptTimeoutPeerTest,
    ::testing::Values(ReceiptTimeoutCase{"Nothing", ""}, ReceiptTimeoutCase{"OnlyHeartbeats", "\n\n"},
                      ReceiptTimeoutCase{"AMessage", MessageFrame("/queue/a", "m1", "s1", "x")}),
    velmor::testing::ByName);

// A failed read while a persistent SEND awaits its receipt: the SEND went out, and the broker may have
// stored the message.
TEST(StompClientPeerTest, ASendWhoseConnectionBreaksBeforeItsReceiptSaysTheOutcomeIsUnknown) {
  FakeStompPeer peer;
  // The peer reads the SEND and closes without a receipt.
  peer.ReadFrame().Send(ConnectedFrame("1.2")).ReadFrame().CloseConnection();
  peer.Start();
  const auto client = NewClient(peer.Url());
  client->Connect();
  try {
    // With persistent:true, the close during the wait becomes EZQStompError: the socket's message
    // plus a suffix saying the broker may have the message.
    client->Send("/queue/a", "x", {{"persistent", "true"}}, false, true, -1);
    FAIL() << "no error";
  } catch (const EZQStompError& error) {
    EXPECT_STREQ(error.what(),
                 "Connection Closed Gracefully.; the message may or may not have reached the broker");
  }
  EXPECT_TRUE(peer.Done());
  // LastFrame shows that the SEND was written before the close.
  EXPECT_THAT(peer.LastFrame(), StartsWith("SEND\ndestination:/queue/a\n"));
}

TEST(StompClientPeerTest, OnlyOtherReceiptsBeforeTheTimeoutAreAWrongReceiptAndKeepTheConnection) {
  FakeStompPeer peer;
  // The first UNSUBSCRIBE only ever gets a RECEIPT for "other", so its wait ends with an error
  // that names both ids. The second gets its own receipt.
  peer.ReadFrame()
      .Send(ConnectedFrame("1.2"))
      .ReadFrame()
      .Send(ReceiptFrame("other"))
      .ReadFrame()
      .SendReceiptForLastFrame();
  peer.Start();
  const auto client = NewClient(peer.Url("unsubscribe.receipt=true&unsubscribe.receipt.timeout=2000"));
  client->Connect();
  try {
    client->Unsubscribe("s1");
    FAIL() << "no error";
  } catch (const EZQStompError& error) {
    EXPECT_THAT(error.what(), StartsWith("Wrong RECEIPT received - expected unsubscribe.receipt.id.0."));
    EXPECT_THAT(error.what(), ::testing::EndsWith(", received other; the outcome of the call is unknown"));
  }
  EXPECT_TRUE(client->IsConnected());
  EXPECT_NO_THROW(client->Unsubscribe("s2"));
  EXPECT_TRUE(peer.Done());
}

// A client whose receipt waits hold at most a few MESSAGE frames.
class TSmallHoldClient : public testing::TRecordingClient {
 public:
  using TZQStompClient::SetPendingMessageLimits;
};

struct HoldLimitCase {
  const char* Name;
  std::size_t MaxFrames;
  std::size_t MaxOctets;
};

class ReceiptWaitHoldLimitTest : public ::testing::TestWithParam<HoldLimitCase> {};

TEST_P(ReceiptWaitHoldLimitTest, EndsTheWaitKeepsTheHeldFramesInOrderAndTheConnectionOpen) {
  FakeStompPeer peer;
  // Three MESSAGEs arrive before the SEND's receipt. In both cases the wait stops with two held
  // and the third, followed by the receipt, left in the stream.
  peer.ReadFrame()
      .Send(ConnectedFrame("1.2"))
      .ReadFrame()
      .Send(MessageFrame("/queue/a", "m1", "s1", "aaaa") + MessageFrame("/queue/a", "m2", "s1", "bbbb") +
            MessageFrame("/queue/a", "m3", "s1", "cccc"))
      .SendReceiptForLastFrame();
  peer.Start();
  const auto client =
      testing::NewClient<TSmallHoldClient>(CreateDefaultAdapter(), peer.Url("send.receipt=true"), "u", "p");
  // The limits must be set before Connect and Send so that the receipt wait uses them.
  client->SetPendingMessageLimits(GetParam().MaxFrames, GetParam().MaxOctets);
  client->Connect();
  try {
    client->Send("/queue/a", "x", {}, false, false, -1);
    FAIL() << "no error";
  } catch (const EZQStompError& error) {
    EXPECT_THAT(error.what(),
                StartsWith("Too many MESSAGE frames arrived while waiting for RECEIPT send.receipt.id.0."));
    EXPECT_THAT(error.what(), ::testing::EndsWith("; the message may or may not have reached the broker"));
  }
  EXPECT_TRUE(client->IsConnected());
  EXPECT_TRUE(client->GetConnected());
  ASSERT_EQ(client->PendingMessageFrameCount(), 2U);
  ASSERT_TRUE(peer.WaitDone());
  // The held frames come first, then the rest of the stream; the late RECEIPT gives no message.
  while (client->DispatchPendingMessageFrame()) {
  }
  // The first read takes the third MESSAGE and the second takes the late RECEIPT.
  client->GetCommAdapter()->ReadOneMessage(2000, true);
  client->GetCommAdapter()->ReadOneMessage(2000, true);
  EXPECT_TRUE(client->GetReceiptReceived());
  ASSERT_EQ(client->Messages.size(), 3U);
  EXPECT_EQ(client->Messages[0]->GetBody(), "aaaa");
  EXPECT_EQ(client->Messages[1]->GetBody(), "bbbb");
  EXPECT_EQ(client->Messages[2]->GetBody(), "cccc");
  EXPECT_TRUE(client->IsConnected());
}

INSTANTIATE_TEST_SUITE_P(StompClientPeerTest, ReceiptWaitHoldLimitTest,
                         // Each MESSAGE frame takes 82 octets as received.
                         ::testing::Values(HoldLimitCase{"ByFrameCount", 2, 1024},
                                           HoldLimitCase{"ByOctets", 100, 150}),
                         [](const ::testing::TestParamInfo<HoldLimitCase>& Info) {
                           return std::string(Info.param.Name);
                         });

// The bounds of a receipt wait leave room for one message up to the body limit besides the others.
TEST(StompClientPeerTest, AMessageOver64MiBForAnotherConsumerDoesNotEndAReceiptWait) {
  // 65 MiB is above the 64 MiB in the test's name. The wait must still hold both this frame and
  // the small one ahead of it, and dispatch them in order.
  const std::string body(65 * 1024 * 1024, 'b');
  FakeStompPeer peer;
  // Generous waits on both sides: 65 MiB take a while on a busy machine.
  peer.SetTimeout(std::chrono::minutes(2))
      .ReadFrame()
      .Send(ConnectedFrame("1.2"))
      .ReadFrame()
      .Send(MessageFrame("/queue/a", "m1", "s1", "small") + MessageFrame("/queue/a", "m2", "s1", body))
      .SendReceiptForLastFrame();
  peer.Start();
  const auto client = testing::NewClient<testing::TRecordingClient>(
      CreateDefaultAdapter(), peer.Url("send.receipt=true&send.receipt.timeout=120000"), "u", "p");
  client->Connect();
  client->Send("/queue/a", "x", {}, false, false, -1);
  ASSERT_EQ(client->PendingMessageFrameCount(), 2U);
  while (client->DispatchPendingMessageFrame()) {
  }
  ASSERT_EQ(client->Messages.size(), 2U);
  EXPECT_EQ(client->Messages[1]->GetBody().size(), body.size());
  EXPECT_TRUE(peer.Done());
}

TEST(StompClientPeerTest, ErrorWhileWaitingForAReceiptRaisesTheBrokersMessage) {
  FakeStompPeer peer;
  peer.ReadFrame()
      .Send(ConnectedFrame("1.2"))
      .ReadFrame()
      .SendWith([&peer] {
        // SendWith builds the ERROR only when the step runs, so it can copy the receipt header of
        // the SUBSCRIBE the peer just read.
        return ErrorFrame("not_found", "NOT_FOUND - no queue",
                          {{"receipt", velmor::testing::FrameHeader(peer.LastFrame(), "receipt")}});
      })
      .ExpectClosed();
  peer.Start();
  const auto client = NewClient(peer.Url("subscribe.receipt=true"));
  client->Connect();
  try {
    client->Subscribe("/amq/queue/none", AckModeAuto, "s1", "", false);
    FAIL() << "no error";
  } catch (const EZQStompServerErrorMessage& error) {
    // The receipt header follows the two ErrorFrame strings in the text. Unlike the receipt
    // time-outs above, an ERROR closes the connection.
    EXPECT_THAT(error.what(), StartsWith("not_found NOT_FOUND - no queue receipt:subscribe.receipt.id.0."));
  }
  EXPECT_FALSE(client->IsConnected());
  EXPECT_TRUE(peer.Done());
}

// --- DISCONNECT ---

TEST(StompClientPeerTest, DisconnectWithReceiptWaitsForItAndCloses) {
  FakeStompPeer peer;
  // Disconnect waits for the DISCONNECT's receipt and then closes, which ExpectClosed checks.
  peer.ReadFrame().Send(ConnectedFrame("1.2")).ReadFrame().SendReceiptForLastFrame().ExpectClosed();
  peer.Start();
  const auto client = NewClient(peer.Url("disconnect.receipt=true"));
  client->Connect();
  client->Disconnect();
  EXPECT_FALSE(client->GetConnected());
  EXPECT_FALSE(client->IsConnected());
  EXPECT_TRUE(peer.Done());
  EXPECT_THAT(peer.LastFrame(), StartsWith("DISCONNECT\nreceipt:disconnect.receipt.id.0."));
}

TEST(StompClientPeerTest, DisconnectWithoutItsReceiptStillClosesTheSocket) {
  FakeStompPeer peer;
  // The peer reads DISCONNECT and never answers. Disconnect still clears the session id and closes
  // the socket, yet raises EZQStompError naming the missing receipt.
  peer.ReadFrame().Send(ConnectedFrame("1.2", {{"session", "s-9"}})).ReadFrame().ExpectClosed();
  peer.Start();
  const auto client = NewClient(peer.Url("disconnect.receipt=true&disconnect.receipt.timeout=100"));
  client->Connect();
  EXPECT_THAT(MessageOf<EZQStompError>([&] { client->Disconnect(); }),
              HasSubstr("The broker ended the connection without the RECEIPT disconnect.receipt.id.0."));
  EXPECT_FALSE(client->GetConnected());
  EXPECT_EQ(client->GetSessionID(), "");
  EXPECT_FALSE(client->IsConnected());
  EXPECT_TRUE(peer.Done());
}

// The broker's close is seen without a read: nobody is left to say DISCONNECT to.
TEST(StompClientPeerTest, DisconnectAfterTheBrokerWentAwayClosesWithoutWriting) {
  FakeStompPeer peer;
  peer.ReadFrame().Send(ConnectedFrame("1.2")).CloseConnection();
  peer.Start();
  const auto client = NewClient(peer.Url("disconnect.receipt=true&disconnect.receipt.timeout=100"));
  client->Connect();
  // After WaitDone the broker's close shows in IsConnected without any read, and Disconnect writes
  // nothing even though disconnect.receipt is on.
  ASSERT_TRUE(peer.WaitDone());
  EXPECT_FALSE(client->IsConnected());
  EXPECT_NO_THROW(client->Disconnect());
  EXPECT_FALSE(client->GetConnected());
  EXPECT_FALSE(client->IsConnected());
}

// After an ERROR or a close seen by a read, the TCP connection is gone: Disconnect only clears the state.
TEST(StompClientPeerTest, DisconnectAfterAnErrorOrACloseWritesAndRaisesNothing) {
  for (const bool brokerSentError : {true, false}) {
    SCOPED_TRACE(brokerSentError ? "after ERROR" : "after close");
    FakeStompPeer peer;
    peer.ReadFrame().Send(ConnectedFrame("1.2", {{"session", "s-1"}}));
    // One pass sends ERROR and expects the client's close. The other pass closes from the broker's
    // side.
    brokerSentError ? peer.Send(ErrorFrame("bad")).ExpectClosed() : peer.CloseConnection();
    peer.Start();
    const auto client = NewClient(peer.Url("disconnect.receipt=true"));
    client->Connect();
    // Receive raises once the ERROR or the close arrives, which leaves the TCP connection gone
    // before Disconnect runs.
    EXPECT_THROW(client->GetCommAdapter()->Receive(), EVelmorError);
    EXPECT_NO_THROW(client->Disconnect());
    EXPECT_FALSE(client->GetConnected());
    EXPECT_EQ(client->GetSessionID(), "");
    EXPECT_TRUE(peer.Done());
    // The only frame the peer read is the CONNECT, so Disconnect wrote no DISCONNECT.
    EXPECT_EQ(peer.Frames().size(), 1u);
  }
}

}  // namespace
}  // namespace velmor
