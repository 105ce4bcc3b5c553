/*
 * Holds what every adapter shares above the socket: a replaceable 32-bit millisecond tick counter,
 * splitting and lookup of URL option lists, which broker ERROR frames leave the connection open,
 * port range checks, and the base adapter's checks for state, handlers, version and heart-beats. A
 * subclass's frame read starts in ReadFirstLine, which passes over heart-beat lines, then reads
 * the rest through ReceiveHeader under one deadline and decodes it with FDecoder. It then sizes
 * the body wait with FrameRestTimeout and BodyReadAllowance, refuses bad lengths through
 * CheckContentLength, and checks the trailing octets through CheckEndSepByte and CheckLineSepByte.
 */
#include "ZQAbstractCommAdapter.h"

#include <algorithm>
#include <array>
#include <atomic>
#include <chrono>
#include <climits>

#include "ZQExceptions.h"
#include "ZQSocket.h"
#include "ZQStompDecoder.h"
#include "ZQText.h"

namespace velmor {

namespace {

// nullptr means SystemTicks; it is atomic so that SetTickSource may run on another thread while
// CurrentTicks reads it.
std::atomic<TTickSource> TickSource{nullptr};

// The steady clock's milliseconds cut to their low 32 bits, so the count wraps; ElapsedTicks stays
// right across one wrap because unsigned subtraction is modulo 2^32.
uint32_t SystemTicks() {
  const auto now = std::chrono::steady_clock::now().time_since_epoch();
  return static_cast<uint32_t>(std::chrono::duration_cast<std::chrono::milliseconds>(now).count());
}

}  // namespace

uint32_t CurrentTicks() {
  // The acquire load pairs with the release store in SetTickSource, so a newly installed function
  // is seen together with whatever was written before it was installed.
  const TTickSource source = TickSource.load(std::memory_order_acquire);
  return source != nullptr ? source() : SystemTicks();
}

void SetTickSource(TTickSource Source) {
  TickSource.store(Source, std::memory_order_release);
}

// Example with '&': "a=1&\"x\"\"y\"&" gives {"a=1", "x\"y", ""}, while "a&&b" gives {"a", "",
// "b"}. A delimiter followed only by blanks, as in "a& ", adds no empty item, because the empty
// item is added only when the delimiter is the very last octet.
std::vector<std::string> SplitOptionList(std::string_view Text, char Delimiter) {
  std::vector<std::string> items;
  const size_t n = Text.size();
  size_t p = 0;
  while (p < n && IsBlankOrControl(Text[p]))
    ++p;
  while (p < n) {
    std::string item;
    if (Text[p] == '"') {
      ++p;
      while (p < n) {
        if (Text[p] == '"') {
          if (p + 1 < n && Text[p + 1] == '"') {
            item += '"';
            p += 2;
            continue;
          }
          ++p;
          break;
        }
        item += Text[p++];
      }
    } else {
      const size_t start = p;
      while (p < n && !IsBlankOrControl(Text[p]) && Text[p] != Delimiter)
        ++p;
      item.assign(Text.substr(start, p - start));
    }
    items.push_back(std::move(item));
    while (p < n && IsBlankOrControl(Text[p]))
      ++p;
    if (p < n && Text[p] == Delimiter) {
      // Only here can a trailing empty item arise; the loop ends after the do-while, so no other
      // pass adds it.
      if (p + 1 == n)
        items.emplace_back();
      do {
        ++p;
      } while (p < n && IsBlankOrControl(Text[p]));
    }
  }
  return items;
}

std::vector<std::string> QueryOptionList(std::string_view Query) {
  return Query.empty() ? std::vector<std::string>() : SplitOptionList(Query);
}

std::string OptionName(std::string_view Item) {
  const auto equals = Item.find('=');
  return equals == std::string_view::npos ? std::string() : std::string(Item.substr(0, equals));
}

std::string OptionItemValue(std::string_view Item) {
  const auto equals = Item.find('=');
  return equals == std::string_view::npos ? std::string() : std::string(Item.substr(equals + 1));
}

// An item without "=" matches only an empty Name, and then yields an empty value; items are
// searched in order, so the first match wins over later duplicates.
std::string OptionValue(const std::vector<std::string>& Items, std::string_view Name) {
  for (const std::string& item : Items) {
    const auto equals = item.find('=');
    if (equals == std::string::npos) {
      if (Name.empty())
        return std::string();
      continue;
    }
    if (SameTextAscii(std::string_view(item).substr(0, equals), Name))
      return item.substr(equals + 1);
  }
  return std::string();
}

bool BrokerKeepsConnectionAfter(const IStompFrame& Error) {
  static constexpr std::array<std::string_view, 6> kept = {"Invalid destination",    "Missing destination",
                                                           "Subscription not found", "No subscription found",
                                                           "Bad transaction",        "Bad command"};
  // The comparison is exact and case-sensitive; a frame without a "message" header gives an empty
  // text, which matches none of the six.
  const std::string& message = Error.HeaderOrEmpty("message");
  return std::find(kept.begin(), kept.end(), message) != kept.end();
}

int32_t CheckedPort(std::string_view PortText) {
  // Text that is not an integer becomes port 0 and passes; "-1" or "70000" raise ERangeError.
  const int32_t port = StrToIntDef(PortText, 0);
  if (port < 0 || port > 65535)
    throw ERangeError("Range check error");
  return port;
}

TZQAbstractCommAdapter::TZQAbstractCommAdapter() : FDecoder(TZQStompDecoder::Create()) {}

TStompVersion TZQAbstractCommAdapter::GetVersion() const {
  Check(FVersion != 0, "ZQAbstractCommAdapter", __LINE__);
  return FVersion;
}

void TZQAbstractCommAdapter::Init(const IURIPtr& URI) {
  CheckNotConnected();
  Check(URI != nullptr, "ZQAbstractCommAdapter", __LINE__, "Init needs a URI");
  // The options are split before either field changes, so FBrokerURI and FParamList are assigned
  // together.
  std::vector<std::string> items = QueryOptionList(URI->GetParams());
  FBrokerURI = URI;
  FParamList = std::move(items);
}

bool TZQAbstractCommAdapter::Supports(const std::string& Scheme) const {
  return Scheme == "stomp" || Scheme == "failover:(stomp";
}

std::string TZQAbstractCommAdapter::GetParam(const std::string& Name) const {
  return OptionValue(FParamList, Name);
}

void TZQAbstractCommAdapter::SendHeartbeat() {
  if (FOutgoingHeartbeat <= 0)
    throw EZQStompError("Server does not expect heartbeats.");
  Write(std::string(1, LINE_SEP), -1);
}

void TZQAbstractCommAdapter::CheckHeartbeat() {
  CheckIncomingHeartbeat();
  const uint32_t elapsed = ElapsedTicks(FLastHeartbeat, CurrentTicks());
  // Example: an incoming interval of 10000 ms allows 20000 ms of silence. Any interval above
  // 1073741823 raises ERangeError instead of comparing.
  const int64_t limit = int64_t{2} * FIncomingHeartbeat;
  if (limit > INT32_MAX)
    throw ERangeError("Integer overflow");
  if (int64_t{elapsed} > limit)
    throw EZQStompServerHeartbeatMissing("Heartbeat too late");
}

void TZQAbstractCommAdapter::MarkHeartbeat() {
  FHeartbeatReceived = true;
  FLastHeartbeat = CurrentTicks();
}

bool TZQAbstractCommAdapter::WaitHeartbeat(int32_t Timeout) {
  CheckTimeout(Timeout);
  CheckConnected();
  CheckIncomingHeartbeat();
  // Cleared first so that only a heart-beat marked by this call's ReadHeartbeatLine, through
  // MarkHeartbeat, counts as true.
  FHeartbeatReceived = false;
  ReadHeartbeatLine(Timeout);
  return FHeartbeatReceived;
}

void TZQAbstractCommAdapter::RequireVersion(TStompVersion Version) const {
  if (FVersion >= Version)
    return;
  if (Version == 2)
    throw EZQStompError("STOMP 1.1 support is required for this operation.");
  if (Version == 3)
    throw EZQStompError("STOMP 1.2 support is required for this operation.");
}

void TZQAbstractCommAdapter::CheckNotConnected() const {
  if (IsConnected())
    throw EMQException("Transport layer is already connected.");
}

void TZQAbstractCommAdapter::CheckConnected() const {
  if (!FConnected)
    throw EMQException("Transport layer is not connected.");
}

void TZQAbstractCommAdapter::CheckTimeout(int32_t Timeout) {
  if (Timeout < 1)
    throw EMQException("Timeout must be greater than zero.");
}

void TZQAbstractCommAdapter::CheckIncomingHeartbeat() const {
  if (FIncomingHeartbeat <= 0)
    throw EZQStompError("Server does not send heartbeats.");
}

void TZQAbstractCommAdapter::CheckHandlers(bool NeedConnected) const {
  // FOnFrame is always needed; FOnConnected only when the caller is about to connect.
  if (!FOnFrame || (NeedConnected && !FOnConnected)) {
    throw EIllegalStateException("The adapter's handlers must be installed before it connects or reads.");
  }
}

std::string TZQAbstractCommAdapter::ReadFirstLine(int32_t Timeout) {
  const bool unlimited = Timeout >= UnlimitedWait;
  const TClock::time_point deadline = TClock::now() + std::chrono::milliseconds(unlimited ? 0 : Timeout);
  for (;;) {
    std::string line = ReadLine(Timeout);
    if (!line.empty() || ReadLineTimedOut() || FIncomingHeartbeat <= 0)
      return line;
    // An empty line is a heart-beat from the broker: the wait for a frame goes on for the rest of the
    // caller's time. Once that is up, one more line is taken when it is there already; a peer that
    // sends nothing but empty lines does not hold the caller longer.
    MarkHeartbeat();
    if (unlimited)
      continue;
    // Timeout reaches 0 here only after RemainingMs finds the deadline passed and the one extra
    // read also returned a heart-beat, or when the caller passed 0 itself.
    if (Timeout == 0)
      return std::string();
    Timeout = RemainingMs(deadline);
  }
}

IStompFramePtr TZQAbstractCommAdapter::ReceiveHeader(const std::string& FirstLine, TWaitDeadline& Deadline) {
  std::string text;
  std::string line = FirstLine;
  do {
    // The 2 counts the LF after this line and the final LF of the blank line, so the decoded text
    // never exceeds MaxHeaderBlockLength; FirstLine is checked too.
    if (text.size() + line.size() + 2 > MaxHeaderBlockLength) {
      throw EZQStompError(
          Format("Frame header block longer than %d octets.", {int64_t{MaxHeaderBlockLength}}));
    }
    text += line;
    text += LINE_SEP;
    line = ReadLine(Deadline.RemainingMs());
    // The frame has begun: a header line that does not come in time is an error, not the blank line.
    if (line.empty() && ReadLineTimedOut())
      throw EReadTimeout();
  } while (!line.empty());
  text += LINE_SEP;
  // GetVersion refuses version 0 through Check before any decoding happens.
  return FDecoder->Decode(text, HeaderUnescapingVersion(GetVersion(), FEscapeV10Headers));
}

void TZQAbstractCommAdapter::DoFrame(const IStompFramePtr& Frame) {
  FOnFrame(Frame);
}

int32_t TZQAbstractCommAdapter::ConnectWaitTimeout() const {
  // Example: FUseConnectTimeout true with FConnectTimeout 0 still waits BodyReadTimeout, 5000 ms.
  return FUseConnectTimeout && FConnectTimeout > 0 ? FConnectTimeout : BodyReadTimeout;
}

int32_t TZQAbstractCommAdapter::FrameRestTimeout(int32_t Timeout) {
  // Example: 2000 gives 5000, 8000 gives 8000, and UnlimitedWait gives 5000.
  return Timeout >= UnlimitedWait ? BodyReadTimeout : std::max(Timeout, BodyReadTimeout);
}

int64_t TZQAbstractCommAdapter::BodyReadAllowance(int32_t Length) {
  constexpr int64_t mebibyte = 1024 * 1024;
  // Worked in 64 bits, since INT32_MAX times 5000 does not fit 32. Example: 1 octet gives 1 ms,
  // 1048576 octets give 5000 ms, and 0 or a negative length gives 0.
  return Length <= 0 ? 0 : (int64_t{Length} * BodyReadTimePerMiB + mebibyte - 1) / mebibyte;
}

std::optional<int64_t> TZQAbstractCommAdapter::AnnouncedLength(const std::string* Header) {
  if (Header == nullptr)
    return std::nullopt;
  int64_t length = 0;
  // When TryStrToIntClamped fails, the header counts as length 0, not as absent.
  return TryStrToIntClamped(*Header, length) ? length : 0;
}

void TZQAbstractCommAdapter::CheckContentLength(int64_t Length) {
  // The negative case is checked first, which lets the unsigned cast below compare only values of
  // 0 or more.
  if (Length < 0)
    throw EZQStompError(Format("Invalid content-length %d.", {Length}));
  if (static_cast<uint64_t>(Length) > MaxBodyLength)
    RaiseBodyTooLong();
}

void TZQAbstractCommAdapter::RaiseBodyTooLong() {
  throw EZQStompError(Format("Frame body longer than %d octets.", {int64_t{MaxBodyLength}}));
}

void TZQAbstractCommAdapter::CheckLineSepByte(uint8_t Octet) {
  // The message gives the received octet and the expected LF as decimal numbers.
  if (Octet != static_cast<uint8_t>(LINE_SEP)) {
    throw EZQStompError(Format("Invalid trailing LINE_SEP byte #%d (expected #%d).",
                               {int64_t{Octet}, int64_t{static_cast<uint8_t>(LINE_SEP)}}));
  }
}

void TZQAbstractCommAdapter::CheckEndSepByte(uint8_t Octet) {
  if (Octet != static_cast<uint8_t>(END_SEP)) {
    throw EZQStompError(Format("Invalid trailing END_SEP byte #%d (expected #%d).",
                               {int64_t{Octet}, int64_t{static_cast<uint8_t>(END_SEP)}}));
  }
}

}  // namespace velmor
