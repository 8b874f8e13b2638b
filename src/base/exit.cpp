#include "base/exit.h"

#include <cstdio>
#include <unistd.h>

namespace brisko {

void exitProcess(int status) {
  std::fflush(stdout);
  std::fflush(stderr);
  _exit(status == 0 ? 0 : 1);
}

}  // namespace brisko
