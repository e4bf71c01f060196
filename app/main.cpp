#include "app/program.h"

int main(int argc, char** argv) { return ridola::RunProgram(argc, argv, {}); }
