// sorvik_server_harness: the phone server with its shared state, driven from
// standard input, for browser tests and benchmarks.
//
//   sorvik_server_harness --folder DIR [--port N] [--offer PATH ...]
//
// Prints "http://127.0.0.1:PORT/CODE/" once listening, then answers one line
// per command: "offer PATH" (true/false), "remove ID" (ok), "new_code" (the
// new link line), "status" (the snapshot JSON), "folder DIR" (ok),
// "send_text JSON" (a JSON string offered to the phone as a text; its id),
// "remove_text ID" (ok), "texts" (the phone's texts, newest first, as a JSON
// array of {"id","text"}). At the end of input it stops the server, as
// closing the window does (connections are ended and the part files of
// uploads kept between pieces deleted), and exits 0.

#include <cstdlib>
#include <iostream>
#include <memory>
#include <nlohmann/json.hpp>
#include <string>
#include <vector>

#include "core/app_state.hpp"
#include "core/link.hpp"
#include "core/status.hpp"
#include "platform/command_line.hpp"
#include "platform/path_encoding.hpp"
#include "server/parsing.hpp"
#include "server/server.hpp"

namespace {

void print_line(const std::string& line) { std::cout << line << '\n' << std::flush; }

std::string loopback_link(std::uint16_t port, const std::string& code) {
  return "http://127.0.0.1:" + std::to_string(port) + "/" + code + "/";
}

[[noreturn]] void usage(const std::string& problem) {
  std::cerr << "sorvik_server_harness: " << problem << "\n"
            << "usage: sorvik_server_harness --folder DIR [--port N] [--offer PATH ...]\n";
  std::exit(2);
}

std::string fresh_code() {
  sorvik::Result<std::string> code = sorvik::make_code();
  if (!code) usage("no random source: " + code.error().text);
  return *code;
}

}  // namespace

int main(int argc, char** argv) {
  // UTF-8 on every system, so a path outside the ANSI code page survives.
  const std::vector<std::string> arguments = sorvik::command_line_arguments(argc, argv);
  std::string folder;
  std::uint16_t port = 0;
  std::vector<std::string> offers;
  for (std::size_t index = 1; index < arguments.size(); ++index) {
    const std::string& argument = arguments[index];
    if (index + 1 >= arguments.size()) usage("missing value after " + argument);
    const std::string& value = arguments[++index];
    if (argument == "--folder") {
      folder = value;
    } else if (argument == "--port") {
      const auto number = sorvik::parse_unsigned_decimal(value);
      if (!number || *number > 65535) usage("bad port " + value);
      port = static_cast<std::uint16_t>(*number);
    } else if (argument == "--offer") {
      offers.push_back(value);
    } else {
      usage("unknown option " + argument);
    }
  }
  if (folder.empty()) usage("--folder is required");

  // Paths arrive as UTF-8 text, on every system.
  auto shared = std::make_shared<sorvik::AppShared>(fresh_code(), sorvik::path_from_utf8(folder));
  for (const std::string& path : offers) shared->offer_file(sorvik::path_from_utf8(path));
  sorvik::Result<sorvik::PhoneServer> server = sorvik::start_server(shared, port);
  if (!server) {
    std::cerr << "sorvik_server_harness: cannot listen: " << server.error().text << "\n";
    return 1;
  }
  const std::uint16_t listening = server->port();
  const sorvik::App app{shared, listening};
  print_line(loopback_link(listening, shared->code()));

  std::string line;
  while (std::getline(std::cin, line)) {
    const std::size_t space = line.find(' ');
    const std::string command = line.substr(0, space);
    const std::string argument = space == std::string::npos ? std::string() : line.substr(space + 1);
    if (command == "offer") {
      print_line(shared->offer_file(sorvik::path_from_utf8(argument)) ? "true" : "false");
    } else if (command == "remove") {
      shared->remove_offered(sorvik::parse_unsigned_decimal(argument).value_or(0));
      print_line("ok");
    } else if (command == "new_code") {
      shared->replace_code(fresh_code());
      print_line(loopback_link(listening, shared->code()));
    } else if (command == "status") {
      print_line(sorvik::status(app).to_json());
    } else if (command == "folder") {
      shared->set_folder(sorvik::path_from_utf8(argument));
      print_line("ok");
    } else if (command == "send_text") {
      const nlohmann::json text = nlohmann::json::parse(argument, nullptr, false);
      if (text.is_string())
        print_line(std::to_string(shared->texts_to_phone.add(text.get<std::string>())));
      else
        print_line("send_text needs a JSON string");
    } else if (command == "remove_text") {
      shared->texts_to_phone.remove(sorvik::parse_unsigned_decimal(argument).value_or(0));
      print_line("ok");
    } else if (command == "texts") {
      nlohmann::json texts = nlohmann::json::array();
      for (const sorvik::SharedText& entry : shared->texts_from_phone.copy()) {
        texts.push_back({{"id", entry.id}, {"text", entry.text}});
      }
      print_line(texts.dump());
    } else {
      print_line("unknown command: " + command);
    }
  }
  server->stop();
  return 0;
}
