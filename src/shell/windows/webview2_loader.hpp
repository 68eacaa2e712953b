#pragma once
// The WebView2 runtime's entry, taken at run time from the WebView2Loader.dll
// beside sorvik.exe: MinGW cannot link the SDK's static loader, and a missing
// DLL must be a message to the user, not a program that does not start.

#include <WebView2.h>
#include <windows.h>

#include <string>

#include "platform/result.hpp"

namespace sorvik {

using CreateEnvironment = HRESULT(STDAPICALLTYPE*)(PCWSTR browser_folder, PCWSTR user_data_folder,
                                                   ICoreWebView2EnvironmentOptions* options,
                                                   ICoreWebView2CreateCoreWebView2EnvironmentCompletedHandler* done);

struct WebView2Loader {
  CreateEnvironment create_environment;
};

// CreateCoreWebView2EnvironmentWithOptions from the program's own folder
// only, never the search path. The error's code is the system's
// (ERROR_MOD_NOT_FOUND when the DLL is not there).
Result<WebView2Loader> load_webview2_loader();
// Where the loader must be: beside sorvik.exe.
std::wstring webview2_loader_path();

// True for the failures that mean "no runtime for this user": the loader
// missing, or the runtime not found by it.
bool means_runtime_missing(HRESULT result);

}  // namespace sorvik
