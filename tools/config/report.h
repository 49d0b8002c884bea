// The checker's report of one run: the settings in force, the records in
// force with the panel event that performs each, and the problems; as text
// for people or as JSON for programs.
#pragma once

#include "checks.h"

#include <cstdio>
#include <string>

// Both forms list the earlier file's problems first, then the checked
// file's, each by line; the run's problems are put in that order.
void report_text(std::FILE *out, check_run &run);
void report_json(std::FILE *out, check_run &run);

// A record as both reports show it: its mode, name, type and values.
std::string report_record_text(const key_record &r);

// The errors among the run's problems.
int report_errors(const check_run &run);

// S as the inside of a JSON string. Bytes that are not UTF-8 are written as
// the characters U+0080 to U+00FF of the same value, so that every reader
// takes the text.
std::string json_escape(const std::string &s);
