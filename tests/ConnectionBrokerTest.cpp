// The connection against the real broker: what CONNECTED said, heart-beats, the broker's ERROR and the
// Start after it.
#include <gtest/gtest.h>

#include <memory>
#include <string>

#include "BrokerFixture.h"
#include "MessageOf.h"
#include "MessagingFixture.h"
#include "ZQExceptions.h"

namespace velmor {
namespace {

using testing::AwaitQueueRow;
using testing::BrokerCtl;
using testing::BrokerUrl;
using testing::MessageOf;
using testing::NewConnection;
using testing::UniqueName;

class ConnectionBrokerTest : public testing::BrokerTest {};

TEST_F(ConnectionBrokerTest, ReportsServerVersionAndHeartbeats) {
  const auto connection = NewConnection(BrokerUrl("connect.heart-beat=1000,1000"));
  EXPECT_FALSE(connection->IsConnected());
  connection->Start();
  EXPECT_TRUE(connection->IsConnected());
  EXPECT_EQ(connection->GetServer().rfind("RabbitMQ/", 0), 0u) << connection->GetServer();
  EXPECT_EQ(connection->GetProtocolVersion(), 3);
  EXPECT_FALSE(connection->GetSessionID().empty());
  IHeartbeatControl& heartbeats = *connection;
  heartbeats.SendHeartbeat();
  EXPECT_TRUE(heartbeats.WaitHeartbeat(10000));
  EXPECT_NO_THROW(heartbeats.CheckHeartbeat());
  EXPECT_EQ(MessageOf<EIllegalStateException>([&] { connection->SetClientID("late"); }),
            "Setting ClientID on a used Connection is not allowed");
  connection->Close();
  EXPECT_FALSE(connection->IsConnected());
}

// A sender that never reads leaves the broker's heart-beats unread in its socket, and a close with unread
// input resets the connection, which drops the frames still on their way: Close ends the connection only
// once the broker has read them.
TEST_F(ConnectionBrokerTest, EverySendWithoutReceiptIsInTheQueueAfterClose) {
  const std::string name = UniqueName("close-after-sends");
  const auto connection = NewConnection(BrokerUrl("connect.heart-beat=1000,1000"));
  connection->Start();
  const ISessionPtr session = connection->CreateSession(false, AcknowledgeModeAuto);
  const auto producer = session->CreateProducer(session->CreateQueue(name));
  producer->SetDeliveryMode(0);
  for (int i = 0; i < 100000; ++i)
    producer->Send(session->CreateTextMessage("m"));
  connection->Close();
  EXPECT_EQ(AwaitQueueRow(name, "messages", "100000"), "100000");
  BrokerCtl("delete_queue " + name);
}

TEST_F(ConnectionBrokerTest, IsConnectedTurnsFalseWhenTheBrokerSendsError) {
  const auto connection = NewConnection(BrokerUrl());
  connection->Start();
  const ISessionPtr session = connection->CreateSession(false, AcknowledgeModeAuto);
  const auto consumer = session->CreateConsumer(session->CreateTopic(UniqueName("conn-error")));
  // A queue that does not exist under "/amq/queue/": the broker answers ERROR and closes.
  session->CreateConsumer(session->CreateQueue("/amq/queue/" + UniqueName("missing")));
  EXPECT_THROW(consumer->Receive(5000), EZQStompServerErrorMessage);
  EXPECT_FALSE(connection->IsConnected());
  connection->Close();
}

// The broker refuses a subscription to a queue that does not exist under "/amq/queue/" with an ERROR and
// closes the connection. The Start after it leaves that consumer closed with the broker's text and
// subscribes the others again, which then receive.
TEST_F(ConnectionBrokerTest, AStartAfterARefusedConsumerResumesTheOthersAndLeavesItClosed) {
  const auto connection = NewConnection(BrokerUrl());
  connection->Start();
  const ISessionPtr session = connection->CreateSession(false, AcknowledgeModeAuto);
  const std::string names[] = {UniqueName("resume-before"), UniqueName("resume-after")};
  const auto before = session->CreateConsumer(session->CreateQueue(names[0] + "?x-expires=60000"));
  const auto refused = session->CreateConsumer(session->CreateQueue("/amq/queue/" + UniqueName("missing")));
  const auto after = session->CreateConsumer(session->CreateQueue(names[1] + "?x-expires=60000"));
  const std::string refusal = MessageOf<EZQStompServerErrorMessage>([&] { before->Receive(5000); });
  EXPECT_EQ(refusal.rfind("not_found NOT_FOUND - no queue", 0), 0u) << refusal;

  connection->Start();
  EXPECT_TRUE(connection->IsConnected());
  for (const std::string& name : names) {
    auto message = session->CreateTextMessage(name);
    message->SetStringProperty("x-expires", "60000");
    session->CreateProducer(session->CreateQueue(name))->Send(message);
  }
  EXPECT_EQ(testing::TextOf(before->Receive(5000)), names[0]);
  EXPECT_EQ(testing::TextOf(after->Receive(5000)), names[1]);
  EXPECT_EQ(MessageOf<EZQStompServerErrorMessage>([&] { refused->Receive(10); }), refusal);
  EXPECT_NO_THROW(refused->Close());
  connection->Close();
}

// A Start after the connection was lost subscribes thousands of consumers again, all of them: their
// SUBSCRIBEs go out together and the broker's receipts are awaited together.
TEST_F(ConnectionBrokerTest, AStartResumesEveryOneOfThousandsOfConsumers) {
  constexpr int count = 2500;
  const auto connection = NewConnection(BrokerUrl());
  connection->Start();
  const auto session = std::static_pointer_cast<TZQSession>(connection->CreateSession(AcknowledgeModeAuto));
  const std::string name = UniqueName("resume-many");
  const IQueuePtr queue = session->CreateQueue(name + "?x-expires=60000");
  for (int i = 0; i < count; ++i)
    session->CreateConsumer(queue);
  connection->GetTransport()->GetCommAdapter()->Disconnect();
  ASSERT_EQ(testing::AwaitQueueRow(name, "consumers", "0"), "0");
  connection->Start();
  EXPECT_EQ(session->GetConsumers().GetCount(), count);
  EXPECT_EQ(testing::AwaitQueueRow(name, "consumers", std::to_string(count)), std::to_string(count));
  connection->Close();
}

}  // namespace
}  // namespace velmor
