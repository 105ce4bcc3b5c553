// Subscribing consumers and resubscribing them after a reconnect, against a scripted broker: which
// frames go out, in which order, and which consumer an ERROR closes.
#include <gmock/gmock.h>
#include <gtest/gtest.h>

#include <chrono>
#include <functional>
#include <memory>
#include <string>
#include <vector>

#include "CaseName.h"
#include "FakeStompPeer.h"
#include "MessageOf.h"
#include "MessagingFixture.h"
#include "WaitUntil.h"
#include "ZQExceptions.h"

namespace velmor {
namespace {

using namespace std::chrono_literals;
using testing::FakeStompPeer;
using testing::FrameHeader;
using ::testing::HasSubstr;
using testing::MessageOf;
using testing::TextOf;

// A SUBSCRIBE whose receipt does not come in time on a connection that stands is ended with UNSUBSCRIBE
// of its id before CreateConsumer raises, so the broker gives it no share of the queue.
TEST(SubscribePeerTest, ASubscriptionWhoseReceiptCameLateIsWithdrawnWithUnsubscribe) {
  FakeStompPeer peer;
  peer.ReadFrame().Send(testing::ConnectedFrame()).ReadFrame().Send(testing::ReceiptFrame("another"));
  peer.ExpectFrameMatching("UNSUBSCRIBE of the subscription", [&peer](const std::string& Frame) {
    return Frame.rfind("UNSUBSCRIBE\n", 0) == 0 &&
           FrameHeader(Frame, "id") == FrameHeader(peer.Frames().at(1), "id");
  });
  peer.SendWith([&peer] { return testing::ReceiptFrame(FrameHeader(peer.Frames().at(1), "receipt")); });
  peer.Start();
  const auto connection =
      testing::NewConnection(peer.Url("subscribe.receipt=true&subscribe.receipt.timeout=300"));
  connection->Start();
  const ISessionPtr session = connection->CreateSession(false, AcknowledgeModeAuto);
  EXPECT_THAT(MessageOf<EZQStompError>([&] { session->CreateConsumer(session->CreateQueue("q")); }),
              HasSubstr("; the subscription was withdrawn with UNSUBSCRIBE"));
  EXPECT_TRUE(peer.Done());
  EXPECT_TRUE(connection->IsConnected());
}

// A SUBSCRIBE whose RECEIPT comes behind the broker's ERROR about an earlier SEND is no refusal: the
// subscription the broker holds is withdrawn before CreateConsumer raises.
TEST(SubscribePeerTest, ASubscriptionConfirmedBehindAnErrorAboutAnEarlierSendIsWithdrawn) {
  FakeStompPeer peer;
  peer.ReadFrame().Send(testing::ConnectedFrame()).ReadFrame().ReadFrame();  // CONNECT, SEND, SUBSCRIBE
  peer.SendWith([&peer] {
    return testing::ErrorFrame("Invalid destination", "'//queue/x' is not a valid queue destination") +
           testing::ReceiptFrame(FrameHeader(peer.LastFrame(), "receipt"));
  });
  peer.ExpectFrameMatching("UNSUBSCRIBE of the subscription", [&peer](const std::string& Frame) {
    return Frame.rfind("UNSUBSCRIBE\n", 0) == 0 &&
           FrameHeader(Frame, "id") == FrameHeader(peer.Frames().at(2), "id");
  });
  peer.SendReceiptForLastFrame();
  peer.Start();
  const auto connection = testing::NewConnection(peer.Url("subscribe.receipt=true&unsubscribe.receipt=true"));
  connection->Start();
  const ISessionPtr session = connection->CreateSession(false, AcknowledgeModeAuto);
  session->CreateProducer(session->CreateQueue("/queue/x"))->Send(session->CreateTextMessage("refused"));
  EXPECT_THAT(MessageOf<EZQStompError>([&] { session->CreateConsumer(session->CreateQueue("q")); }),
              ::testing::AllOf(HasSubstr("the broker confirmed the frame of this call"),
                               HasSubstr("; the subscription was withdrawn with UNSUBSCRIBE")));
  EXPECT_TRUE(peer.Done());
  EXPECT_TRUE(connection->IsConnected());
}

// An ERROR that comes while a reconnect's SUBSCRIBEs await their receipts, and whether it refuses the
// second consumer's SUBSCRIBE (given its receipt id). The broker ends the connection behind it unless
// Kept; it handles frames in order, so an ERROR it keeps the connection after, with no receipt named,
// refuses the first SUBSCRIBE whose RECEIPT had not come.
struct ResubscribeErrorCase {
  const char* Name;
  std::function<std::string(const std::string& OwnReceipt)> Answer;
  bool Refused;
  bool Kept = false;
};

class ResubscribeErrorTest : public ::testing::TestWithParam<ResubscribeErrorCase> {};

// The consumers resume with their SUBSCRIBEs written together, before any receipt is read. Only an
// ERROR that concerns the second consumer's own SUBSCRIBE closes it; any other ERROR is a lost
// connection, and the next Start resumes that consumer like the first.
TEST_P(ResubscribeErrorTest, ClosesAConsumerOnlyForAnErrorAboutItsOwnSubscribe) {
  const ResubscribeErrorCase& param = GetParam();
  FakeStompPeer peer;
  peer.ReadFrame().Send(testing::ConnectedFrame()).ReadFrame().ReadFrame().CloseConnection();
  peer.AcceptNext().ReadFrame().Send(testing::ConnectedFrame()).ReadFrame().ReadFrame();
  peer.SendWith([&peer, &param] {
    const std::vector<std::string> frames = peer.Frames();
    return testing::ReceiptFrame(FrameHeader(frames.at(4), "receipt")) +
           param.Answer(FrameHeader(frames.at(5), "receipt"));
  });
  if (!param.Kept) {
    peer.CloseConnection().AcceptNext().ReadFrame().Send(testing::ConnectedFrame());
    for (int i = param.Refused ? 1 : 2; i > 0; --i)
      peer.ReadFrame().SendReceiptForLastFrame();
  }
  peer.SendWith([&peer, &param] {
    const std::string subscribe = param.Kept ? peer.Frames().at(4) : peer.LastFrame();
    return testing::MessageFrame(FrameHeader(subscribe, "destination"), "m-1", FrameHeader(subscribe, "id"),
                                 "resumed", {{"content-type", "text/plain"}});
  });
  peer.Start();
  const auto connection = testing::NewConnection(peer.Url());
  connection->Start();
  const ISessionPtr session = connection->CreateSession(false, AcknowledgeModeAuto);
  const auto first = session->CreateConsumer(session->CreateQueue("a"));
  const auto second = session->CreateConsumer(session->CreateQueue("b"));
  ASSERT_TRUE(testing::WaitUntil([&] { return !connection->IsConnected(); }));
  if (param.Refused) {
    EXPECT_EQ(MessageOf<EMQException>([&] { connection->Start(); }), "<nothing raised>");
    EXPECT_THAT(MessageOf<EZQStompServerErrorMessage>([&] { second->Receive(10); }),
                ::testing::StartsWith(param.Kept ? "Invalid destination" : "not_found no queue"));
    EXPECT_EQ(TextOf(first->Receive(5000)), "resumed");
  } else {
    EXPECT_THROW(connection->Start(), EZQStompServerErrorMessage);
    connection->Start();
    EXPECT_EQ(TextOf(second->Receive(5000)), "resumed");
  }
  EXPECT_TRUE(peer.Done());
}

INSTANTIATE_TEST_SUITE_P(
    Errors, ResubscribeErrorTest,
    ::testing::Values(
        ResubscribeErrorCase{"ClosingTheConnectionWithoutReceipt",
                             [](const std::string&) { return testing::ErrorFrame("AMQP channel died"); },
                             false},
        ResubscribeErrorCase{
            "NamingAnotherFramesReceipt",
            [](const std::string&) {
              return testing::ErrorFrame("not_found", "no queue", {{"receipt-id", "send-7"}});
            },
            false},
        ResubscribeErrorCase{"NamingItsReceipt",
                             [](const std::string& Own) {
                               return testing::ErrorFrame("not_found", "no queue", {{"receipt-id", Own}});
                             },
                             true},
        ResubscribeErrorCase{"FollowedByItsReceipt",
                             [](const std::string& Own) {
                               return testing::ErrorFrame("not_found", "no queue") +
                                      testing::ReceiptFrame(Own);
                             },
                             true},
        ResubscribeErrorCase{"KeepingTheConnectionAndNoReceipt",
                             [](const std::string&) {
                               return testing::ErrorFrame("Invalid destination",
                                                          "'b' is not a valid queue destination");
                             },
                             true, true}),
    testing::ByName);

}  // namespace
}  // namespace velmor
