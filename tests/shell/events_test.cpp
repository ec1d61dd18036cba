/*
 * Checks how events, channel messages and call replies reach the pages of the simulated windows,
 * whichever thread sends them. A send goes through the app's events or their outbox, and the tests
 * pump the shell's loop before they look at what a page was delivered. The helpers parse those
 * deliveries: frames with an event name become "name payload" lines, while channel and reply
 * frames are compared as JSON or as raw text. The tests pin down who gets a message, in which
 * order, and what happens once a page reloads, goes away or never gets its answer.
 */
#include <map>
#include <thread>

#include <gtest/gtest.h>

#include "shell/sim_shell.h"

namespace tolvenmarch::shell {
namespace {

using testing::SimShell;

// Sends to one label and sends to every window share one order. The popup must see its own event
// between the two broadcasts, just as they were sent, and main must see only the broadcasts.
TEST(Events, RoutingToEveryWindowOrToOneLabel) {
  SimShell shell;
  auto& events = shell.app().events();
  ASSERT_TRUE(events.emit("settings:changed", wire(Json{{"settings", Json::object()}, {"from", "main"}})));
  ASSERT_TRUE(events.emit_to("popup", "popup:open", wire(Json{{"text", "x"}})));
  ASSERT_TRUE(events.emit_to("subtitles", "subtitles:resized", wire(Json{{"width", 760}, {"height", 150}})));
  ASSERT_TRUE(events.emit("history:changed", WireJson()));
  ASSERT_TRUE(events.emit_to("nowhere", "ui:open-tab", "meetings"));  // no such window: nothing, no failure
  shell.loop().pump();
  const std::string settings = R"(settings:changed {"settings":{},"from":"main"})";
  EXPECT_EQ(shell.events("main"), (std::vector<std::string>{settings, "history:changed null"}));
  EXPECT_EQ(shell.events("quickbar"), (std::vector<std::string>{settings, "history:changed null"}));
  EXPECT_EQ(shell.events("popup"),
            (std::vector<std::string>{settings, R"(popup:open {"text":"x"})", "history:changed null"}));
  EXPECT_EQ(shell.events("subtitles"),
            (std::vector<std::string>{settings, R"(subtitles:resized {"width":760,"height":150})",
                                      "history:changed null"}));
}

TEST(Events, NamesOutsideTheAllowedCharactersAreRefused) {
  SimShell shell;
  // Refused are the empty name, a space, a quote, a tab, a letter outside ASCII and a semicolon.
  for (const char* name : {"", "bad name", "quote\"", "tab\t", "ü:x", "a;b"}) {
    EXPECT_FALSE(shell.app().events().emit(name, WireJson()).has_value()) << name;
  }
  // Together these names use letters of both cases, a digit and the marks `:`, `-`, `/` and `_`,
  // so narrowing the allowed set fails here.
  for (const char* name : {"meeting", "ai:keys-changed", "ui:open-tab", "a/b_c:D-9"}) {
    EXPECT_TRUE(shell.app().events().emit(name, WireJson()).has_value()) << name;
  }
}

TEST(Events, EveryWindowSeesEmitsFromManyThreadsInTheSameOrder) {
  SimShell shell;
  constexpr int kThreads = 4, kEach = 300;
  std::vector<std::thread> threads;
  for (int t = 0; t < kThreads; ++t) {
    // `t` is captured by value because the loop goes on changing it while the thread runs.
    threads.emplace_back([&, t] {
      for (int i = 0; i < kEach; ++i) shell.app().events().emit("meeting", wire(Json{{"t", t}, {"i", i}}));
    });
  }
  // Joining before the pump means that all 4 * 300 = 1200 emits have been made when the loop
  // delivers them.
  for (auto& thread : threads) thread.join();
  shell.loop().pump();
  auto main_order = shell.events("main");
  ASSERT_EQ(main_order.size(), static_cast<std::size_t>(kThreads * kEach));
  // How the four senders interleave differs from run to run, so no fixed list can be expected.
  // Main's list serves as the reference, and the other windows must match it entry by entry.
  for (const char* label : {"popup", "quickbar", "subtitles"}) EXPECT_EQ(shell.events(label), main_order) << label;
  // Each sender's own order is kept.
  std::vector<int> next(kThreads, 0);
  for (const auto& m : shell.messages("main")) {
    int t = m["payload"]["t"], i = m["payload"]["i"];
    // `next[t]` is the number expected from sender `t`: its first message must carry 0, the next
    // 1. A lost, repeated or swapped message breaks the count.
    EXPECT_EQ(i, next[t]++);
  }
}

TEST(Events, ChannelsKeepOrderAcrossThreadsAndGoOnlyToTheirPage) {
  SimShell shell;
  // The call is built by hand, with just the caller and the events, so that a channel can be
  // opened without running a command.
  Invoke call;
  call.cmd = "account_install";
  call.caller = shell.app().window("quickbar");
  call.events = &shell.app().events();
  ChannelPtr channel = call.open_channel(3);
  std::vector<std::thread> threads;
  for (int t = 0; t < 4; ++t) {
    threads.emplace_back([&] {
      for (int i = 0; i < 200; ++i) channel->send(wire(Json{{"percent", i}}));
    });
  }
  for (auto& thread : threads) thread.join();
  shell.loop().pump();
  // One counter covers all four threads, since numbering belongs to the channel and not to the
  // sender: 4 * 200 messages take 0 to 799 and leave `seq` at 800. The percent values are not
  // compared, as their interleaving is up to the scheduler.
  std::uint64_t seq = 0;
  for (const auto& m : shell.messages("quickbar")) {
    ASSERT_EQ(m["channel"], 3);
    EXPECT_EQ(m["seq"], seq++);  // exactly once each, in sending order
  }
  EXPECT_EQ(seq, 800u);
  EXPECT_TRUE(shell.messages("main").empty());
}

TEST(Events, SendersToAPageThatIsGoneNeitherFailNorBlock) {
  SimShell shell;
  // This window is made directly and not through the app's create_window, so the test holds the
  // reference it drops below.
  auto page = std::make_shared<SimWindow>(shell.app(), WindowOptions{.label = "gone"});
  Invoke call;
  call.caller = page;
  call.events = &shell.app().events();
  ChannelPtr channel = call.open_channel(1);
  auto reply = std::make_shared<Reply>(shell.app().events().outbox(), page, 9, "translate");
  page.reset();
  channel->send("late");
  // The result tells whether this was the reply's first answer, not whether a page got it. So the
  // first resolve succeeds with the page gone, and the second is turned down.
  EXPECT_TRUE(reply->resolve(WireJson()));
  EXPECT_FALSE(reply->resolve(WireJson()));
  shell.loop().pump();
}

TEST(Events, AReplyDroppedUnansweredRejectsTheCallOnce) {
  SimShell shell;
  auto& popup = shell.window("popup");
  auto reply = std::make_shared<Reply>(shell.app().events().outbox(), shell.app().window("popup"), 5, "ai_test");
  // Dropping the last reference to an unanswered reply is what sends the rejection, with the
  // command's name in its text. Without it the page would wait forever on call 5.
  reply.reset();
  auto answered = std::make_shared<Reply>(shell.app().events().outbox(), shell.app().window("popup"), 6, "ai_test");
  EXPECT_TRUE(answered->resolve("fine"));
  // This reply has already answered, so dropping it must add no frame: the list below holds
  // exactly one frame for each id.
  answered.reset();
  shell.loop().pump();
  EXPECT_EQ(popup.delivered(), (std::vector<std::string>{
                                   R"({"id":5,"ok":false,"error":"command ai_test ended without an answer"})",
                                   R"({"id":6,"ok":true,"value":"fine"})"}));
}

// A page that loads again (a reload, or its web process ended) numbers its calls and channels from 1
// again: what was still on its way to the earlier load must not reach it as the answer to a new call.
TEST(Events, AnswersAndChannelMessagesForAnEarlierLoadNeverReachTheNextOne) {
  SimShell shell;
  auto& popup = shell.window("popup");
  auto outbox = shell.app().events().outbox();
  Invoke call;
  call.caller = shell.app().window("popup");
  call.events = &shell.app().events();
  ChannelPtr old_channel = call.open_channel(1);
  auto old_reply = std::make_shared<Reply>(outbox, shell.app().window("popup"), 1, "ai_translate");
  old_channel->send("queued before the reload");  // still on its way when the page loads again
  EXPECT_TRUE(old_channel->open());

  // From here on whatever was opened for the earlier load is stale: its channel reports itself
  // closed, and the message queued above is discarded as well.
  popup.begin_page_load();
  EXPECT_FALSE(old_channel->open());
  old_channel->send("sent after the reload");
  // Resolving still counts as the first answer, although its frame must not show up in the popup.
  EXPECT_TRUE(old_reply->resolve("late"));
  // Channel 1 and call id 1 are used again on purpose. The numbers cannot tell old from new, so
  // only the page load they were opened in can.
  ChannelPtr new_channel = call.open_channel(1);
  auto new_reply = std::make_shared<Reply>(outbox, shell.app().window("popup"), 1, "history_list");
  new_channel->send("fresh");
  EXPECT_TRUE(new_channel->open());
  EXPECT_TRUE(new_reply->resolve("new"));
  old_reply.reset();
  shell.loop().pump();
  // The new channel starts at seq 0: the two messages sent on the old one used up none of its
  // numbers.
  EXPECT_EQ(popup.delivered(), (std::vector<std::string>{R"({"channel":1,"seq":0,"message":"fresh"})",
                                                         R"({"id":1,"ok":true,"value":"new"})"}));
}

TEST(Events, EventsToEveryWindowReachThePagesThatListenForThem) {
  SimShell shell;
  auto& events = shell.app().events();
  auto listen = [&](const char* label, const char* event, bool on) {
    Json told = shell.call("shell:listen", {{"event", event}, {"on", on}}, label);
    EXPECT_EQ(told["ok"], true) << told.dump();
  };
  // The events a page got since the last look.
  std::map<std::string, std::size_t> looked;
  // A window's deliveries pile up over the whole test, so `looked` remembers how many lines were
  // already seen. It starts at 0 for a new label; after main's first two lines the next look
  // begins at index 2.
  auto fresh = [&](const std::string& label) {
    auto all = shell.events(label);
    std::vector<std::string> since(all.begin() + static_cast<std::ptrdiff_t>(looked[label]), all.end());
    looked[label] = all.size();
    return since;
  };
  listen("main", "settings:changed", true);
  listen("subtitles", "meeting", true);
  ASSERT_TRUE(events.emit("meeting", wire(Json{{"type", "partial"}, {"text", "はい"}})));
  ASSERT_TRUE(events.emit("settings:changed", WireJson()));
  // Main listens only for settings:changed, yet must get this one: an event sent to a single label
  // is not filtered by what the page listens for.
  ASSERT_TRUE(events.emit_to("main", "ui:open-meeting", WireJson(7)));
  shell.loop().pump();
  const std::string partial = R"(meeting {"type":"partial","text":"はい"})";
  struct Case {
    const char* label;
    std::vector<std::string> got;
  };
  // The popup and the quick-action bar have said nothing: they get every event, as before.
  for (const Case& c : {Case{"main", {"settings:changed null", "ui:open-meeting 7"}},
                        Case{"subtitles", {partial}},
                        Case{"popup", {partial, "settings:changed null"}},
                        Case{"quickbar", {partial, "settings:changed null"}}}) {
    EXPECT_EQ(fresh(c.label), c.got) << c.label;
  }
  // Subtitles now listens for nothing, which differs from never having said anything: it gets no
  // broadcast instead of all of them. Main adds a second event to the one it has.
  listen("subtitles", "meeting", false);
  listen("main", "meeting", true);
  ASSERT_TRUE(events.emit("meeting", WireJson()));
  shell.loop().pump();
  EXPECT_EQ(fresh("main"), (std::vector<std::string>{"meeting null"}));
  EXPECT_TRUE(fresh("subtitles").empty());
  // A page that loads again has said nothing yet.
  for (const auto& endpoint : events.endpoints()) {
    // Marking the page as loading forgets what it told the shell, so subtitles gets meeting again
    // although it had switched it off.
    if (endpoint->label() == "subtitles") events.mark_loading(endpoint.get());
  }
  ASSERT_TRUE(events.emit("meeting", WireJson()));
  shell.loop().pump();
  EXPECT_EQ(fresh("subtitles"), (std::vector<std::string>{"meeting null"}));
  Json refused = shell.call("shell:listen", {{"event", "bad name"}, {"on", true}}, "main");
  EXPECT_EQ(refused["error"], "invalid event name `bad name`");
  // A missing `on` is refused and not taken as either value.
  EXPECT_EQ(shell.call("shell:listen", {{"event", "meeting"}}, "main")["error"], "`on` is not a boolean");
}

TEST(Events, PagesSendEventsToEveryWindowThroughTheShell) {
  SimShell shell;
  auto id = shell.send("popup", "shell:emit", {{"event", "ui:open-tab"}, {"payload", "settings:ai"}});
  // Waiting for the reply also pumps the loop, so the event can be read below without another
  // pump. The sending popup is among the receivers.
  EXPECT_EQ(shell.reply("popup", id)["ok"], true);
  for (const char* label : {"main", "popup", "quickbar", "subtitles"}) {
    EXPECT_EQ(shell.events(label), (std::vector<std::string>{R"(ui:open-tab "settings:ai")"})) << label;
  }
  Json refused = shell.call("shell:emit", {{"event", "bad name"}}, "popup");
  EXPECT_EQ(refused["error"], "invalid event name `bad name`");
}

}  // namespace
}  // namespace tolvenmarch::shell
