/*
 * Tests the STOMP client against a fake comm adapter. Each test sets a connection URL, queues the
 * frames a broker would answer with in Adapter->Incoming, calls the client, and then checks the
 * exact octets in Adapter->Written, the state the adapter ends in (version, heart-beat intervals,
 * open or connected), and the exception raised. ConnectWith runs the handshake and clears Written,
 * so later checks see only the command under test. AnswerReceipts installs a write hook that
 * queues a matching RECEIPT. Parameterized suites cover version mapping, URL option checks,
 * heart-beat negotiation, ERROR texts and ACK forms.
 */
#include <gmock/gmock.h>
#include <gtest/gtest.h>

#include <cstdint>
#include <deque>
#include <functional>
#include <memory>
#include <string>
#include <utility>
#include <vector>

#include "CaseName.h"
#include "FakeCommAdapter.h"
#include "RecordingClient.h"
#include "StompFrames.h"
#include "ZQExceptions.h"
#include "ZQStompClient.h"
#include "ZQStompFrame.h"
#include "ZQURI.h"

namespace velmor {
namespace {

using ::testing::HasSubstr;
using ::testing::StartsWith;
using velmor::testing::MakeFrame;
using velmor::testing::TFakeCommAdapter;
using velmor::testing::TRecordingClient;

using HeaderList = std::vector<std::pair<std::string, std::string>>;

// Names a case of the suites below by the name member of its parameter.
constexpr auto ByItsName = [](const auto& Info) { return std::string(Info.param.name); };

// A frame as written: the text and its NUL.
std::string Octets(const std::string& Text) {
  // std::string(1, '\0') is needed because appending a "\0" literal would add nothing, since a C
  // string ends at its first NUL; Octets("A\n\n") is four bytes, the last one NUL.
  return Text + std::string(1, '\0');
}

// Gives every test a fresh adapter and recording client, so frames queued or written in one test
// never reach another.
class StompClientTest : public ::testing::Test {
 protected:
  // The adapter is attached before any URL is set or Connect is called; a client without one
  // throws EIllegalStateException on Connect, as StompClientWithoutAdapterTest shows.
  void SetUp() override {
    Adapter = std::make_shared<TFakeCommAdapter>();
    Client = std::make_shared<TRecordingClient>();
    Client->SetCommAdapter(Adapter);
  }

  void UseUrl(const std::string& Query = "", const std::string& Credentials = "u:p@") {
    Client->SetURI(
        CreateURI("stomp://" + Credentials + "127.0.0.1:61613" + (Query.empty() ? "" : "?" + Query), 61613));
  }

  // Connects with CONNECTED answered by the given headers.
  void ConnectWith(const HeaderList& Connected = {{"version", "1.2"}}, const std::string& Query = "") {
    // The CONNECTED answer must be queued before Connect, because Connect reads its answer from
    // Incoming before it returns.
    UseUrl(Query);
    Adapter->Incoming.push_back(MakeFrame("CONNECTED", Connected));
    Client->Connect();
    // Clearing Written drops the CONNECT frame, so LastWritten and Written.empty() checks later
    // refer only to frames sent after the handshake.
    Adapter->Written.clear();
  }

  // Answers every frame that asks for a receipt with its RECEIPT, after the frames in Before.
  void AnswerReceipts(std::vector<IStompFramePtr> Before = {}) {
    // Before is captured by value so its frames outlive this call; the hook sees each written
    // frame's full text.
    Adapter->OnWrite = [this, Before](const std::string& Data) {
      // The leading newline limits the match to a header line named exactly "receipt", never the
      // command line.
      const auto at = Data.find("\nreceipt:");
      // Frames that ask for no receipt get no answer, so a client that waited anyway would time
      // out.
      if (at == std::string::npos)
        return;
      // end is the newline that closes the receipt header line.
      const auto end = Data.find('\n', at + 1);
      // The frames in Before are queued ahead of the RECEIPT, so the client meets them while it is
      // still waiting.
      for (const auto& frame : Before)
        Adapter->Incoming.push_back(frame);
      // 9 is the length of "\nreceipt:". For "SEND\nreceipt:abc\n", at is 4, the value starts at
      // 13 and end is 16, so the length 16 - 4 - 9 = 3 gives "abc".
      Adapter->Incoming.push_back(MakeFrame("RECEIPT", {{"receipt-id", Data.substr(at + 9, end - at - 9)}}));
    };
  }

  // Returns an empty string when nothing was written, so a check fails with a readable mismatch
  // instead of calling back() on an empty container.
  std::string LastWritten() const {
    return Adapter->Written.empty() ? std::string() : Adapter->Written.back();
  }

  // Shared with the client, which holds the same pointer; tests compare GetCommAdapter() with it.
  std::shared_ptr<TFakeCommAdapter> Adapter;
  std::shared_ptr<TRecordingClient> Client;
};

// --- CONNECT ---

TEST_F(StompClientTest, ConnectCarriesLoginPasscodeAndAcceptVersionInOrder) {
  // Calls Connect directly instead of ConnectWith so that the CONNECT frame stays in Written.
  UseUrl();
  Adapter->Incoming.push_back(MakeFrame("CONNECTED", {{"version", "1.2"}}));
  Client->Connect();
  ASSERT_EQ(Adapter->Written.size(), 1U);
  // Credentials from the URL come first and accept-version last, with 1.2 offered by default.
  EXPECT_EQ(Adapter->Written[0], Octets("CONNECT\nlogin:u\npasscode:p\naccept-version:1.2\n\n"));
  // CONNECT is written with the send timeout -1, the same value most tests pass to Send.
  EXPECT_EQ(Adapter->SendTimeouts[0], -1);
}

TEST_F(StompClientTest, ConnectWithoutLoginSendsNoCredentials) {
  // An empty credentials part gives a URL without login, so no login or passcode header is
  // written.
  UseUrl("", "");
  Client->SetClientID("c1");
  Adapter->Incoming.push_back(MakeFrame("CONNECTED", {{"version", "1.2"}}));
  Client->Connect();
  // client-id follows accept-version.
  EXPECT_EQ(Adapter->Written[0], Octets("CONNECT\naccept-version:1.2\nclient-id:c1\n\n"));
}

TEST_F(StompClientTest, ConnectOptionsBecomeHeadersBeforeAcceptVersion) {
  // Each "connect." option becomes a header named by the text after the prefix, written in URL
  // order between passcode and accept-version.
  UseUrl("connect.host=vh&connect.heart-beat=0,0");
  Adapter->Incoming.push_back(MakeFrame("CONNECTED", {{"version", "1.2"}}));
  Client->Connect();
  EXPECT_EQ(Adapter->Written[0],
            Octets("CONNECT\nlogin:u\npasscode:p\nhost:vh\nheart-beat:0,0\naccept-version:1.2\n\n"));
}

TEST_F(StompClientTest, ConnectAcceptVersionOptionReplacesTheDefault) {
  // The option replaces the default accept-version instead of adding a second header.
  UseUrl("connect.accept-version=1.0,1.1");
  Adapter->Incoming.push_back(MakeFrame("CONNECTED", {{"version", "1.1"}}));
  Client->Connect();
  EXPECT_EQ(Adapter->Written[0], Octets("CONNECT\nlogin:u\npasscode:p\naccept-version:1.0,1.1\n\n"));
  // A CONNECTED version of 1.1 sets the adapter version to 2.
  EXPECT_EQ(Adapter->GetVersion(), 2);
}

// The C++ literal "a\\b:c" is a\b:c; offering 1.2 makes the backslash go out doubled while the
// colon stays raw.
TEST_F(StompClientTest, ConnectEscapesBackslashWhenItOffersStompOneDotOneOrLater) {
  UseUrl("", "");
  Client->SetLogin("u");
  Client->SetPasscode("a\\b:c");
  Adapter->Incoming.push_back(MakeFrame("CONNECTED", {{"version", "1.2"}}));
  Client->Connect();
  EXPECT_EQ(Adapter->Written[0], Octets("CONNECT\nlogin:u\npasscode:a\\\\b:c\naccept-version:1.2\n\n"));
}

TEST_F(StompClientTest, ConnectOfferingOnlyStompOneDotZeroWritesCredentialsRaw) {
  // Offering only 1.0 means the passcode a\b is written with no escaping at all.
  UseUrl("connect.accept-version=1.0", "");
  Client->SetLogin("u");
  Client->SetPasscode("a\\b");
  Adapter->Incoming.push_back(MakeFrame("CONNECTED", {{"version", "1.0"}}));
  Client->Connect();
  EXPECT_EQ(Adapter->Written[0], Octets("CONNECT\nlogin:u\npasscode:a\\b\naccept-version:1.0\n\n"));
}

TEST_F(StompClientTest, ConnectedFrameGivesSessionServerAndConnectedState) {
  // The session and server headers of CONNECTED are stored on the client.
  ConnectWith({{"version", "1.2"}, {"session", "s-1"}, {"server", "RabbitMQ/3.10"}});
  EXPECT_TRUE(Client->GetConnected());
  EXPECT_TRUE(Client->IsConnected());
  EXPECT_EQ(Client->GetSessionID(), "s-1");
  EXPECT_EQ(Client->GetServer(), "RabbitMQ/3.10");
}

struct VersionCase {
  // Lets the case leave the header out entirely, which differs from an empty value.
  const char* header;  // nullptr: no "version" header
  int version;
};

class ConnectedVersionTest : public StompClientTest, public ::testing::WithParamInterface<VersionCase> {};

TEST_P(ConnectedVersionTest, SetsTheAdapterVersionFromTheVersionHeader) {
  HeaderList headers;
  if (GetParam().header != nullptr)
    headers.emplace_back("version", GetParam().header);
  ConnectWith(headers);
  EXPECT_EQ(Adapter->GetVersion(), GetParam().version);
}

INSTANTIATE_TEST_SUITE_P(StompClientTest, ConnectedVersionTest,
                         ::testing::Values(VersionCase{"1.2", 3}, VersionCase{"1.1", 2},
                                           VersionCase{"1.0", 1}, VersionCase{nullptr, 1},
                                           VersionCase{"2.0", 1}),
                         [](const ::testing::TestParamInfo<VersionCase>& Info) {
                           // A null header cannot be passed to CaseName, so that case gets a fixed
                           // name.
                           return Info.param.header == nullptr
                                      ? std::string("NoVersionHeader")
                                      : "Version" + testing::CaseName(Info.param.header);
                         });

// --- URL option validation ---

struct ValidationCase {
  const char* name;
  const char* query;
  // When not null, this is the whole text the refused Connect must raise.
  const char* error;  // nullptr: the connect succeeds
};

class OptionValidationTest : public StompClientTest, public ::testing::WithParamInterface<ValidationCase> {};

// CONNECTED is queued even for cases that must fail, so a refusal can only come from the option
// check and not from a missing answer.
TEST_P(OptionValidationTest, ChecksEveryOptionAtConnect) {
  UseUrl(GetParam().query);
  Adapter->Incoming.push_back(MakeFrame("CONNECTED", {{"version", "1.2"}}));
  if (GetParam().error == nullptr) {
    EXPECT_NO_THROW(Client->Connect());
    EXPECT_TRUE(Client->GetConnected());
    return;
  }
  try {
    Client->Connect();
    FAIL() << "connect succeeded";
  } catch (const EMQException& error) {
    EXPECT_EQ(std::string(error.what()), GetParam().error);
  }
  // The refused connect leaves nothing open.
  EXPECT_FALSE(Adapter->Open);
  EXPECT_FALSE(Client->GetConnected());
}

// Option names are matched case-sensitively and in full. Receipt flags accept any value here, and
// any header name follows "connect.". A trailing "&" yields an empty option, and a blank splits
// the query, so "connect.host=my vh" is refused for "vh" alone.
INSTANTIATE_TEST_SUITE_P(
    StompClientTest, OptionValidationTest,
    ::testing::Values(ValidationCase{"SubscribeReceipt", "subscribe.receipt=true", nullptr},
                      ValidationCase{"SubscribeReceiptTimeout", "subscribe.receipt.timeout=200", nullptr},
                      ValidationCase{"UnsubscribeReceipt", "unsubscribe.receipt=true", nullptr},
                      ValidationCase{"UnsubscribeReceiptTimeout", "unsubscribe.receipt.timeout=1", nullptr},
                      ValidationCase{"SendReceiptOfAnyValue", "send.receipt=True", nullptr},
                      ValidationCase{"SendReceiptTimeout", "send.receipt.timeout=1", nullptr},
                      ValidationCase{"DisconnectReceipt", "disconnect.receipt=false", nullptr},
                      ValidationCase{"DisconnectReceiptTimeout", "disconnect.receipt.timeout=9", nullptr},
                      ValidationCase{"SubscribeTransformation", "subscribe.transformation=jms-map-json",
                                     nullptr},
                      ValidationCase{"MessageSubscriptionCheck", "message.subscription_check=false", nullptr},
                      ValidationCase{"AnyConnectHeader", "connect.x-any=1", nullptr},
                      ValidationCase{"UpperCaseSend", "Send.receipt=true",
                                     "Connection URL contains unknown option: Send.receipt=true"},
                      ValidationCase{"UpperCaseConnect", "CONNECT.host=vh",
                                     "Connection URL contains unknown option: CONNECT.host=vh"},
                      ValidationCase{"EmptyOptionAfterTheLastAmpersand", "send.receipt=true&",
                                     "Connection URL contains unknown option: "},
                      ValidationCase{"BlankSplitsAnOption", "connect.host=my vh",
                                     "Connection URL contains unknown option: vh"},
                      ValidationCase{"UnknownName", "foo=1", "Connection URL contains unknown option: foo=1"},
                      ValidationCase{"KnownNameWithoutValue", "subscribe.receipt",
                                     "Connection URL contains unknown option: subscribe.receipt"},
                      ValidationCase{"KnownNameWithMoreAfterIt", "subscribe.transformationX=1",
                                     "Connection URL contains unknown option: subscribe.transformationX=1"}),
    ByItsName);

// The refusal of a "connect.heart-beat" value; the texts live as long as the test program.
const char* HeartbeatRefusal(const std::string& Value) {
  // A deque keeps earlier strings in place when it grows, so the c_str pointers stored in
  // ValidationCase values stay valid; a vector could reallocate and leave them dangling. Being
  // static, the strings outlive test registration.
  static std::deque<std::string> texts;
  return texts
      .emplace_back("Connection URL option \"connect.heart-beat\" has an invalid value: \"" + Value +
                    "\"; it takes two intervals in milliseconds separated by \",\", such as 1000,1000")
      .c_str();
}

// RabbitMQ answers a heart-beat request it cannot read with "Processing error" alone.
INSTANTIATE_TEST_SUITE_P(
    Heartbeat, OptionValidationTest,
    ::testing::Values(ValidationCase{"OfTwoSignedIntegers", "connect.heart-beat=-1,+1000", nullptr},
                      ValidationCase{"NotANumber", "connect.heart-beat=abc", HeartbeatRefusal("abc")},
                      ValidationCase{"WithoutComma", "connect.heart-beat=1000", HeartbeatRefusal("1000")},
                      ValidationCase{"OfThree", "connect.heart-beat=1,2,3", HeartbeatRefusal("1,2,3")},
                      ValidationCase{"InHex", "connect.heart-beat=0x10,0", HeartbeatRefusal("0x10,0")},
                      ValidationCase{"BeyondInt32", "connect.heart-beat=2147483648,0",
                                     HeartbeatRefusal("2147483648,0")},
                      ValidationCase{"Empty", "connect.heart-beat=", HeartbeatRefusal("")}),
    ByItsName);

// "True" passes the option check, yet only the exact value "true" turns on SEND receipts, so no
// receipt id is made for SEND.
TEST_F(StompClientTest, ReceiptOptionCountsOnlyForTheExactValueTrue) {
  ConnectWith({{"version", "1.2"}}, "send.receipt=True");
  EXPECT_FALSE(Client->GetSendReceipt());
  EXPECT_EQ(Client->ReceiptIDFor("SEND"), "");
}

// --- Heart-beat negotiation ---

struct HeartbeatCase {
  const char* name;
  // nullptr means the URL carries no connect.heart-beat option at all.
  const char* request;  // "connect.heart-beat", nullptr: none
  const char* answer;   // CONNECTED "heart-beat", nullptr: none
  int outgoing;
  int incoming;
};

class HeartbeatNegotiationTest : public StompClientTest,
                                 public ::testing::WithParamInterface<HeartbeatCase> {};

// For BothWays, a request of 1000,2000 and an answer of 3000,500 give outgoing max(1000, 500) =
// 1000 and incoming max(2000, 3000) = 3000. A zero on the broker's side turns that direction off.
// A missing header on either side, a negative value or text that is not a number turns both off.
TEST_P(HeartbeatNegotiationTest, TakesTheLargerIntervalWhenBothSidesWantOne) {
  HeaderList connected = {{"version", "1.2"}};
  if (GetParam().answer != nullptr)
    connected.emplace_back("heart-beat", GetParam().answer);
  ConnectWith(connected,
              GetParam().request == nullptr ? "" : std::string("connect.heart-beat=") + GetParam().request);
  EXPECT_EQ(Adapter->GetOutgoingHeartbeat(), GetParam().outgoing);
  EXPECT_EQ(Adapter->GetIncomingHeartbeat(), GetParam().incoming);
}

INSTANTIATE_TEST_SUITE_P(
    StompClientTest, HeartbeatNegotiationTest,
    ::testing::Values(HeartbeatCase{"BothWays", "1000,2000", "3000,500", 1000, 3000},
                      HeartbeatCase{"BrokerSendsNone", "1000,2000", "0,500", 1000, 0},
                      HeartbeatCase{"BrokerWantsNone", "1000,2000", "3000,0", 0, 3000},
                      HeartbeatCase{"NoAnswerHeader", "1000,2000", nullptr, 0, 0},
                      HeartbeatCase{"NoRequest", nullptr, "5000,5000", 0, 0},
                      HeartbeatCase{"NegativeAnswerMeansOff", "1000,2000", "-1,-1", 0, 0},
                      HeartbeatCase{"NegativeRequestMeansOff", "-1000,-2000", "3000,500", 0, 0},
                      HeartbeatCase{"NotANumberMeansOff", "1000,2000", "x,y", 0, 0}),
    ByItsName);

// Marks counts the times the adapter is told a frame arrived; the handshake leaves at least one.
TEST_F(StompClientTest, IncomingHeartbeatsMarkEveryFrameAsSignOfLife) {
  ConnectWith({{"version", "1.2"}, {"heart-beat", "1000,1000"}}, "connect.heart-beat=1000,1000");
  const int marks = Adapter->Marks;
  EXPECT_GE(marks, 1);
  Client->DispatchFrame(MakeFrame("RECEIPT", {{"receipt-id", "x"}}));
  // Once incoming heart-beats are on, any dispatched frame, a RECEIPT here, counts as a sign of
  // life.
  EXPECT_EQ(Adapter->Marks, marks + 1);
}

// The heart-beat request already reaches the adapter on the failed attempt, as the 1000 check
// shows, and that leftover state must not stop the second Connect from finishing with version 2.
TEST_F(StompClientTest, ReconnectAfterFailedConnectWithHeartbeatsStartsAfresh) {
  UseUrl("connect.heart-beat=1000,1000");
  Adapter->Incoming.push_back(MakeFrame("ERROR", {{"message", "Bad CONNECT"}}));
  EXPECT_THROW(Client->Connect(), EZQStompServerErrorMessage);
  EXPECT_EQ(Adapter->GetOutgoingHeartbeat(), 1000);
  Adapter->Incoming.push_back(MakeFrame("CONNECTED", {{"version", "1.1"}, {"heart-beat", "0,0"}}));
  EXPECT_NO_THROW(Client->Connect());
  EXPECT_TRUE(Client->GetConnected());
  EXPECT_EQ(Adapter->GetVersion(), 2);
}

TEST_F(StompClientTest, VersionOfAnEarlierConnectionDoesNotSurviveIntoTheNext) {
  ConnectWith({{"version", "1.2"}});
  Client->Disconnect();
  // A CONNECTED without a version header must give 1 again, not the 3 negotiated before the
  // Disconnect.
  Adapter->Incoming.push_back(MakeFrame("CONNECTED", {}));
  Client->Connect();
  EXPECT_EQ(Adapter->GetVersion(), 1);
}

// --- Answers to CONNECT ---

TEST_F(StompClientTest, FirstFrameOtherThanConnectedFailsTheConnectAndClosesTheSocket) {
  // A RECEIPT as the first answer fails Connect with an error that names the command received, and
  // the adapter ends neither open nor connected.
  UseUrl();
  Adapter->Incoming.push_back(MakeFrame("RECEIPT", {{"receipt-id", "x"}}));
  try {
    Client->Connect();
    FAIL() << "connect succeeded";
  } catch (const EZQStompError& error) {
    EXPECT_STREQ(error.what(), "Expected a CONNECTED frame, received RECEIPT");
  }
  EXPECT_FALSE(Adapter->Open);
  EXPECT_FALSE(Adapter->IsConnected());
  EXPECT_FALSE(Client->GetConnected());
}

TEST_F(StompClientTest, ErrorAnswerToConnectRaisesTheBrokersMessage) {
  UseUrl();
  // The ERROR text joins the message header and the body with one blank.
  Adapter->Incoming.push_back(MakeFrame("ERROR", {{"message", "Access refused"}}, "Login failed"));
  try {
    Client->Connect();
    FAIL() << "connect succeeded";
  } catch (const EZQStompServerErrorMessage& error) {
    EXPECT_STREQ(error.what(), "Access refused Login failed");
  }
  EXPECT_FALSE(Adapter->Open);
  EXPECT_FALSE(Client->GetConnected());
}

struct ErrorTextCase {
  const char* name;
  // Headers of the ERROR frame under test.
  HeaderList headers;
  const char* body;
  // Expected what() text of the raised exception.
  const char* text;
};

class ServerErrorTextTest : public StompClientTest, public ::testing::WithParamInterface<ErrorTextCase> {};

// ConnectWith is needed so the ERROR arrives on a live connection; dispatching it both throws and
// disconnects the adapter.
TEST_P(ServerErrorTextTest, JoinsMessageBodyAndReceipt) {
  ConnectWith();
  try {
    Client->DispatchFrame(MakeFrame("ERROR", GetParam().headers, GetParam().body));
    FAIL() << "no error raised";
  } catch (const EZQStompServerErrorMessage& error) {
    EXPECT_STREQ(error.what(), GetParam().text);
  }
  EXPECT_FALSE(Adapter->IsConnected());
}

// Parts are message, body and "receipt:" plus the receipt value, in that order, joined by single
// blanks, with empty parts left out; a frame with none of them gives an empty text.
INSTANTIATE_TEST_SUITE_P(
    StompClientTest, ServerErrorTextTest,
    ::testing::Values(
        ErrorTextCase{"MessageAndReceipt", {{"message", "m"}, {"receipt", "r"}}, "", "m receipt:r"},
        ErrorTextCase{"MessageAndBody", {{"message", "m"}}, "b", "m b"},
        ErrorTextCase{"MessageBodyAndReceipt", {{"message", "m"}, {"receipt", "r"}}, "b", "m b receipt:r"},
        ErrorTextCase{"NoneOfThem", {}, "", ""}),
    ByItsName);

// --- Sending and receipts ---

TEST_F(StompClientTest, FrameOtherThanConnectNeedsTheConnectedState) {
  // Only a URL is set, with no Connect, so any frame other than CONNECT is refused with its
  // command named.
  UseUrl();
  try {
    Client->SendFrame(MakeFrame("SEND"), -1);
    FAIL() << "sent";
  } catch (const EZQStompClientNotConnectedError& error) {
    EXPECT_STREQ(error.what(), "Not connected! Command: SEND");
  }
}

// Works without a connection; ids start "id." followed by a counter that begins at 0 and goes up
// per call; the text after the next dot is not checked.
TEST_F(StompClientTest, ReceiptIdsDifferInTheirNumber) {
  const std::string first = Client->NewReceiptID();
  const std::string second = Client->NewReceiptID();
  EXPECT_THAT(first, StartsWith("id.0."));
  EXPECT_THAT(second, StartsWith("id.1."));
}

// The receipt id takes the option's name as prefix, and Subscribe returns only after its RECEIPT
// has been read, which leaves Incoming empty.
TEST_F(StompClientTest, SubscribeWithReceiptWaitsForTheReceipt) {
  ConnectWith({{"version", "1.2"}}, "subscribe.receipt=true");
  AnswerReceipts();
  Client->Subscribe("/queue/a", AckModeAuto, "s1", "", false);
  EXPECT_THAT(LastWritten(), HasSubstr("\nreceipt:subscribe.receipt.id.0."));
  EXPECT_TRUE(Client->GetReceiptReceived());
  EXPECT_TRUE(Adapter->Incoming.empty());
}

// MESSAGE frames that arrive while a receipt is awaited are held back, not delivered, and stay
// there until DispatchPendingMessageFrame hands them on.
TEST_F(StompClientTest, MessagesArrivingBeforeTheReceiptAreKeptForTheNextReceive) {
  ConnectWith({{"version", "1.2"}}, "send.receipt=true");
  AnswerReceipts({MakeFrame("MESSAGE", {{"message-id", "m1"}}, "one"),
                  MakeFrame("MESSAGE", {{"message-id", "m2"}}, "two")});
  EXPECT_NO_THROW(Client->Send("/queue/a", "one", {}, true, false, -1));
  EXPECT_TRUE(Client->Messages.empty());
  EXPECT_EQ(Client->PendingMessageFrameCount(), 2U);
  // Each call delivers one held frame in arrival order, and returns false once none are left.
  ASSERT_TRUE(Client->DispatchPendingMessageFrame());
  ASSERT_TRUE(Client->DispatchPendingMessageFrame());
  EXPECT_FALSE(Client->DispatchPendingMessageFrame());
  ASSERT_EQ(Client->Messages.size(), 2U);
  EXPECT_EQ(Client->Messages[0]->GetHeader("message-id"), "m1");
  EXPECT_EQ(Client->Messages[1]->GetHeader("message-id"), "m2");
}

// A RECEIPT for an older id arriving first is skipped and the wait goes on; an empty Incoming
// shows both frames were read.
TEST_F(StompClientTest, LateReceiptOfAnEarlierWaitDoesNotBreakTheNextOne) {
  ConnectWith({{"version", "1.2"}}, "send.receipt=true");
  AnswerReceipts({MakeFrame("RECEIPT", {{"receipt-id", "send.receipt.id.old"}})});
  EXPECT_NO_THROW(Client->Send("/queue/a", "x", {}, true, false, -1));
  EXPECT_TRUE(Adapter->Incoming.empty());
}

// When only non-RECEIPT frames come within the 30 msec timeout, the error names the timeout and
// the expected id, the connection stays up, and the MESSAGE is kept pending.
TEST_F(StompClientTest, OtherFramesWithoutTheReceiptFailAfterTheConfiguredTimeoutAndKeepTheConnection) {
  ConnectWith({{"version", "1.2"}}, "subscribe.receipt=true&subscribe.receipt.timeout=30");
  Adapter->OnWrite = [this](const std::string&) {
    Adapter->Incoming.push_back(MakeFrame("MESSAGE", {{"message-id", "m1"}}, "one"));
  };
  try {
    Client->Subscribe("/queue/a", AckModeAuto, "s1", "", false);
    FAIL() << "no error";
  } catch (const EZQStompError& error) {
    EXPECT_THAT(error.what(),
                StartsWith("No RECEIPT received. Timeout: 30 msec Expected: subscribe.receipt.id.0."));
  }
  EXPECT_TRUE(Client->GetConnected());
  EXPECT_TRUE(Adapter->IsConnected());
  EXPECT_EQ(Client->PendingMessageFrameCount(), 1U);
}

// When only RECEIPTs with other ids come within the timeout, the error names both the expected id
// and the one received.
TEST_F(StompClientTest, OnlyOtherReceiptsWithinTheTimeoutIsAWrongReceipt) {
  ConnectWith({{"version", "1.2"}}, "unsubscribe.receipt=true&unsubscribe.receipt.timeout=30");
  Adapter->OnWrite = [this](const std::string&) {
    Adapter->Incoming.push_back(MakeFrame("RECEIPT", {{"receipt-id", "other"}}));
  };
  try {
    Client->Unsubscribe("s1");
    FAIL() << "no error";
  } catch (const EZQStompError& error) {
    EXPECT_THAT(error.what(), StartsWith("Wrong RECEIPT received - expected unsubscribe.receipt.id.0."));
    EXPECT_THAT(error.what(), HasSubstr(", received other"));
  }
}

// An ERROR read during the wait throws at once instead of waiting out the timeout, and disconnects
// the adapter.
TEST_F(StompClientTest, ErrorDuringAReceiptWaitEndsTheWaitAtOnce) {
  ConnectWith({{"version", "1.2"}}, "subscribe.receipt=true");
  Adapter->OnWrite = [this](const std::string&) {
    Adapter->Incoming.push_back(MakeFrame("ERROR", {{"message", "stop"}}));
  };
  EXPECT_THROW(Client->Subscribe("/queue/a", AckModeAuto, "s1", "", false), EZQStompServerErrorMessage);
  EXPECT_FALSE(Adapter->IsConnected());
}

// A RECEIPT with no wait pending only records its id and the flag; the next frame clears the flag,
// and a MESSAGE then goes straight to Messages rather than the pending queue.
TEST_F(StompClientTest, UnexpectedReceiptOnlySetsTheFlagUntilTheNextFrame) {
  ConnectWith();
  Client->DispatchFrame(MakeFrame("RECEIPT", {{"receipt-id", "r"}}));
  EXPECT_TRUE(Client->GetReceiptReceived());
  EXPECT_EQ(Client->GetReceivedReceiptID(), "r");
  Client->DispatchFrame(MakeFrame("MESSAGE", {{"message-id", "m"}}));
  EXPECT_FALSE(Client->GetReceiptReceived());
  EXPECT_EQ(Client->Messages.size(), 1U);
}

// --- Disconnect ---

TEST_F(StompClientTest, DisconnectWhenNotConnectedDoesNothing) {
  // With no connection, Disconnect writes nothing and never asks the adapter to disconnect.
  UseUrl();
  Client->Disconnect();
  EXPECT_TRUE(Adapter->Written.empty());
  EXPECT_EQ(Adapter->Disconnects, 0);
}

TEST_F(StompClientTest, DisconnectSendsDisconnectWithClientIdAndCloses) {
  // The client id is set before the handshake because the DISCONNECT frame carries it.
  Client->SetClientID("c1");
  ConnectWith({{"version", "1.2"}, {"session", "s"}});
  Client->Disconnect();
  EXPECT_EQ(LastWritten(), Octets("DISCONNECT\nclient-id:c1\n\n"));
  EXPECT_FALSE(Client->GetConnected());
  // Disconnect clears the session id as well as the connected state.
  EXPECT_EQ(Client->GetSessionID(), "");
  EXPECT_FALSE(Adapter->IsConnected());
}

TEST_F(StompClientTest, FailedDisconnectStillClosesTheConnectionAndReportsTheError) {
  // No RECEIPT is ever queued, so the DISCONNECT receipt wait fails after 20 msec.
  ConnectWith({{"version", "1.2"}, {"session", "s"}},
              "disconnect.receipt=true&disconnect.receipt.timeout=20");
  // Disconnect still closes the adapter and clears the state before the error leaves it.
  EXPECT_THROW(Client->Disconnect(), EMQException);
  EXPECT_FALSE(Client->GetConnected());
  EXPECT_EQ(Client->GetSessionID(), "");
  EXPECT_FALSE(Adapter->Open);
  EXPECT_FALSE(Adapter->IsConnected());
}

TEST_F(StompClientTest, DisconnectFrameWithoutReceiptKeepsTheConnectedState) {
  ConnectWith({{"version", "1.2"}}, "disconnect.receipt=true&disconnect.receipt.timeout=20");
  // Sending the frame alone keeps the connected state when its receipt fails, so resetting the
  // state is left to Disconnect.
  EXPECT_THROW(Client->SendDisconnectFrame(), EMQException);
  EXPECT_TRUE(Client->GetConnected());
}

// --- Adapter ---

TEST_F(StompClientTest, ReplacingAnActiveAdapterIsRefused) {
  // While connected, a new adapter is refused and the old one kept, while nullptr is accepted and
  // clears it.
  ConnectWith();
  try {
    Client->SetCommAdapter(std::make_shared<TFakeCommAdapter>());
    FAIL() << "replaced";
  } catch (const EMQException& error) {
    EXPECT_STREQ(error.what(), "Changing the CommAdapter is not supported when the connection is active");
  }
  EXPECT_EQ(Client->GetCommAdapter(), Adapter);
  EXPECT_NO_THROW(Client->SetCommAdapter(nullptr));
  EXPECT_EQ(Client->GetCommAdapter(), nullptr);
}

// Without an adapter, Connect throws EIllegalStateException, while IsConnected and GetParam return
// false and an empty string.
TEST(StompClientWithoutAdapterTest, RaisesAClearErrorInsteadOfCrashing) {
  const auto client = std::make_shared<TRecordingClient>();
  EXPECT_THROW(client->Connect(), EIllegalStateException);
  EXPECT_FALSE(client->IsConnected());
  EXPECT_EQ(client->GetParam("x"), "");
}

// A URL without credentials keeps the login set earlier; one with credentials replaces both login
// and passcode.
TEST_F(StompClientTest, UrlCredentialsReplaceOnlyWhenGiven) {
  Client->SetLogin("factory");
  Client->SetPasscode("secret");
  UseUrl("", "");
  EXPECT_EQ(Client->GetLogin(), "factory");
  UseUrl("", "url:pw@");
  EXPECT_EQ(Client->GetLogin(), "url");
  EXPECT_EQ(Client->GetPasscode(), "pw");
}

TEST_F(StompClientTest, FailoverUrlGoesThroughTheFailoverLoopToAPlainConnect) {
  // With maxReconnectAttempts=0 the failover URL still leads to exactly one adapter connect.
  Client->SetURI(CreateURI("failover:(stomp://127.0.0.1:61613)?maxReconnectAttempts=0", 61613));
  Adapter->Incoming.push_back(MakeFrame("CONNECTED", {{"version", "1.2"}}));
  Client->Connect();
  EXPECT_TRUE(Client->GetConnected());
  EXPECT_EQ(Adapter->Connects, 1);
}

TEST_F(StompClientTest, FailoverUrlWithoutFailoverSupportIsRefused) {
  // Removing failover support makes a failover URL fail at Connect before anything is written.
  Client->SetFailoverSupport(nullptr);
  Client->SetURI(CreateURI("failover:(stomp://127.0.0.1:1)", 61613));
  EXPECT_THROW(Client->Connect(), EUnsupportedOperationException);
  EXPECT_TRUE(Adapter->Written.empty());
}

// --- Commands, byte for byte ---

TEST_F(StompClientTest, SubscribeCarriesDestinationOptionsInWrittenOrder) {
  ConnectWith();
  // The query is cut off the destination and its options become headers after id in URL order;
  // client acks also get prefetch-count:500.
  Client->Subscribe("/queue/a?a=10&b=1", AckModeClient, "s1", "", false);
  EXPECT_EQ(LastWritten(),
            Octets("SUBSCRIBE\ndestination:/queue/a\nack:client\nid:s1\na:10\nb:1\nprefetch-count:500\n\n"));
}

TEST_F(StompClientTest, SubscribeCarriesSelectorNoLocalAndTransformation) {
  ConnectWith({{"version", "1.2"}}, "subscribe.transformation=t1");
  // selector and no-local come before the destination options, and the transformation option is
  // written last.
  Client->Subscribe("/topic/x?p=1", AckModeClientIndividual, "s2", "a > 1", true);
  EXPECT_EQ(LastWritten(),
            Octets("SUBSCRIBE\ndestination:/topic/x\nack:client-individual\nid:s2\nselector:a > 1\n"
                   "no-local:true\np:1\nprefetch-count:500\ntransformation:t1\n\n"));
  // An empty id and a blank selector are left out, auto ack gets no prefetch-count, and the
  // transformation option still applies.
  Client->Subscribe("/topic/y", AckModeAuto, "", " ", false);
  EXPECT_EQ(LastWritten(), Octets("SUBSCRIBE\ndestination:/topic/y\nack:auto\ntransformation:t1\n\n"));
}

TEST_F(StompClientTest, SubscribeAsksForTheDefaultPrefetchWhereDeliveriesAwaitAcknowledgement) {
  ConnectWith();
  // Each Expected text starts after "destination:/queue/a\n", which every case shares once its
  // query is removed.
  const struct {
    const char* Destination;
    uint8_t AckMode;
    const char* Expected;
  } cases[] = {
      {"/queue/a", AckModeClientIndividual, "ack:client-individual\nid:s1\nprefetch-count:500\n\n"},
      {"/queue/a?prefetch-count=20", AckModeClient, "ack:client\nid:s1\nprefetch-count:20\n\n"},
      {"/queue/a?prefetch-count=20", AckModeClientIndividual,
       "ack:client-individual\nid:s1\nprefetch-count:20\n\n"},
      {"/queue/a", AckModeAuto, "ack:auto\nid:s1\n\n"},
  };
  // A prefetch-count in the destination replaces the default 500 rather than adding a second
  // header; auto ack gets none.
  for (const auto& c : cases) {
    Client->Subscribe(c.Destination, c.AckMode, "s1", "", false);
    // int{} prints the uint8_t mode as a number instead of a character.
    EXPECT_EQ(LastWritten(), Octets("SUBSCRIBE\ndestination:/queue/a\n" + std::string(c.Expected)))
        << c.Destination << " " << int{c.AckMode};
  }
}

TEST_F(StompClientTest, SubscribeRefusesADestinationOptionWithoutValue) {
  ConnectWith();
  try {
    // An option without "=" gives an empty header name, so the frame is refused before anything is
    // written.
    Client->Subscribe("/queue/a?flag", AckModeAuto, "s1", "", false);
    FAIL() << "subscribed";
  } catch (const EIllegalArgumentException& error) {
    EXPECT_STREQ(error.what(), "Header name must not be empty");
  }
  EXPECT_TRUE(Adapter->Written.empty());
}

TEST(StompClientAckModeTest, NamesEveryMode) {
  // Checks the names for 0, 1 and 2, and that 3 gets "client" just as 1 does.
  EXPECT_EQ(TZQStompClient::AckModeName(0), "auto");
  EXPECT_EQ(TZQStompClient::AckModeName(1), "client");
  EXPECT_EQ(TZQStompClient::AckModeName(2), "client-individual");
  EXPECT_EQ(TZQStompClient::AckModeName(3), "client");
}

TEST_F(StompClientTest, SendCountsContentLengthInOctetsAndPutsHeadersAfterIt) {
  ConnectWith();
  // The fourth argument false asks for content-length; two octets "\xC3\xA9" give
  // content-length:2.
  Client->Send("/queue/a", "\xC3\xA9", {{"persistent", "false"}, {"x", "y"}}, false, false, 3000);
  EXPECT_EQ(LastWritten(),
            Octets("SEND\ndestination:/queue/a\ncontent-length:2\npersistent:false\nx:y\n\n\xC3\xA9"));
  // The timeout argument reaches the adapter unchanged.
  EXPECT_EQ(Adapter->SendTimeouts.back(), 3000);
}

TEST_F(StompClientTest, SendCanOmitContentLengthAndKeepsABodyWithNul) {
  ConnectWith();
  // The length 3 is needed because a C string would end at the embedded NUL and hold only "a".
  const std::string body("a\0b", 3);
  // The fourth argument true leaves content-length out, and the body is still written whole, NUL
  // included.
  Client->Send("/queue/a", body, {}, true, false, -1);
  EXPECT_EQ(LastWritten(), Octets("SEND\ndestination:/queue/a\n\n" + body));
}

TEST_F(StompClientTest, SendHeaderNamedDestinationGoesFirst) {
  ConnectWith();
  // The caller's destination header is written before the one made from the first argument, so the
  // frame holds both.
  Client->Send("/queue/a", "", {{"destination", "/queue/b"}}, true, false, -1);
  EXPECT_EQ(LastWritten(), Octets("SEND\ndestination:/queue/b\ndestination:/queue/a\n\n"));
}

TEST_F(StompClientTest, SendWithoutReceiptPassesACallersReceiptHeaderAndReadsNothing) {
  ConnectWith();
  Adapter->Incoming.push_back(MakeFrame("MESSAGE", {{"message-id", "m"}}));
  // With the fifth argument false and no send.receipt option, the caller's receipt header passes
  // through and no RECEIPT is awaited.
  Client->Send("/queue/a", "", {{"receipt", "mine"}}, true, false, -1);
  EXPECT_EQ(LastWritten(), Octets("SEND\ndestination:/queue/a\nreceipt:mine\n\n"));
  // The queued MESSAGE is still there, so Send read nothing.
  EXPECT_EQ(Adapter->Incoming.size(), 1U);
}

TEST_F(StompClientTest, ForcedReceiptRefusesACallersReceiptHeader) {
  ConnectWith();
  try {
    // A forced receipt conflicts with the caller's receipt header; the error names both values and
    // nothing is written.
    Client->Send("/queue/a", "", {{"receipt", "x"}}, true, true, -1);
    FAIL() << "sent";
  } catch (const EZQStompError& error) {
    EXPECT_THAT(error.what(),
                StartsWith("Changing STOMP header \"receipt\" from \"x\" to \"send.receipt.id.0."));
    EXPECT_THAT(error.what(), ::testing::EndsWith("\" is not supported"));
  }
  EXPECT_TRUE(Adapter->Written.empty());
}

TEST_F(StompClientTest, ForcedReceiptIsAwaited) {
  ConnectWith();
  AnswerReceipts();
  // The fifth argument true forces a receipt even without the URL option, placed after
  // content-length and awaited.
  Client->Send("/queue/a", "x", {}, false, true, -1);
  EXPECT_THAT(LastWritten(),
              StartsWith("SEND\ndestination:/queue/a\ncontent-length:1\nreceipt:send.receipt.id.0."));
  EXPECT_TRUE(Client->GetReceiptReceived());
}

struct AckCase {
  const char* name;
  const char* version;
  const char* transaction;
  // Full frame text expected, before Octets adds the NUL.
  const char* octets;
};

class AckFormTest : public StompClientTest, public ::testing::WithParamInterface<AckCase> {};

TEST_P(AckFormTest, FollowsTheNegotiatedVersion) {
  // The version header of CONNECTED picks the ACK form.
  ConnectWith({{"version", GetParam().version}});
  Client->Ack("m1", "s1", GetParam().transaction);
  EXPECT_EQ(LastWritten(), Octets(GetParam().octets));
}

// 1.0 writes message-id alone, 1.1 adds subscription, and 1.2 writes id; a transaction is appended
// unless it is blank.
INSTANTIATE_TEST_SUITE_P(
    StompClientTest, AckFormTest,
    ::testing::Values(AckCase{"StompOneDotZero", "1.0", "", "ACK\nmessage-id:m1\n\n"},
                      AckCase{"StompOneDotOne", "1.1", "", "ACK\nmessage-id:m1\nsubscription:s1\n\n"},
                      AckCase{"StompOneDotTwo", "1.2", "", "ACK\nid:m1\n\n"},
                      AckCase{"WithTransaction", "1.2", "t1", "ACK\nid:m1\ntransaction:t1\n\n"},
                      AckCase{"BlankTransactionLeftOut", "1.1", "  ",
                              "ACK\nmessage-id:m1\nsubscription:s1\n\n"}),
    ByItsName);

TEST_F(StompClientTest, AckRefusesAnEmptyMessageIdAndOnStompOneDotOneAnEmptySubscription) {
  ConnectWith({{"version", "1.1"}});
  try {
    // On 1.1 both message-id and subscription are required, and nothing is written when either is
    // empty.
    Client->Ack("", "s1", "");
    FAIL() << "sent";
  } catch (const EAssertionFailed& error) {
    EXPECT_THAT(error.what(), StartsWith("MessageID header must not be empty (ZQStompClient, line "));
  }
  try {
    Client->Ack("m1", "", "");
    FAIL() << "sent";
  } catch (const EAssertionFailed& error) {
    EXPECT_THAT(error.what(), StartsWith("Assertion failure (ZQStompClient, line "));
  }
  EXPECT_TRUE(Adapter->Written.empty());
}

TEST_F(StompClientTest, NackFollowsTheNegotiatedVersion) {
  ConnectWith({{"version", "1.1"}});
  // On 1.1 subscription is written even when empty, "name=value" strings become extra headers, and
  // transaction comes last.
  Client->Nack("m1", "", "t1", {"requeue=false"});
  EXPECT_EQ(LastWritten(), Octets("NACK\nmessage-id:m1\nsubscription:\nrequeue:false\ntransaction:t1\n\n"));
  // Disconnect first, so a second handshake can negotiate 1.2; ConnectWith clears Written again.
  Client->Disconnect();
  ConnectWith({{"version", "1.2"}});
  Client->Nack("m2", "s1", "", {});
  EXPECT_EQ(LastWritten(), Octets("NACK\nid:m2\n\n"));
}

TEST_F(StompClientTest, NackAndHeartbeatCheckNeedStompOneDotOne) {
  // Heart-beats are negotiated here, so the refusals that follow come from version 1.0 alone.
  ConnectWith({{"version", "1.0"}, {"heart-beat", "1000,1000"}}, "connect.heart-beat=1000,1000");
  for (const auto& call : std::vector<std::function<void()>>{[this] { Client->Nack("m1", "s1", ""); },
                                                             [this] { Client->CheckHeartbeat(); }}) {
    try {
      call();
      FAIL() << "not refused";
    } catch (const EZQStompError& error) {
      EXPECT_STREQ(error.what(), "STOMP 1.1 support is required for this operation.");
    }
  }
  // SendHeartbeat is still allowed and writes a bare newline without a NUL, which is why Octets is
  // not used.
  EXPECT_NO_THROW(Client->SendHeartbeat());
  EXPECT_EQ(LastWritten(), "\n");
}

TEST_F(StompClientTest, NackRefusesAnEmptyMessageId) {
  ConnectWith({{"version", "1.2"}});
  try {
    // The assertion text for NACK differs from the one for ACK.
    Client->Nack("", "s1", "");
    FAIL() << "sent";
  } catch (const EAssertionFailed& error) {
    EXPECT_THAT(error.what(), StartsWith("NACK header must not be empty (ZQStompClient, line "));
  }
}

TEST_F(StompClientTest, TransactionFramesCarryTheIdUntrimmed) {
  ConnectWith();
  // The id is written as given, blanks included.
  Client->BeginTransaction(" t1 ");
  EXPECT_EQ(LastWritten(), Octets("BEGIN\ntransaction: t1 \n\n"));
  Client->CommitTransaction("t1");
  EXPECT_EQ(LastWritten(), Octets("COMMIT\ntransaction:t1\n\n"));
  Client->AbortTransaction("t2");
  EXPECT_EQ(LastWritten(), Octets("ABORT\ntransaction:t2\n\n"));
}

TEST_F(StompClientTest, TransactionFramesRefuseABlankId) {
  ConnectWith();
  // Blank ids of spaces, nothing or a tab are refused per command, and the error names the frame.
  const std::vector<std::pair<const char*, std::function<void()>>> calls = {
      {"BEGIN", [this] { Client->BeginTransaction("  "); }},
      {"COMMIT", [this] { Client->CommitTransaction(""); }},
      {"ABORT", [this] { Client->AbortTransaction("\t"); }}};
  for (const auto& [command, call] : calls) {
    try {
      call();
      FAIL() << command << " sent";
    } catch (const EZQStompInvalidTransactionIdError& error) {
      EXPECT_EQ(std::string(error.what()),
                std::string("Empty \"transaction\" header in ") + command + " frame");
    }
  }
  EXPECT_TRUE(Adapter->Written.empty());
}

TEST_F(StompClientTest, UnsubscribeSendsTheIdEvenWhenEmpty) {
  ConnectWith();
  // Unlike ACK, UNSUBSCRIBE writes an empty id instead of refusing it.
  Client->Unsubscribe("");
  EXPECT_EQ(LastWritten(), Octets("UNSUBSCRIBE\nid:\n\n"));
}

TEST_F(StompClientTest, HeartbeatCallsNeedNegotiatedIntervals) {
  // CONNECTED carries no heart-beat header, so each heart-beat call fails with a text naming the
  // direction that is off.
  ConnectWith({{"version", "1.2"}});
  try {
    Client->SendHeartbeat();
    FAIL() << "sent";
  } catch (const EZQStompError& error) {
    EXPECT_STREQ(error.what(), "Server does not expect heartbeats.");
  }
  try {
    Client->CheckHeartbeat();
    FAIL() << "checked";
  } catch (const EZQStompError& error) {
    EXPECT_STREQ(error.what(), "Server does not send heartbeats.");
  }
}

}  // namespace
}  // namespace velmor
