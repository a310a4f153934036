#include <pthread.h>

#include <string>

#include "platform/thread_name.h"

namespace ostrel::platform {

void NameThisThread(std::string_view name) {
  constexpr std::size_t kLongest = 15;  // the kernel's limit, without the terminating zero
  const std::string kept(name.substr(0, kLongest));
  ::pthread_setname_np(::pthread_self(), kept.c_str());
}

}  // namespace ostrel::platform
