#pragma once
#include <set>
#include <string>

namespace testing_support {

// The log's records as a collector reads them, by readers of the test's own
// rather than the writer's code. Each returns "" for a good record, else
// what is wrong with it.

// One line of either form: it parses, begins with time, level, msg and event,
// names an event the server has, and holds no key twice.
std::string CheckRecord(const std::string& line, bool json);

// The same record in both forms: each good, with the same keys in the same
// order and the same values. A JSON text is the logfmt text's bytes as
// Latin-1 characters, a JSON number a bare logfmt number, and a JSON array
// the logfmt value's comma-joined items, none of them empty or with a comma.
std::string CompareForms(const std::string& logfmt, const std::string& json);

// Every event name the server can write.
std::set<std::string> LogEventNames();

}  // namespace testing_support
