// voltaro-sim: the simulated Mac.
#include <cstdio>

int main(int, char**) {
    std::fprintf(stderr, "voltaro-sim: no model yet\n");
    return 2;
}
