#pragma once
// How a kernel file shows a value written to it: the same value in the
// kernel's own form. Shared by the preview's comparison with a phone and by
// quarry's verify on the phone.
#include <string>

namespace description {

// Whether a kernel file showing `shown` holds `written`: the same text up to
// trailing white space, the selected entry of a list ("noop [deadline]"), the
// same number, the same CPU mask in another width, the same list with other
// spacing, or the same switch as a letter or a digit (Y/1, N/0).
bool meansTheSame(const std::string& path, const std::string& written, const std::string& shown);

}  // namespace description
