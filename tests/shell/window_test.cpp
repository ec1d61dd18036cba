/*
 * Runs the shell's windows against a simulated desktop and checks both what the desktop was asked
 * to do and what the pages heard. Window calls are queued and take effect when the loop is pumped,
 * so tests pump before they read operations, state or events. `desktop_does` plays the other
 * direction, an event coming from the desktop, and `shell.call` sends a page's command and gives
 * its reply. The last test builds an App itself, because it needs its own browser hook in the
 * options.
 */
#include <thread>

#include <gtest/gtest.h>

#include "shell/sim_shell.h"

namespace tolvenmarch::shell {
namespace {

using testing::SimShell;

TEST(Windows, MainWindowIsDeclaredAsTheProgramNeedsIt) {
  WindowOptions main = main_window_options();
  EXPECT_EQ(main.label, "main");
  EXPECT_EQ(main.title, "Tolvenmarch");
  EXPECT_EQ(main.page, "index.html");
  EXPECT_EQ(main.size, (Size{1040, 700}));
  EXPECT_EQ(main.min_size, (Size{800, 560}));
  EXPECT_TRUE(main.centred);
  EXPECT_TRUE(main.resizable);
  EXPECT_TRUE(main.decorated);
  EXPECT_FALSE(main.always_on_top);
}

TEST(Windows, CreatedHiddenAndOnlyOncePerLabel) {
  SimShell shell;
  for (const char* label : {"main", "popup", "quickbar", "subtitles"}) {
    ASSERT_NE(shell.app().window(label), nullptr);
    EXPECT_FALSE(shell.app().window(label)->state().visible) << label;
  }
  // The label is already taken, so the result is empty; callers have to check it before using the
  // window.
  EXPECT_FALSE(shell.app().create_window(WindowOptions{.label = "popup"}).has_value());
}

TEST(Windows, OperationsFromAnyThreadRunOnTheLoopInOrder) {
  SimShell shell;
  auto popup = shell.app().window("popup");
  // The thread is joined before the checks, so the empty list below shows that the calls were
  // queued, not that the thread had yet to make them.
  std::thread([&] {
    popup->show();
    popup->move_to({10, 20});
    popup->resize_to({440, 300});
    popup->hide();
  }).join();
  EXPECT_TRUE(shell.window("popup").operations().empty());  // nothing happened off the loop
  shell.loop().pump();
  EXPECT_EQ(shell.window("popup").operations(),
            (std::vector<std::string>{"show", "move 10,20", "resize 440x300", "hide"}));
  WindowState state = popup->state();
  EXPECT_FALSE(state.visible);
  EXPECT_EQ(state.position, (Point{10, 20}));
  EXPECT_EQ(state.size, (Size{440, 300}));
  // The page heard of the move and the resize, and only its own window's.
  EXPECT_EQ(shell.events("popup"), (std::vector<std::string>{R"(window:moved {"x":10,"y":20,"scale":1.0})",
                                                              R"(window:resized {"width":440,"height":300,"scale":1.0})"}));
  EXPECT_TRUE(shell.events("main").empty());
}

// A close request is only a request. Without a handler the window hides itself and stays
// registered under its label; with one, the window does nothing by itself and the handler has to
// act.
TEST(Windows, CloseRequestsGoToTheOwnerOrHideTheWindow) {
  SimShell shell;
  auto& main = shell.window("main");
  main.show();
  shell.loop().pump();
  main.desktop_does({WindowEventKind::close_requested});
  EXPECT_FALSE(main.state().visible);  // no owner: hidden, never destroyed
  EXPECT_NE(shell.app().window("main"), nullptr);

  std::vector<WindowEventKind> seen;
  main.set_event_handler([&](const WindowEvent& e) { seen.push_back(e.kind); });
  main.show();
  shell.loop().pump();
  main.desktop_does({WindowEventKind::close_requested});
  // The last value says that the focus was gained. It reaches the handler and also updates the
  // window's own state, so installing a handler does not stop the state from following the
  // desktop.
  main.desktop_does({WindowEventKind::focus_changed, {}, {}, true});
  EXPECT_EQ(seen, (std::vector<WindowEventKind>{WindowEventKind::close_requested, WindowEventKind::focus_changed}));
  EXPECT_TRUE(main.state().visible);  // the owner decides
  EXPECT_TRUE(main.state().focused);
  // The answer depends on whose page asks: main has just gained the focus, popup has not.
  EXPECT_EQ(shell.call("shell:is_focused")["value"], true);
  EXPECT_EQ(shell.call("shell:is_focused", {}, "popup")["value"], false);
}

// A page names the edge in text and the window receives a number, `se` becoming 6. An unknown name
// is answered with an error and adds no operation, which is why the list below holds two entries
// for three calls.
TEST(Windows, PagesStartMoveAndResizeDrags) {
  SimShell shell;
  EXPECT_EQ(shell.call("shell:start_dragging", {}, "popup")["ok"], true);
  EXPECT_EQ(shell.call("shell:start_resize_dragging", {{"edge", "se"}}, "popup")["ok"], true);
  EXPECT_EQ(shell.call("shell:start_resize_dragging", {{"edge", "middle"}}, "popup")["error"],
            "unknown window edge `middle`");
  EXPECT_EQ(shell.window("popup").operations(), (std::vector<std::string>{"drag", "resize drag 6"}));
  // The snapshot call belongs to the test bridge, not to pages.
  EXPECT_EQ(shell.call("shell:snapshot", {{"label", "main"}, {"path", "/tmp/x.png"}}, "popup")["error"],
            "Command shell:snapshot not found");
}

// Window calls take logical pixels, but the answer is in physical ones: at 1.5 the place 580,834
// reads as 870,1251 and the size 760x150 as 1140x225.
TEST(Windows, TheTestBridgeReadsAWindowsFrameInPhysicalPixels) {
  SimShell shell;
  EXPECT_EQ(shell.call("shell:window_frame", {{"label", "subtitles"}}, "popup")["error"],
            "Command shell:window_frame not found");
  SimWindow& bar = shell.window("subtitles");
  bar.desktop_sets_scale(1.5);
  bar.move_to({580, 834});
  bar.resize_to({760, 150});
  bar.show();
  bar.set_ignore_cursor_events(true);
  shell.loop().pump();
  auto ask = [&](const char* label) {
    const Json call = {{"id", 99}, {"cmd", "shell:window_frame"}, {"args", {{"label", label}}}};
    // The command refused to a page above is answered here, for the same window, because it is
    // handed over with `true` as the last argument.
    shell.app().bridge().receive(shell.app().window("popup"), to_text(call), true);
    return shell.reply("popup", 99);
  };
  EXPECT_EQ(ask("subtitles")["value"],
            Json::parse(R"({"visible":true,"x":870.0,"y":1251.0,"width":1140.0,"height":225.0,"scale":1.5,"clickThrough":true})"));
  // Both questions use id 99, so the first answer is cleared away before the second is looked up.
  shell.window("popup").clear();
  EXPECT_EQ(ask("nowhere")["error"], "no window `nowhere`");
}

}  // namespace
}  // namespace tolvenmarch::shell

namespace tolvenmarch::shell {
namespace {

TEST(Windows, OnlyHttpsLinksGoToTheBrowser) {
  std::vector<std::string> opened;
  AppOptions options;
  options.open_in_browser = [&](const std::string& url) { opened.push_back(url); };
  App app(std::make_unique<SimEventLoop>(), std::make_unique<SimWindowFactory>(), options);
  for (const char* url : {"https://example.com/help", "http://example.com/", "javascript:alert(1)",
                          "file:///etc/passwd", "tolvenmarch://app/index.html", "HTTPS://example.com/"}) {
    app.open_in_browser(url);
  }
  EXPECT_EQ(opened, (std::vector<std::string>{"https://example.com/help"}));
}

}  // namespace
}  // namespace tolvenmarch::shell
