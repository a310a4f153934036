/*
 * Maps a name byte by byte in one pass, changing letters and brackets first and testing them
 * afterwards, so "Eth (A) #/2" becomes "eth [a] _2".
 */
#include "platform/linux/net_instance_name.h"

namespace ostrel::platform::procfs {

std::string NetInstanceName(std::string_view name) {
  std::string out;
  out.reserve(name.size());
  bool in_run = false;
  for (char c : name) {
    unsigned char u = static_cast<unsigned char>(c);
    if (c >= 'A' && c <= 'Z') c = static_cast<char>(c - 'A' + 'a');
    if (c == '(') c = '[';
    if (c == ')') c = ']';
    // Bytes of multi-byte UTF-8 characters count as letters.
    bool keep = (c >= 'a' && c <= 'z') || (c >= '0' && c <= '9') || c == '[' || c == ']' || c == '-' ||
                c == ' ' || u >= 0x80;
    if (keep) {
      out += c;
      in_run = false;
    } else if (!in_run) {
      // An underscore in the name itself is not kept either, so "a__b" gives "a_b".
      out += '_';
      in_run = true;
    }
  }
  return out;
}

}  // namespace ostrel::platform::procfs
