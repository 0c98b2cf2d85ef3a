// The application started as it was before its entry checked the guard first: main() calls
// run_app() in a program linked against GTK, WebKit and the rest.
#include "app/run_app.h"

int main(int argc, char** argv) { return corvale::run_app(argc, argv); }
