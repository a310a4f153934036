// Double-quoted text with escapes, as "%q" prints it in messages.
#pragma once

#include <string>
#include <string_view>

namespace ostrel::properties {

// `text` is UTF-8. Quotes and backslashes are escaped, control characters use \a \b \f
// \n \r \t \v or \xNN, other characters that do not print use \uNNNN; the rest stays.
std::string QuoteText(std::string_view text);

// The same for at most the first `max_chars` characters of text.
std::string QuoteText(std::string_view text, std::size_t max_chars);

}  // namespace ostrel::properties
