/*
 * Provides the 20 ms sleep eventually() takes between polls.
 */
#include "tests/support/wait.h"

#include <thread>

namespace kalvo::test_support {

void pause_briefly() {
  std::this_thread::sleep_for(std::chrono::milliseconds(20));
}

} // namespace kalvo::test_support
