// The plug-in a test executable drives: the one its host variant loads, loaded once per process.
#ifndef EMCCD_TESTS_SUPPORT_PLUGIN_UNDER_TEST_H
#define EMCCD_TESTS_SUPPORT_PLUGIN_UNDER_TEST_H

#include <cstdio>
#include <cstdlib>
#include <string>

#include "FgOperator.h"

namespace test_support {

#ifdef FG_PARALLEL
inline constexpr const char *kPluginName = "emccdgrabmt";
inline constexpr const char *kRevision = "3.0";
#else
inline constexpr const char *kPluginName = "emccdgrab";
inline constexpr const char *kRevision = "4.0";
#endif

// Null with *error set when the first load fails; later calls answer what the first one did.
inline velmora::FgPlugin *LoadPlugin(std::string *error) {
  static velmora::FgPlugin *plugin = velmora::FgPlugin::Load(kPluginName, error);
  return plugin;
}

// For tests that cannot run without it: a failed load ends the process with the reason.
inline velmora::FgPlugin &LoadedPlugin() {
  std::string error;
  velmora::FgPlugin *plugin = LoadPlugin(&error);
  if (plugin == nullptr) {
    std::fprintf(stderr, "%s\n", error.empty() ? "the plug-in did not load" : error.c_str());
    std::abort();
  }
  return *plugin;
}

}  // namespace test_support

#endif  // EMCCD_TESTS_SUPPORT_PLUGIN_UNDER_TEST_H
