#include "service/RunMode.h"

int main(int argc, char** argv) { return service::RunEntryPoint(argc, argv); }
