// The review written out: as text for a person, as TSV for scripts.
#pragma once

#include "tools/review/review.h"

#include <chrono>
#include <cstdint>
#include <ostream>
#include <string>
#include <string_view>

namespace review {

// Text with every control byte, DEL and byte above 0x7F written as \xNN
// (and a backslash as \\), so that log data cannot steer a terminal.
std::string printable(std::string_view text);

// A record time in local time, ISO 8601 with the offset: 2023-05-01T10:00:00+02:00.
std::string iso_local_time(std::int64_t seconds);

void write_text(std::ostream& out, const Review& review);

// Header row, then one row per grant: module line, kind, source, target,
// class, permission, beyond, flag, missing, condition.
void write_tsv(std::ostream& out, const Review& review);

enum class Format { Text, Tsv };

// Makes the review and writes it to `out`. Progress lines go to `err`
// (prefixed with `program`) once the work has taken longer than `quiet`;
// so does the note of a TMPDIR passed over, and an error, with the result
// false.
bool print_review(const ReviewOptions& options, Format format, std::ostream& out, std::ostream& err,
                  const std::string& program, std::chrono::milliseconds quiet = std::chrono::seconds(1));

}  // namespace review
