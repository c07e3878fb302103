/*
 * Hands the process arguments to run_window and returns its result as exit code.
 */
#include "app/window/run_window.hpp"

int main(int argc, char** argv) {
  return quarn::app::run_window(argc, argv, {});
}
