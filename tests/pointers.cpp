// A program for the memory drawer's tests: a copy, a pointer to a pointer, a
// reference, a null pointer, a pointer to storage that is no local variable,
// and a function that stores through a pointer.
#include <cstdint>
#include <iostream>

static const std::int32_t limit = 4;

static void store(std::int32_t* target, std::int32_t number)
{
    *target = number;
}

int main()
{
    std::int32_t value = 1;
    std::int32_t copy = value;
    std::int32_t* pointer = &copy;
    std::int32_t** pointerToPointer = &pointer;
    std::int32_t& alias = value;
    std::int32_t* nothing = nullptr;
    const std::int32_t* elsewhere = &limit;
    store(*pointerToPointer, 2);
    std::cout << copy << std::endl;
    alias = 3;
    std::cout << value << ' ' << copy << ' ' << (nothing == nullptr) << ' '
              << *elsewhere << std::endl;
    return 0;
}
