// ERROR frames after which the broker keeps the connection, against a scripted broker where the order of
// the frames is the proof: whose frame an ERROR answers, what a call learns of its own frame, and that
// nothing delivered around the ERROR is lost.
#include <gmock/gmock.h>
#include <gtest/gtest.h>

#include <chrono>
#include <memory>
#include <string>

#include "CaseName.h"
#include "FakeStompPeer.h"
#include "MessageOf.h"
#include "MessagingFixture.h"
#include "WaitUntil.h"
#include "ZQExceptions.h"

namespace velmor {
namespace {

using testing::FakeStompPeer;
using testing::FrameHeader;
using testing::MessageOf;
using testing::TextOf;

const std::string Refusal = "Invalid destination";
const std::string RefusalBody = "'//queue/x' is not a valid queue destination";

struct TLaterSendCase {
  const char* Name;
  bool EarlierSend;     // a send without a receipt to the refused destination goes first
  const char* Queue;    // where the persistent send goes
  bool ReceiptFollows;  // the broker confirms the persistent send after the ERROR
  bool CloseFollows;    // and then closes the connection
  const char* Outcome;  // what the persistent send's error says of its own frame
};

class LaterSendTest : public ::testing::TestWithParam<TLaterSendCase> {};

// A persistent send meets an ERROR while it waits for its RECEIPT: the error says whose frame it concerns
// and what is known of the send's own outcome, the connection stays open, and a MESSAGE that came
// before the ERROR reaches its consumer.
TEST_P(LaterSendTest, APersistentSendReportsWhatIsKnownOfItsOwnFrameWhenAnErrorComesFirst) {
  const TLaterSendCase& param = GetParam();
  FakeStompPeer peer;
  peer.ReadFrame().Send(testing::ConnectedFrame()).ReadFrame();  // CONNECT, SUBSCRIBE
  if (param.EarlierSend)
    peer.ReadFrame();
  peer.ReadFrame().SendWith([&peer, &param] {
    const auto frames = peer.Frames();
    return testing::MessageFrame("/queue/in", "m-1", FrameHeader(frames[1], "id"), "before",
                                 {{"content-type", "text/plain"}}) +
           testing::ErrorFrame(Refusal, RefusalBody) +
           (param.ReceiptFollows ? testing::ReceiptFrame(FrameHeader(peer.LastFrame(), "receipt")) : "");
  });
  if (param.CloseFollows)
    peer.CloseConnection();
  if (!param.CloseFollows) {
    peer.ExpectFrameMatching("SEND to /queue/good", [](const std::string& Frame) {
      return Frame.starts_with("SEND\n") && FrameHeader(Frame, "destination") == "/queue/good";
    });
  }
  peer.Start();
  const auto connection = testing::NewConnection(peer.Url("send.receipt.timeout=300"));
  connection->Start();
  const ISessionPtr session = connection->CreateSession(false, AcknowledgeModeAuto);
  const auto consumer = session->CreateConsumer(session->CreateQueue("in"));
  const auto good = session->CreateProducer(session->CreateQueue("good"));
  if (param.EarlierSend)
    session->CreateProducer(session->CreateQueue("/queue/x"))->Send(session->CreateTextMessage("lost"));

  const std::string error = MessageOf<EZQStompServerErrorMessage>([&] {
    session->CreateProducer(session->CreateQueue(param.Queue))
        ->Send(session->CreateTextMessage("kept"), 1, 4, 0);
  });
  EXPECT_THAT(error, ::testing::StartsWith(Refusal + " " + RefusalBody));
  EXPECT_THAT(error, ::testing::HasSubstr(param.Outcome));
  if (param.CloseFollows)
    EXPECT_TRUE(testing::WaitUntil([&] { return !connection->GetTransport()->IsConnected(); }));
  else
    EXPECT_TRUE(connection->GetTransport()->IsConnected());
  if (!param.CloseFollows)
    good->Send(session->CreateTextMessage("after"));
  EXPECT_EQ(TextOf(consumer->ReceiveNoWait()), "before");
  EXPECT_TRUE(peer.Done());
  connection->Close();
}

INSTANTIATE_TEST_SUITE_P(
    Cases, LaterSendTest,
    ::testing::Values(TLaterSendCase{"ConfirmedAfterAnErrorAboutAnEarlierSend", true, "good", true, false,
                                     "the broker confirmed the frame of this call with RECEIPT "},
                      // The broker's end reaches the client with the ERROR or after the RECEIPT:
                      // either way the send was confirmed.
                      TLaterSendCase{"ConfirmedJustBeforeTheBrokerClosed", true, "good", true, true,
                                     "the broker confirmed the frame of this call"},
                      TLaterSendCase{"UnknownWithoutItsReceiptAfterAnErrorAboutAnEarlierSend", true, "good",
                                     false, false,
                                     "whether the broker took the frame of this call is unknown"},
                      TLaterSendCase{"RefusedWhenOnlyItsOwnFrameWentToTheNamedDestination", false, "/queue/x",
                                     false, false, RefusalBody.c_str()}),
    testing::ByName);

// An ERROR read by a receive answers an earlier frame: the receive says so, and the MESSAGE behind it
// goes to the next receive on the same connection.
TEST(BrokerErrorPeerTest, AReceiveThatReadsAnErrorLeavesTheConnectionAndTheNextDeliveryInPlace) {
  FakeStompPeer peer;
  peer.ReadFrame().Send(testing::ConnectedFrame()).ReadFrame();  // CONNECT, SUBSCRIBE
  peer.SendWith([&peer] {
    return testing::ErrorFrame("No subscription found", "Subscription to \"id='gone'\" not found.") +
           testing::MessageFrame("/queue/in", "m-1", FrameHeader(peer.LastFrame(), "id"), "behind",
                                 {{"content-type", "text/plain"}});
  });
  peer.Start();
  const auto connection = testing::NewConnection(peer.Url());
  connection->Start();
  const ISessionPtr session = connection->CreateSession(false, AcknowledgeModeAuto);
  const auto consumer = session->CreateConsumer(session->CreateQueue("in"));
  EXPECT_THAT(
      MessageOf<EZQStompServerErrorMessage>([&] { consumer->Receive(5000); }),
      ::testing::StartsWith("No subscription found Subscription to \"id='gone'\" not found. (the broker "
                            "refused an earlier frame"));
  EXPECT_EQ(TextOf(consumer->Receive(5000)), "behind");
  EXPECT_TRUE(peer.Done());
  connection->Close();
}

// RabbitMQ hands a message given back just before UNSUBSCRIBE to the ended subscription and reports it;
// the message stays with the broker, so the report breaks nothing: the other consumer of the connection
// receives on.
TEST(BrokerErrorPeerTest, AReportOfADeliveryToAnEndedSubscriptionIsNoErrorOfTheConnection) {
  FakeStompPeer peer;
  peer.ReadFrame().Send(testing::ConnectedFrame()).ReadFrame().ReadFrame();  // CONNECT, 2 x SUBSCRIBE
  peer.SendWith([&peer] {
    return testing::MessageFrame("/queue/a", "m-1", FrameHeader(peer.Frames()[1], "id"), "given back",
                                 {{"content-type", "text/plain"}, {"ack", "ack-1"}});
  });
  peer.ExpectFrameStartingWith("NACK\n").ExpectFrameStartingWith("UNSUBSCRIBE\n");
  peer.SendWith([&peer] {
    const auto frames = peer.Frames();
    return testing::ErrorFrame("Subscription not found", "There is no current subscription with tag 'T_" +
                                                             FrameHeader(frames[1], "id") + "'.") +
           testing::MessageFrame("/queue/b", "m-2", FrameHeader(frames[2], "id"), "other",
                                 {{"content-type", "text/plain"}});
  });
  peer.Start();
  const auto connection = testing::NewConnection(peer.Url());
  connection->Start();
  const ISessionPtr individual = connection->CreateSession(false, AcknowledgeModeClientIndividual);
  const ISessionPtr automatic = connection->CreateSession(false, AcknowledgeModeAuto);
  const auto nacking = individual->CreateConsumer(individual->CreateQueue("a"));
  const auto other = automatic->CreateConsumer(automatic->CreateQueue("b"));
  const IMessagePtr message = nacking->Receive(5000);
  ASSERT_EQ(TextOf(message), "given back");
  message->Nack();
  nacking->Close();
  EXPECT_EQ(TextOf(other->Receive(5000)), "other");
  EXPECT_TRUE(connection->GetTransport()->IsConnected());
  EXPECT_TRUE(peer.Done());
  connection->Close();
}

struct TCloseErrorCase {
  const char* Name;
  bool Report;          // the ERROR reports a delivery to the consumer's ended subscription
  const char* Raised;   // what Close raises, or "" for nothing
};

class CloseErrorTest : public ::testing::TestWithParam<TCloseErrorCase> {};

// A connection's Close ends its subscriptions and says DISCONNECT. An ERROR the broker sends then, with
// its end of the connection right behind it, makes the Close raise only when it refused one of the
// connection's frames.
TEST_P(CloseErrorTest, CloseRaisesOnlyForAnErrorAboutAFrameOfTheConnection) {
  const TCloseErrorCase& param = GetParam();
  FakeStompPeer peer;
  peer.ReadFrame().Send(testing::ConnectedFrame()).ReadFrame().ReadFrame();  // CONNECT, SUBSCRIBE, SEND
  peer.ExpectFrameStartingWith("UNSUBSCRIBE\n").ExpectFrameStartingWith("DISCONNECT\n");
  peer.SendWith([&peer, &param] {
    const std::string id = FrameHeader(peer.Frames()[1], "id");
    return (param.Report ? testing::ErrorFrame("Subscription not found",
                                               "There is no current subscription with tag 'T_" + id + "'.")
                         : testing::ErrorFrame(Refusal, RefusalBody)) +
           testing::ReceiptFrame(FrameHeader(peer.LastFrame(), "receipt"));
  });
  // The broker's end comes a while after the ERROR, so that the client reads the ERROR on a connection
  // the broker still keeps.
  peer.Stall(std::chrono::milliseconds{300}).CloseConnection();
  peer.Start();
  const auto connection = testing::NewConnection(peer.Url("disconnect.receipt=true"));
  connection->Start();
  const ISessionPtr session = connection->CreateSession(false, AcknowledgeModeClientIndividual);
  session->CreateConsumer(session->CreateQueue("a"));
  session->CreateProducer(session->CreateQueue("x"))->Send(session->CreateTextMessage("refused"));
  if (*param.Raised == '\0') {
    EXPECT_NO_THROW(connection->Close());
  } else {
    EXPECT_THAT(MessageOf<EZQStompError>([&] { connection->Close(); }), ::testing::HasSubstr(param.Raised));
  }
  EXPECT_FALSE(connection->IsConnected());
  EXPECT_TRUE(peer.Done());
}

INSTANTIATE_TEST_SUITE_P(Cases, CloseErrorTest,
                         ::testing::Values(TCloseErrorCase{"DeliveryToAnEndedSubscription", true, ""},
                                           TCloseErrorCase{"RefusedSend", false, "Invalid destination"}),
                         testing::ByName);

}  // namespace
}  // namespace velmor
