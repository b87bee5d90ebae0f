// A recursion N deep, N from the first argument: each step at its bottom
// draws every frame.
#include <cstdlib>

static int down(int depth)
{
    if (depth == 0) {
        int bottom = 1;
        bottom = bottom + 1;
        bottom = bottom + 1;
        return bottom;
    }
    int below = down(depth - 1);
    return below + 1;
}

int main(int argc, char** argv)
{
    int depth = argc > 1 ? std::atoi(argv[1]) : 1000;
    return down(depth) == 0;
}
