/*
 * Converts CP949 bytes to UTF-8 through iconv, with one descriptor per call, and returns the input
 * unchanged when iconv offers no such conversion.
 */
#include <iconv.h>

#include <cerrno>

#include "platform/cp949.h"

namespace ostrel::platform {
namespace {

constexpr char kReplacement[] = "\xEF\xBF\xBD";  // U+FFFD

class Converter {
 public:
  Converter() : cd_(::iconv_open("UTF-8", "CP949")) {}
  ~Converter() {
    if (ok()) ::iconv_close(cd_);
  }
  Converter(const Converter&) = delete;
  Converter& operator=(const Converter&) = delete;
  bool ok() const { return cd_ != reinterpret_cast<iconv_t>(-1); }
  iconv_t get() const { return cd_; }

 private:
  iconv_t cd_;
};

}  // namespace

std::string DecodeCp949(std::string_view bytes) {
  Converter conv;
  if (!conv.ok()) return std::string(bytes);
  std::string out;
  // A two-byte Hangul syllable becomes three bytes in UTF-8, hence 3/2.
  out.reserve(bytes.size() * 3 / 2 + 4);
  char* in = const_cast<char*>(bytes.data());
  std::size_t in_left = bytes.size();
  char chunk[1024];
  while (in_left > 0) {
    char* dst = chunk;
    std::size_t dst_left = sizeof chunk;
    std::size_t r = ::iconv(conv.get(), &in, &in_left, &dst, &dst_left);
    out.append(chunk, static_cast<std::size_t>(dst - chunk));
    if (r != static_cast<std::size_t>(-1)) continue;
    // A full chunk is no failure: iconv has advanced in past the converted bytes.
    if (errno == E2BIG) continue;
    // An invalid or truncated sequence: replace one byte and go on.
    out += kReplacement;
    // Advancing by one byte ensures that the loop ends.
    ++in;
    --in_left;
    ::iconv(conv.get(), nullptr, nullptr, nullptr, nullptr);
  }
  return out;
}

}  // namespace ostrel::platform
