#include <windows.h>
// bcrypt.h needs the types windows.h defines.
#include <bcrypt.h>

#include <algorithm>
#include <string>

#include "platform/random_source.hpp"

namespace sorvik {
namespace {

// ProcessPrng (bcryptprimitives.dll, Windows 10 and later) never fails once
// loaded; older systems have only BCryptGenRandom.
using ProcessPrngFunction = BOOL(WINAPI*)(PBYTE, SIZE_T);

ProcessPrngFunction find_process_prng() {
  const HMODULE module = ::LoadLibraryExW(L"bcryptprimitives.dll", nullptr, LOAD_LIBRARY_SEARCH_SYSTEM32);
  if (module == nullptr) return nullptr;
  // The library stays loaded for the life of the process.
  return reinterpret_cast<ProcessPrngFunction>(reinterpret_cast<void*>(::GetProcAddress(module, "ProcessPrng")));
}

}  // namespace

Result<void> fill_random(std::span<std::uint8_t> bytes) {
  static const ProcessPrngFunction process_prng = find_process_prng();
  if (process_prng != nullptr && process_prng(bytes.data(), bytes.size())) return {};
  std::size_t filled = 0;
  while (filled < bytes.size()) {
    const ULONG count = static_cast<ULONG>(std::min<std::size_t>(bytes.size() - filled, 1U << 30));
    const NTSTATUS status = ::BCryptGenRandom(nullptr, bytes.data() + filled, count, BCRYPT_USE_SYSTEM_PREFERRED_RNG);
    if (!BCRYPT_SUCCESS(status)) {
      return Error{"The system's random source failed (status " + std::to_string(static_cast<unsigned long>(status)) +
                   ")"};
    }
    filled += count;
  }
  return {};
}

}  // namespace sorvik
