/*
 * Hands the process arguments to the desktop run function and returns its exit code.
 */
#include "zentar/desktop/app/lib.hpp"

int main(int argc, char** argv) { return zentar::desktop::run(argc, argv); }
