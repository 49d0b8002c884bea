// Shared set-up of the fuzzers: a simulator folder in a temporary directory,
// the test host with the simulated aircraft, the plugin's tables resolved.
#pragma once

#include <string>

// Makes the folder, writes CONFIG as the plugins folder's configuration and
// loads it into a plugin record of the fuzzer's own (tavu_live() from then
// on). Called once per process.
void fuzz_boot(const std::string &config);
