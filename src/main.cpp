#include "lib.h"

int main(int argc, char** argv) { return corvale::run_app(argc, argv); }
