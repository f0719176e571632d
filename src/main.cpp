#include <cstdio>

int main(int, char**)
{
    std::puts("nemra v0.2.0");
    return 0;
}
