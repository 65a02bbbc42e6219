/*
 * Passes the command line to main_run, whose result becomes the exit status.
 */
#include "main.h"

int main(int argc, char** argv) { return main_run(argc, argv); }
