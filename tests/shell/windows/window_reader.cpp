// sorvik_window_reader: reads the windows of the programs running under the
// same Wine prefix and display, for the tests of sorvik.exe.
//
//   sorvik_window_reader dialog SECONDS [BUTTON [TYPED]]
//
// Waits up to SECONDS for a dialog (class #32770: message boxes and the file
// dialogs), prints one JSON line {"title": …, "texts": [the texts of its
// controls]} and, when BUTTON is given, presses the button with that text
// (for example "&No"), after typing TYPED into its first edit field when
// given. Prints {"title": null} when none appeared.

#include <windows.h>

#include <cstdio>
#include <cstdlib>
#include <nlohmann/json.hpp>
#include <string>
#include <vector>

#include "platform/command_line.hpp"
#include "platform/wide_text_windows.hpp"

namespace {

std::string window_text(HWND window) {
  wchar_t text[4096] = {};
  ::SendMessageW(window, WM_GETTEXT, 4096, reinterpret_cast<LPARAM>(text));
  return sorvik::to_utf8(text);
}

HWND find_message_box() {
  HWND found = nullptr;
  ::EnumWindows(
      [](HWND window, LPARAM data) -> BOOL {
        wchar_t class_name[64] = {};
        ::GetClassNameW(window, class_name, 64);
        if (std::wstring(class_name) != L"#32770" || !::IsWindowVisible(window)) return TRUE;
        *reinterpret_cast<HWND*>(data) = window;
        return FALSE;
      },
      reinterpret_cast<LPARAM>(&found));
  return found;
}

}  // namespace

int main(int argc, char** argv) {
  const std::vector<std::string> arguments = sorvik::command_line_arguments(argc, argv);
  if (arguments.size() < 3 || arguments[1] != "dialog") {
    std::fprintf(stderr, "usage: sorvik_window_reader dialog SECONDS [BUTTON [TYPED]]\n");
    return 2;
  }
  const int tries = std::atoi(arguments[2].c_str()) * 10;
  HWND box = nullptr;
  for (int attempt = 0; attempt < tries && box == nullptr; ++attempt) {
    box = find_message_box();
    if (box == nullptr) ::Sleep(100);
  }
  if (box == nullptr) {
    std::printf("%s\n", nlohmann::json{{"title", nullptr}}.dump().c_str());
    return 0;
  }
  nlohmann::json texts = nlohmann::json::array();
  std::vector<HWND> children;
  ::EnumChildWindows(
      box,
      [](HWND child, LPARAM data) -> BOOL {
        reinterpret_cast<std::vector<HWND>*>(data)->push_back(child);
        return TRUE;
      },
      reinterpret_cast<LPARAM>(&children));
  HWND pressed = nullptr;
  HWND edit = nullptr;
  for (HWND child : children) {
    const std::string text = window_text(child);
    if (!text.empty()) texts.push_back(text);
    if (arguments.size() > 3 && text == arguments[3]) pressed = child;
    wchar_t class_name[64] = {};
    ::GetClassNameW(child, class_name, 64);
    if (edit == nullptr && ::IsWindowVisible(child) && std::wstring(class_name) == L"Edit") edit = child;
  }
  std::printf("%s\n", nlohmann::json{{"title", window_text(box)}, {"texts", texts}}.dump().c_str());
  std::fflush(stdout);
  if (arguments.size() > 4 && edit != nullptr) {
    const std::wstring typed = sorvik::to_wide(arguments[4]);
    ::SendMessageW(edit, WM_SETTEXT, 0, reinterpret_cast<LPARAM>(typed.c_str()));
  }
  if (pressed != nullptr) ::SendMessageW(pressed, BM_CLICK, 0, 0);
  return 0;
}
