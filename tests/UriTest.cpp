#include <gtest/gtest.h>

#include <ostream>
#include <string>

#include "CaseName.h"
#include "IndyFunc.h"
#include "ZQURI.h"

namespace velmor {
namespace {

struct UriCase {
  const char* Name;
  std::string Text;
  std::string Protocol;
  std::string User;
  std::string Password;
  std::string Host;
  std::string Port;
  std::string Params;
  bool IsIPv6;
};

std::ostream& operator<<(std::ostream& out, const UriCase& c) {
  return out << '"' << c.Text << '"';
}

class UriParseTest : public ::testing::TestWithParam<UriCase> {};

TEST_P(UriParseTest, SplitsTheTextIntoItsParts) {
  const UriCase& c = GetParam();
  const IURIPtr uri = TZQURI::Create(c.Text);
  EXPECT_EQ(uri->GetURI(), c.Text);
  EXPECT_EQ(uri->GetProtocol(), c.Protocol);
  EXPECT_EQ(uri->GetUser(), c.User);
  EXPECT_EQ(uri->GetPassword(), c.Password);
  EXPECT_EQ(uri->GetHost(), c.Host);
  EXPECT_EQ(uri->GetPort(), c.Port);
  EXPECT_EQ(uri->GetParams(), c.Params);
  EXPECT_EQ(uri->GetIsIPv6(), c.IsIPv6);
  EXPECT_EQ(uri->GetPath(), "");
}

INSTANTIATE_TEST_SUITE_P(
    BrokerAddresses, UriParseTest,
    ::testing::Values(
        UriCase{"HostAndPort", "stomp://localhost:61613", "stomp", "", "", "localhost", "61613", "", false},
        UriCase{"UserPasswordPortAndOptions",
                "stomp://user:secret@broker:1234?connect.heart-beat=1000,1000&send.receipt=true", "stomp",
                "user", "secret", "broker", "1234", "connect.heart-beat=1000,1000&send.receipt=true", false},
        UriCase{"IPv6WithPort", "stomp://[::1]:61613", "stomp", "", "", "::1", "61613", "", true},
        UriCase{"IPv6WithoutPort", "stomp://[::1]", "stomp", "", "", "::1", "", "", true},
        UriCase{"IPv6WithOptions", "stomp://[::1]?x=1", "stomp", "", "", "::1", "", "x=1", true},
        UriCase{"IPv6WithUserPortAndOptions", "stomp://user:pw@[fe80::1]:1234?x=1", "stomp", "user", "pw",
                "fe80::1", "1234", "x=1", true},
        UriCase{"IPv6WithPasswordEndingInEquals", "stomp://user:abc==@[fe80::1]:1234", "stomp", "user",
                "abc==", "fe80::1", "1234", "", true},
        UriCase{"HostOnly", "stomp://host", "stomp", "", "", "host", "", "", false},
        UriCase{"PathIsDropped", "stomp://host/virtual", "stomp", "", "", "host", "", "", false},
        UriCase{"PathBeforeTheOptionsIsDropped", "stomp://u:p@h:1/vhost?x=y", "stomp", "u", "p", "h", "1",
                "x=y", false},
        UriCase{"PasswordWithoutUserIsDropped", "stomp://:secret@host:1", "stomp", "", "", "host", "1", "",
                false},
        UriCase{"UserWithoutPassword", "stomp://user@host:1", "stomp", "user", "", "host", "1", "", false},
        UriCase{"ColonInThePassword", "stomp://user:pa:ss@host:1", "stomp", "user", "pa:ss", "host", "1", "",
                false},
        UriCase{"AtInThePasswordEndsTheUserPart", "stomp://user:p@ss@host:1", "stomp", "user", "p", "ss@host",
                "1", "", false},
        UriCase{"EqualsAfterThePortStartsTheOptions", "stomp://host:1=2", "stomp", "", "", "host", "1", "2",
                false},
        UriCase{"NoScheme", "localhost:61613", "", "", "", "", "", "", false},
        UriCase{"OnlyAnOption", "a=b", "", "", "", "", "", "b", false},
        UriCase{"UpperCaseScheme", "STOMP://h", "STOMP", "", "", "h", "", "", false},
        UriCase{"SecondQuestionMarkStaysInTheOptions", "stomp://h:1?a=1?b", "stomp", "", "", "h", "1",
                "a=1?b", false},
        UriCase{"PercentEncodedPortStaysEncoded", "stomp://h:%36%31", "stomp", "", "", "h", "%36%31", "",
                false},
        UriCase{"SchemeOnly", "stomp://", "stomp", "", "", "", "", "", false},
        UriCase{"EmptyText", "", "", "", "", "", "", "", false},
        // A password may end in "=" (base64): without "?" the query starts only after the user part.
        UriCase{"PasswordEndingInEquals", "stomp://user:abc123==@host:61613", "stomp", "user",
                "abc123==", "host", "61613", "", false},
        UriCase{"PasswordEndingInEqualsThenOptions", "stomp://u:p=@h:1=opt=v", "stomp", "u", "p=", "h", "1",
                "opt=v", false},
        UriCase{"AtInsideTheOptions", "stomp://u:p@h:1=connect.login=me@x", "stomp", "u", "p", "h", "1",
                "connect.login=me@x", false},
        UriCase{"EqualsInThePathStartsTheOptions", "stomp://host/vhost=a@b", "stomp", "", "", "host", "",
                "a@b", false}),
    testing::ByName);

TEST(UriTest, ParseReplacesEveryPart) {
  TZQURI uri("stomp://user:pw@[::1]:1234?x=1");
  uri.Parse("tcp://other");
  EXPECT_EQ(uri.GetURI(), "tcp://other");
  EXPECT_EQ(uri.GetProtocol(), "tcp");
  EXPECT_EQ(uri.GetHost(), "other");
  EXPECT_EQ(uri.GetPort(), "");
  EXPECT_EQ(uri.GetUser(), "");
  EXPECT_EQ(uri.GetPassword(), "");
  EXPECT_EQ(uri.GetParams(), "");
  EXPECT_FALSE(uri.GetIsIPv6());
}

TEST(UriTest, EmptyTextLeavesEveryPartEmpty) {
  const TZQURI uri("");
  EXPECT_EQ(uri.GetURI(), "");
  EXPECT_EQ(uri.GetHost(), "");
  EXPECT_FALSE(uri.GetIsIPv6());
}

TEST(UriTest, SetPortReplacesThePort) {
  const IURIPtr uri = TZQURI::Create("stomp://host:1");
  uri->SetPort("2");
  EXPECT_EQ(uri->GetPort(), "2");
  EXPECT_EQ(uri->GetURI(), "stomp://host:1");
}

TEST(UriTest, CreateUriFillsInTheDefaultPortOnlyWhenNoneIsGiven) {
  EXPECT_EQ(CreateURI("stomp://host", 61613)->GetPort(), "61613");
  EXPECT_EQ(CreateURI("stomp://[::1]", 61613)->GetPort(), "61613");
  EXPECT_EQ(CreateURI("stomp://host:1234", 61613)->GetPort(), "1234");
  EXPECT_EQ(CreateURI("stomp://host?x=1", -5)->GetPort(), "-5");
  const IURIPtr uri = CreateURI("stomp://user:pw@host", 61613);
  EXPECT_EQ(uri->GetHost(), "host");
  EXPECT_EQ(uri->GetUser(), "user");
  EXPECT_EQ(uri->GetPassword(), "pw");
}

struct TakeCase {
  const char* Name;
  std::string Input;
  std::string Delimiter;
  bool Delete;
  bool CaseSensitive;
  std::string Result;
  std::string Remaining;
};

std::ostream& operator<<(std::ostream& out, const TakeCase& c) {
  return out << '"' << c.Input << "\" until \"" << c.Delimiter << '"';
}

class TakeUntilDelimiterTest : public ::testing::TestWithParam<TakeCase> {};

TEST_P(TakeUntilDelimiterTest, ReturnsTheTextBeforeTheDelimiter) {
  const TakeCase& c = GetParam();
  std::string input = c.Input;
  EXPECT_EQ(TakeUntilDelimiter(input, c.Delimiter, c.Delete, c.CaseSensitive), c.Result);
  EXPECT_EQ(input, c.Remaining);
}

INSTANTIATE_TEST_SUITE_P(
    Texts, TakeUntilDelimiterTest,
    ::testing::Values(
        TakeCase{"NoDelimiterTakesAllAndDeletes", "abc", "x", true, true, "abc", ""},
        TakeCase{"NoDelimiterTakesAllAndKeeps", "abc", "x", false, true, "abc", "abc"},
        TakeCase{"FirstDelimiterDeletes", "a:b:c", ":", true, true, "a", "b:c"},
        TakeCase{"FirstDelimiterKeeps", "a:b:c", ":", false, true, "a", "a:b:c"},
        TakeCase{"DelimiterFirst", ":b", ":", true, true, "", "b"},
        TakeCase{"DelimiterLast", "a:", ":", true, true, "a", ""},
        TakeCase{"TwoOctetDelimiter", "key::value", "::", true, true, "key", "value"},
        TakeCase{"OtherCaseMissesWhenCaseSensitive", "keyXvalue", "x", true, true, "keyXvalue", ""},
        TakeCase{"OtherCaseMatchesWhenNotCaseSensitive", "keyXvalue", "x", true, false, "key", "value"},
        TakeCase{"EmptyDelimiter", "abc", "", true, true, "abc", ""},
        TakeCase{"EmptyInput", "", ":", true, true, "", ""},
        TakeCase{"NulDelimiter", std::string("a\0b", 3), std::string(1, '\0'), true, true, "a", "b"},
        TakeCase{"NulDelimiterNotCaseSensitive", std::string("a\0b", 3), std::string(1, '\0'), true, false,
                 "a", "b"}),
    testing::ByName);

TEST(TakeUntilDelimiterNoCaseTest, MatchesAsciiLettersOfEitherCaseAndKeepsTheInputCase) {
  std::string input = "keyXvalue";
  EXPECT_EQ(TakeUntilDelimiterNoCase(input, "x", true), "key");
  EXPECT_EQ(input, "value");

  input = "AbCxYzDeF";
  EXPECT_EQ(TakeUntilDelimiterNoCase(input, "XyZ", true), "AbC");
  EXPECT_EQ(input, "DeF");

  input = "AbCxYzDeF";
  EXPECT_EQ(TakeUntilDelimiterNoCase(input, "xyz", false), "AbC");
  EXPECT_EQ(input, "AbCxYzDeF");
}

TEST(TakeUntilDelimiterNoCaseTest, LeavesNonAsciiLettersAsTheyAre) {
  std::string input = "a\xC3\x84z";                                            // "aÄz"
  EXPECT_EQ(TakeUntilDelimiterNoCase(input, "\xC3\xA4", true), "a\xC3\x84z");  // "ä" is not "Ä"
  EXPECT_EQ(input, "");
}

}  // namespace
}  // namespace velmor
