// What the library refuses before anything goes on the wire: frames the receive side would not read,
// destination options that would replace the SUBSCRIBE's own headers, and broker hosts or URLs whose
// text would change what is connected to. Each refusal names what it refuses without showing any part
// of a URL's user information.
#include <gtest/gtest.h>

#include <functional>
#include <memory>
#include <string>

#include "FakeCommAdapter.h"
#include "RecordingClient.h"
#include "StompFrames.h"
#include "ZQCommAdapterIndy.h"
#include "ZQExceptions.h"
#include "ZQStompClient.h"
#include "ZQURI.h"
#include "optional/ZQConnectionBuilder.h"

namespace velmor {
namespace {

using testing::MakeFrame;
using testing::TFakeCommAdapter;
using testing::TRecordingClient;

struct World {
  std::shared_ptr<TFakeCommAdapter> Adapter = std::make_shared<TFakeCommAdapter>();
  std::shared_ptr<TRecordingClient> Client = std::make_shared<TRecordingClient>();

  explicit World(bool Connected) {
    Client->SetCommAdapter(Adapter);
    if (!Connected)
      return;
    Adapter->Incoming.push_back(MakeFrame("CONNECTED", {{"version", "1.2"}}));
    Connect("stomp://u:p@127.0.0.1:61613");
    Adapter->Written.clear();
  }
  void Connect(const std::string& Url) {
    Client->SetURI(CreateURI(Url, 61613));
    Client->Connect();
  }
};

using TAction = std::function<void(World&)>;

TAction Send(const TStompHeaders& Headers) {
  return [=](World& W) { W.Client->Send("/queue/q", "body", Headers, false, false, -1); };
}
TAction Subscribe(const std::string& Destination) {
  return [=](World& W) { W.Client->Subscribe(Destination, AckModeClientIndividual, "s", "", false); };
}
// A body one octet over the limit, written straight beside the header block, or through a frame object
// when a header name repeats.
TAction SendLongBody(const TStompHeaders& Headers) {
  return [=](World& W) {
    W.Client->Send("/queue/q", std::string(MaxBodyLength + 1, 'b'), Headers, false, false, -1);
  };
}
TAction Build(const std::string& HostOrURL) {
  return [=](World&) { TZQConnectionBuilder::Create(HostOrURL); };
}

// 61 lines of 16005 octets with their LF, then one of Last octets.
TStompHeaders LongHeaders(size_t Last) {
  TStompHeaders headers;
  for (int i = 100; i < 161; ++i)
    headers.push_back({"h" + std::to_string(i), std::string(15999, 'v')});
  headers.push_back({"last", std::string(Last, 'v')});
  return headers;
}

struct RefusalCase {
  std::string Name;
  bool Connected;
  TAction Action;
  std::string Text;
  bool IllegalArgument = true;
};

class RefusedBeforeWritingTest : public ::testing::TestWithParam<RefusalCase> {};

TEST_P(RefusedBeforeWritingTest, RaisesItsTextAndWritesNothing) {
  World world(GetParam().Connected);
  try {
    GetParam().Action(world);
    ADD_FAILURE() << "nothing refused";
  } catch (const EMQException& error) {
    EXPECT_EQ(error.what(), GetParam().Text);
    EXPECT_EQ(dynamic_cast<const EIllegalArgumentException*>(&error) != nullptr, GetParam().IllegalArgument);
  }
  EXPECT_TRUE(world.Adapter->Written.empty());
}

const std::string TooLong = "cannot be encoded: its line is longer than 16384 octets";
const std::string OwnHeader = "is not allowed: SUBSCRIBE sets that header itself";
const std::string LongBody = "Frame body of 268435457 octets is longer than 268435456 octets";

INSTANTIATE_TEST_SUITE_P(
    Cases, RefusedBeforeWritingTest,
    ::testing::Values(
        RefusalCase{"LongValue", true, Send({{"big", std::string(16381, 'v')}}), "Header \"big\" " + TooLong},
        RefusalCase{"LongOnceEscaped", true, Send({{"c", std::string(8192, ':')}}),
                    "Header \"c\" " + TooLong},
        RefusalCase{"LongDestination", true, Subscribe("/queue/" + std::string(70000, 'q')),
                    "Header \"destination\" " + TooLong},
        RefusalCase{"BlockOverTheSentLimit", true, Send(LongHeaders(9000)),
                    "Header \"last\" cannot be encoded: the header block would be longer than 983040 octets"},
        RefusalCase{"BodyOverTheLimit", true, SendLongBody({}), LongBody},
        RefusalCase{"BodyOverTheLimitWithRepeatedHeaders", true, SendLongBody({{"a", "1"}, {"a", "2"}}),
                    LongBody},
        RefusalCase{"BodyOverTheLimitInAFrame", true,
                    [](World& W) {
                      const std::string body(MaxBodyLength + 1, 'b');
                      W.Client->SendFrame(MakeFrame("SEND", {{"destination", "/queue/q"}}, body), -1);
                    },
                    LongBody},
        RefusalCase{"OptionDestination", true, Subscribe("/queue/decoy?destination=/queue/secret"),
                    "Destination option \"destination\" " + OwnHeader},
        RefusalCase{"OptionAck", true, Subscribe("/queue/q?x-max-length=5&ack=auto"),
                    "Destination option \"ack\" " + OwnHeader},
        RefusalCase{"OptionId", true, Subscribe("/queue/q?id=x"), "Destination option \"id\" " + OwnHeader},
        RefusalCase{"HostWithOption", false, Build("h?send.receipt=false"),
                    "The broker host must not hold \"?\""},
        RefusalCase{"HostWithCredentials", false, Build("u:secret@h"), "The broker host must not hold \"@\""},
        RefusalCase{"HostWithBlank", false, Build("h h"),
                    "The broker host must not hold a blank or control character"},
        // Passwords holding "@" or "?": no part of them may show.
        RefusalCase{"BuilderPortFromPassword", false, Build("stomp://u:se@cr:et@127.0.0.1"),
                    "The port of the broker URL could not be read"},
        RefusalCase{"OptionFromPassword", false,
                    [](World& W) { W.Connect("stomp://u:se@127.0.0.1:61613?cret@127.0.0.1"); },
                    "Connection URL contains unknown option number 1 (not shown: it may hold part of the "
                    "URL's user information)",
                    false},
        RefusalCase{"OptionFromPasswordWithQuestionMark", false,
                    [](World& W) { W.Connect("stomp://u:se?c=r@127.0.0.1:61613?bogus=1"); },
                    "Connection URL contains unknown option number 1 (not shown: it may hold part of the "
                    "URL's user information)",
                    false},
        // An "@" in an option's value ends no user information: the other options may show.
        RefusalCase{"OptionBeforeAnAtInAValue", false,
                    [](World& W) { W.Connect("stomp://127.0.0.1:61613?bogus=1&connect.login=me@example"); },
                    "Connection URL contains unknown option: bogus=1", false},
        RefusalCase{"HostFromPassword", false,
                    [](World& W) {
                      W.Client->SetCommAdapter(std::make_shared<TZQCommAdapterIndy>());
                      W.Connect("stomp://u:se@cret@127.0.0.1:61613");
                    },
                    "The host of the broker URL could not be read: a user name or password in the URL must "
                    "not hold \"@\", \"?\" or \"/\"",
                    false}),
    [](const ::testing::TestParamInfo<RefusalCase>& Info) { return Info.param.Name; });

// A line of exactly the reader's 16384 octets goes out, and a block of exactly 1 MiB less the room a
// broker needs for the headers it adds to a delivery.
TEST(RefusedBeforeWritingLimitTest, ALineAndABlockJustAtTheLimitsAreWritten) {
  World world(true);
  Send({{"big", std::string(16380, 'v')}})(world);
  // "SEND\n", "destination:/queue/q\n" and "content-length:4\n" take 43 octets.
  Send(LongHeaders(MaxSentHeaderBlockLength - 43 - 61 * 16005 - 7))(world);
  ASSERT_EQ(world.Adapter->Written.size(), 2u);
  EXPECT_EQ(world.Adapter->Written[1].find("\n\nbody"), MaxSentHeaderBlockLength - 2);
}

}  // namespace
}  // namespace velmor
