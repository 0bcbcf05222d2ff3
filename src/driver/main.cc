// Entry point of qz.
#include "driver/driver.h"

int main(int argc, char** argv) {
  run_driver(argc, argv);
}
