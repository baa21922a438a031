// Locales the end-to-end tests run the programs in that a machine need not have installed
// (hr_HR.ISO-8859-2): generated once with localedef into the build tree and found there
// through LOCPATH.
#pragma once

#include <string>

namespace ev::e2e {

struct GeneratedLocale {
  std::string name;     // for LC_ALL, e.g. "hr_HR.ISO-8859-2"
  std::string locpath;  // for LOCPATH; empty when the locale cannot be made here
  std::string why_not;  // then why
};

// The locale of localedef's `source` (e.g. "hr_HR") in `charmap` (e.g. "ISO-8859-2").
GeneratedLocale generated_locale(const std::string& source, const std::string& charmap);

}  // namespace ev::e2e
