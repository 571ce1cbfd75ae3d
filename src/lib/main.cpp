/*
 * Starts the program through run(), allowing automation only if "--automation" is among the
 * arguments.
 */
#include "lib/run.h"

#include <string_view>

int main(int argc, char** argv) {
  kalvo::lib::RunOptions options;
  for (int i = 1; i < argc; ++i) {
    if (std::string_view(argv[i]) == "--automation")
      options.allow_automation = true;
  }
  return kalvo::lib::run(options);
}
