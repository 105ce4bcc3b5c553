// What resuming many consumers costs after the connection to the broker was lost.
//
// - ResumeConsumers/N: one session holds N consumers of one queue; each iteration closes the TCP
//   connection from the client side, waits two seconds for the broker to end its subscriptions, and
//   times the Start that connects again and subscribes every consumer anew, with a receipt each. The counter
//   create_ms is the time the N consumers took to create (without receipts) on the first connection.
//
// Against the local broker (VELMOR_BROKER_HOST / VELMOR_BROKER_PORT, default 127.0.0.1:61613), user and
// passcode from VELMOR_BROKER_USER / VELMOR_BROKER_PASS (default "vorda"). The queue
// "velmor-resume-bench" stays behind, empty.
#include <benchmark/benchmark.h>

#include <chrono>
#include <cstdint>
#include <cstdlib>
#include <exception>
#include <memory>
#include <string>
#include <thread>
#include <vector>

#include "ZQConnection.h"
#include "ZQConnectionFactory.h"

namespace {

using namespace velmor;

std::string EnvOr(const char* Name, const char* Fallback) {
  const char* value = std::getenv(Name);
  return value != nullptr && *value != '\0' ? std::string(value) : std::string(Fallback);
}

void ResumeConsumers(benchmark::State& State) {
  const auto count = static_cast<std::size_t>(State.range(0));
  try {
    TZQConnectionFactory factory(
        EnvOr("VELMOR_BROKER_USER", "vorda"), EnvOr("VELMOR_BROKER_PASS", "vorda"),
        "stomp://" + EnvOr("VELMOR_BROKER_HOST", "127.0.0.1") + ":" + EnvOr("VELMOR_BROKER_PORT", "61613"));
    const auto connection = std::dynamic_pointer_cast<TZQConnection>(factory.CreateConnection());
    connection->Start();
    const ISessionPtr session = connection->CreateSession(false, AcknowledgeModeAuto);
    const IQueuePtr queue = session->CreateQueue("velmor-resume-bench");
    std::vector<IMessageConsumerPtr> consumers;
    consumers.reserve(count);
    const auto created = std::chrono::steady_clock::now();
    for (std::size_t i = 0; i < count; ++i)
      consumers.push_back(session->CreateConsumer(queue));
    const std::chrono::duration<double, std::milli> creating = std::chrono::steady_clock::now() - created;
    for (auto _ : State) {
      State.PauseTiming();
      connection->GetTransport()->GetCommAdapter()->Disconnect();
      // The broker ends the lost connection's subscriptions first, so that the time is the resume's.
      std::this_thread::sleep_for(std::chrono::seconds(2));
      State.ResumeTiming();
      connection->Start();
    }
    State.counters["create_ms"] = creating.count();
    State.counters["consumers"] =
        static_cast<double>(std::static_pointer_cast<TZQSession>(session)->GetConsumers().GetCount());
    connection->Close();
  } catch (const std::exception& Error) {
    State.SkipWithError(Error.what());
  }
}

}  // namespace

BENCHMARK(ResumeConsumers)->Arg(1000)->Arg(3000)->Iterations(3)->Unit(benchmark::kMillisecond)->UseRealTime();

BENCHMARK_MAIN();
