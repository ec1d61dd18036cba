#include "app/startup.h"

int main(int argc, char** argv) { return tolvenmarch::app::run(argc, argv); }
