/*
 * Tests the library's text helpers and its error types. The integer parsers are fed decimal, `$`
 * and `0x` hexadecimal, signed, space-led, overflowing and malformed texts, and must either read
 * the value or report failure. `Format` is checked on placeholders, `%%`, and too few, too many or
 * mismatched arguments. The ASCII case and line-break helpers are checked with non-ASCII bytes.
 * The exception hierarchy is tested by throwing each error and catching it as a base, and `Check`
 * by the message it raises.
 */
#include <gtest/gtest.h>

#include <cstdint>
#include <limits>
#include <ostream>
#include <stdexcept>
#include <string>
#include <type_traits>

#include "CaseName.h"
#include "ZQExceptions.h"
#include "ZQSocket.h"
#include "ZQText.h"

namespace velmor {
namespace {

// No parse case expects 7777 as a value it reads, so `IntegerRuleTest` can treat "result equals
// Default32" as "the text was rejected".
constexpr int32_t Default32 = 7777;
constexpr int64_t Default64 = 7777;
constexpr int32_t Min32 = std::numeric_limits<int32_t>::min();
constexpr int32_t Max32 = std::numeric_limits<int32_t>::max();
constexpr int64_t Min64 = std::numeric_limits<int64_t>::min();
constexpr int64_t Max64 = std::numeric_limits<int64_t>::max();

// `Expected` holds `Default32` for texts that must be rejected and the parsed value otherwise; 64
// bits leave room for `Min32` and `Max32` without tricks.
struct IntCase {
  std::string Text;
  int64_t Expected;
};

// Prints the case as its quoted text, so a failing parameter shows which input broke, including
// leading or trailing spaces.
std::ostream& operator<<(std::ostream& out, const IntCase& c) {
  return out << '"' << c.Text << '"';
}

class IntegerRuleTest : public ::testing::TestWithParam<IntCase> {};

// Checks both parsers against one table: `StrToIntDef` must give the expected value or the
// default, and `TryStrToInt` must succeed exactly when it is not the default, leaving the -99
// sentinel untouched on failure.
TEST_P(IntegerRuleTest, ReadsA32BitIntegerOrGivesTheDefault) {
  const IntCase& c = GetParam();
  EXPECT_EQ(StrToIntDef(c.Text, Default32), c.Expected);
  int32_t value = -99;
  const bool ok = TryStrToInt(c.Text, value);
  EXPECT_EQ(ok, c.Expected != Default32);
  EXPECT_EQ(value, ok ? c.Expected : -99);
}

// The cases pin down the rules. Leading zeros are decimal ("010" gives 10). Only leading spaces
// are allowed ("42 " fails). The `0x` prefix must be lowercase ("0X1F" fails). A sign goes before
// the prefix ("-$10" gives -16). "-$80000000" reads as `Min32` while "$80000000" overflows,
// because 2^31 fits only when negated.
INSTANTIATE_TEST_SUITE_P(
    Texts, IntegerRuleTest,
    ::testing::Values(
        IntCase{"42", 42}, IntCase{"0042", 42}, IntCase{"010", 10}, IntCase{" 42", 42}, IntCase{"   -7", -7},
        IntCase{"+5", 5}, IntCase{"0", 0}, IntCase{"-0", 0}, IntCase{"-2147483648", Min32},
        IntCase{"2147483647", Max32}, IntCase{"2147483648", Default32}, IntCase{"-2147483649", Default32},
        IntCase{"99999999999999999999", Default32}, IntCase{"$1F", 31}, IntCase{"$1f", 31},
        IntCase{"0x1f", 31}, IntCase{"0X1F", Default32}, IntCase{"0X10", Default32}, IntCase{" $10", 16},
        IntCase{"-$10", -16}, IntCase{"-0x10", -16}, IntCase{"$7FFFFFFF", Max32},
        IntCase{"$80000000", Default32}, IntCase{"-$80000000", Min32}, IntCase{"42abc", Default32},
        IntCase{"42 ", Default32}, IntCase{"4 2", Default32}, IntCase{"1.0", Default32},
        IntCase{"1e3", Default32}, IntCase{"", Default32}, IntCase{" ", Default32}, IntCase{"+", Default32},
        IntCase{"-", Default32}, IntCase{"$", Default32}, IntCase{"0x", Default32}, IntCase{"$G", Default32},
        IntCase{"- 5", Default32}, IntCase{"--5", Default32}, IntCase{"abc", Default32}),
    testing::ByText);

// The same bounds hold at 64 bits: hex 2^63 is rejected unless negated, and 2147483648, which
// overflows 32 bits, reads as itself.
TEST(IntegerRuleTest, Reads64BitIntegersUpToTheirBounds) {
  EXPECT_EQ(StrToInt64Def("9223372036854775807", Default64), Max64);
  EXPECT_EQ(StrToInt64Def("-9223372036854775808", Default64), Min64);
  EXPECT_EQ(StrToInt64Def("9223372036854775808", Default64), Default64);
  EXPECT_EQ(StrToInt64Def("-9223372036854775809", Default64), Default64);
  EXPECT_EQ(StrToInt64Def("$7FFFFFFFFFFFFFFF", Default64), Max64);
  EXPECT_EQ(StrToInt64Def("0x8000000000000000", Default64), Default64);
  EXPECT_EQ(StrToInt64Def("-0x8000000000000000", Default64), Min64);
  EXPECT_EQ(StrToInt64Def("2147483648", Default64), 2147483648);
  EXPECT_EQ(StrToInt64Def(" 0042", Default64), 42);
  EXPECT_EQ(StrToInt64Def("42abc", Default64), Default64);
  EXPECT_EQ(StrToInt64Def("", Default64), Default64);
}

// Unlike the `Def` parsers, out-of-range integers are pinned to `Min64` or `Max64` instead of
// rejected; only text that is not an integer at all, such as a trailing "x" or an empty string,
// makes the call return false.
TEST(IntegerRuleTest, ReadsIntegersOfAnySizeClampedTo64Bits) {
  const auto clamped = [](const std::string& Text) {
    int64_t value = Default64;
    // The string "not an integer" stands apart from every clamped number, so one comparison shows
    // both success and value.
    return TryStrToIntClamped(Text, value) ? std::to_string(value) : "not an integer";
  };
  EXPECT_EQ(clamped("4294967301"), "4294967301");
  EXPECT_EQ(clamped("9223372036854775807"), std::to_string(Max64));
  EXPECT_EQ(clamped("99999999999999999999999"), std::to_string(Max64));
  EXPECT_EQ(clamped("$FFFFFFFFFFFFFFFFFF"), std::to_string(Max64));
  EXPECT_EQ(clamped("-9223372036854775809"), std::to_string(Min64));
  EXPECT_EQ(clamped(" -5"), "-5");
  EXPECT_EQ(clamped("99999999999999999999x"), "not an integer");
  EXPECT_EQ(clamped(""), "not an integer");
}

// Arguments of mixed types go in one braced list and fill the placeholders left to right.
TEST(FormatTest, FillsTextsAndIntegersInOrder) {
  EXPECT_EQ(Format("Adapter class %s is already registered", {"TZQTcpAdapter"}),
            "Adapter class TZQTcpAdapter is already registered");
  EXPECT_EQ(Format("%s:%d", {std::string("host"), 61613}), "host:61613");
  EXPECT_EQ(Format("%d %d", {-5, int64_t{9223372036854775807}}), "-5 9223372036854775807");
  EXPECT_EQ(Format("[%s]", {""}), "[]");
  EXPECT_EQ(Format("no placeholders", {}), "no placeholders");
}

TEST(FormatTest, DoublePercentWritesOnePercent) {
  EXPECT_EQ(Format("100%% of %d", {7}), "100% of 7");
  EXPECT_EQ(Format("%%s", {"x"}), "%s");
}

// A placeholder without an argument stays in the output as written, so a short list never throws.
TEST(FormatTest, MissingArgumentsLeaveThePlaceholder) {
  EXPECT_EQ(Format("a %s b %d", {"x"}), "a x b %d");
  EXPECT_EQ(Format("%s", {}), "%s");
}

TEST(FormatTest, ExtraArgumentsAreIgnored) {
  EXPECT_EQ(Format("a %s", {"x", "y", 3}), "a x");
}

// `%d` and `%s` are not type-checked: each argument is written in its own form whatever
// placeholder it fills.
TEST(FormatTest, MismatchedArgumentsAreWrittenAsTheyAre) {
  EXPECT_EQ(Format("%d/%s", {"text", 12}), "text/12");
}

// Only `%s`, `%d` and `%%` are replaced, so an unknown `%x` or a lone trailing `%` passes through
// and uses up no argument.
TEST(FormatTest, OtherPercentSequencesStayAsWritten) {
  EXPECT_EQ(Format("%x %s %", {"a"}), "%x a %");
}

// Bytes outside ASCII are never case-mapped, so the two differing non-ASCII pairs compare unequal
// even under `SameTextAscii`.
TEST(AsciiCaseTest, ChangesOnlyAsciiLetters) {
  EXPECT_EQ(UpperCaseAscii("content-Length \xC3\xA4"), "CONTENT-LENGTH \xC3\xA4");
  EXPECT_EQ(LowerCaseAscii("Content-LENGTH \xC3\x84"), "content-length \xC3\x84");
  EXPECT_TRUE(SameTextAscii("Content-Length", "content-LENGTH"));
  EXPECT_FALSE(SameTextAscii("\xC3\xA4", "\xC3\x84"));
  EXPECT_FALSE(SameTextAscii("abc", "abcd"));
  EXPECT_TRUE(SameTextAscii("", ""));
}

// `TrimTrailingLineBreaks` removes only breaks at the end, keeping inner ones. `SingleLine` also
// turns each inner run of breaks into one blank: "a\r\n\r\n\rb\n\r\n" becomes "a b". The
// multi-byte sequences in the fourth case count as breaks, while the fifth case's bytes are left
// untouched.
TEST(LineBreakTest, TrimsTrailingBreaksAndShowsEachInnerRunAsOneBlank) {
  struct {
    std::string Text, Trimmed, OneLine;
  } const Cases[] = {
      {"Socket Error # 104\r\nConnection reset by peer", "Socket Error # 104\r\nConnection reset by peer",
       "Socket Error # 104 Connection reset by peer"},
      {"Access refused\n", "Access refused", "Access refused"},
      {"a\r\n\r\n\rb\n\r\n", "a\r\n\r\n\rb", "a b"},
      {"a\xE2\x80\xA8\nb\xE2\x80\xA9", "a\xE2\x80\xA8\nb", "a b"},
      {"\xE2\x80\x99quoted\xE2\x80\x99 \xE2\x80", "\xE2\x80\x99quoted\xE2\x80\x99 \xE2\x80",
       "\xE2\x80\x99quoted\xE2\x80\x99 \xE2\x80"},
      {"\r\n", "", ""},
  };
  for (const auto& Case : Cases) {
    EXPECT_EQ(TrimTrailingLineBreaks(Case.Text), Case.Trimmed) << Case.Text;
    EXPECT_EQ(SingleLine(Case.Text), Case.OneLine) << Case.Text;
  }
}

// Throws `Error` and tries to catch it as `Base`. The result is true only if `Base` catches it and
// `what()` still gives the text passed to the constructor; the catch-all turns a miss into false
// rather than an escaping exception.
template <class Error, class Base>
bool CaughtAs() {
  try {
    throw Error("text");
  } catch (const Base& error) {
    return std::string(error.what()) == "text";
  } catch (...) {
    return false;
  }
}

TEST(ExceptionTest, MessagingErrorsAreEMQExceptions) {
  EXPECT_TRUE((CaughtAs<EIllegalStateException, EMQException>()));
  EXPECT_TRUE((CaughtAs<EUnsupportedOperationException, EMQException>()));
  EXPECT_TRUE((CaughtAs<EIllegalArgumentException, EMQException>()));
  EXPECT_TRUE((CaughtAs<EConfigurationException, EMQException>()));
  EXPECT_TRUE((CaughtAs<EZQStompError, EMQException>()));
  EXPECT_TRUE((CaughtAs<EMQException, EVelmorError>()));
}

TEST(ExceptionTest, StompErrorsAreEZQStompErrors) {
  EXPECT_TRUE((CaughtAs<EZQNoCommAdapterInstalled, EZQStompError>()));
  EXPECT_TRUE((CaughtAs<EZQReservedProperty, EZQStompError>()));
  EXPECT_TRUE((CaughtAs<EZQStompClientNotConnectedError, EZQStompError>()));
  EXPECT_TRUE((CaughtAs<EZQStompInvalidTransactionIdError, EZQStompError>()));
  EXPECT_TRUE((CaughtAs<EZQStompServerErrorMessage, EZQStompError>()));
  EXPECT_TRUE((CaughtAs<EZQStompServerHeartbeatMissing, EZQStompError>()));
  EXPECT_TRUE((CaughtAs<EZQStompServerErrorMessage, EMQException>()));
}

// A connection that is gone shows as a socket error; a handler of messaging errors sees it.
TEST(ExceptionTest, SocketErrorsAreCaughtAsMessagingErrors) {
  // A client that was never connected raises "Not Connected" on its first read, and that error
  // must be catchable as `EMQException`.
  TTCPClient client;
  try {
    client.ReadBytes(1);
    ADD_FAILURE() << "no error";
  } catch (const EMQException& error) {
    EXPECT_STREQ(error.what(), "Not Connected");
  }
  EXPECT_TRUE((CaughtAs<ESocketLayerError, EMQException>()));
  EXPECT_TRUE((std::is_base_of_v<EMQException, EConnClosedGracefully>));
  EXPECT_TRUE((std::is_base_of_v<EMQException, ESocketError>));
}

// These errors derive from `EVelmorError` but not from `EMQException`, so a handler of messaging
// errors lets them through.
TEST(ExceptionTest, ErrorsBesideTheMessagingErrorsAreNotEMQExceptions) {
  EXPECT_FALSE((std::is_base_of_v<EMQException, ENoMessageTransformer>));
  EXPECT_FALSE((std::is_base_of_v<EMQException, EDuplicateConsumerIDException>));
  EXPECT_FALSE((std::is_base_of_v<EMQException, ERangeError>));
  EXPECT_FALSE((std::is_base_of_v<EMQException, EAssertionFailed>));
  EXPECT_FALSE((CaughtAs<ENoMessageTransformer, EMQException>()));
  EXPECT_TRUE((CaughtAs<ENoMessageTransformer, EVelmorError>()));
  EXPECT_TRUE((CaughtAs<EDuplicateConsumerIDException, EVelmorError>()));
  EXPECT_TRUE((CaughtAs<ERangeError, EVelmorError>()));
}

TEST(ExceptionTest, EveryLibraryErrorIsARuntimeError) {
  EXPECT_TRUE((CaughtAs<EVelmorError, std::runtime_error>()));
  EXPECT_TRUE((CaughtAs<EZQStompServerHeartbeatMissing, std::runtime_error>()));
}

// Without a message, `Check` reports "Assertion failure" with the unit and line. With one, the
// message takes that place, and the error is caught here through its `EVelmorError` base.
TEST(ExceptionTest, FailedCheckNamesUnitAndLine) {
  EXPECT_NO_THROW(Check(true, "ZQStompDecoder", 139));
  try {
    Check(false, "ZQStompDecoder", 139);
    ADD_FAILURE() << "no error";
  } catch (const EAssertionFailed& error) {
    EXPECT_STREQ(error.what(), "Assertion failure (ZQStompDecoder, line 139)");
  }
  try {
    Check(false, "ZQURI", 7, "Host expected");
    ADD_FAILURE() << "no error";
  } catch (const EVelmorError& error) {
    EXPECT_STREQ(error.what(), "Host expected (ZQURI, line 7)");
  }
}

}  // namespace
}  // namespace velmor
