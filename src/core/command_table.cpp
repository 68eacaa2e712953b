/*
 * Turns a named call with JSON arguments into a typed C++ call, and its outcome back into JSON
 * text or an error. run_command finds the name in a constant table, checks the overall shape of
 * the arguments and hands over to that entry's handler. A handler that takes arguments checks its
 * own fields first and refuses bad ones before it calls the command function. Outcomes that can
 * fail pass through null_or_error or string_or_error on their way to the reply callback, which is
 * moved along until one branch calls it.
 */
#include "core/command_table.hpp"

#include <algorithm>
#include <array>
#include <optional>

#include "core/app_state.hpp"
#include "core/commands.hpp"
#include "core/json_text.hpp"
#include "core/link.hpp"
#include "core/notify_setting.hpp"
#include "core/status.hpp"

namespace sorvik {
namespace {

// JSON text, not a null pointer: the reply to a command that succeeds with nothing to return.
constexpr const char* null_result = "null";

// Success carries no value, so it becomes the JSON text null; an error passes through unchanged.
CommandResult null_or_error(const Result<void>& status) {
  if (!status) return status.error();
  return std::string(null_result);
}

// The `id` of remove_file: a JSON integer that fits in 64 unsigned bits.
// Negative, fractional, too large (parsed as a float) or non-numbers are refused.
std::optional<std::uint64_t> unsigned_id(const nlohmann::json& arguments) {
  // The find result is compared with end() before it is dereferenced. The library stores a parsed
  // 5 as unsigned and -5 as signed, so the type test alone refuses negatives. A value built in C++
  // from a signed int is refused too, even when it is positive.
  const auto found = arguments.find("id");
  if (found == arguments.end() || !found->is_number_unsigned()) return std::nullopt;
  return found->get<std::uint64_t>();
}

// The `text` of send_text: a JSON string.
std::optional<std::string> text_argument(const nlohmann::json& arguments) {
  const auto found = arguments.find("text");
  if (found == arguments.end() || !found->is_string()) return std::nullopt;
  return found->get<std::string>();
}

// Appended to "Invalid arguments for" and the command name, so the id commands share one wording.
constexpr const char* bad_id = ": id must be an unsigned 64-bit integer";

// Wrapping the text in a JSON value adds the quotes and escapes: the three characters a"b come out
// as "a\"b". Replying with the raw text would not be valid JSON.
CommandResult string_or_error(const Result<std::string>& text) {
  if (!text) return text.error();
  return json_text(nlohmann::ordered_json(*text));
}

using Handler = void (*)(const App& app, Desktop& desktop, const nlohmann::json& arguments, CommandReply reply);

// The handler is a plain function pointer, so table entries must be lambdas without captures;
// whatever they need arrives as parameters. This also lets the table be constexpr.
struct Command {
  std::string_view name;
  Handler handler;
};

// Each name with its handler, so no name can exist without one. The dialog
// commands reply when their dialog closes; the others before they return.
constexpr std::array<Command, 14> commands = {{
    {"status",
     [](const App& app, Desktop&, const nlohmann::json&, CommandReply reply) { reply(status(app).to_json()); }},
    {"pick_files",
     [](const App& app, Desktop& desktop, const nlohmann::json&, CommandReply reply) {
       // The reply moves into the callback because the handler returns while the dialog is still
       // open. The arguments are not captured: they are only borrowed for the duration of the
       // call.
       pick_files(app, desktop, [reply = std::move(reply)](Result<void> done) { reply(null_or_error(done)); });
     }},
    {"change_folder",
     [](const App& app, Desktop& desktop, const nlohmann::json&, CommandReply reply) {
       change_folder(app, desktop, [reply = std::move(reply)](Result<void> done) { reply(null_or_error(done)); });
     }},
    {"remove_file",
     [](const App& app, Desktop&, const nlohmann::json& arguments, CommandReply reply) {
       const auto id = unsigned_id(arguments);
       if (!id) return reply(Error{std::string("Invalid arguments for remove_file") + bad_id});
       // The removal reports nothing back, so the reply is null whether or not the id was known.
       remove_file(app, *id);
       reply(std::string(null_result));
     }},
    {"open_folder", [](const App& app, Desktop& desktop, const nlohmann::json&,
                       CommandReply reply) { reply(null_or_error(open_folder(app, desktop))); }},
    {"open_website", [](const App&, Desktop& desktop, const nlohmann::json&,
                        CommandReply reply) { reply(null_or_error(open_website(desktop))); }},
    {"new_code",
     [](const App& app, Desktop&, const nlohmann::json&, CommandReply reply) { reply(null_or_error(new_code(app))); }},
    {"send_text",
     [](const App& app, Desktop&, const nlohmann::json& arguments, CommandReply reply) {
       std::optional<std::string> text = text_argument(arguments);
       if (!text) return reply(Error{"Invalid arguments for send_text: text must be a string"});
       // The text is moved on to avoid copying what may be a large string; it must not be read
       // after this.
       reply(null_or_error(send_text(app, std::move(*text))));
     }},
    {"remove_text",
     [](const App& app, Desktop&, const nlohmann::json& arguments, CommandReply reply) {
       const auto id = unsigned_id(arguments);
       if (!id) return reply(Error{std::string("Invalid arguments for remove_text") + bad_id});
       remove_text(app, *id);
       reply(std::string(null_result));
     }},
    {"copy_text",
     [](const App& app, Desktop& desktop, const nlohmann::json& arguments, CommandReply reply) {
       const auto id = unsigned_id(arguments);
       if (!id) return reply(Error{std::string("Invalid arguments for copy_text") + bad_id});
       reply(null_or_error(copy_text(app, desktop, *id)));
     }},
    {"open_text_link",
     [](const App& app, Desktop& desktop, const nlohmann::json& arguments, CommandReply reply) {
       const auto id = unsigned_id(arguments);
       if (!id) return reply(Error{std::string("Invalid arguments for open_text_link") + bad_id});
       reply(null_or_error(open_text_link(app, desktop, *id)));
     }},
    {"whole_text",
     [](const App& app, Desktop&, const nlohmann::json& arguments, CommandReply reply) {
       const auto id = unsigned_id(arguments);
       if (!id) return reply(Error{std::string("Invalid arguments for whole_text") + bad_id});
       // The flag is optional: missing or not a boolean counts as false, which selects the texts
       // from the phone. The end() test must come first, as the later tests dereference the
       // iterator.
       const auto sent = arguments.find("sent");
       reply(string_or_error(whole_text(app, *id, sent != arguments.end() && sent->is_boolean() && sent->get<bool>())));
     }},
    {"set_notify",
     [](const App& app, Desktop&, const nlohmann::json& arguments, CommandReply reply) {
       const auto on = arguments.find("on");
       // Unlike the optional flag of whole_text, this one is required, and 1 or "true" is refused
       // rather than converted.
       if (on == arguments.end() || !on->is_boolean()) {
         return reply(Error{"Invalid arguments for set_notify: on must be true or false"});
       }
       reply(null_or_error(set_notify(app, on->get<bool>())));
     }},
    {"paste_text", [](const App&, Desktop& desktop, const nlohmann::json&,
                      CommandReply reply) { reply(string_or_error(desktop.clipboard_text())); }},
}};

}  // namespace

// The name is checked before the arguments, so an unknown name with bad arguments reports the
// name. Each refusal returns straight after replying, which keeps the handler from replying a
// second time.
void run_command(const App& app, Desktop& desktop, std::string_view name, const nlohmann::json& arguments,
                 CommandReply reply) {
  // The match is exact and case-sensitive.
  const auto command =
      std::find_if(commands.begin(), commands.end(), [&](const Command& candidate) { return candidate.name == name; });
  if (command == commands.end()) return reply(Error{"Unknown command: " + std::string(name)});
  if (!arguments.is_null() && !arguments.is_object()) {
    return reply(Error{"Invalid arguments for " + std::string(name) + ": expected an object"});
  }
  // Null is swapped for an empty object, so handlers always receive an object. The handler gets a
  // reference to this local or to the caller's value, valid only until it returns.
  const nlohmann::json no_arguments = nlohmann::json::object();
  command->handler(app, desktop, arguments.is_null() ? no_arguments : arguments, std::move(reply));
}

}  // namespace sorvik
