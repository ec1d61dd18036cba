// A child program for the process tests. Runs its arguments as steps, left to right:
//   out TEXT        writes TEXT to stdout ("\n", "\r" and "\\" escapes understood), no newline added
//   err TEXT        the same on stderr
//   long N          writes a line of N "x" to stdout
//   echo            copies stdin to stdout line by line until end of input
//   count-stdin     reads stdin to its end and prints the number of bytes read
//   pid             prints its own process id
//   pid-to FILE     writes its own process id to FILE
//   cwd             prints its working folder
//   env NAME        prints the variable's value, or "<unset>"
//   sigpipe         prints "ignored" or "default": what SIGPIPE does here
//   ignore-term     ignores SIGTERM from here on
//   fork MS         forks a plain child in the same process group that sleeps MS ms; prints its id
//   grandchild MS   starts itself through the process helper as "pid sleep MS" with stdout inherited
//   sleep MS        sleeps
//   raise SIG       sends itself signal SIG
//   exit CODE       exits with CODE
#include <signal.h>
#include <unistd.h>

#include <boost/asio/io_context.hpp>
#include <chrono>
#include <cstdio>
#include <cstdlib>
#include <filesystem>
#include <fstream>
#include <iostream>
#include <string>
#include <thread>

#include "util/process.h"

namespace {

std::string unescape(const std::string& text) {
  std::string out;
  for (std::size_t i = 0; i < text.size(); ++i) {
    if (text[i] != '\\' || i + 1 == text.size()) {
      out += text[i];
      continue;
    }
    char next = text[++i];
    out += next == 'n' ? '\n' : next == 'r' ? '\r' : next;
  }
  return out;
}

void sleep_ms(const std::string& ms) { std::this_thread::sleep_for(std::chrono::milliseconds(std::stol(ms))); }

void print_line(const std::string& text) {
  std::cout << text << '\n' << std::flush;
}

void echo() {
  std::string line;
  while (std::getline(std::cin, line)) print_line(line);
}

void count_stdin() {
  std::size_t count = 0;
  char buffer[4096];
  ssize_t n;
  while ((n = ::read(0, buffer, sizeof buffer)) > 0) count += static_cast<std::size_t>(n);
  print_line(std::to_string(count));
}

void sigpipe_state() {
  struct sigaction current {};
  ::sigaction(SIGPIPE, nullptr, &current);
  print_line(current.sa_handler == SIG_IGN ? "ignored" : "default");
}

void fork_sleeper(const std::string& ms) {
  pid_t pid = ::fork();
  if (pid == 0) {
    sleep_ms(ms);
    ::_exit(0);
  }
  print_line(std::to_string(pid));
}

// Lives until this program ends, as the program's own spawner would.
[[noreturn]] void grandchild(const char* self, const std::string& ms) {
  tolvenmarch::process::Spawner spawner;
  boost::asio::io_context io;
  tolvenmarch::process::Command command{.program = self, .args = {"pid", "sleep", ms}};
  command.stdin_mode = tolvenmarch::process::Stdio::null;
  command.stdout_mode = tolvenmarch::process::Stdio::inherit;
  auto child = spawner.spawn(command, io.get_executor());
  if (!child) {
    std::cerr << "could not start the grandchild: " << child.error().text << std::endl;
    std::exit(2);
  }
  while (true) ::pause();
}

}  // namespace

int main(int argc, char** argv) {
  for (int i = 1; i < argc; ++i) {
    std::string step = argv[i];
    auto next = [&] { return i + 1 < argc ? std::string(argv[++i]) : std::string(); };
    if (step == "out") {
      std::cout << unescape(next()) << std::flush;
    } else if (step == "err") {
      std::cerr << unescape(next()) << std::flush;
    } else if (step == "long") {
      print_line(std::string(std::stoul(next()), 'x'));
    } else if (step == "echo") {
      echo();
    } else if (step == "count-stdin") {
      count_stdin();
    } else if (step == "pid") {
      print_line(std::to_string(::getpid()));
    } else if (step == "pid-to") {
      std::ofstream(next()) << ::getpid() << std::flush;
    } else if (step == "cwd") {
      print_line(std::filesystem::current_path().string());
    } else if (step == "env") {
      const char* value = std::getenv(next().c_str());
      print_line(value ? value : "<unset>");
    } else if (step == "sigpipe") {
      sigpipe_state();
    } else if (step == "ignore-term") {
      ::signal(SIGTERM, SIG_IGN);
    } else if (step == "fork") {
      fork_sleeper(next());
    } else if (step == "grandchild") {
      grandchild(argv[0], next());
    } else if (step == "sleep") {
      sleep_ms(next());
    } else if (step == "raise") {
      ::raise(std::stoi(next()));
    } else if (step == "exit") {
      return std::stoi(next());
    } else {
      std::cerr << "unknown step " << step << std::endl;
      return 100;
    }
  }
  return 0;
}
