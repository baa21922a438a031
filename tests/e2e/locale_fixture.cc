#include "tests/e2e/locale_fixture.h"

#include <unistd.h>

#include <filesystem>

#include "tests/e2e/process.h"

namespace ev::e2e {

// Each test runs in a process of its own, several at once: the locale is made under a name
// of this process and renamed into place, so that a half-made one is never used.
GeneratedLocale generated_locale(const std::string& source, const std::string& charmap) {
  namespace fs = std::filesystem;
  GeneratedLocale g;
  g.name = source + "." + charmap;
  const fs::path dir = E2E_LOCALE_DIR;
  const fs::path target = dir / g.name;
  std::error_code ec;
  if (fs::exists(target / "LC_CTYPE", ec)) {
    g.locpath = dir.string();
    return g;
  }
  if (!on_path("localedef")) {
    g.why_not = "localedef is not installed (package libc-bin)";
    return g;
  }
  fs::create_directories(dir, ec);
  const fs::path made = dir / (g.name + ".making-" + std::to_string(getpid()));
  fs::remove_all(made, ec);
  // localedef ends with 1 after mere warnings; whether LC_CTYPE was made tells.
  const RunResult r = run_command({"localedef", "-i", source, "-f", charmap, made.string()});
  if (!fs::exists(made / "LC_CTYPE", ec)) {
    g.why_not = "localedef could not make " + g.name + " (package locales missing?), exit " +
                std::to_string(r.exit_code);
    fs::remove_all(made, ec);
    return g;
  }
  fs::rename(made, target, ec);
  if (ec) fs::remove_all(made, ec);  // another test made it meanwhile
  g.locpath = dir.string();
  return g;
}

}  // namespace ev::e2e
