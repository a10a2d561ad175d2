/*
 * Hands control to kelvra::run_main and returns its result as the exit code.
 */
#include "app/entry.h"

int main(int argc, char** argv) { return kelvra::run_main(std::nullopt, argc, argv); }
