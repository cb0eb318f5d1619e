/*
 * Tests a command registry that binds a name and an ordered list of argument keys to a typed
 * callable, and a single-worker executor that runs submitted commands. The registry turns each key
 * of the JSON arguments into the matching parameter type before the body runs. A mismatch yields
 * an error naming the key and the command, and a counter proves that the body never started. A
 * body that throws becomes an error reply, is reported to a panic observer, and poisons any
 * `Guarded` lock it held, so later commands that take that lock fail. The executor replies in
 * arrival order and refuses submissions beyond its queue capacity.
 */
#include <gtest/gtest.h>

#include <atomic>
#include <chrono>
#include <optional>
#include <stdexcept>
#include <string>
#include <vector>

#include "base/guarded.h"
#include "bridge/command_executor.h"
#include "bridge/command_registry.h"

namespace hushlane::bridge {
namespace {

// The lambdas capture `this`, so a `Fixture` must stay where it was built; a copy would still
// count runs on the original.
struct Fixture {
  CommandRegistry registry;
  int body_runs = 0;

  Fixture() {
    // Keys pair with parameters by position: `text` to the string, `count` to the int64, and so on
    // up to `ids`.
    registry.add(
        "echo", {"text", "count", "flag", "note", "ids"},
        [this](std::string text, std::int64_t count, bool flag, std::optional<std::string> note,
               std::vector<std::string> ids) -> Result<Json> {
          ++body_runs;
          Json out = {{"text", text},
                      {"count", count},
                      {"flag", flag},
                      {"note", note ? Json(*note) : Json(nullptr)},
                      {"ids", ids}};
          return out;
        });
    // The `uint8_t` parameter limits the accepted integers to 0..255, checked before the body.
    registry.add("small", {"status"}, [this](std::uint8_t status) -> Result<Json> {
      ++body_runs;
      return Json(status);
    });
  }
};

TEST(CommandRegistry, ExtractsTypedArgumentsBeforeTheBodyRuns) {
  Fixture f;
  auto ok = f.registry.call("echo", Json::parse(R"({"text":"hi","count":3,"flag":true,
                                                    "ids":["a","b"]})"));
  ASSERT_TRUE(ok.ok()) << ok.error();
  EXPECT_EQ(ok->dump(), R"({"text":"hi","count":3,"flag":true,"note":null,"ids":["a","b"]})");
  EXPECT_EQ(f.body_runs, 1);
}

TEST(CommandRegistry, BadArgumentsNameCommandAndKeyAndSkipTheBody) {
  struct Case {
    const char* command;
    const char* args;
    const char* expected;
  };
  // Each case breaks one argument. The integer ranges in the messages come from the parameter
  // type: full int64 range for `count`, 0..255 for `status`. An array item is named by its index.
  const Case cases[] = {
      {"echo", R"({"count":1,"flag":true,"ids":[]})",
       "invalid args `text` for command `echo`: missing required key"},
      {"echo", R"({"text":5,"count":1,"flag":true,"ids":[]})",
       "invalid args `text` for command `echo`: expected a string"},
      {"echo", R"({"text":"a","count":1.5,"flag":true,"ids":[]})",
       "invalid args `count` for command `echo`: expected an integer from "
       "-9223372036854775808 to 9223372036854775807"},
      {"echo", R"({"text":"a","count":1,"flag":"yes","ids":[]})",
       "invalid args `flag` for command `echo`: expected a boolean"},
      {"echo", R"({"text":"a","count":1,"flag":true,"note":7,"ids":[]})",
       "invalid args `note` for command `echo`: expected a string"},
      {"echo", R"({"text":"a","count":1,"flag":true,"ids":["x",2]})",
       "invalid args `ids` for command `echo`: item 1: expected a string"},
      {"small", R"({"status":256})",
       "invalid args `status` for command `small`: expected an integer from 0 to 255"},
      {"small", R"({"status":-1})",
       "invalid args `status` for command `small`: expected an integer from 0 to 255"},
      {"small", R"([1])", "invalid args for command `small`: expected an object"},
      {"nope", R"({})", "unknown command: nope"},
  };
  for (const auto& c : cases) {
    // A new fixture per case, so `body_runs` starts at zero each time.
    Fixture f;
    auto r = f.registry.call(c.command, Json::parse(c.args));
    ASSERT_FALSE(r.ok()) << c.args;
    EXPECT_EQ(r.error(), c.expected) << c.args;
    EXPECT_EQ(f.body_runs, 0) << c.args;
  }
}

TEST(CommandRegistry, OptionalArgumentsMayBeNullOrAbsentAndNullArgsMeanNone) {
  CommandRegistry registry;
  registry.add("opt", {"name"}, [](std::optional<std::string> name) -> Result<Json> {
    return Json(name.value_or("<none>"));
  });
  EXPECT_EQ(registry.call("opt", Json::parse(R"({"name":null})")).value(), "<none>");
  // A null `Json()` is taken as no arguments, so an optional parameter reads as absent.
  EXPECT_EQ(registry.call("opt", Json()).value(), "<none>");
  EXPECT_EQ(registry.call("opt", Json::parse(R"({"name":"x"})")).value(), "x");
}

TEST(CommandRegistry, ThrowingBodyIsReportedAndPoisonsTheLockItHeld) {
  CommandRegistry registry;
  Guarded<int> state(0);
  std::vector<std::string> reports;
  registry.set_panic_observer([&](const std::string& message, const std::string& location) {
    reports.push_back(message + " @ " + location);
  });
  registry.add("explode", {}, [&]() -> Result<Json> {
    // The lock is still held when the body throws, which is what poisons it.
    auto held = state.lock();
    // On a poisoned lock `lock()` yields a failure, which is passed on as the command's error.
    if (!held) return held.failure();
    **held = 1;
    throw std::runtime_error("boom");
  });
  registry.add("read", {}, [&]() -> Result<Json> {
    auto held = state.lock();
    if (!held) return held.failure();
    return Json(**held);
  });

  auto r = registry.call("explode", Json::object());
  ASSERT_FALSE(r.ok());
  EXPECT_EQ(r.error(), "boom");
  ASSERT_EQ(reports.size(), 1u);
  // The observer receives the exception message and a location naming the command.
  EXPECT_EQ(reports[0], "boom @ command explode");
  auto after = registry.call("read", Json::object());
  ASSERT_FALSE(after.ok());
  EXPECT_EQ(after.error(), "poisoned lock: another task failed inside");
}

TEST(CommandExecutor, RunsInArrivalOrderAndRefusesWhenFull) {
  CommandRegistry registry;
  std::mutex gate;
  // The test holds `gate`, so the body of `wait` blocks until `closed.unlock()` is called.
  std::unique_lock<std::mutex> closed(gate);
  std::atomic<bool> started{false};
  registry.add("wait", {}, [&]() -> Result<Json> {
    started = true;
    std::lock_guard<std::mutex> pass(gate);
    return Json(nullptr);
  });
  registry.add("id", {"n"}, [](int n) -> Result<Json> { return Json(n); });

  std::vector<Json> replies;
  std::mutex replies_mutex;
  auto sink = [&](Json reply) {
    std::lock_guard<std::mutex> held(replies_mutex);
    replies.push_back(std::move(reply));
  };
  {
    // A capacity of 3 means queued jobs, not counting the one the worker is already running.
    CommandExecutor executor(registry, 3);
    ASSERT_TRUE(executor.submit({1, "wait", nullptr}, sink).ok());
    // Once the worker is inside the first job the queue holds exactly what follows.
    while (!started) std::this_thread::sleep_for(std::chrono::milliseconds(1));
    ASSERT_TRUE(executor.submit({2, "id", {{"n", 2}}}, sink).ok());
    ASSERT_TRUE(executor.submit({3, "id", {{"n", 3}}}, sink).ok());
    // An unknown command is still queued; it fails only when run, as an error reply.
    ASSERT_TRUE(executor.submit({4, "nope", nullptr}, sink).ok());
    // Jobs 2, 3 and 4 fill the queue, so the fifth is refused at once.
    auto full = executor.submit({5, "id", {{"n", 5}}}, sink);
    ASSERT_FALSE(full.ok());
    EXPECT_EQ(full.error(), "command queue full");
    closed.unlock();
    // The four replies are all in by the end of this block, so the jobs already queued still run
    // after the gate opens.
    executor.stop();
  }
  ASSERT_EQ(replies.size(), 4u);
  EXPECT_EQ(replies[0].dump(), R"({"id":1,"ok":true,"result":null})");
  EXPECT_EQ(replies[1].dump(), R"({"id":2,"ok":true,"result":2})");
  EXPECT_EQ(replies[2].dump(), R"({"id":3,"ok":true,"result":3})");
  EXPECT_EQ(replies[3].dump(), R"({"id":4,"ok":false,"error":"unknown command: nope"})");
}

}  // namespace
}  // namespace hushlane::bridge
