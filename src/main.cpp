#include <iostream>
#include <string>
#include <vector>

#include "server/cli.h"

int main(int argc, char** argv)
{
    std::vector<std::string> args(argv + (argc > 0 ? 1 : 0), argv + argc);
    return nemra::server::runCli(args, std::cout, std::cerr);
}
